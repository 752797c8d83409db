// BCMenu's loading of menu templates and toolbars, re-matching of records and mnemonics.
#include <QApplication>

#include <algorithm>

#include "controls/ButtonST/BCMenu.h"
#include "platform/qt/Resources.h"

namespace {
// Reads a menu template item by item; every read is bounded by the resource's size.
class TemplateReader {
public:
    explicit TemplateReader(const QByteArray& bytes) : m_bytes(bytes) {}
    // Reads a little-endian 16-bit value: bytes 0x34 0x12 give 0x1234. When fewer than two bytes
    // remain, neither the value nor the position changes.
    bool Word(UINT& value) {
        if (m_at + 2 > m_bytes.size()) return false;
        value = UINT(uint8_t(m_bytes[m_at])) | UINT(uint8_t(m_bytes[m_at + 1])) << 8;
        m_at += 2;
        return true;
    }
    bool Skip(UINT bytes) {
        if (m_at + qsizetype(bytes) > m_bytes.size()) return false;
        m_at += qsizetype(bytes);
        return true;
    }
    // Collects UTF-16 units up to a zero word. If the data ends before the zero, text is left
    // alone and the caller stops parsing.
    bool Text(QString& text) {
        std::u16string chars;
        for (UINT c = 0;;) {
            if (!Word(c)) return false;
            if (c == 0) break;
            chars.push_back(char16_t(c));
        }
        text = QString::fromStdU16String(chars);
        return true;
    }

private:
    // Held by reference, so the byte array must outlive the reader.
    const QByteArray& m_bytes;
    qsizetype m_at = 0;
};
}  // namespace

BOOL BCMenu::LoadMenu(const char* name) {
    if (!name) return FALSE;
    QString text = QString::fromUtf8(name);
    // Accepts a resource number with or without the hash sign, such as "#120" or "120". Text that
    // is not a number fails.
    if (text.startsWith('#')) text.remove(0, 1);
    bool number = false;
    const UINT id = text.toUInt(&number);
    return number ? LoadMenu(id) : FALSE;
}

// Builds the menu tree from the flat item list with two stacks that grow and shrink together: the
// open menus, and whether each has seen its last item. An absent resource returns before
// DestroyMenu, so the current menu survives; a damaged one leaves the menu empty.
BOOL BCMenu::LoadMenu(UINT id) {
    const QByteArray bytes = LoadResourceData(id, "MENU");
    if (bytes.isEmpty()) return FALSE;
    DestroyMenu();
    if (!CreateMenu()) return FALSE;
    TemplateReader reader(bytes);
    UINT version = 0, offset = 0;
    // The second header word gives the number of bytes to skip before the first item.
    bool ok = reader.Word(version) && reader.Word(offset) && reader.Skip(offset);
    std::vector<BCMenu*> menus{this};
    std::vector<bool> ends{false};
    while (ok && !menus.empty()) {
        UINT flags = 0, command = 0;
        QString text;
        // A popup has no command word in the template, so the short circuit passes straight on to
        // its text. Reading one would shift all that follows.
        ok = reader.Word(flags) && ((flags & MF_POPUP) || reader.Word(command)) && reader.Text(text);
        if (!ok) break;
        const bool end = flags & MF_END;
        flags &= ~MF_END;
        if (flags & MF_POPUP) {
            // A popup marked as last does not close its parent yet, because the popup's own items
            // come next. The mark waits on the stack until the child is done.
            if (end) ends.back() = true;
            BCMenu* child = NewChild();
            if (!menus.back()->AppendItem(text, flags, UINT_PTR(child->m_hMenu), -1)) {
                // The child was not attached to any parent, so it is deleted here.
                delete child;
                ok = false;
                break;
            }
            menus.push_back(child);
            ends.push_back(false);
            continue;
        }
        menus.back()->AppendItem(text, flags, command, -1);
        if (end) ends.back() = true;
        // One item can close several levels. If File is the last popup of the bar and Exit its
        // last item, Exit closes File and then the bar, which empties the stack and ends the
        // parse. Alignment happens here because a menu's widest caption is known only once it is
        // complete.
        while (!menus.empty() && ends.back()) {
            menus.back()->AlignAccelerators();
            menus.pop_back();
            ends.pop_back();
        }
    }
    if (!ok) {
        // A truncated or damaged template loads nothing.
        DestroyMenu();
        return FALSE;
    }
    // Touches the top level alone: its items are set again by position with plain text and without
    // MF_OWNERDRAW, while the submenus keep what AppendItem gave them.
    for (size_t i = 0; i < m_entries.size(); ++i) {
        BCMenuEntry* entry = m_entries[i];
        const QByteArray text = entry->m_text.toUtf8();
        if (entry->m_flags & MF_POPUP) {
            entry->m_flags = MF_POPUP | MF_BYPOSITION;
            CMenu::ModifyMenu(UINT(i), MF_POPUP | MF_BYPOSITION, entry->m_commandId, text.constData());
        } else {
            CMenu::ModifyMenu(UINT(i), MF_BYPOSITION, entry->m_commandId, text.constData());
        }
    }
    m_fromResource = TRUE;
    return TRUE;
}

void BCMenu::AlignAccelerators() {
    // A one pixel image is enough, since the device context is used to measure text and not to
    // draw.
    QImage screen(1, 1, QImage::Format_ARGB32);
    CImageDC dc(&screen);
    CFont font;
    CreateMenuFont(font);
    dc.SelectObject(&font);
    // The width to reach is that of the widest caption plus one space. Items without a tab count
    // towards it too but are not padded themselves.
    int widest = 0;
    for (BCMenuEntry* entry : m_entries)
        widest = std::max(widest, int(dc.GetTextExtent(entry->m_text.section('\t', 0, 0) + ' ').cx));
    for (BCMenuEntry* entry : m_entries) {
        const qsizetype tab = entry->m_text.indexOf('\t');
        if (tab < 0) continue;
        QString left = entry->m_text.left(tab);
        // Each space widens the text, so the padding ends; the bound only guards a zero-width font.
        for (int guard = 0; guard < 1024 && dc.GetTextExtent(left).cx < widest; ++guard) left += ' ';
        entry->m_text = left + entry->m_text.mid(tab);
    }
}

void BCMenu::CreateReadingToolbar(CToolBar& toolbar) {
    // Without an application object or an active window the toolbar has no parent and is created
    // without WS_VISIBLE.
    QWidget* parent = qApp ? QApplication::activeWindow() : nullptr;
    toolbar.Create(parent, parent ? WS_CHILD | WS_VISIBLE | CBRS_TOP : WS_CHILD | CBRS_TOP, AFX_IDW_TOOLBAR);
}

// Uses a temporary toolbar to learn which command owns which image, then gives these images to the
// matching menu items.
BOOL BCMenu::LoadToolbar(UINT toolbarId) {
    BCMenuToolBar toolbar;
    CreateReadingToolbar(toolbar);
    if (!toolbar.LoadToolBar(toolbarId)) return FALSE;
    int cx = 0, cy = 0;
    toolbar.GetIconSize(cx, cy);
    // The icon size can grow but not shrink: 16 with a 24 pixel toolbar becomes 24. It must be
    // settled before the strip is created with it.
    m_iconX = std::max(m_iconX, cx);
    m_iconY = std::max(m_iconY, cy);
    CImageList strip;
    strip.Create(m_iconX, m_iconY, 0xFF, 1, 1);
    if (!AddBitmapToImageList(&strip, toolbarId)) return FALSE;
    for (int i = 0; i < toolbar.GetCount(); ++i) {
        const UINT command = toolbar.GetItemID(i);
        int position = -1;
        // Skips buttons with id 0 and commands that this menu does not contain.
        if (command == 0 || !FindCommand(command, position)) continue;
        const int image = toolbar.GetBitmap(command);
        // Image 0 or a missing image falls back to the button's own position.
        ModifyItem(QString(), command, &strip, image > 0 ? image : i);
    }
    return TRUE;
}

BOOL BCMenu::LoadToolbars(const UINT* ids, int count) {
    BOOL all = TRUE;
    // A failed toolbar does not stop the others; it only turns the result to FALSE. A null array
    // loads nothing and returns TRUE.
    for (int i = 0; ids && i < count; ++i)
        if (!LoadToolbar(ids[i])) all = FALSE;
    return all;
}

void BCMenu::AddFromToolBar(CToolBar* toolbar, UINT bitmapId) {
    if (!toolbar) return;
    for (int i = 0; i < toolbar->GetCount(); ++i) {
        const UINT command = toolbar->GetItemID(i);
        int position = -1;
        BCMenu* holder = command ? FindCommand(command, position) : nullptr;
        // FindCommand may return a submenu, so the position is checked against that holder's
        // records and not this menu's.
        if (!holder || size_t(position) >= holder->m_entries.size()) continue;
        BCMenuEntry* entry = holder->m_entries[size_t(position)];
        entry->m_iconId = int(bitmapId);
        entry->m_commandId = command;
        entry->m_flags = MF_OWNERDRAW;
        entry->m_imageIndex = toolbar->GetBitmap(command);
        // The record keeps its own list, which is reused if present and refilled from the whole
        // bitmap.
        if (!entry->m_images) entry->m_images = new CImageList;
        entry->m_images->Create(m_iconX, m_iconY, 0xFF, 1, 1);
        if (!AddBitmapToImageList(entry->m_images, bitmapId)) {
            delete entry->m_images;
            entry->m_images = nullptr;
            // With the list deleted, both indices are reset as well, so the record no longer
            // refers to an image.
            entry->m_iconId = entry->m_imageIndex = -1;
        }
        // The record's address travels as the item data; DrawXPItem casts it back when the item is
        // painted.
        CMenu::ModifyMenu(command, MF_OWNERDRAW, command, entry);
    }
}

// Rebuilds m_entries in the order of the actual menu: each item takes over its matching record or
// gets a new one, and records left over are deleted. Afterwards record i belongs to item i.
void BCMenu::SyncEntries() {
    for (BCMenuEntry* entry : m_entries) entry->m_used = FALSE;
    std::vector<BCMenuEntry*> matched;
    auto take = [this](auto matches) -> BCMenuEntry* {
        for (BCMenuEntry* entry : m_entries)
            if (!entry->m_used && matches(entry)) {
                // Marking a record as taken means two items with the same id get two different
                // records, handed out in their old order.
                entry->m_used = TRUE;
                return entry;
            }
        return nullptr;
    };
    const int count = GetMenuItemCount();
    for (int i = 0; i < count; ++i) {
        const UINT position = UINT(i);
        const UINT state = GetMenuState(position, MF_BYPOSITION);
        MENUITEMINFO info;
        GetMenuItemInfo(position, &info, TRUE);
        QString text;
        GetMenuString(position, text, MF_BYPOSITION);
        BCMenuEntry* entry = nullptr;
        UINT flags = 0;
        UINT_PTR id = 0;
        if (info.hSubMenu) {
            // A submenu is identified by its handle, since it has no command id.
            id = UINT_PTR(info.hSubMenu);
            entry = take([id](BCMenuEntry* e) { return e->m_commandId == id; });
            if (entry && !text.isEmpty()) entry->SetText(text);
            // For a submenu GetMenuState returns the item count in the high byte, so only the low
            // byte is kept as flags.
            flags = (state & 0xFF) | MF_POPUP | MF_OWNERDRAW | MF_BYPOSITION;
        } else if (state & MF_SEPARATOR) {
            // Separators all have id 0 and are interchangeable, so any unused one will do.
            entry = take([](BCMenuEntry* e) { return e->m_commandId == 0; });
            if (entry) CMenu::ModifyMenu(position, entry->m_flags | MF_BYPOSITION, 0, entry);
            flags = state | 0xD00;
        } else {
            id = GetMenuItemID(i);
            flags = state | MF_OWNERDRAW | MF_BYPOSITION;
            entry = take([id](BCMenuEntry* e) { return e->m_commandId == id; });
            if (entry) {
                entry->m_flags = flags;
                // An empty string from the menu does not overwrite the text stored in the record.
                if (!text.isEmpty()) entry->SetText(text);
                CMenu::ModifyMenu(position, flags, id, entry);
            }
        }
        if (!entry) {
            entry = new BCMenuEntry;
            entry->m_used = TRUE;
            entry->SetText(text);
            entry->m_flags = flags;
            entry->m_commandId = id;
            CMenu::ModifyMenu(position, flags, id, entry);
        }
        matched.push_back(entry);
    }
    // Must run before the assignment below, while m_entries still lists the unmatched records.
    for (BCMenuEntry* entry : m_entries)
        if (!entry->m_used) delete entry;
    m_entries = std::move(matched);
}

void BCMenu::UpdateMenu(CMenu* menu) {
    // The cast yields null for a plain CMenu or a null pointer, and both are ignored.
    if (auto* bcmenu = dynamic_cast<BCMenu*>(menu)) bcmenu->SyncEntries();
}

LRESULT BCMenu::FindMnemonic(UINT character, UINT flags, CMenu* menu) {
    auto* bcmenu = dynamic_cast<BCMenu*>(menu);
    if (!bcmenu || !(flags & MF_POPUP)) return 0;
    // Looks for the ampersand and letter together, both sides in lower case: S becomes "&s" and
    // matches "&Save" but not "Close". The first matching item wins.
    const QString key = QString('&') + QChar(char16_t(character)).toLower();
    const int count = bcmenu->GetMenuItemCount();
    if (count != int(bcmenu->m_entries.size())) bcmenu->SyncEntries();
    for (int i = 0; i < count; ++i) {
        QString text;
        bcmenu->GetItemText(UINT(i), text, MF_BYPOSITION);
        // The reply holds MNC_EXECUTE in the high word and the item's position in the low word; 0
        // means no match.
        if (text.toLower().contains(key)) return LRESULT(MNC_EXECUTE) << 16 | i;
    }
    return 0;
}
