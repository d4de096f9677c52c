#pragma once

#include "common/Prompter.h"

#include <QDialog>
#include <QList>
#include <QPair>

#include <memory>

class QLineEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace tulvex {
class MemberTree;
}

namespace tulvex::ui {

// A picker of several entries: the available entries on the left (a tree or a
// list), the chosen ones on the right, buttons that move the selection or
// everything either way, and a search box that selects the next matching entry.
// OK authorises every chosen pair in one batch (nothing is sent when none is
// chosen) and closes once the server confirmed it.
class TSelectFromMultiBase : public QDialog {
    Q_OBJECT
public:
    QTreeWidget* available() const { return available_; }
    QTreeWidget* chosen() const { return chosen_; }

    void addSelected();
    void addAll();
    void removeSelected();
    void removeAll();
    void findNext();

    void accept() override;
    void reject() override;

signals:
    // The available entries reached their list.
    void loaded();

protected:
    TSelectFromMultiBase(Prompter& prompter, QWidget* parent);
    // The (report, member) pairs of the chosen entries.
    virtual QList<QPair<qint64, QString>> grants() const = 0;
    // Empties both lists and the search before a new pick.
    void clearLists();
    Prompter& prompter_;

private:
    QList<QTreeWidgetItem*> pickable(bool selectedOnly) const;
    // Moves the selected (or all) available entries that are not chosen yet.
    void choose(bool selectedOnly);
    bool isChosen(const QString& key) const;

    QTreeWidget* available_ = nullptr;
    QTreeWidget* chosen_ = nullptr;
    QLineEdit* search_ = nullptr;
    QPushButton* ok_ = nullptr;
    int lastFound_ = -1;
    bool saving_ = false;
};

// Members for one report: the corp's member tree with its departments.
class TfrmSelectFromMulti : public TSelectFromMultiBase {
    Q_OBJECT
public:
    explicit TfrmSelectFromMulti(Prompter& prompter, QWidget* parent = nullptr);
    void pick(qint64 reportId, const QString& corpId);

protected:
    QList<QPair<qint64, QString>> grants() const override;

private:
    qint64 reportId_ = 0;
    quint64 load_ = 0;
};

// Reports for one member: the application's reports not yet authorised for them.
class TfrmSelectFromMulti2 : public TSelectFromMultiBase {
    Q_OBJECT
public:
    explicit TfrmSelectFromMulti2(Prompter& prompter, QWidget* parent = nullptr);
    void pick(const QString& userId, const QString& corpId, const QString& agentId);

protected:
    QList<QPair<qint64, QString>> grants() const override;

private:
    QString userId_;
    quint64 load_ = 0;
};

// Fills a tree widget with a member tree: departments and members as nodes, a
// member's user ID in Qt::UserRole (departments have none).
void FillMemberTree(QTreeWidget* tree, const MemberTree& members);

} // namespace tulvex::ui
