/*
 * Lays out the system parameter dialog: a fixed-width list of page names on the left, a stack of
 * two pages beside it and a button row below. Everything is built once in the constructor, and
 * Qt's parent links own the widgets, so the class needs no destructor.
 */
#include "ui/server/SysConfig.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace tulvex::ui {

TfrmSysConfig::TfrmSysConfig(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmSysConfig"));
    setWindowTitle(QStringLiteral("系统参数配置"));
    auto* rows = new QListWidget(this);
    rows->setObjectName(QStringLiteral("lbPages"));
    rows->addItems({QStringLiteral("常规"), QStringLiteral("微信企业号")});
    rows->setFixedWidth(120);
    auto* pages = new QStackedWidget(this);
    pages->setObjectName(QStringLiteral("PageControl"));
    auto* general = new QWidget(pages);
    general->setObjectName(QStringLiteral("TabSheetGeneral"));
    auto* wx = new QWidget(pages);
    wx->setObjectName(QStringLiteral("TabSheetWX"));
    auto* panel = new QLabel(QStringLiteral("同步设置"), wx);
    panel->setFrameShape(QFrame::StyledPanel);
    auto* modules = new QTreeWidget(wx);
    modules->setObjectName(QStringLiteral("lvModules"));
    modules->setRootIsDecorated(false);
    modules->setHeaderLabels({QStringLiteral("状态"), QStringLiteral("模块名称"), QStringLiteral("同步(秒)"),
                              QStringLiteral("方向")});
    auto* wl = new QVBoxLayout(wx);
    wl->addWidget(panel);
    // Only the table grows with the window; the caption above it keeps its height.
    wl->addWidget(modules, 1);
    // The first page added to an empty stack becomes the current one, so the dialog opens on the
    // general page. Swapping these two calls would change that.
    pages->addWidget(general);
    pages->addWidget(wx);
    auto* ok = new QPushButton(QStringLiteral("确定(&O)"), this);
    ok->setObjectName(QStringLiteral("btnOK"));
    auto* cancel = new QPushButton(QStringLiteral("取消(&C)"), this);
    cancel->setObjectName(QStringLiteral("btnCancel"));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    auto* body = new QHBoxLayout;
    body->addWidget(rows);
    body->addWidget(pages, 1);
    auto* buttons = new QHBoxLayout;
    // The stretch in front pushes both buttons to the right edge.
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    // Installing this layout on the dialog also gives the nested rows their place, which is why
    // they are created without a parent.
    auto* lay = new QVBoxLayout(this);
    lay->addLayout(body, 1);
    lay->addLayout(buttons);
    resize(560, 380);
}

} // namespace tulvex::ui
