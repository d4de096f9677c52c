#pragma once

#include "app/Shell.h"

#include <QString>

class QWidget;

namespace tulvex::ui {

// What the main window asks of the composer window. The composer implements
// this and hands itself to TfrmMain::setComposer; until then the message menu
// stays disabled and the scheme operations only touch the database and the tree.
class ComposerHooks {
public:
    virtual ~ComposerHooks() = default;

    // The composer's own caption ("消息_" + scheme name at rebuild, the bare name on open).
    virtual void setSchemeCaption(const QString& caption) = 0;
    // Shows the current message, rebuilds the message list and nodes, loads the recipients.
    virtual void showScheme() = 0;
    // Rebuilds the message list and the message nodes only.
    virtual void showMessageList() = 0;
    virtual void clearMessageText() = 0;
    // Empties both recipient lists (unsent and sent).
    virtual void clearRecipientLists() = 0;

    // The message menu of the tool bar.
    virtual void newMessage(int kind) = 0;   // 0 text, 1 news, 3 picture
    virtual void editMessage() = 0;
    virtual void deleteMessage() = 0;

    // The close query: editing state and the save action.
    virtual bool isEditing() const = 0;
    virtual void saveMessage() = 0;

    // The picture-and-file wizard's checks (member tree emptiness is the main window's).
    virtual PictureWizardState wizardState() const = 0;
    // Row 10 without children: switch the channel selector to the company server.
    virtual void switchToServerChannel() = 0;
};

} // namespace tulvex::ui
