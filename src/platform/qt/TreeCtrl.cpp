/*
 * Gives a QTreeWidget the interface of the Win32 tree view. Image indices, the owner's value and
 * the state image live in data roles of each item, and icons and check boxes are derived from them
 * again when an index or an image list changes. Item calls do their work inside RunOnObjectThread.
 * Input runs the other way: an event override records the event and calls an On... handler, which
 * passes it on to Qt by calling Default. Expansion is reported by Qt's signals, whether the user
 * or a call caused it.
 */
#include "platform/qt/TreeCtrl.h"

#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QStyledItemDelegate>

#include <functional>
#include <vector>

#include "platform/qt/Gdi.h"
#include "platform/qt/GuiThread.h"
#include "platform/qt/Input.h"

namespace {
// Per-item values, all kept in column 0. Qt leaves the roles from UserRole upwards to the
// application, so these do not collide with the text, icon, font and check-state roles that the
// tree uses as well.
constexpr int kDataRole = Qt::UserRole;
constexpr int kImageRole = Qt::UserRole + 1;
constexpr int kSelectedImageRole = Qt::UserRole + 2;
constexpr int kStateRole = Qt::UserRole + 3;
constexpr int kExpandedOnceRole = Qt::UserRole + 4;

// Exposes the style options of an item, so hit tests find the check box, icon and text where
// the style draws them. With a state image list the check box shows its picture instead, in the
// same square, so hit tests stay where they are.
class TreeDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::initStyleOption;
    explicit TreeDelegate(CTreeCtrl* tree) : QStyledItemDelegate(tree), m_tree(tree) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // A selected item filled flat with the system's highlight and written in its text colour,
        // as the lists draw a selected row; the style would shade it in an active window and lay
        // its translucent focus frame over it, which the lists do not show either.
        QStyleOptionViewItem look = option;
        if (look.state & QStyle::State_Selected) {
            painter->fillRect(look.rect, ToQColor(GetSysColor(COLOR_HIGHLIGHT)));
            look.state &= ~(QStyle::State_Selected | QStyle::State_HasFocus);
            look.palette.setColor(QPalette::Text, ToQColor(GetSysColor(COLOR_HIGHLIGHTTEXT)));
        }
        QStyledItemDelegate::paint(painter, look, index);
        // The style has drawn its check box by now, so the picture has to come after it. Index 0
        // means that the item has no state image, hence picture 0 of the list is not drawn.
        CImageList* states = m_tree->GetImageList(TVSIL_STATE);
        const int state = index.data(kStateRole).toInt();
        if (!states || state <= 0) return;
        QImage picture = states->GetImage(state);
        if (picture.isNull()) return;
        // Starts from the option as it was passed in and fills it the way HitTestOnGui does, so
        // that the square painted here is the one a click is tested against.
        QStyleOptionViewItem item = option;
        initStyleOption(&item, index);
        QRect box = m_tree->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &item, m_tree);
        // Blanks the style's check box, which would otherwise show around a smaller picture or
        // through a transparent one. The picture is then centred at its own size, not scaled.
        painter->fillRect(box, item.palette.base());
        QRect target(QPoint(0, 0), picture.size());
        target.moveCenter(box.center());
        painter->drawImage(target.topLeft(), picture);
    }

private:
    CTreeCtrl* m_tree;
};
}  // namespace

// Qt sorts an item's children by their operator<, keeping selection and expansion; during
// SortChildrenCB that answers the owner's comparison.
class SortableTreeItem : public QTreeWidgetItem {
public:
    // Outside SortChildrenCB m_sort is null and Qt's own comparison applies. Within it only a
    // negative answer counts as less: -1 puts this item before the other, while 0 and 1 do not.
    bool operator<(const QTreeWidgetItem& other) const override {
        auto* tree = static_cast<CTreeCtrl*>(treeWidget());
        if (!tree || !tree->m_sort) return QTreeWidgetItem::operator<(other);
        return tree->m_sort->lpfnCompare(LPARAM(data(0, kDataRole).toULongLong()),
                                         LPARAM(other.data(0, kDataRole).toULongLong()), tree->m_sort->lParam) < 0;
    }
};

CTreeCtrl::CTreeCtrl(QWidget* parent) : QTreeWidget(parent) {
    // A view does not own its delegate; the tree deletes this one as its QObject parent.
    // HitTestOnGui casts itemDelegate() to TreeDelegate without a check, so a delegate of another
    // class must not be set in its place.
    setItemDelegate(new TreeDelegate(this));
    setHeaderHidden(true);
    setColumnCount(1);
    setIndentation(19);
    // Lets Qt measure one row and use that height for the others, which spares large trees the
    // measuring. An item with a taller font does not get a taller row.
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setExpandsOnDoubleClick(true);
    // The selection in the system's highlight colours, as the lists draw their selected rows,
    // rather than the style's own (a lighter blue that white text reads poorly on): the item
    // itself is drawn by the delegate, the rest of its row by the style from these.
    QPalette colours = palette();
    // Both groups are set so that the selection keeps its colours when the window is no longer the
    // active one.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        colours.setColor(group, QPalette::Highlight, ToQColor(GetSysColor(COLOR_HIGHLIGHT)));
        colours.setColor(group, QPalette::HighlightedText, ToQColor(GetSysColor(COLOR_HIGHLIGHTTEXT)));
    }
    setPalette(colours);
    connect(this, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) { ItemExpandedOrCollapsed(item, true); });
    connect(this, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem* item) { ItemExpandedOrCollapsed(item, false); });
    // Follows Qt's current item, so a selection made by SelectItem or SetItemState is announced
    // just like one made by the user.
    connect(this, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* current, QTreeWidgetItem*) { emit NotifySelChanged(Handle(current)); });
    ApplyStyle();
}

CTreeCtrl::~CTreeCtrl() = default;

BOOL CTreeCtrl::Create(DWORD style, const RECT& rect, QWidget* parent, UINT id) {
    return RunOnObjectThread(this, [&] {
        m_id = id;
        setParent(parent);
        setGeometry(CRect(rect).ToQRect());
        m_style = style;
        ApplyStyle();
        return TRUE;
    });
}

// The const_cast here and in the other const getters is only there to hand RunOnObjectThread a
// non-const object; the function passed in reads the tree and does not change it.
DWORD CTreeCtrl::GetStyle() const {
    return RunOnObjectThread(const_cast<CTreeCtrl*>(this), [&] { return m_style; });
}

BOOL CTreeCtrl::ModifyStyle(DWORD remove, DWORD add) {
    return RunOnObjectThread(this, [&] {
        // Bits are removed before others are added, so a bit named in both masks ends up set.
        m_style = (m_style & ~remove) | add;
        ApplyStyle();
        return TRUE;
    });
}

// TVS_LINESATROOT is the one bit handed to Qt; TVS_HASBUTTONS and TVS_CHECKBOXES are read from
// m_style where they matter. Items get their first state image on insertion, so TVS_CHECKBOXES has
// to be set beforehand for them to start with a box.
void CTreeCtrl::ApplyStyle() {
    setRootIsDecorated(m_style & TVS_LINESATROOT);
    viewport()->update();
}

// ---- Items --------------------------------------------------------------------------------------
HTREEITEM CTreeCtrl::InsertItem(const QString& text, HTREEITEM parent, HTREEITEM after) {
    return InsertItem(TVIF_TEXT, text, 0, 0, 0, 0, 0, parent, after);
}

HTREEITEM CTreeCtrl::InsertItem(const QString& text, int image, int selectedImage, HTREEITEM parent, HTREEITEM after) {
    return InsertItem(TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE, text, image, selectedImage, 0, 0, 0, parent, after);
}

// The other overloads end up here. A field that the mask leaves out gets an empty or zero value,
// whatever was passed for it, and the item is complete before it joins the tree.
HTREEITEM CTreeCtrl::InsertItem(UINT mask, const QString& text, int image, int selectedImage, UINT state,
                                UINT stateMask, LPARAM param, HTREEITEM parent, HTREEITEM after) {
    return RunOnObjectThread(this, [&]() -> HTREEITEM {
        auto* item = new SortableTreeItem();
        // Qt::ItemIsUserCheckable is left out on purpose of the control's own cycle: with it Qt
        // would toggle the box itself, besides CycleStateImage.
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        item->setText(0, (mask & TVIF_TEXT) ? text : QString());
        item->setData(0, kImageRole, (mask & TVIF_IMAGE) ? image : 0);
        item->setData(0, kSelectedImageRole, (mask & TVIF_SELECTEDIMAGE) ? selectedImage : 0);
        item->setData(0, kDataRole, QVariant::fromValue(qulonglong((mask & TVIF_PARAM) ? param : 0)));
        ApplyImages(item);
        ApplyStateImage(item, (m_style & TVS_CHECKBOXES) ? 1 : 0);
        QTreeWidgetItem* parentItem = (parent == TVI_ROOT || !parent) ? invisibleRootItem() : Item(parent);
        // Appending is the default. It serves TVI_LAST, a null `after`, and an `after` that is not
        // a child of this parent. The TVI_ values are markers, not items, so they are compared
        // before Item() is applied.
        int index = parentItem->childCount();
        if (after == TVI_FIRST) {
            index = 0;
        } else if (after == TVI_SORT) {
            // Passes the siblings whose text is not greater, ignoring case, and so relies on their
            // being sorted already. Inserting "b" into a, B, c passes a and B and lands at index
            // 2, after its equal.
            index = 0;
            while (index < parentItem->childCount() &&
                   QString::compare(parentItem->child(index)->text(0), text, Qt::CaseInsensitive) <= 0)
                ++index;
        } else if (after != TVI_LAST && after) {
            int at = parentItem->indexOfChild(Item(after));
            if (at >= 0) index = at + 1;
        }
        parentItem->insertChild(index, item);
        if ((mask & TVIF_STATE) && stateMask) {
            // Applied after insertion: selection and expansion need the item in the tree.
            HTREEITEM handle = Handle(item);
            SetItemState(handle, state, stateMask);
        }
        return Handle(item);
    });
}

HTREEITEM CTreeCtrl::InsertItem(const TVINSERTSTRUCT* insert) {
    if (!insert) return nullptr;
    const TVITEM& fields = insert->item;
    // The overload has no argument for the child count, so state and children are held back here
    // and applied by SetItem once the item exists. A null text pointer becomes an empty text.
    HTREEITEM item = InsertItem(fields.mask & ~(TVIF_STATE | TVIF_CHILDREN), QString::fromUtf8(fields.pszText ? fields.pszText : ""),
                                fields.iImage, fields.iSelectedImage, 0, 0, fields.lParam, insert->hParent, insert->hInsertAfter);
    if (item && (fields.mask & (TVIF_STATE | TVIF_CHILDREN))) {
        // Works on a copy, because hItem must name the new item and the caller's structure is
        // const.
        TVITEM rest = fields;
        rest.mask &= TVIF_STATE | TVIF_CHILDREN;
        rest.hItem = item;
        SetItem(&rest);
    }
    return item;
}

BOOL CTreeCtrl::SetItem(const TVITEM* fields) {
    if (!fields || !fields->hItem) return FALSE;
    return RunOnObjectThread(this, [&] {
        QTreeWidgetItem* node = Item(fields->hItem);
        if (fields->mask & TVIF_TEXT) node->setText(0, QString::fromUtf8(fields->pszText ? fields->pszText : ""));
        if (fields->mask & TVIF_IMAGE) node->setData(0, kImageRole, fields->iImage);
        if (fields->mask & TVIF_SELECTEDIMAGE) node->setData(0, kSelectedImageRole, fields->iSelectedImage);
        // Runs after both indices are stored, so the icon is built once, from the new pair.
        if (fields->mask & (TVIF_IMAGE | TVIF_SELECTEDIMAGE)) ApplyImages(node);
        if (fields->mask & TVIF_PARAM) node->setData(0, kDataRole, QVariant::fromValue(qulonglong(fields->lParam)));
        // A nonzero count shows the expand button even without children, so that an owner can add
        // them when the item is opened. Zero shows no button while the item is childless.
        if (fields->mask & TVIF_CHILDREN)
            node->setChildIndicatorPolicy(fields->cChildren ? QTreeWidgetItem::ShowIndicator
                                                            : QTreeWidgetItem::DontShowIndicatorWhenChildless);
        if ((fields->mask & TVIF_STATE) && fields->stateMask) SetItemState(fields->hItem, fields->state, fields->stateMask);
        return TRUE;
    });
}

BOOL CTreeCtrl::SortChildrenCB(const TVSORTCB* sort) {
    if (!sort || !sort->lpfnCompare) return FALSE;
    return RunOnObjectThread(this, [&] {
        QTreeWidgetItem* parent = (sort->hParent == TVI_ROOT || !sort->hParent) ? invisibleRootItem() : Item(sort->hParent);
        // The caller's structure is only borrowed: operator< reads it through m_sort while
        // sortChildren runs. The pointer is reset afterwards, so that a later comparison does not
        // call back through a structure that may be gone.
        m_sort = sort;
        parent->sortChildren(0, Qt::AscendingOrder);
        m_sort = nullptr;
        return TRUE;
    });
}

// Walks depth first with its own stack instead of recursion; each entry holds a node and the index
// of its next child. For A with children B and C the owner hears of B, C, then A.
void CTreeCtrl::NotifyDeletion(QTreeWidgetItem* top) {
    // Children before their parent, each while it is still in the tree.
    std::vector<std::pair<QTreeWidgetItem*, int>> stack{{top, 0}};
    while (!stack.empty()) {
        auto& [node, next] = stack.back();
        if (next < node->childCount()) {
            // `next` is advanced before push_back, which may move the stack's storage and leave
            // both references dangling.
            QTreeWidgetItem* child = node->child(next++);
            stack.push_back({child, 0});
            continue;
        }
        // Copied out first, since `node` refers into the entry that pop_back removes.
        QTreeWidgetItem* done = node;
        stack.pop_back();
        if (done != invisibleRootItem()) OnDeleteItem(Handle(done), LPARAM(done->data(0, kDataRole).toULongLong()));
    }
}

BOOL CTreeCtrl::DeleteItem(HTREEITEM item) {
    // TVI_ROOT is a marker and not an item, so it must be dealt with before Item() is applied.
    if (item == TVI_ROOT) return DeleteAllItems();
    return RunOnObjectThread(this, [&] {
        if (!item) return FALSE;
        NotifyDeletion(Item(item));
        // The item's destructor takes it out of the tree and deletes its children too, without
        // calling OnDeleteItem. That is why the whole branch is announced first.
        delete Item(item);
        return TRUE;
    });
}

BOOL CTreeCtrl::DeleteAllItems() {
    return RunOnObjectThread(this, [&] {
        // Starting at the invisible root reaches all items; the root itself is not announced. This
        // comes before clear(), which deletes the items without telling the owner.
        NotifyDeletion(invisibleRootItem());
        clear();
        return TRUE;
    });
}

UINT CTreeCtrl::GetCount() const {
    return RunOnObjectThread(const_cast<CTreeCtrl*>(this), [&] {
        UINT count = 0;
        std::vector<QTreeWidgetItem*> stack{invisibleRootItem()};
        while (!stack.empty()) {
            QTreeWidgetItem* item = stack.back();
            stack.pop_back();
            // Items are counted as children of the node in hand, so the invisible root is left
            // out. Items under collapsed parents are included.
            for (int i = 0; i < item->childCount(); ++i) {
                ++count;
                stack.push_back(item->child(i));
            }
        }
        return count;
    });
}

BOOL CTreeCtrl::Expand(HTREEITEM item, UINT code) {
    return RunOnObjectThread(this, [&] {
        if (!item) return FALSE;
        QTreeWidgetItem* node = Item(item);
        // Codes other than TVE_EXPAND and TVE_TOGGLE collapse the item; a toggle depends on its
        // present state.
        bool expand = code == TVE_EXPAND || (code == TVE_TOGGLE && !node->isExpanded());
        // A change of state emits Qt's signal, so OnItemExpanding is asked here as well and may
        // put the item back. The result is TRUE even then.
        node->setExpanded(expand);
        return TRUE;
    });
}

BOOL CTreeCtrl::EnsureVisible(HTREEITEM item) {
    return RunOnObjectThread(this, [&] {
        if (!item) return FALSE;
        // Opens the ancestors only, not the item itself; parent() is null for a top-level item,
        // which ends the climb. Each one that opens goes through OnItemExpanding.
        for (QTreeWidgetItem* p = Item(item)->parent(); p; p = p->parent()) p->setExpanded(true);
        scrollToItem(Item(item));
        return TRUE;
    });
}

BOOL CTreeCtrl::SelectItem(HTREEITEM item) {
    return RunOnObjectThread(this, [&] {
        // A null item leaves the tree without a current item, and so without a selection to
        // report.
        setCurrentItem(item ? Item(item) : nullptr);
        return TRUE;
    });
}

HTREEITEM CTreeCtrl::GetSelectedItem() const {
    return RunOnObjectThread(const_cast<CTreeCtrl*>(this), [&] { return Handle(currentItem()); });
}

QString CTreeCtrl::GetItemText(HTREEITEM item) const {
    return RunOnObjectThread(const_cast<CTreeCtrl*>(this), [&] { return item ? Item(item)->text(0) : QString(); });
}

BOOL CTreeCtrl::SetItemText(HTREEITEM item, const QString& text) {
    return RunOnObjectThread(this, [&] {
        if (!item) return FALSE;
        Item(item)->setText(0, text);
        return TRUE;
    });
}

DWORD_PTR CTreeCtrl::GetItemData(HTREEITEM item) const {
    return RunOnObjectThread(const_cast<CTreeCtrl*>(this), [&] {
        return item ? DWORD_PTR(Item(item)->data(0, kDataRole).toULongLong()) : DWORD_PTR(0);
    });
}

BOOL CTreeCtrl::SetItemData(HTREEITEM item, DWORD_PTR data) {
    return RunOnObjectThread(this, [&] {
        if (!item) return FALSE;
        Item(item)->setData(0, kDataRole, QVariant::fromValue(qulonglong(data)));
        return TRUE;
    });
}

BOOL CTreeCtrl::GetItemImage(HTREEITEM item, int& image, int& selectedImage) const {
    return RunOnObjectThread(const_cast<CTreeCtrl*>(this), [&] {
        if (!item) return FALSE;
        image = Item(item)->data(0, kImageRole).toInt();
        selectedImage = Item(item)->data(0, kSelectedImageRole).toInt();
        return TRUE;
    });
}

BOOL CTreeCtrl::SetItemImage(HTREEITEM item, int image, int selectedImage) {
    return RunOnObjectThread(this, [&] {
        if (!item) return FALSE;
        Item(item)->setData(0, kImageRole, image);
        Item(item)->setData(0, kSelectedImageRole, selectedImage);
        ApplyImages(Item(item));
        return TRUE;
    });
}

// Builds one icon from the two stored indices. The pixmaps are copies, so a picture changed in the
// list later does not show until this runs again. An index without a picture adds nothing.
void CTreeCtrl::ApplyImages(QTreeWidgetItem* item) const {
    CImageList* images = m_imageLists[TVSIL_NORMAL];
    if (!images) {
        item->setIcon(0, QIcon());
        return;
    }
    QIcon icon;
    QImage normal = images->GetImage(item->data(0, kImageRole).toInt());
    QImage selected = images->GetImage(item->data(0, kSelectedImageRole).toInt());
    if (!normal.isNull()) icon.addPixmap(QPixmap::fromImage(normal), QIcon::Normal);
    if (!selected.isNull()) icon.addPixmap(QPixmap::fromImage(selected), QIcon::Selected);
    item->setIcon(0, icon);
}

int CTreeCtrl::StateImageIndex(QTreeWidgetItem* item) const { return item->data(0, kStateRole).toInt(); }

void CTreeCtrl::ApplyStateImage(QTreeWidgetItem* item, int index) const {
    // The stored index is what counts; the check state follows from it. Any check state makes the
    // style reserve the square that the delegate paints over and the hit test looks for, while an
    // empty QVariant removes it, as for index 0.
    item->setData(0, kStateRole, index);
    switch (index) {
    case 1: item->setData(0, Qt::CheckStateRole, Qt::Unchecked); break;
    case 2: item->setData(0, Qt::CheckStateRole, Qt::PartiallyChecked); break;
    case 3: item->setData(0, Qt::CheckStateRole, Qt::Checked); break;
    default:
        // A further picture of the owner's list takes the check box's square, which the delegate
        // paints over and the hit test finds; without a list such an index shows nothing.
        if (index > 3 && m_imageLists[TVSIL_STATE]) item->setData(0, Qt::CheckStateRole, Qt::Unchecked);
        else item->setData(0, Qt::CheckStateRole, QVariant());
        break;
    }
}

UINT CTreeCtrl::GetItemState(HTREEITEM item, UINT mask) const {
    return RunOnObjectThread(const_cast<CTreeCtrl*>(this), [&] {
        if (!item) return UINT(0);
        QTreeWidgetItem* node = Item(item);
        // The state image index sits in bits 12 to 15: index 2 becomes 0x2000. The other flags are
        // added below it, and the mask then drops those not asked for.
        UINT state = UINT(StateImageIndex(node)) << 12;
        if (node->isSelected() || node == currentItem()) state |= TVIS_SELECTED;
        if (node->isExpanded()) state |= TVIS_EXPANDED;
        if (node->data(0, kExpandedOnceRole).toBool()) state |= TVIS_EXPANDEDONCE;
        if (node->font(0).bold()) state |= TVIS_BOLD;
        return state & mask;
    });
}

BOOL CTreeCtrl::SetItemState(HTREEITEM item, UINT state, UINT mask) {
    return RunOnObjectThread(this, [&] {
        if (!item) return FALSE;
        QTreeWidgetItem* node = Item(item);
        // Only what the mask names is changed. A state of 0x3000 under TVIS_STATEIMAGEMASK shifts
        // down to index 3.
        if (mask & TVIS_STATEIMAGEMASK) ApplyStateImage(node, int((state & TVIS_STATEIMAGEMASK) >> 12));
        if (mask & TVIS_SELECTED) {
            if (state & TVIS_SELECTED) setCurrentItem(node);
            else node->setSelected(false);
        }
        // Goes through Qt's signals as Expand does, so the owner may refuse the change.
        if (mask & TVIS_EXPANDED) node->setExpanded(state & TVIS_EXPANDED);
        if (mask & TVIS_BOLD) {
            // Changes a copy of the item's font, so that its other attributes survive.
            QFont font = node->font(0);
            font.setBold(state & TVIS_BOLD);
            node->setFont(0, font);
        }
        return TRUE;
    });
}

// Index 1 gives 0, index 2 gives 1 and index 3 gives 2. Without a state image, or for a null item,
// 0 - 1 gives -1.
BOOL CTreeCtrl::GetCheck(HTREEITEM item) const { return BOOL(GetItemState(item, TVIS_STATEIMAGEMASK) >> 12) - 1; }

BOOL CTreeCtrl::SetCheck(HTREEITEM item, BOOL check) {
    // Indices 2 and 1 are the ones GetCheck reads back as 1 and 0.
    return SetItemState(item, UINT(check ? 2 : 1) << 12, TVIS_STATEIMAGEMASK);
}

BOOL CTreeCtrl::ItemHasChildren(HTREEITEM item) const {
    return RunOnObjectThread(const_cast<CTreeCtrl*>(this), [&] { return BOOL(item && Item(item)->childCount() > 0); });
}

void CTreeCtrl::SetDescendantStateImages(HTREEITEM item, int index) {
    RunOnObjectThread(this, [&] {
        if (!item) return;
        std::vector<QTreeWidgetItem*> parents{Item(item)};
        while (!parents.empty()) {
            QTreeWidgetItem* parent = parents.back();
            parents.pop_back();
            for (int i = 0; i < parent->childCount(); ++i) {
                QTreeWidgetItem* child = parent->child(i);
                // A first child gets the image in any case, its siblings only if they already have
                // one. With index 3, children at 0, 0, 2 become 3, 0, 3. Those passed over are
                // still searched for descendants, and the starting item keeps its own image.
                if (i == 0 || StateImageIndex(child) != 0) ApplyStateImage(child, index);
                parents.push_back(child);
            }
        }
    });
}

// ---- Walks --------------------------------------------------------------------------------------
HTREEITEM CTreeCtrl::GetRootItem() const {
    return RunOnObjectThread(const_cast<CTreeCtrl*>(this), [&] { return Handle(topLevelItem(0)); });
}

HTREEITEM CTreeCtrl::GetChildItem(HTREEITEM item) const {
    if (item == TVI_ROOT || !item) return GetRootItem();
    return RunOnObjectThread(const_cast<CTreeCtrl*>(this), [&] { return Handle(Item(item)->child(0)); });
}

HTREEITEM CTreeCtrl::GetNextSiblingItem(HTREEITEM item) const {
    return RunOnObjectThread(const_cast<CTreeCtrl*>(this), [&]() -> HTREEITEM {
        if (!item) return nullptr;
        QTreeWidgetItem* node = Item(item);
        // parent() is null for a top-level item, whose siblings hang from the invisible root. Past
        // the last sibling child() returns null.
        QTreeWidgetItem* parent = node->parent() ? node->parent() : invisibleRootItem();
        return Handle(parent->child(parent->indexOfChild(node) + 1));
    });
}

HTREEITEM CTreeCtrl::GetPrevSiblingItem(HTREEITEM item) const {
    return RunOnObjectThread(const_cast<CTreeCtrl*>(this), [&]() -> HTREEITEM {
        if (!item) return nullptr;
        QTreeWidgetItem* node = Item(item);
        QTreeWidgetItem* parent = node->parent() ? node->parent() : invisibleRootItem();
        int index = parent->indexOfChild(node);
        return index > 0 ? Handle(parent->child(index - 1)) : nullptr;
    });
}

HTREEITEM CTreeCtrl::GetParentItem(HTREEITEM item) const {
    return RunOnObjectThread(const_cast<CTreeCtrl*>(this), [&] { return item ? Handle(Item(item)->parent()) : nullptr; });
}

std::vector<HTREEITEM> CTreeCtrl::GetChildItems(HTREEITEM item) const {
    return RunOnObjectThread(const_cast<CTreeCtrl*>(this), [&] {
        QTreeWidgetItem* parent = (item == TVI_ROOT || !item) ? invisibleRootItem() : Item(item);
        std::vector<HTREEITEM> children;
        children.reserve(size_t(parent->childCount()));
        // The handles are a snapshot, so a caller can insert or delete items while going through
        // the list.
        for (int i = 0; i < parent->childCount(); ++i) children.push_back(Handle(parent->child(i)));
        return children;
    });
}

HTREEITEM CTreeCtrl::GetNextItem(HTREEITEM item, UINT code) const {
    switch (code) {
    case TVGN_ROOT: return GetRootItem();
    case TVGN_NEXT: return GetNextSiblingItem(item);
    case TVGN_PREVIOUS: return GetPrevSiblingItem(item);
    case TVGN_PARENT: return GetParentItem(item);
    case TVGN_CHILD: return GetChildItem(item);
    case TVGN_CARET: return GetSelectedItem();
    case TVGN_NEXTVISIBLE:
        // The next row on display, which may be a child, a sibling or an ancestor's sibling;
        // children of a collapsed item are passed over.
        return RunOnObjectThread(const_cast<CTreeCtrl*>(this), [&] { return item ? Handle(itemBelow(Item(item))) : nullptr; });
    default: return nullptr;
    }
}

// ---- Placeholders -------------------------------------------------------------------------------
HTREEITEM CTreeCtrl::InsertPlaceholderChild(HTREEITEM parent, int image, int selectedImage) {
    // An ordinary item recognised by its text alone. It goes last, while HasPlaceholderChild looks
    // at the first child only, so it is meant for a parent that has no children yet.
    return InsertItem(QString::fromLatin1(TREE_PLACEHOLDER_TEXT), image, selectedImage, parent, TVI_LAST);
}

bool CTreeCtrl::HasPlaceholderChild(HTREEITEM item) const {
    HTREEITEM child = GetChildItem(item);
    // The test of `item` is needed: for a null item GetChildItem answers with the first top-level
    // item, which is nobody's placeholder child.
    return child && item && GetItemText(child) == QLatin1String(TREE_PLACEHOLDER_TEXT);
}

bool CTreeCtrl::DeletePlaceholderChild(HTREEITEM item) {
    if (!HasPlaceholderChild(item)) return false;
    // OnDeleteItem runs for the placeholder too, with the value 0 that it was inserted with.
    return DeleteItem(GetChildItem(item));
}

// ---- Geometry -----------------------------------------------------------------------------------
QPoint CTreeCtrl::ViewportOffset() const { return viewport()->geometry().topLeft() - contentsRect().topLeft(); }

// Takes viewport coordinates, as itemAt does; HitTest converts from the control's own. A point
// beside the label still yields the row's item, and the flags tell which part was hit.
HTREEITEM CTreeCtrl::HitTestOnGui(QPoint p, UINT* flags) const {
    QTreeWidgetItem* item = itemAt(p);
    UINT result = 0;
    if (!item) {
        result = p.y() < 0 ? TVHT_ABOVE : TVHT_NOWHERE;
    } else {
        QRect rect = visualItemRect(item);
        QModelIndex index = indexFromItem(item);
        QStyleOptionViewItem option;
        const_cast<CTreeCtrl*>(this)->initViewItemOption(&option);
        static_cast<TreeDelegate*>(itemDelegate())->initStyleOption(&option, index);
        // The rectangle starts after the indentation. With it and the delegate's options the style
        // returns the same squares for check box, icon and text as it uses for drawing.
        option.rect = rect;
        QRect check = style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, this);
        QRect icon = style()->subElementRect(QStyle::SE_ItemViewItemDecoration, &option, this);
        QRect text = style()->subElementRect(QStyle::SE_ItemViewItemText, &option, this);
        // The style's text area may run on to the end of the row. Cutting it to the text's width
        // plus 6 makes a 40-pixel text at most 46 wide, and a point beyond that counts as
        // TVHT_ONITEMRIGHT.
        text.setWidth(std::min(text.width(), option.fontMetrics.horizontalAdvance(item->text(0)) + 6));
        if (p.x() < rect.left()) {
            // The button takes the last indentation step before the item. With the item at x = 38
            // and a step of 19, x from 19 to 37 is the button and anything less is indent.
            bool button = p.x() >= rect.left() - indentation() && item->childCount() > 0 && (m_style & TVS_HASBUTTONS);
            result = button ? TVHT_ONITEMBUTTON : TVHT_ONITEMINDENT;
        } else if ((option.features & QStyleOptionViewItem::HasCheckIndicator) && check.contains(p)) {
            result = TVHT_ONITEMSTATEICON;
        } else if ((option.features & QStyleOptionViewItem::HasDecoration) && icon.contains(p)) {
            result = TVHT_ONITEMICON;
        } else if (text.contains(p)) {
            result = TVHT_ONITEMLABEL;
        } else {
            result = TVHT_ONITEMRIGHT;
        }
    }
    if (flags) *flags = result;
    return Handle(item);
}

HTREEITEM CTreeCtrl::HitTest(CPoint point, UINT* flags) const {
    // Callers count from the corner of the contents area, Qt from the viewport. With the viewport
    // 2 pixels in and down, (10, 10) becomes (8, 8); GetItemRect and mousePressEvent add the same
    // offset back.
    return RunOnObjectThread(const_cast<CTreeCtrl*>(this),
                             [&] { return HitTestOnGui(point.ToQPoint() - ViewportOffset(), flags); });
}

BOOL CTreeCtrl::GetItemRect(HTREEITEM item, LPRECT rect, BOOL textOnly) const {
    return RunOnObjectThread(const_cast<CTreeCtrl*>(this), [&] {
        if (!item || !rect) return FALSE;
        QRect r = visualItemRect(Item(item));
        // Qt gives an empty rectangle for an item that has no row, such as one under a collapsed
        // parent.
        if (r.isEmpty()) return FALSE;
        // Qt's rectangle begins after the indentation; the full-row form is stretched back to the
        // left edge.
        if (!textOnly) r.setLeft(0);
        *rect = CRect(r.translated(ViewportOffset()));
        return TRUE;
    });
}

CImageList* CTreeCtrl::SetImageList(CImageList* list, int kind) {
    if (kind < 0 || kind > 2) return nullptr;
    return RunOnObjectThread(this, [&] {
        // The previous list is handed back and not deleted, so its owner remains responsible for
        // it.
        CImageList* old = m_imageLists[kind];
        m_imageLists[kind] = list;
        if (list) setIconSize(QSize(list->GetIconSize().cx, list->GetIconSize().cy));
        std::vector<QTreeWidgetItem*> stack{invisibleRootItem()};
        while (!stack.empty()) {
            QTreeWidgetItem* node = stack.back();
            stack.pop_back();
            if (node != invisibleRootItem()) {
                ApplyImages(node);
                // An index above 3 has a square only while a state list is set, so the stored
                // index is applied again whenever that list changes.
                if (kind == TVSIL_STATE) ApplyStateImage(node, StateImageIndex(node));
            }
            for (int i = 0; i < node->childCount(); ++i) stack.push_back(node->child(i));
        }
        return old;
    });
}

CImageList* CTreeCtrl::GetImageList(int kind) const { return kind >= 0 && kind <= 2 ? m_imageLists[kind] : nullptr; }

void CTreeCtrl::SetFont(const CFont& font) {
    RunOnObjectThread(this, [&] { setFont(font.ToQFont()); });
}

void CTreeCtrl::Invalidate(BOOL) {
    RunOnObjectThread(this, [&] { viewport()->update(); });
}

void CTreeCtrl::UpdateWindow() {
    // Paints before returning, whereas the update() in Invalidate only queues a paint.
    RunOnObjectThread(this, [&] { viewport()->repaint(); });
}

// ---- Handlers -----------------------------------------------------------------------------------
void CTreeCtrl::OnLButtonDown(UINT, CPoint) { Default(); }
// An override that does not call Default keeps the event from Qt: a press then selects nothing,
// and a left press brings no click notification on release.
void CTreeCtrl::OnRButtonDown(UINT, CPoint) { Default(); }
void CTreeCtrl::OnKeyDown(UINT, UINT, UINT) { Default(); }
// Zero lets the control go on. A nonzero answer here keeps the check box from cycling, and one
// from OnItemExpanding undoes the change.
LRESULT CTreeCtrl::OnClickReflect() { return 0; }
LRESULT CTreeCtrl::OnItemExpanding(HTREEITEM, UINT) { return 0; }
void CTreeCtrl::OnDeleteItem(HTREEITEM, LPARAM) {}

// Qt tells of an expansion once it happened; the owner's answer is asked then, and a refusal puts
// the item back before anything is painted.
void CTreeCtrl::ItemExpandedOrCollapsed(QTreeWidgetItem* item, bool expanded) {
    // Putting the item back emits the opposite signal; without this flag the owner would be asked
    // about its own refusal.
    if (m_undoingExpansion) return;
    if (OnItemExpanding(Handle(item), expanded ? TVE_EXPAND : TVE_COLLAPSE)) {
        m_undoingExpansion = true;
        item->setExpanded(!expanded);
        m_undoingExpansion = false;
        return;
    }
    if (!expanded) return;
    // Set before the notification, so that a listener already finds TVIS_EXPANDEDONCE. A collapse
    // or a refused expansion does not get this far.
    item->setData(0, kExpandedOnceRole, true);
    emit NotifyItemExpanded(Handle(item));
}

// The control's own check-box behaviour: each click or Space moves to the next state image.
void CTreeCtrl::CycleStateImage(QTreeWidgetItem* item) {
    int index = StateImageIndex(item);
    if (index == 0) return;
    // Runs 1, 2, 3 and back to 1; a picture above 3 also returns to 1.
    ApplyStateImage(item, index >= 3 ? 1 : index + 1);
}

void CTreeCtrl::Default() {
    QEvent* event = m_currentEvent;
    // Does nothing outside a handler, and nothing the second time for one event. The mark is set
    // before Qt gets the event, so a handler that Qt's processing calls cannot pass it on again.
    if (!event || m_currentDefaulted) return;
    m_currentDefaulted = true;
    if (event->type() == QEvent::MouseButtonPress) {
        QTreeWidget::mousePressEvent(static_cast<QMouseEvent*>(event));
    } else if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        UINT vk = VirtualKeyFromQt(key->key());
        // Sent before the key takes effect, so listeners still see the old selection.
        emit NotifyKeyDown(vk);
        // With check boxes, Space on a current item moves its state image and does not reach Qt's
        // own key handling.
        if (vk == VK_SPACE && (m_style & TVS_CHECKBOXES) && currentItem()) CycleStateImage(currentItem());
        else QTreeWidget::keyPressEvent(key);
    }
}

void CTreeCtrl::mousePressEvent(QMouseEvent* event) {
    const bool left = event->button() == Qt::LeftButton;
    if (!left && event->button() != Qt::RightButton) {
        QTreeWidget::mousePressEvent(event);
        return;
    }
    CPoint point(event->position().toPoint() + ViewportOffset());
    // A handler may open a menu or dialog that brings further events in before it returns. Saving
    // the outer event and restoring it below keeps Default working for the handler that was
    // interrupted.
    QEvent* outer = m_currentEvent;
    bool outerDefaulted = m_currentDefaulted;
    m_currentEvent = event;
    m_currentDefaulted = false;
    if (!left) {
        OnRButtonDown(MouseFlagsFromQt(event), point);
        m_currentEvent = outer;
        m_currentDefaulted = outerDefaulted;
        return;
    }
    // Taken before the handler runs, because the handler may change the tree; the release uses
    // this item and these flags.
    m_pressIndex = indexFromItem(Item(HitTestOnGui(event->position().toPoint(), &m_pressFlags)));
    OnLButtonDown(MouseFlagsFromQt(event), point);
    // Carried over to the release, since m_currentDefaulted goes back to the outer event's value
    // below.
    m_pressDefaulted = m_currentDefaulted;
    m_currentEvent = outer;
    m_currentDefaulted = outerDefaulted;
}

void CTreeCtrl::mouseReleaseEvent(QMouseEvent* event) {
    QTreeWidget::mouseReleaseEvent(event);
    // A click needs a left press that went through Default. The mark is cleared before the
    // handlers run, so that one press gives one click.
    if (event->button() != Qt::LeftButton || !m_pressDefaulted) return;
    m_pressDefaulted = false;
    // The owner is asked first, then listeners are told, and the check box moves last; a
    // NotifyClick listener therefore still reads the old state.
    LRESULT handled = OnClickReflect();
    emit NotifyClick();
    // The item may have been deleted by the handlers; only a still-present item is toggled.
    if (!handled && (m_style & TVS_CHECKBOXES) && (m_pressFlags & TVHT_ONITEMSTATEICON) && m_pressIndex.isValid())
        CycleStateImage(itemFromIndex(m_pressIndex));
}

void CTreeCtrl::keyPressEvent(QKeyEvent* event) {
    QEvent* outer = m_currentEvent;
    bool outerDefaulted = m_currentDefaulted;
    m_currentEvent = event;
    m_currentDefaulted = false;
    // The repeat count is passed as 1 and the flags as 0 for each key event, auto-repeats
    // included. Qt gets the key only if the handler calls Default.
    OnKeyDown(VirtualKeyFromQt(event->key()), 1, 0);
    m_currentEvent = outer;
    m_currentDefaulted = outerDefaulted;
}
