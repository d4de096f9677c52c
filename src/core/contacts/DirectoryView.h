// The stored WeCom directory as the directory window shows it: the code
// tables of the member values, the department tree, and the filtered, paged
// member list.
#pragma once

#include "contacts/DirectorySync.h"

#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include <functional>

namespace tulvex {

// Shown texts for stored codes. Gender: 0 "未定义", 1 "男", 2 "女"; status:
// 1 "已激活", 2 "禁用", 4 "未激活"; follow state (from the status code):
// 0 and 4 "未关注", 1 "已关注", 2 "禁用". Other numbers show nothing; a text
// that is not a number reads as 0 (gender, follow state) or 4 (status).
QString DirectoryGenderText(const QString& code);
QString DirectoryStatusText(const QString& code);
QString DirectoryFollowText(const QString& code);
// A typed text turned back into a code for searching ("-1" when unknown).
// Gender: "男" 1, "女" 2, "未定义" 0. Status: the texts the list shows
// ("已激活" 1, "禁用" 2, "未激活" 4) and the follow texts ("关注"/"已关注" 1,
// "未关注" 4).
QString DirectorySearchCode(const QString& field, const QString& text);

// The departments of a company in stored order with their place in the tree:
// a department whose parent is unknown, itself, or part of a cycle stays at
// the top level.
struct DepartmentTree {
    QList<DirectoryDepartment> departments;
    QList<int> parent;   // index into departments, -1 at the top level

    // The captions of up to three ancestors and the department, joined by "\".
    QString path(qint64 id) const;
    int indexOf(qint64 id) const;
};
DepartmentTree BuildDepartmentTree(QList<DirectoryDepartment> departments);
DepartmentTree LoadDepartmentTree(const QSqlDatabase& db, const QString& corpId);

struct DirectoryRow {
    DirectoryMember member;
    qint64 uniqid = 0;
};

struct DirectoryFilter {
    QString corpId;
    bool allDepartments = true;
    QList<qint64> departments;   // checked departments when not all
    QString field;               // table column searched (name, gender, userid, ...)
    QString keyword;
};

struct DirectoryPage {
    QList<DirectoryRow> rows;    // the page's rows
    int total = 0;
    int pages = 0;
    int page = 1;
};

// The members of the company that sit in a checked department (a member of
// several departments when any of them is checked) and match the keyword: the
// beginning of the field, the code of a gender or status text, or for
// "department" the beginning of a department's name. Rows in stored order.
DirectoryPage QueryDirectoryPage(const QSqlDatabase& db, const DepartmentTree& tree, const DirectoryFilter& filter,
                                 int page, int pageSize);

// The same on the company server (the current server): the company's
// departments only, and its members with the same rules; when every department
// is checked and the keyword is not a department name, the server counts the
// rows and sends one page.
DepartmentTree LoadServerDepartmentTree(const QString& corpId);
DirectoryPage QueryServerDirectoryPage(const DepartmentTree& tree, const DirectoryFilter& filter, int page, int pageSize);
// The T-SQL condition of the server's member query (texts quoted, codes bare).
QString ServerDirectoryCondition(const DepartmentTree& tree, const DirectoryFilter& filter);

// Where a directory window reads the stored directory and where its sync run
// stores it.
class DirectorySource {
public:
    virtual ~DirectorySource() = default;
    virtual DepartmentTree loadTree(const QString& corpId) = 0;
    virtual DirectoryPage queryPage(const DepartmentTree& tree, const DirectoryFilter& filter, int page, int pageSize) = 0;
    virtual DirectoryStore store() const = 0;
    // Whether the member table has the alias column.
    virtual bool hasAlias() const = 0;
};

// The local database (the connection `db` gives, on the calling thread).
class LocalDirectorySource : public DirectorySource {
public:
    explicit LocalDirectorySource(std::function<QSqlDatabase()> db);
    DepartmentTree loadTree(const QString& corpId) override;
    DirectoryPage queryPage(const DepartmentTree& tree, const DirectoryFilter& filter, int page, int pageSize) override;
    DirectoryStore store() const override { return DirectoryStore::Local; }
    bool hasAlias() const override { return true; }

private:
    std::function<QSqlDatabase()> db_;
};

// The company server signed in to.
class ServerDirectorySource : public DirectorySource {
public:
    DepartmentTree loadTree(const QString& corpId) override;
    DirectoryPage queryPage(const DepartmentTree& tree, const DirectoryFilter& filter, int page, int pageSize) override;
    DirectoryStore store() const override { return DirectoryStore::Server; }
    bool hasAlias() const override { return false; }
};

// " 第 " page " 页 共 " pages " 页  [总记录数: " rows "]"
QString DirectoryStatusLine(const DirectoryPage& page);

} // namespace tulvex
