// BCMenu's building and editing: items and their records kept in step, finding by command or text.
#include <algorithm>
#include <functional>

#include "controls/ButtonST/BCMenu.h"

namespace {
// Both recursive searches start at depth 0 and give up above this value, so levels 0 to 64 are
// searched and a pop-up nested in itself ends in a null result.
constexpr int kMaxDepth = 64;  // pop-ups nest far less; a deeper walk is a loop

// A pop-up item carries its menu handle in the place of a command id, so the two types are
// converted into each other throughout.
HMENU AsMenu(UINT_PTR id) { return reinterpret_cast<HMENU>(id); }
// The result is null unless the handle belongs to a BCMenu object, so callers test it before they
// descend.
BCMenu* ChildMenu(HMENU handle) { return dynamic_cast<BCMenu*>(CMenu::FromHandlePermanent(handle)); }

// Null means either a plain item or a failed query; callers treat both as "no pop-up here".
HMENU PopupAt(const CMenu* menu, int position) {
    MENUITEMINFO info;
    return menu->GetMenuItemInfo(UINT(position), &info, TRUE) ? info.hSubMenu : nullptr;
}

// Separators and owner drawing for every item added.
UINT NormaliseFlags(UINT flags, UINT_PTR id, bool inserting) {
    // An id of 0 discards the caller's flags altogether and puts separator flags in their place.
    if (id == 0) return (inserting || (flags & MF_BYPOSITION)) ? 0xD00u : 0x900u;
    return flags | MF_OWNERDRAW;
}
}  // namespace

// The callers keep this list on their own stack. AppendItem has CopyImage fill a list of its own
// for the entry, so the temporary may go when the call returns.
void BCMenu::ListOfBitmap(CImageList& list, CBitmap* bitmap) const {
    list.Create(m_iconX, m_iconY, 0xFF, 1, 1);
    list.Add(bitmap, MaskColour());
}

// Call this only once the item is in the menu. The handle goes into the list shared by all menus
// and into this menu's own, and RemoveOrDelete must take it out of both.
void BCMenu::RegisterPopup(UINT flags, UINT_PTR id) {
    if (!(flags & MF_POPUP)) return;
    s_popupHandles.push_back(AsMenu(id));
    m_subMenus.push_back(AsMenu(id));
}

void BCMenu::SetEntryImage(BCMenuEntry* entry, UINT_PTR id, int iconId) {
    // A negative iconId means that no picture is given: the entry then takes whatever shared image
    // is already listed for the command.
    if (iconId < 0) {
        entry->m_globalImage = GlobalImageIndex(int(id));
        return;
    }
    int index = 0;
    // The resource may be a strip with many pictures; index selects the one for this command and
    // stays 0 if the lookup leaves it alone.
    GetToolbarImageIndex(UINT(id), UINT(iconId), index);
    // The private list goes before the new strip is loaded, and the pointer is cleared so that
    // nothing draws from or deletes a freed list. If loading then fails, m_globalImage keeps its
    // former value.
    delete entry->m_images;
    entry->m_images = nullptr;
    CImageList strip;
    strip.Create(m_iconX, m_iconY, 0xFF, 1, 1);
    if (AddBitmapToImageList(&strip, UINT(iconId))) entry->m_globalImage = AddToGlobalImageList(&strip, index, int(id));
}

// Takes over the entry: it is deleted here on failure and kept in m_entries on success, so a
// caller must not touch it after FALSE.
BOOL BCMenu::AppendEntry(BCMenuEntry* entry, UINT flags, UINT_PTR id) {
    entry->m_flags = flags;
    entry->m_commandId = id;
    // The entry's address travels as the item data, which measuring and drawing read back. The
    // record is listed only after the menu has accepted the item, so a failure leaves no record
    // without an item.
    if (!CMenu::AppendMenu(flags, id, entry)) {
        delete entry;
        return FALSE;
    }
    m_entries.push_back(entry);
    RegisterPopup(flags, id);
    return TRUE;
}

BOOL BCMenu::AppendItem(const QString& text, UINT flags, UINT_PTR id, int iconId) {
    flags = NormaliseFlags(flags, id, false);
    // A pop-up's id must be a live menu handle. Checking this before the entry is allocated leaves
    // nothing to free on the early return.
    if ((flags & MF_POPUP) && !::IsMenu(AsMenu(id))) return FALSE;
    auto* entry = new BCMenuEntry;
    entry->SetText(text);
    SetEntryImage(entry, id, iconId);
    if (!AppendEntry(entry, flags, id)) return FALSE;
    // The entry was added as owner-drawn; in a menu loaded from a resource the pop-up items are
    // turned back into ordinary text items.
    if (m_fromResource) RestoreMenuBarItems();
    return TRUE;
}

BOOL BCMenu::AppendItem(const QString& text, UINT flags, UINT_PTR id, CImageList* list, int index) {
    flags = NormaliseFlags(flags, id, false);
    if ((flags & MF_POPUP) && !::IsMenu(AsMenu(id))) return FALSE;
    auto* entry = new BCMenuEntry;
    entry->SetText(text);
    if (list) {
        // A zero m_iconId makes Resolve use the entry's own list, and the image index is 0 because
        // that list receives just the one copied picture. Without a list the entry keeps its
        // initial image fields.
        entry->m_iconId = 0;
        entry->m_imageIndex = 0;
        entry->m_images = new CImageList;
        CopyImage(list, index, entry->m_images);
    }
    return AppendEntry(entry, flags, id);
}

BOOL BCMenu::InsertItem(UINT position, const QString& text, UINT flags, UINT_PTR id, int iconId) {
    // Without MF_BYPOSITION, position is a command id. The item goes in front of that command in
    // whichever nested menu holds it, and the added flag makes the second call take the position
    // branch.
    if (!(flags & MF_BYPOSITION)) {
        int at = -1;
        BCMenu* holder = FindCommand(position, at);
        return holder ? holder->InsertItem(UINT(at), text, flags | MF_BYPOSITION, id, iconId) : FALSE;
    }
    flags = NormaliseFlags(flags, id, true);
    const int count = GetMenuItemCount();
    // The largest UINT stands for "at the end". A failed count of -1 becomes 0 here and is then
    // refused by the next test.
    if (position == 0xFFFFFFFFu) position = UINT(std::max(count, 0));
    if (count < 0 || position > UINT(count) || ((flags & MF_POPUP) && !::IsMenu(AsMenu(id)))) return FALSE;
    // Items and records may not start together in a menu from a resource. With an offset of 1, an
    // insertion at item 3 belongs at record 2.
    int offset = 0;
    if ((flags & MF_POPUP) && m_fromResource) {
        offset = GetMenuStart();
        // A position in front of the first record would make the difference below negative, and as
        // a size_t that is a huge number which would send the record to the end of the list.
        if (int(position) < offset) offset = 0;
    }
    auto* entry = new BCMenuEntry;
    entry->SetText(text);
    SetEntryImage(entry, id, iconId);
    entry->m_flags = flags;
    entry->m_commandId = id;
    // The menu is changed first and m_entries after it, so a refused insertion only costs the new
    // entry and the two stay in step.
    if (!CMenu::InsertMenu(position, flags, id, entry)) {
        delete entry;
        return FALSE;
    }
    // The cap keeps the iterator within the list when the menu has more items than there are
    // records.
    const size_t at = std::min(m_entries.size(), size_t(int(position) - offset));
    m_entries.insert(m_entries.begin() + long(at), entry);
    RegisterPopup(flags, id);
    if (m_fromResource) RestoreMenuBarItems();
    return TRUE;
}

BOOL BCMenu::InsertItem(UINT position, const QString& text, UINT flags, UINT_PTR id, CImageList* list, int index) {
    if (!(flags & MF_BYPOSITION)) {
        int at = -1;
        BCMenu* holder = FindCommand(position, at);
        return holder ? holder->InsertItem(UINT(at), text, flags | MF_BYPOSITION, id, list, index) : FALSE;
    }
    flags = NormaliseFlags(flags, id, true);
    const int count = GetMenuItemCount();
    if (position == 0xFFFFFFFFu) position = UINT(std::max(count, 0));
    if (count < 0 || position > UINT(count) || ((flags & MF_POPUP) && !::IsMenu(AsMenu(id)))) return FALSE;
    auto* entry = new BCMenuEntry;
    entry->SetText(text);
    // Here the picture goes into the shared list, not into a list of the entry's own as in
    // AppendItem; Resolve reaches it through m_globalImage when m_iconId is negative.
    if (list) entry->m_globalImage = AddToGlobalImageList(list, index, int(id));
    entry->m_flags = flags;
    entry->m_commandId = id;
    if (!CMenu::InsertMenu(position, flags, id, entry)) {
        delete entry;
        return FALSE;
    }
    // The index is capped at the end of the list, because the menu may hold items that have no
    // record.
    m_entries.insert(m_entries.begin() + long(std::min(m_entries.size(), size_t(position))), entry);
    RegisterPopup(flags, id);
    return TRUE;
}

BOOL BCMenu::AppendMenu(UINT flags, UINT_PTR id, const QString& text, int iconId) { return AppendItem(text, flags, id, iconId); }

BOOL BCMenu::AppendMenu(UINT flags, UINT_PTR id, const QString& text, CImageList* list, int index) {
    return AppendItem(text, flags, id, list, index);
}

BOOL BCMenu::AppendMenu(UINT flags, UINT_PTR id, const QString& text, CBitmap* bitmap) {
    // The trailing index selects the image-list overload, where a null list means an item without
    // a picture.
    if (!bitmap) return AppendItem(text, flags, id, nullptr, 0);
    CImageList list;
    ListOfBitmap(list, bitmap);
    return AppendItem(text, flags, id, &list, 0);
}

BOOL BCMenu::InsertMenu(UINT position, UINT flags, UINT_PTR id, const QString& text, int iconId) {
    return InsertItem(position, text, flags, id, iconId);
}

BOOL BCMenu::InsertMenu(UINT position, UINT flags, UINT_PTR id, const QString& text, CImageList* list, int index) {
    return InsertItem(position, text, flags, id, list, index);
}

BOOL BCMenu::InsertMenu(UINT position, UINT flags, UINT_PTR id, const QString& text, CBitmap* bitmap) {
    if (!bitmap) return InsertItem(position, text, flags, id, nullptr, 0);
    CImageList list;
    ListOfBitmap(list, bitmap);
    return InsertItem(position, text, flags, id, &list, 0);
}

BCMenu* BCMenu::AppendPopup(const QString& text) {
    // The child must exist before the item, because its handle serves as the item's id. On success
    // the object has to stay alive: finding and drawing reach it through that handle, and
    // RemoveOrDelete deletes it along with the item.
    BCMenu* child = NewChild();
    if (!AppendItem(text, MF_POPUP, UINT_PTR(child->m_hMenu), -1)) {
        delete child;
        return nullptr;
    }
    return child;
}

// ---- Changing items ---------------------------------------------------------------------------
// Every occurrence of the command, in this menu and its pop-ups, gets the text and the image, and
// each item is tied to its own record: modified once by command, the first item would show the
// last occurrence's record.
static BOOL ModifyOccurrences(BCMenu* self, const QString& text, UINT_PTR id,
                              const std::function<void(BCMenuEntry*)>& setImage) {
    // These two lists run in parallel and name each occurrence already handled; FindNextCommand
    // skips those pairs, which is what moves the loop forward. Pop-ups are searched where they
    // stand: with the command at item 2 here and at item 0 of a pop-up at item 1, the pop-up's
    // item is changed first, then item 2, and the third search returns null.
    std::vector<BCMenu*> menus;
    std::vector<int> positions;
    int position = -1;
    BCMenu* holder = self->FindCommand(id, position);
    BCMenuEntry* last = nullptr;
    for (int guard = 0; guard < 4096; ++guard) {
        BCMenuEntry* entry = nullptr;
        if (holder) {
            // The position counts menu items, and there may be fewer records than items. The loop
            // stops rather than read past the list; the result is FALSE only if no earlier
            // occurrence was changed.
            if (position < 0 || size_t(position) >= holder->m_entries.size()) break;
            entry = holder->m_entries[size_t(position)];
        } else {
            entry = new BCMenuEntry;
            self->m_entries.push_back(entry);
        }
        // A null string keeps the present text, while an empty but non-null one clears it.
        if (!text.isNull()) entry->SetText(text);
        setImage(entry);
        // MF_BYPOSITION says how a call addresses the item and is not a property of the item. It
        // is left out of the stored flags, since the call by command at the end passes them on
        // unchanged.
        entry->m_flags = (entry->m_flags & ~MF_BYPOSITION) | MF_OWNERDRAW;
        entry->m_commandId = id;
        last = entry;
        if (!holder) break;
        // The qualified call goes straight to the base class with this holder's own entry, which
        // ties the item at this position to its own record.
        holder->CMenu::ModifyMenu(UINT(position), entry->m_flags | MF_BYPOSITION, id, entry);
        menus.push_back(holder);
        positions.push_back(position);
        holder = self->FindNextCommand(id, position, menus, positions);
        if (!holder) break;
    }
    if (!last) return FALSE;
    // No position was noted only if the command was not found; the new record is then offered to
    // the menu by command id, and that call decides the result.
    return positions.empty() ? self->CMenu::ModifyMenu(UINT(id), last->m_flags, id, last) : TRUE;
}

BOOL BCMenu::ModifyItem(const QString& text, UINT_PTR id, int iconId) {
    return ModifyOccurrences(this, text, id, [&](BCMenuEntry* entry) {
        // Resolve turns to the shared image only while m_iconId is negative, so an earlier private
        // image has to be switched off before SetEntryImage stores the new one.
        entry->m_iconId = -1;
        entry->m_imageIndex = -1;
        SetEntryImage(entry, id, iconId);
    });
}

BOOL BCMenu::ModifyItem(const QString& text, UINT_PTR id, CImageList* list, int index) {
    return ModifyOccurrences(this, text, id, [&](BCMenuEntry* entry) {
        entry->m_iconId = -1;
        entry->m_imageIndex = -1;
        // Without a list m_globalImage is left alone, so an entry that has a shared image goes on
        // showing it.
        if (!list) return;
        delete entry->m_images;
        entry->m_images = nullptr;
        entry->m_globalImage = AddToGlobalImageList(list, index, int(id));
    });
}

BOOL BCMenu::ModifyItem(const QString& text, UINT_PTR id, CBitmap* bitmap) {
    if (!bitmap) return ModifyItem(text, id, static_cast<CImageList*>(nullptr), 0);
    CImageList list;
    ListOfBitmap(list, bitmap);
    return ModifyItem(text, id, &list, 0);
}

BOOL BCMenu::ModifyItem(const QString& text, UINT_PTR id, COLORREF fill, COLORREF border, int hatch, CSize swatch) {
    const CSize size(m_iconX, m_iconY);
    // A swatch of 0 by 0 means the full icon size; if just one side is 0, the size is taken as
    // given.
    if (swatch.cx == 0 && swatch.cy == 0) swatch = size;
    CBitmap bitmap;
    MakeSwatchBitmap(nullptr, bitmap, swatch, size, fill, border, hatch);
    return ModifyItem(text, id, &bitmap);
}

// Changes one record only, the first that FindItemByText meets. No menu call is needed, because
// the item already points at this record and painting reads the text and image from it.
BOOL BCMenu::ModifyItemByText(const QString& newText, const QString& text, int iconId) {
    BCMenuEntry* entry = FindItemByText(text);
    if (!entry) return FALSE;
    if (!newText.isNull()) entry->SetText(newText);
    entry->m_iconId = iconId;
    entry->m_imageIndex = -1;
    if (iconId >= 0) {
        entry->m_imageIndex = 0;
        if (!entry->m_images) entry->m_images = new CImageList;
        // The picture goes into the entry's own list, at index 0, and not into the shared one.
        entry->m_images->Create(m_iconX, m_iconY, 0xFF, 1, 1);
        if (!AddBitmapToImageList(entry->m_images, UINT(iconId))) {
            // If loading fails, both indices return to -1, so Resolve falls back to the shared
            // image or to none instead of an empty list.
            delete entry->m_images;
            entry->m_images = nullptr;
            entry->m_iconId = entry->m_imageIndex = -1;
        }
    }
    return TRUE;
}

BOOL BCMenu::SetItemText(UINT item, const QString& text, UINT flags) {
    if (flags & MF_BYPOSITION) {
        // By position, item is an index into the records. By command, the holder is looked up
        // first and called again with MF_BYPOSITION alone, so the caller's other flags are
        // dropped.
        if (item >= m_entries.size()) return FALSE;
        m_entries[item]->SetText(text);
        return TRUE;
    }
    int position = -1;
    BCMenu* holder = FindCommand(item, position);
    return holder ? holder->SetItemText(UINT(position), text, MF_BYPOSITION) : FALSE;
}

BOOL BCMenu::GetItemText(UINT item, QString& text, UINT flags) {
    if (flags & MF_BYPOSITION) {
        // On FALSE the caller's text is left as it was.
        if (item >= m_entries.size()) return FALSE;
        text = m_entries[item]->GetText();
        return TRUE;
    }
    int position = -1;
    BCMenu* holder = FindCommand(item, position);
    return holder ? holder->GetItemText(UINT(position), text, MF_BYPOSITION) : FALSE;
}

// ---- Removing ---------------------------------------------------------------------------------
BOOL BCMenu::RemoveOrDelete(UINT item, UINT flags, bool destroy) {
    if (!(flags & MF_BYPOSITION)) {
        int position = -1;
        // The command may sit in a nested pop-up, so the menu that holds it does the removal and
        // keeps its own records in step.
        if (BCMenu* holder = FindCommand(item, position)) return holder->RemoveOrDelete(UINT(position), MF_BYPOSITION, destroy);
        return destroy ? CMenu::DeleteMenu(item, flags) : CMenu::RemoveMenu(item, flags);
    }
    const int count = GetMenuItemCount();
    if (count < 0 || item >= UINT(count)) return FALSE;
    // State and pop-up are read before anything is taken out, since the position names another
    // item afterwards.
    const UINT state = GetMenuState(item, MF_BYPOSITION);
    const HMENU popup = PopupAt(this, int(item));
    BCMenu* child = nullptr;
    // Deletes and unlists at most one record, the first match from the chosen end; no match
    // changes nothing.
    auto eraseEntry = [this](auto matches, bool fromEnd) {
        auto remove = [this](std::vector<BCMenuEntry*>::iterator at) {
            delete *at;
            m_entries.erase(at);
        };
        if (fromEnd) {
            auto found = std::find_if(m_entries.rbegin(), m_entries.rend(), matches);
            // The base of a reverse iterator lies one element further on. With records A, B, C and
            // a match on C, found.base() is the end and std::next(found).base() is C.
            if (found != m_entries.rend()) remove(std::next(found).base());
        } else {
            auto found = std::find_if(m_entries.begin(), m_entries.end(), matches);
            if (found != m_entries.end()) remove(found);
        }
    };
    if (popup || !(state & MF_SEPARATOR)) {
        if (popup) {
            // The handle leaves both lists while it is still valid, so neither keeps a handle of a
            // destroyed menu.
            std::erase(m_subMenus, popup);
            std::erase(s_popupHandles, popup);
            child = ChildMenu(popup);
            // The child is emptied from its last item to its first, so the remaining indices stay
            // right; nested pop-ups are taken apart the same way, with their records.
            if (child)
                for (int i = child->GetMenuItemCount() - 1; i >= 0; --i) child->RemoveOrDelete(UINT(i), MF_BYPOSITION, destroy);
            eraseEntry([popup](BCMenuEntry* e) { return AsMenu(e->m_commandId) == popup; }, true);
        } else {
            const UINT id = GetMenuItemID(int(item));
            eraseEntry([id](BCMenuEntry* e) { return e->m_commandId == id; }, false);
        }
    } else if (item < m_entries.size() && (!destroy || m_entries[item]->m_text.isEmpty())) {
        // A separator has no id to search for, so its record is taken by position. When destroy is
        // set, a record with text is left in place.
        delete m_entries[item];
        m_entries.erase(m_entries.begin() + long(item));
    }
    // The item goes first, then its pop-up's object, whose destruction destroys the handle.
    const BOOL result = CMenu::RemoveMenu(item, MF_BYPOSITION);
    // This happens for RemoveMenu as well as DeleteMenu, so a pointer obtained from AppendPopup
    // must not be used after its item is removed. For other items child is null and the delete
    // does nothing.
    delete child;
    return result;
}

BOOL BCMenu::RemoveMenu(UINT item, UINT flags) { return RemoveOrDelete(item, flags, false); }
BOOL BCMenu::DeleteMenu(UINT item, UINT flags) { return RemoveOrDelete(item, flags, true); }

int BCMenu::RemoveOrDeleteByText(const QString& text, int mode, bool destroy) {
    const int position = GetItemPosition(text);
    if (position == -1) return -1;
    RemoveOrDelete(UINT(position), MF_BYPOSITION, destroy);
    // Modes 1 and 2 also take the item before the match, and mode 3 takes the one after it too.
    // For a match at 4 in mode 3, item 4 goes, then item 3, and then index 3 again, which by now
    // is the former item 5. For a match at 0 nothing more is removed.
    const int times = mode == 3 ? 2 : (mode == 1 || mode == 2) ? 1 : 0;
    for (int i = 0; i < times && position - 1 >= 0; ++i) RemoveOrDelete(UINT(position - 1), MF_BYPOSITION, destroy);
    return position;
}

int BCMenu::RemoveMenuByText(const QString& text, int mode) { return RemoveOrDeleteByText(text, mode, false); }
int BCMenu::DeleteMenuByText(const QString& text, int mode) { return RemoveOrDeleteByText(text, mode, true); }

// ---- Finding ----------------------------------------------------------------------------------
BCMenu* BCMenu::FindCommandSkipping(UINT_PTR id, int& position, const std::vector<BCMenu*>& menus,
                                    const std::vector<int>& positions, int depth) {
    if (depth > kMaxDepth) return nullptr;
    const int count = GetMenuItemCount();
    for (int i = 0; i < count; ++i) {
        // A pop-up item is never itself a match; its contents are searched at the point where it
        // stands, before the items that follow it.
        if (HMENU popup = PopupAt(this, i)) {
            if (BCMenu* child = ChildMenu(popup))
                if (BCMenu* found = child->FindCommandSkipping(id, position, menus, positions, depth + 1)) return found;
            continue;
        }
        if (GetMenuItemID(i) != id) continue;
        bool skipped = false;
        // An item counts as handled only if menu and position both match, since the same position
        // occurs in other menus.
        for (size_t k = 0; k < menus.size() && k < positions.size(); ++k)
            if (menus[k] == this && positions[k] == i) skipped = true;
        if (skipped) continue;
        // The position is written only on a hit, so it refers to the returned menu and not
        // necessarily to the one where the search began.
        position = i;
        return this;
    }
    return nullptr;
}

BCMenu* BCMenu::FindCommand(UINT_PTR id, int& position) {
    // A failed search leaves -1 here.
    position = -1;
    return FindCommandSkipping(id, position, {}, {}, 0);
}

BCMenu* BCMenu::FindNextCommand(UINT_PTR id, int& position, std::vector<BCMenu*>& menus, std::vector<int>& positions) {
    position = -1;
    return FindCommandSkipping(id, position, menus, positions, 0);
}

BCMenuEntry* BCMenu::FindItem(UINT_PTR id) {
    // This menu's records come first, including those of pop-ups, whose id is their handle. The
    // menu search below is for nested menus.
    for (BCMenuEntry* entry : m_entries)
        if (entry->m_commandId == id) return entry;
    int position = -1;
    BCMenu* holder = FindCommand(id, position);
    // If the holder is this menu, its records have just been searched without success, so the
    // position is not trusted to name the right one.
    if (!holder || holder == this || position < 0 || size_t(position) >= holder->m_entries.size()) return nullptr;
    return holder->m_entries[size_t(position)];
}

static BCMenuEntry* FindByText(BCMenu* menu, const QString& text, int depth) {
    if (depth > kMaxDepth) return nullptr;
    const int count = menu->GetMenuItemCount();
    bool recordsSearched = false;
    for (int i = 0; i < count; ++i) {
        if (HMENU popup = PopupAt(menu, i)) {
            if (BCMenu* child = ChildMenu(popup))
                if (BCMenuEntry* found = FindByText(child, text, depth + 1)) return found;
            continue;
        }
        // Every item that is no pop-up compares the same records: once is enough.
        if (recordsSearched) continue;
        // Own records are compared when the first plain item is reached, after the pop-ups in
        // front of it have been searched. A menu of pop-ups alone contributes none of its own
        // records.
        recordsSearched = true;
        for (BCMenuEntry* entry : menu->m_entries)
            if (entry->m_text == text) return entry;
    }
    return nullptr;
}

BCMenuEntry* BCMenu::FindItemByText(const QString& text) { return FindByText(this, text, 0); }

CMenu* BCMenu::GetSubMenuByText(const QString& text) {
    // Only this level is searched, and the first item with the text decides the result.
    const int count = GetMenuItemCount();
    for (int i = 0; i < count; ++i) {
        QString item;
        GetMenuString(UINT(i), item, MF_BYPOSITION);
        if (item == text) return CMenu::GetSubMenu(i);
    }
    return nullptr;
}

BCMenu* BCMenu::GetSubBCMenu(const QString& text) {
    BCMenuEntry* entry = FindItemByText(text);
    // A match may be a plain command, whose id is no menu handle; ChildMenu is relied on to return
    // null then.
    return entry ? ChildMenu(AsMenu(entry->m_commandId)) : nullptr;
}

int BCMenu::GetItemPosition(const QString& text) const {
    const int count = GetMenuItemCount();
    bool allPopups = true;
    for (int i = 0; i < count; ++i)
        if (!PopupAt(this, i)) allPopups = false;
    // A menu of pop-ups alone, or an empty one, has no answer here. Otherwise the result is an
    // index into the records, captions of pop-ups included.
    if (allPopups) return -1;
    for (size_t i = 0; i < m_entries.size(); ++i)
        if (m_entries[i]->m_text == text) return int(i);
    return -1;
}

int BCMenu::GetMenuStart() {
    if (!m_fromResource) return 0;
    const int count = GetMenuItemCount();
    for (int i = 0; i < count; ++i) {
        QString item;
        GetMenuString(UINT(i), item, MF_BYPOSITION);
        if (item.isEmpty()) continue;
        // The first item whose text is also in a record fixes the offset between the two lists:
        // item 1 matching record 0 gives 1. A record further along than its item gives 0, never a
        // negative offset.
        for (size_t j = 0; j < m_entries.size(); ++j)
            if (m_entries[j]->m_text == item) return i >= int(j) ? i - int(j) : 0;
    }
    return 0;
}

void BCMenu::RestoreMenuBarItems() {
    const int count = GetMenuItemCount();
    // Item and record advance together, the item ahead by the offset, so a skipped plain item also
    // uses up its record.
    for (int i = GetMenuStart(), j = 0; i < count && size_t(j) < m_entries.size(); ++i, ++j) {
        HMENU popup = PopupAt(this, i);
        if (!popup) continue;
        // The record's flags are replaced along with the item's, so both now lack MF_OWNERDRAW and
        // the item shows plain text.
        m_entries[size_t(j)]->m_flags = MF_POPUP | MF_BYPOSITION;
        // The byte array is held in a variable so that the pointer passed below stays valid during
        // the call.
        const QByteArray text = m_entries[size_t(j)]->m_text.toUtf8();
        CMenu::ModifyMenu(UINT(i), MF_POPUP | MF_BYPOSITION, UINT_PTR(popup), text.constData());
    }
}
