#pragma once

#include "common/Prompter.h"
#include "server/Templates.h"

#include <QDialog>

#include <functional>

class QCheckBox;
class QCloseEvent;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QStatusBar;
class QToolButton;
class QTreeWidget;

namespace tulvex::ui {

// One article template: name, link address (with presets), picture (uploaded
// when saved) and optional summary. "保存" keeps the dialog open; closing a
// modified template asks whether to save it first.
class TfrmTemplateModi : public QDialog {
    Q_OBJECT
public:
    explicit TfrmTemplateModi(Prompter& prompter, QWidget* parent = nullptr);

    void editNew();
    // Fills the dialog from a template; a stored picture is fetched into the TMP
    // folder and shown when it arrives (pictureShown).
    void editTemplate(const server::TemplateRecord& r);

    void choosePicture();
    void deletePicture();
    void save();
    void closeClick();
    // Esc closes as the window's close button does (asking first when modified).
    void reject() override;

    qint64 key() const { return key_; }
    bool modified() const { return modified_; }
    bool saving() const { return saving_; }
    QString picturePath() const { return picture_; }
    bool pictureWaiting() const { return waiting_; }
    QGroupBox* picturePanel() const { return panel_; }
    QLabel* picture() const { return image_; }

    // The picture file dialog; tests replace it.
    std::function<QString(QWidget*)> choosePictureFile;

signals:
    // A save finished (ok) or failed.
    void saved(bool ok);
    // The fetched picture of an edited template is shown (or failed: false).
    void pictureShown(bool ok);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void resetPicture();
    void setModified() { modified_ = true; }
    server::TemplateRecord current() const;
    // Checks and saves on a worker; `closeAfter` closes the dialog with OK when it worked.
    void startSave(bool closeAfter);

    Prompter& prompter_;
    qint64 key_ = 0;
    bool modified_ = false;
    bool mayClose_ = true;
    bool saving_ = false;
    bool closing_ = false;
    QString picture_;       // the stored path, or the chosen local file while waiting
    bool waiting_ = false;
    quint64 download_ = 0;
    QLineEdit* name_ = nullptr;
    QLineEdit* url_ = nullptr;
    QGroupBox* panel_ = nullptr;
    QLabel* image_ = nullptr;
    QCheckBox* hasSummary_ = nullptr;
    QPlainTextEdit* summary_ = nullptr;
};

// "图文模版管理": every article template; new, edit (also by double-click) and delete.
class TfrmTemplateAdmin : public QDialog {
    Q_OBJECT
public:
    explicit TfrmTemplateAdmin(Prompter& prompter, QWidget* parent = nullptr);

    // Shows the window and lists the templates.
    void showAdmin();
    void reload();
    void newTemplate();
    void editTemplate();
    void deleteTemplates();

    QTreeWidget* list() const { return list_; }
    TfrmTemplateModi* editor() const { return editor_; }

signals:
    void listed(int count);

private:
    TfrmTemplateModi* ensureEditor();

    Prompter& prompter_;
    quint64 load_ = 0;
    QTreeWidget* list_ = nullptr;
    QLabel* status_ = nullptr;
    TfrmTemplateModi* editor_ = nullptr;
};

} // namespace tulvex::ui
