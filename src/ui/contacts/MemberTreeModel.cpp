/*
 * Presents a shared, read-only member tree to Qt views as a one-column model, or a single text row
 * in its place. Each model index carries the number of its node as internal id, so lookups go
 * straight to the tree; the placeholder row has a reserved id instead. setTree() and
 * setPlaceholder() replace each other's state inside a model reset, since node numbers mean
 * nothing once the tree changes.
 */
#include "ui/contacts/MemberTreeModel.h"

#include <QApplication>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QStyle>

namespace tulvex::ui {

namespace {

// A small person: head and shoulders, blue for men (and unknown), red for
// women; pale when the member has not followed the application.
QIcon personIcon(bool female, bool followed)
{
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QColor c = female ? QColor(214, 72, 96) : QColor(48, 112, 200);
    // Keeps the hue but cuts the saturation to a third: the blue goes from about 194 to about 64.
    if (!followed)
        c = QColor::fromHsv(c.hue(), c.saturation() / 3, 190);
    p.setPen(c.darker(130));
    p.setBrush(c);
    p.drawEllipse(QRectF(5, 1.5, 6, 6));
    p.drawRoundedRect(QRectF(2.5, 9, 11, 6), 3, 3);
    return QIcon(pm);
}

} // namespace

QIcon MemberIcon(int imageIndex)
{
    static const QIcon dept = QApplication::style()->standardIcon(QStyle::SP_DirIcon);
    // In the order of image indexes 39 to 42: woman not following, woman following, man not
    // following, man following. Index 40 picks entry 1; an index outside the range gets the folder
    // icon. The icons are painted on the first call, which needs a running QApplication.
    static const QIcon icons[4] = {personIcon(true, false), personIcon(true, true), personIcon(false, false),
                                   personIcon(false, true)};
    if (imageIndex >= 39 && imageIndex <= 42)
        return icons[imageIndex - 39];
    return dept;
}

MemberTreeModel::MemberTreeModel(QObject* parent) : QAbstractItemModel(parent) {}

void MemberTreeModel::setTree(std::shared_ptr<const MemberTree> tree)
{
    beginResetModel();
    tree_ = std::move(tree);
    placeholder_.clear();
    top_.clear();
    rowInParent_.clear();
    // A null tree is allowed and leaves the model empty, which is how clear() works.
    if (tree_) {
        const int n = tree_->size();
        rowInParent_.resize(n);
        for (int i = 0; i < n; ++i) {
            const MemberTree::Node& node = tree_->node(i);
            if (node.parent < 0) {
                rowInParent_[i] = int(top_.size());
                top_ << i;
            }
            // Rows are worked out once here so that parent() needs no search among siblings. If
            // node 4 has children 7 and 9, they get rows 0 and 1; nodes without a parent get their
            // row from their place in top_.
            for (int r = 0; r < node.children.size(); ++r)
                rowInParent_[node.children.at(r)] = r;
        }
    }
    endResetModel();
}

void MemberTreeModel::setPlaceholder(const QString& text)
{
    beginResetModel();
    tree_.reset();
    top_.clear();
    rowInParent_.clear();
    placeholder_ = text;
    endResetModel();
}

void MemberTreeModel::clear()
{
    setTree(nullptr);
}

int MemberTreeModel::nodeOf(const QModelIndex& index) const
{
    // The placeholder id has to be ruled out before the cast, since it is not a node number.
    // Callers take -1 as "no node".
    if (!index.isValid() || index.internalId() == kPlaceholderId || !tree_)
        return -1;
    return int(index.internalId());
}

QModelIndex MemberTreeModel::indexOfNode(int node) const
{
    // A node of -1 yields an invalid index, which parent() relies on to report top-level nodes as
    // children of the root.
    if (!tree_ || node < 0 || node >= tree_->size())
        return {};
    return createIndex(rowInParent_.at(node), 0, quintptr(node));
}

QModelIndex MemberTreeModel::index(int row, int column, const QModelIndex& parent) const
{
    if (column != 0 || row < 0)
        return {};
    if (!parent.isValid()) {
        // While a placeholder is set, the root has exactly one row, in line with rowCount().
        if (!placeholder_.isEmpty())
            return row == 0 ? createIndex(0, 0, kPlaceholderId) : QModelIndex();
        return row < top_.size() ? createIndex(row, 0, quintptr(top_.at(row))) : QModelIndex();
    }
    const int p = nodeOf(parent);
    if (p < 0)
        return {};
    const QList<int>& children = tree_->node(p).children;
    return row < children.size() ? createIndex(row, 0, quintptr(children.at(row))) : QModelIndex();
}

QModelIndex MemberTreeModel::parent(const QModelIndex& child) const
{
    const int n = nodeOf(child);
    if (n < 0)
        return {};
    return indexOfNode(tree_->node(n).parent);
}

int MemberTreeModel::rowCount(const QModelIndex& parent) const
{
    if (!parent.isValid())
        return placeholder_.isEmpty() ? int(top_.size()) : 1;
    if (parent.column() != 0)
        return 0;
    const int p = nodeOf(parent);
    return p < 0 ? 0 : int(tree_->node(p).children.size());
}

int MemberTreeModel::columnCount(const QModelIndex&) const
{
    return 1;
}

bool MemberTreeModel::hasChildren(const QModelIndex& parent) const
{
    return rowCount(parent) > 0;
}

QVariant MemberTreeModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return {};
    // The placeholder row has text only, with no icon and no node number for NodeRole.
    if (index.internalId() == kPlaceholderId)
        return role == Qt::DisplayRole ? QVariant(placeholder_) : QVariant();
    const int n = nodeOf(index);
    if (n < 0)
        return {};
    const TWXCORPData& d = tree_->node(n).data;
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        return d.Caption;
    case Qt::DecorationRole:
        return MemberIcon(d.ImageIndex);
    case NodeRole:
        return n;
    case ImageRole:
        return d.ImageIndex;
    default:
        return {};
    }
}

} // namespace tulvex::ui
