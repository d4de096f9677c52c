#include "ui/compose/DebugPane.h"

#include "net/HttpTransport.h"

#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace tulvex::ui {

DebugPane::DebugPane(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("_PanelDebug"));
    errDebug_ = new QPlainTextEdit(this);
    errDebug_->setObjectName(QStringLiteral("_errDebug"));
    errDebug_->setReadOnly(true);
    errDebug_->setPlainText(QStringLiteral("[调试窗口]:"));
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->addWidget(errDebug_);
    setFixedHeight(140);
    hide();
    // The network library's own words for failed requests: the texts shown to
    // the operator carry a cause in Chinese instead.
    connect(&TransportDiagnostics::instance(), &TransportDiagnostics::detail, this, &DebugPane::log);
}

void DebugPane::log(const QString& line)
{
    errDebug_->appendPlainText(line);
}

void DebugPane::addPart(QWidget* part)
{
    layout()->addWidget(part);
    part->show();
}

} // namespace tulvex::ui
