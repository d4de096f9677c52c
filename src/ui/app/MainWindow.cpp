#include "ui/app/MainWindow.h"

#include "common/AppContext.h"

#include <QLabel>
#include <QMdiArea>
#include <QStatusBar>

namespace tulvex::ui {

TfrmMain::TfrmMain(QWidget* parent)
    : QMainWindow(parent), mdi_(new QMdiArea(this)), versionStatus_(new QLabel(this))
{
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(App().ProductTitle + QLatin1Char(' ') + App().VersionText.left(4));
    setCentralWidget(mdi_);
    versionStatus_->setObjectName(QStringLiteral("_VersionStatus"));
    versionStatus_->setText(QStringLiteral("版本:") + App().VersionText);
    statusBar()->addWidget(versionStatus_);
    resize(1024, 700);
}

} // namespace tulvex::ui
