/*
 * Builds the message tool bar and its two drop-down menus and turns clicks into signals that carry
 * a kind or a message id. The bar changes no message itself: its owner reacts to the signals and
 * calls setEditing, setCorpKindsVisible and showMessages to bring the display up to date. The free
 * functions at the end fill and check a message menu and work on any QMenu, so they do not depend
 * on the bar.
 */
#include "ui/compose/MessageBar.h"

#include "ui/app/Look.h"

#include <QApplication>
#include <QMenu>
#include <QStyle>
#include <QToolButton>

namespace tulvex::ui {

namespace {

// An image number other than these two gives a null icon, so the entry shows its caption without a
// picture.
QIcon menuImage(int image)
{
    QStyle* s = QApplication::style();
    if (image == 83)
        return s->standardIcon(QStyle::SP_FileIcon);
    if (image == 89)
        return s->standardIcon(QStyle::SP_FileLinkIcon);
    return {};
}

} // namespace

MessageBar::MessageBar(QWidget* parent) : QToolBar(parent)
{
    setObjectName(QStringLiteral("_ToolBar"));
    setStyleSheet(SplitButtonStyle());
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setIconSize(QSize(16, 16));
    auto tool = [&](const char* name, const QString& text, QStyle::StandardPixmap icon) {
        return AddBarButton(this, name, text, icon);
    };
    popupNews_ = new QMenu(this);
    popupNews_->setObjectName(QStringLiteral("_PopupMenuNews"));
    const struct {
        const char* name;
        const char* caption;
        int tag;
    } kinds[] = {{"_Text", "新建文本消息", 0},
                 {"_News", "新建图文消息         ", 1},
                 {"_MPNews", "新建图文消息(HTML)", 2},
                 {"_NImage", "新建图片消息", 3},
                 {"_NFile", "新建文件消息", 4}};
    for (const auto& k : kinds) {
        // The separator goes in just before tag 1, which puts it at index 1 of the menu, after the
        // text entry. The line that hides action 1 after the loop relies on this order.
        if (k.tag == 1)
            popupNews_->addSeparator()->setObjectName(QStringLiteral("NNews"));
        QAction* a = popupNews_->addAction(QString::fromUtf8(k.caption));
        a->setObjectName(QLatin1String(k.name));
        a->setData(k.tag);
        // The personal channel (the design-time state) composes text alone.
        a->setVisible(k.tag == 0);
        const int tag = k.tag;
        connect(a, &QAction::triggered, this, [this, tag] { emit newRequested(tag); });
    }
    popupNews_->actions().at(1)->setVisible(false);
    newSms_ = tool("_NewSMS", QStringLiteral("撰写新消息"), QStyle::SP_FileDialogNewFolder);
    newSms_->setMenu(popupNews_);
    newSms_->setPopupMode(QToolButton::MenuButtonPopup);
    // Clicking the button itself asks for kind 0, the text message; the arrow beside it opens the
    // menu with the kinds.
    connect(newSms_, &QToolButton::clicked, this, [this] { emit newRequested(0); });
    popupOpen_ = new QMenu(this);
    popupOpen_->setObjectName(QStringLiteral("_PopupMenuOpen_SMS"));
    openSms_ = tool("_OpenSMS", QStringLiteral("打开消息"), QStyle::SP_DialogOpenButton);
    openSms_->setMenu(popupOpen_);
    openSms_->setPopupMode(QToolButton::InstantPopup);
    editSms_ = tool("_EditSMS", QStringLiteral("编辑消息"), QStyle::SP_FileDialogDetailedView);
    connect(editSms_, &QToolButton::clicked, this, &MessageBar::editRequested);
    deleteSms_ = tool("_DeleteSMS", QStringLiteral("删除消息"), QStyle::SP_TrashIcon);
    connect(deleteSms_, &QToolButton::clicked, this, &MessageBar::deleteRequested);
    auto* sp = new QWidget(this);
    sp->setObjectName(QStringLiteral("RzSpacer2"));
    sp->setFixedWidth(12);
    // A widget in a QToolBar is shown and hidden through the action addWidget returns, so that
    // action is kept rather than the widget.
    spacer2_ = addWidget(sp);
    spacer2_->setVisible(false);
    QToolButton* cancel = tool("_Cancel", QStringLiteral("返回"), QStyle::SP_ArrowBack);
    connect(cancel, &QToolButton::clicked, this, &MessageBar::cancelRequested);
    // AddBarButton hands back the button, not its action, so the action is looked up here. It has
    // to be found, since cancel_ is used right after the loop.
    for (QAction* a : actions())
        if (widgetForAction(a) == cancel)
            cancel_ = a;
    cancel_->setVisible(false);
}

// The edit button stays in both states and changes its text and icon. It emits editRequested
// either way, so the receiver has to know whether the click means edit or save.
void MessageBar::setEditing(bool editing)
{
    SetBarWidgetVisible(newSms_, !editing);
    SetBarWidgetVisible(openSms_, !editing);
    SetBarWidgetVisible(deleteSms_, !editing);
    editSms_->setText(editing ? QStringLiteral("保存消息内容") : QStringLiteral("编辑消息"));
    editSms_->setIcon(style()->standardIcon(editing ? QStyle::SP_DialogSaveButton : QStyle::SP_FileDialogDetailedView));
    cancel_->setVisible(editing);
    spacer2_->setVisible(editing);
}

void MessageBar::setCorpKindsVisible(bool visible)
{
    // The separator carries no data and toInt() gives 0 for it, the same as for the text entry, so
    // it is matched by name. The text entry fails both tests and keeps its visibility.
    for (QAction* a : popupNews_->actions())
        if (a->objectName() == QLatin1String("NNews") || a->data().toInt() > 0)
            a->setVisible(visible);
}

void MessageBar::showMessages(const QList<MessageEntry>& entries, qint64 current)
{
    FillMessageMenu(popupOpen_, entries, current, [this](qint64 id) { emit openRequested(id); });
}

void FillMessageMenu(QMenu* menu, const QList<MessageEntry>& entries, qint64 current,
                     const std::function<void(qint64)>& open)
{
    // clear() deletes the actions the menu owns along with their connections, so refilling leaves
    // no old entries or handlers behind.
    menu->clear();
    for (const MessageEntry& e : entries) {
        QAction* a = menu->addAction(menuImage(e.menuImage), e.caption);
        a->setData(e.id);
        a->setCheckable(true);
        a->setChecked(e.id == current);
        // The id and open are captured by value because the entry list may be gone when the
        // operator chooses.
        const qint64 id = e.id;
        QObject::connect(a, &QAction::triggered, a, [open, id] { open(id); });
    }
}

// The actions form no exclusive group, so a click toggles just the clicked entry's mark. Setting
// the marks of all entries here puts that right; an id that is not in the menu leaves none
// checked.
void CheckMessageInMenu(QMenu* menu, qint64 id)
{
    for (QAction* a : menu->actions())
        a->setChecked(a->data().toLongLong() == id);
}

} // namespace tulvex::ui
