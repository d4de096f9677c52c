#pragma once

#include "ui/wizards/WizardParts.h"

#include <QStringList>

#include <functional>
#include <memory>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QTreeWidget;

namespace tulvex {
class MemberTree;
}

namespace tulvex::ui {

class TfrmMain;
class TfrmSendSMS;

// "图片&文件分配向导": the operator lists files, and every file whose name
// (without its extension) matches a recipient's name becomes that recipient's
// extra content as "<image>path</image>" (the composer's picture page) or
// "<file>path</file>" (its file page). Two steps (files, mapping); the
// distribution runs on a thread of its own with progress and stop, in one
// transaction.
class TfrmAttachmentGuide : public TWorkbookWizard {
    Q_OBJECT
public:
    TfrmAttachmentGuide(Prompter& prompter, TfrmSendSMS* composer, QWidget* parent = nullptr);

    // Every showing starts on the file page with empty lists.
    void showGuide();
    // The member tree of the main window ("成员列表").
    std::function<std::shared_ptr<const MemberTree>()> memberTree;
    // The open dialog (several files) and the folder dialog (tests replace them).
    std::function<QStringList()> chooseFiles;
    std::function<QString()> chooseFolder;

private:
    void reset();
    void language();
    void nextClick() override;
    void addFiles();
    void addFolder();
    void addRow(QTreeWidget* list, const QString& name, const QString& path, const QString& size);
    void setFilesCaption(const QString& tail);
    void sourceChanged(int index);
    bool checkSource();
    void startRun();
    void runEnded(const wizards::RunResult& result, const QString& error);

    bool images_ = false;
    QLabel* filesCaption_ = nullptr;
    QTreeWidget* files_ = nullptr;
    QToolButton* add_ = nullptr;
    QAction* addFolder_ = nullptr;
    QPushButton* selectAll_ = nullptr;
    QPushButton* unselectAll_ = nullptr;
    QPushButton* clear_ = nullptr;
    QLabel* listCaption_ = nullptr;
    QTreeWidget* list_ = nullptr;
    QLabel* compareLabel_ = nullptr;
    QComboBox* compare_ = nullptr;
    QLabel* fieldLabel_ = nullptr;
    QLineEdit* field_ = nullptr;
    QComboBox* fromField_ = nullptr;
    QLabel* sourceLabel_ = nullptr;
    QComboBox* source_ = nullptr;
    QLabel* typeLabel_ = nullptr;
    QComboBox* type_ = nullptr;
};

// Opens the wizard from navigation row 1340 and its menu item (the main window
// checks the channel, the message and the recipients first).
void InstallAttachmentGuide(TfrmMain& main, Prompter& prompter, TfrmSendSMS* composer);

} // namespace tulvex::ui
