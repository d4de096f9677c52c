#pragma once

#include "common/Prompter.h"
#include "server/DataCentre.h"

#include <QDialog>
#include <QList>
#include <QPair>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTextEdit;
class QTreeWidget;
class QToolButton;
class QWidget;

namespace tulvex::ui {

using LookupList = QList<QPair<QString, QString>>;   // (value, text)

// "成员列表": the members a query lists ("codeid", "tagname"), loaded 500 ms after
// showing on a worker. "确定" (or a double-click, or Return) hands the focused
// row to `chosen`; "不选" hands an empty member; "取消" just closes.
// Where a picker of `size` opens for a pointer at `pointer` on `screen`: at the
// pointer, kept wholly on the screen where it fits.
QPoint PlaceAtPointer(const QPoint& pointer, const QSize& size, const QRect& screen);

class TfrmSelectFrom : public QDialog {
    Q_OBJECT
public:
    explicit TfrmSelectFrom(Prompter& prompter, QWidget* parent = nullptr);

    // The query listed on showing (two columns: codeid, tagname).
    void setQuery(const QString& sql) { query_ = sql; }
    QString query() const { return query_; }
    void load();
    bool busy() const { return busy_; }
    QTreeWidget* list() const { return list_; }

    std::function<void(const QString& userId, const QString& name)> chosen;

    void accept() override;
    void none();

signals:
    void loaded();

protected:
    void showEvent(QShowEvent* event) override;

private:
    Prompter& prompter_;
    QString query_;
    bool busy_ = false;
    quint64 load_ = 0;
    QTreeWidget* list_;
    QLabel* busyPanel_;
};

// The data centre's record editor. The key (0: a new record) decides between
// insert and update; "确定(&O)" checks the fields in a fixed order, saves on a
// worker and closes only when the server confirmed the save.
class TfrmEditData : public QDialog {
    Q_OBJECT
public:
    explicit TfrmEditData(Prompter& prompter, QWidget* parent = nullptr);

    void setLookups(const LookupList& kinds, const LookupList& agents, const LookupList& templates);
    // A new record of a kind (the kind list disabled), the application of `agentId` chosen.
    void editNew(int kind, const QString& caption, const QString& agentId);
    // An existing record; `memberName` fills the read-only name.
    void editRecord(const server::CorpDataRecord& r, const QString& memberName, const QString& caption);

    qint64 tag() const { return key_; }
    server::CorpDataRecord record() const;
    QString memberName() const;
    QString kindText() const;
    QString agentText() const;      // the application's text after its id and "."
    QString templateText() const;   // empty for none

    // Inserts a content marker at the caret.
    void insertMarker(const QString& marker);

    TfrmSelectFrom* picker() const { return picker_; }
    QLineEdit* userIdField() const { return userId_; }
    QWidget* ownerPanel() const { return owner_; }
    QTextEdit* contentBox() const { return content_; }
    bool saving() const { return saving_; }

    void accept() override;
    void reject() override;

signals:
    // The typed owner was looked up (whatever it resolved to).
    void ownerResolved();

private:
    void kindChanged();
    void userIdLeft();
    void openPicker(const QString& sql);
    QToolButton* markerTool(QWidget* bar, const char* name, const QString& text, const QString& marker);

    Prompter& prompter_;
    qint64 key_ = 0;
    bool saving_ = false;
    QString confirmedUserId_;
    quint64 ownerLoad_ = 0;
    QComboBox* kind_;
    QLineEdit* keyword_;
    QComboBox* agent_;
    QLineEdit* title_;
    QLineEdit* start_;
    QLineEdit* expiry_;
    QComboBox* template_;
    QWidget* owner_;
    QLineEdit* userId_;
    QLineEdit* name_;
    QTextEdit* content_;
    QPushButton* ok_;
    TfrmSelectFrom* picker_ = nullptr;
};

} // namespace tulvex::ui
