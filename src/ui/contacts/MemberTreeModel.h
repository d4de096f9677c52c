#pragma once

#include "contacts/Members.h"

#include <QAbstractItemModel>
#include <QVector>

#include <memory>

namespace tulvex::ui {

// The member tree for a view: a read-only MemberTree shown as it is, or a
// single placeholder line while a load runs. Building the mapping is one pass
// over the nodes, so a directory of tens of thousands stays quick.
class MemberTreeModel : public QAbstractItemModel {
    Q_OBJECT
public:
    enum Roles { NodeRole = Qt::UserRole + 1, ImageRole };

    explicit MemberTreeModel(QObject* parent = nullptr);

    void setTree(std::shared_ptr<const MemberTree> tree);
    // One line instead of the tree ("正在加载中...").
    void setPlaceholder(const QString& text);
    void clear();

    const std::shared_ptr<const MemberTree>& tree() const { return tree_; }
    bool hasPlaceholder() const { return !placeholder_.isEmpty(); }
    // The node behind an index, -1 for the placeholder or an invalid index.
    int nodeOf(const QModelIndex& index) const;
    QModelIndex indexOfNode(int node) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    static constexpr quintptr kPlaceholderId = ~quintptr(0);

    std::shared_ptr<const MemberTree> tree_;
    QString placeholder_;
    QList<int> top_;
    QVector<int> rowInParent_;
};

// Icons of the member nodes by image number (1 department, 39-42 members).
QIcon MemberIcon(int imageIndex);

} // namespace tulvex::ui
