/*
 * Shows the shell namespace as a tree whose files and folders carry a selection state, drawn as
 * the state image. InitTree fills the desktop level; OnItemExpanding has FillItem read a folder
 * when it first opens, and counters of -1 mark a folder not read yet. A state change goes through
 * SetItemState, which uses CarryDown for the children and CarryUp for the ancestors, and both call
 * it again. A read folder's state follows from the counters in its record. Two maps keyed by item
 * hold the selected files and the unread folders with a selection.
 */
#include "controls/FileTreeCtrl.h"

#include <QApplication>
#include <QCollator>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "platform/qt/Notify.h"

// CompareItems is a callback without a tree object, so it reaches the desktop folder through this
// static, which the trees share.
IShellFolder* CFileTreeCtrl::s_desktop = nullptr;
int CFileTreeCtrl::s_desktopUsers = 0;

namespace {

constexpr UINT kStateImageBitmap = 326;

// The state-image bits of a logical state: 0 is kept as image 1 and 9 as no image, the rest as the
// image of the same number.
UINT LogicalStateBits(int state) { return UINT(state == 0 ? 1 : state == 9 ? 0 : state) << 12; }

// The gaps 1, 10, 11 and 13 are no states; 1 is just how 0 is stored in the image bits. The value
// -1 asks SetItemState to work from the states already there.
bool IsSettableState(int state) { return (state >= -1 && state <= 9) || state == 12 || state == 14 || state == 15; }

// Zero also means "read": after this, the tests for -1 take the folder's content as known.
void ZeroCounters(FileTreeItem* record) {
    record->dirs = record->files = record->selFiles = record->selDirs = record->partDirs = 0;
}

// The user's state steps; -2 means "unchanged", -3 "refused".
constexpr int kUnchanged = -2;
constexpr int kRefused = -3;

// A folder goes from 0 to 3 to 15, first its files and then its subfolders too; a file goes from 0
// to 5.
int StepMore(int state, const FileTreeItem* record) {
    switch (state) {
    case 0: return record && !record->isFolder ? 5 : 3;
    case 2: return 3;
    case 3: return 15;
    case 4: case 6: return 7;
    case 7: case 12: case 14: return 15;
    case 5: case 15: return kUnchanged;
    default: return kRefused;
    }
}

// The files are given up first: 15 goes to 12 and then 0, and 7 goes to 4 and then 0.
int StepLess(int state, const FileTreeItem*) {
    switch (state) {
    case 0: return kUnchanged;
    case 2: case 3: case 4: case 5: case 12: return 0;
    case 6: case 7: return 4;
    case 14: case 15: return 12;
    default: return kRefused;
    }
}

// A folder with subfolders, or one not read yet, cycles through 0, 3, 15, 12 and 0. One known to
// have none goes from 3 straight back to 0, as 15 would add nothing.
int StepToggle(int state, const FileTreeItem* record) {
    switch (state) {
    case 0: return record && !record->isFolder ? 5 : 3;
    case 2: return 3;
    case 3: return record && record->dirs != 0 ? 15 : 0;
    case 4: case 6: return 7;
    case 5: case 12: return 0;
    case 7: case 14: return 15;
    case 15: return 12;
    default: return kRefused;
    }
}

// The same cycle backwards: 0, 12, 15, 3, 0. A folder known to have no subfolders skips 12, which
// would select nothing in it.
int StepToggleBack(int state, const FileTreeItem* record) {
    switch (state) {
    case 0:
        if (record && !record->isFolder) return 5;
        return record && record->dirs != 0 ? 12 : 15;
    case 2: case 3: case 4: case 5: return 0;
    case 6: case 7: return 4;
    case 12: return 15;
    case 14: return 12;
    case 15: return 3;
    default: return kRefused;
    }
}

// What a child receives when its parent's state is carried down; -1 leaves it as it is.
int CarriedToChild(int carried, const FileTreeItem* child) {
    const bool folder = !child || child->isFolder;
    // For a folder, 3 means its own files, 12 its subfolders with all they hold, and 15 both. So
    // under 12 a file gets 0 and a subfolder 15, or 3 when it is known to have no subfolders
    // itself.
    switch (carried) {
    case 0: return 0;
    case 3: return folder ? 0 : 5;
    case 8: case 9: return carried;
    case 12: return folder ? (child && child->dirs == 0 ? 3 : 15) : 0;
    case 15: return folder ? 15 : 5;
    default: return -1;
    }
}

}  // namespace

CFileTreeCtrl::CFileTreeCtrl(QWidget* parent) : CTreeCtrl(parent), m_ticks([] { return GetTickCount(); }) {
    if (!s_desktop) SHGetDesktopFolder(&s_desktop);
    else s_desktop->AddRef();
    ++s_desktopUsers;
}

// The items have to go while this destructor runs: once the base destructor takes over, an
// override in this class is out of reach, and OnDeleteItem is what frees the records.
CFileTreeCtrl::~CFileTreeCtrl() {
    // The records go with their items, as the window's destruction deletes them.
    DeleteAllItems();
    m_hiddenFolders.clear();
    if (s_desktop && --s_desktopUsers == 0) {
        s_desktop->Release();
        s_desktop = nullptr;
    }
}

BOOL CFileTreeCtrl::Create(DWORD style, const RECT& rect, QWidget* parent, UINT id) {
    if (!CTreeCtrl::Create(style, rect, parent, id)) return FALSE;
    InitTree();
    return TRUE;
}

// ---- Building -------------------------------------------------------------------------------------
BOOL CFileTreeCtrl::InitTree() {
    if (GetImageList(TVSIL_NORMAL)) SetImageList(nullptr, TVSIL_NORMAL);
    SHFILEINFOA info;
    // With SHGFI_SYSICONINDEX the return value is the system image list, which belongs to the
    // system; the tree borrows it, and the icons of the items are indexes into it.
    m_systemImages = reinterpret_cast<CImageList*>(
        SHGetFileInfoA(ShellDesktopPath().c_str(), 0, &info, sizeof info, SHGFI_SYSICONINDEX | SHGFI_SMALLICON));
    if (!m_systemImages || !s_desktop) {
        m_errorText = "Cannot retrieve the Handle of SystemImageList!";
        return FALSE;
    }
    SetImageList(m_systemImages, TVSIL_NORMAL);

    CBitmap bitmap;
    // A second InitTree keeps the images of the first. Otherwise the bitmap is cut into images 16
    // pixels wide, with white as the transparent colour.
    if (!m_stateImages.IsCreated() && bitmap.LoadBitmap(kStateImageBitmap)) {
        m_stateImages.Create(16, bitmap.GetSize().cy, ILC_COLOR32 | ILC_MASK, 16, 1);
        m_stateImages.Add(&bitmap, RGB(255, 255, 255));
    }
    SetImageList(&m_stateImages, TVSIL_STATE);
    if (GetStyle() & TVS_EDITLABELS) ModifyStyle(TVS_EDITLABELS, 0);
    DeleteAllItems();
    m_root = nullptr;

    LPITEMIDLIST desktopId = nullptr;
    std::string name;
    if (FAILED(SHGetSpecialFolderLocation(nullptr, CSIDL_DESKTOP, &desktopId)) ||
        FAILED(s_desktop->GetDisplayNameOf(desktopId, SHGDN_NORMAL, &name))) {
        ILFree(desktopId);
        return FALSE;
    }
    SHFILEINFOA normal, open;
    const char* id = reinterpret_cast<const char*>(desktopId);
    SHGetFileInfoA(id, 0, &normal, sizeof normal, SHGFI_PIDL | SHGFI_SYSICONINDEX | SHGFI_SMALLICON);
    SHGetFileInfoA(id, 0, &open, sizeof open, SHGFI_PIDL | SHGFI_SYSICONINDEX | SHGFI_SMALLICON | SHGFI_OPENICON);
    m_root = CTreeCtrl::InsertItem(QString::fromStdString(name), normal.iIcon, open.iIcon, TVI_ROOT, TVI_LAST);
    // m_root has to be set by now, as FillItem and CarryUp recognise the root by it. The root has
    // no record, so OnItemExpanding would not fill it later. The desktop starts the namespace, so
    // its children's own IDs are already absolute and nullptr stands for the ID in front of them.
    FillItem(s_desktop, nullptr, m_root);
    // State 9 keeps the root out of the selection: it has no image to click, and ApplyStep refuses
    // it.
    SetItemState(m_root, 9, 0);
    Expand(m_root, TVE_EXPAND);
    ILFree(desktopId);
    return TRUE;
}

HTREEITEM CFileTreeCtrl::InsertShellItem(const TVINSERTSTRUCT* insert, BOOL) { return InsertItem(insert); }

BOOL CFileTreeCtrl::FillItem(IShellFolder* folder, LPCITEMIDLIST absoluteId, HTREEITEM parent) {
    if (!folder || !parent) return FALSE;
    IEnumIDList* items = nullptr;
    if (FAILED(folder->EnumObjects(nullptr, SHCONTF_FOLDERS | SHCONTF_NONFOLDERS, &items))) return FALSE;

    FileTreeItem* parentRecord = nullptr;
    GetItemState(parent, &parentRecord);
    // Has to be tested before ZeroCounters below turns -1 into 0. It decides at the end whether
    // the folder's state goes down to new children or is counted up from them.
    const bool reread = parent == m_root || (parentRecord && parentRecord->files != -1);
    if (reread)
        for (HTREEITEM child : GetChildItems(parent))
            if (auto* record = reinterpret_cast<FileTreeItem*>(GetItemData(child))) record->mark = 0;
    if (parentRecord) ZeroCounters(parentRecord);

    int inserted = 0;
    bool complete = true;
    LPITEMIDLIST id = nullptr;
    while (items->Next(1, &id, nullptr) == S_OK) {
        std::string name, path;
        if (FAILED(folder->GetDisplayNameOf(id, SHGDN_NORMAL, &name)) || FAILED(folder->GetDisplayNameOf(id, SHGDN_FORPARSING, &path))) {
            ILFree(id);
            // The entries inserted so far stay, but the sorting and the state update below are
            // skipped.
            complete = false;
            break;
        }
        // On input the bits name the attributes asked for; on return those that apply are left.
        ULONG attributes = SFGAO_FOLDER | SFGAO_HASSUBFOLDER;
        LPCITEMIDLIST ids[1] = {id};
        folder->GetAttributesOf(1, ids, &attributes);
        const QString qpath = QString::fromStdString(path);
        const bool isFolder = attributes & SFGAO_FOLDER;
        const bool include = isFolder ? !IsHiddenFolder(qpath) : IncludeFile(qpath);
        if (!include) {
            ILFree(id);
            continue;
        }
        // The shell's answer is already at hand, so FolderHasFiles reads the directory just for
        // folders reported without subfolders.
        const bool plus = isFolder && ((attributes & SFGAO_HASSUBFOLDER) || FolderHasFiles(qpath));
        auto* record = new FileTreeItem;
        record->path = qpath;
        record->displayName = QString::fromStdString(name);
        record->relativeId = ILClone(id);
        // The record owns both ID copies and, through AddRef, a reference to the folder;
        // OnDeleteItem gives all three back.
        record->absoluteId = ILCombine(absoluteId, id);
        record->folder = folder;
        folder->AddRef();
        record->isFolder = isFolder ? 1 : 0;
        if (!isFolder) {
            if (parentRecord) ++parentRecord->files;
        } else if (plus) {
            if (parentRecord) ++parentRecord->dirs;
        } else {
            // An empty folder is left out of its parent's dirs, in line with the recounts, which
            // skip state 8. Its zeroed counters mark it as read, so UpdateSelectionMaps passes it
            // over.
            ZeroCounters(record);
        }

        // The insert structure just points at these bytes, so they must live until InsertShellItem
        // returns.
        const QByteArray text = record->displayName.toUtf8();
        TVINSERTSTRUCT insert;
        insert.hParent = parent;
        insert.hInsertAfter = TVI_FIRST;
        insert.item.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_PARAM | TVIF_STATE;
        insert.item.pszText = text.constData();
        insert.item.cchTextMax = MAX_PATH;
        SHFILEINFOA normal, open;
        const char* absolute = reinterpret_cast<const char*>(record->absoluteId);
        SHGetFileInfoA(absolute, 0, &normal, sizeof normal, SHGFI_PIDL | SHGFI_SYSICONINDEX | SHGFI_SMALLICON);
        SHGetFileInfoA(absolute, 0, &open, sizeof open, SHGFI_PIDL | SHGFI_SYSICONINDEX | SHGFI_SMALLICON | SHGFI_OPENICON);
        insert.item.iImage = normal.iIcon;
        insert.item.iSelectedImage = open.iIcon;
        insert.item.lParam = reinterpret_cast<LPARAM>(record);
        // New items start unselected (state 0), empty folders at 8.
        insert.item.state = LogicalStateBits(isFolder && !plus ? 8 : 0);
        insert.item.stateMask = TVIS_STATEIMAGEMASK;
        // The count of 1 is a promise: it shows the expand button before a child exists, and
        // opening the item leads to OnItemExpanding.
        if (plus) {
            insert.item.mask |= TVIF_CHILDREN;
            insert.item.cChildren = 1;
        }
        InsertShellItem(&insert, FALSE);
        ++inserted;
        ILFree(id);
    }
    if (complete) {
        // A folder with nothing to count becomes 8, and recursion 2 takes it out of its parent's
        // counts.
        if (parentRecord && parentRecord->files == 0 && parentRecord->dirs == 0) SetItemState(parent, 8, 2);
        TVSORTCB sort{parent, &CFileTreeCtrl::CompareItems, 0};
        SortChildrenCB(&sort);
        // On a first reading the folder's state goes down to the new items: at 15 with two files,
        // both go from 0 to 5 and CarryUp brings selFiles to 2. At 0 the call changes nothing, as
        // new items start at 0 anyway. A reread counts the folder from its children instead.
        SetItemState(parent, -1, reread ? 3 : 1);
    }
    items->Release();
    return inserted > 0;
}

int CFileTreeCtrl::CompareItems(LPARAM first, LPARAM second, LPARAM) {
    const auto* a = reinterpret_cast<const FileTreeItem*>(first);
    const auto* b = reinterpret_cast<const FileTreeItem*>(second);
    if (!a || !b || !s_desktop) return 0;
    if (a->isFolder != b->isFolder) return a->isFolder ? -1 : 1;
    // CompareIDs returns its result as a signed number in the low 16 bits. 0xFFFF has to become
    // -1; taken as 65535 it would reverse the order.
    return int(int16_t(s_desktop->CompareIDs(0, a->absoluteId, b->absoluteId) & 0xFFFF));
}

// An ID is relative to its folder, but the desktop can parse the full name, so the way goes
// through that name. The result is a new list that the caller has to free.
LPITEMIDLIST CFileTreeCtrl::GetAbsoluteItemIDList(IShellFolder* folder, LPCITEMIDLIST relativeId) {
    std::string path;
    if (!folder || !s_desktop || FAILED(folder->GetDisplayNameOf(relativeId, SHGDN_FORPARSING, &path))) return nullptr;
    LPITEMIDLIST absolute = nullptr;
    if (FAILED(s_desktop->ParseDisplayName(nullptr, path, &absolute))) return nullptr;
    return absolute;
}

// Looks at the direct entries, not inside subfolders. A folder that cannot be opened ends the loop
// at once and counts as holding no files.
BOOL CFileTreeCtrl::FolderHasFiles(const QString& path) {
    namespace fs = std::filesystem;
    const DWORD start = m_ticks();
    std::error_code error;
    for (fs::directory_iterator it(path.toStdString(), error), end; !error && it != end; it.increment(error)) {
        if (!it->is_directory(error) && IncludeFile(QString::fromStdString(it->path().filename().string()))) return TRUE;
        // A folder of very many entries is taken as holding files rather than read to its end.
        if (m_ticks() - start > 500) return TRUE;
    }
    return FALSE;
}

// FillItem passes the parsing path but FolderHasFiles the bare file name, so a filter put here
// must work with both.
BOOL CFileTreeCtrl::IncludeFile(const QString&) { return TRUE; }

int CFileTreeCtrl::DeleteChildren(HTREEITEM item) {
    int count = 0;
    // The first child is fetched anew each time, as a deleted handle cannot lead to the next one.
    // The item's own counters stay as they were until a recount.
    for (HTREEITEM child = GetChildItem(item); child; child = GetChildItem(item)) {
        DeleteItem(child);
        ++count;
    }
    return count;
}

// ---- Hidden folders -------------------------------------------------------------------------------
void CFileTreeCtrl::AddHiddenFolder(int csidl, const QString& path) {
    // CSIDL_DESKTOP is 0 too, so the desktop cannot be given by number here.
    if (csidl == 0) {
        m_hiddenFolders.append(path);
        return;
    }
    LPITEMIDLIST id = nullptr;
    std::string name;
    // The parsing name is stored because FillItem checks folders by that form. Folders already in
    // the tree stay; the list takes effect when a level is filled.
    if (s_desktop && SUCCEEDED(SHGetSpecialFolderLocation(nullptr, csidl, &id)) &&
        SUCCEEDED(s_desktop->GetDisplayNameOf(id, SHGDN_FORPARSING, &name)))
        m_hiddenFolders.append(QString::fromStdString(name));
    ILFree(id);
}

BOOL CFileTreeCtrl::IsHiddenFolder(const QString& path) {
    if (m_hiddenFolders.isEmpty()) return FALSE;
    // An object listed as a folder over a file (an archive) is hidden with the folders.
    if (!(GetFileAttributesA(path.toUtf8().constData()) & FILE_ATTRIBUTE_DIRECTORY)) return TRUE;
    // For a virtual folder without a file path GetFileAttributesA returns 0xFFFFFFFF, which has
    // the directory bit set, so it is looked up here too. The match is exact, case included.
    return m_hiddenFolders.contains(path, Qt::CaseSensitive);
}

// ---- States ---------------------------------------------------------------------------------------
int CFileTreeCtrl::GetItemState(HTREEITEM item, FileTreeItem** record) {
    // The record pointer is left untouched in this case, so callers set theirs to nullptr first.
    if (!item) {
        m_errorText = "NULL item in CFileTreeCtrl::GetItemState!";
        return -1;
    }
    const UINT bits = CTreeCtrl::GetItemState(item, TVIS_STATEIMAGEMASK);
    // For example 0x3000 is state 3, 0x1000 is image 1 and so state 0, and 0 is no image, state 9.
    int state = bits > 4095 ? int(bits >> 12) : 9;
    if (state == 1) state = 0;
    if (record) *record = reinterpret_cast<FileTreeItem*>(GetItemData(item));
    return state;
}

// In an unread folder dirs is -1, so 3 is not full there: subfolders may still turn up.
BOOL CFileTreeCtrl::IsFullySelected(int state, const FileTreeItem* record) {
    return state == 15 || (state == 3 && record && record->dirs == 0);
}

// A folder without subfolders whose files are all selected is fully selected as 3 and as 15; the
// 15 that the user's step gave it stands when its counters say 3.
static int KeepFullSelection(int counted, int current, const FileTreeItem* record) {
    return counted == 3 && current == 15 && record && record->dirs == 0 ? 15 : counted;
}

// The files add 3 (all) or 2 (some), the subfolders 12 or 4. Four of four files and one of three
// subfolders give 3 + 4 = 7. Without files, the 3 depends on the subfolders: two of two give 15,
// one of two gives 4. Callers handle a folder with neither, which is 8.
int CFileTreeCtrl::StateFromCounters(const FileTreeItem* record) {
    int state = 0;
    if (record->files != 0) {
        if (record->files == record->selFiles) state += 3;
        else if (record->selFiles != 0) state += 2;
    } else if (record->selDirs == record->dirs) {
        state += 3;
    }
    if (record->selDirs != 0 || record->partDirs != 0) state += record->selDirs == record->dirs ? 12 : 4;
    return state;
}

void CFileTreeCtrl::UpdateSelectionMaps(FileTreeItem* record, HTREEITEM item, int state) {
    if (record->isFolder) {
        // An unread folder's entry stands for content not listed yet, and its letter says which: f
        // the files, F the subfolders, A both. Once the folder is read, its children have entries
        // of their own.
        if (record->dirs != -1) return;
        switch (state) {
        case 3: m_pendingFolders[item] = "f" + record->path; break;
        case 12: m_pendingFolders[item] = "F" + record->path; break;
        case 15: m_pendingFolders[item] = "A" + record->path; break;
        case 0: m_pendingFolders.erase(item); break;
        default: break;
        }
    } else if (state == 5) {
        m_selectedFiles[item] = record->path;
    } else if (state == 0) {
        m_selectedFiles.erase(item);
    }
}

// Recursion 0 changes this item alone, 1 goes down, 2 up and 3 both ways. With state -1, recursion
// 1 hands the present state down and 3 recounts from below. FALSE also comes back when the item
// already has the state, so it does not always mean failure.
BOOL CFileTreeCtrl::SetItemState(HTREEITEM item, int state, int recursion) {
    if (!item) {
        m_errorText = "NULL item in CFileTreeCtrl::SetItemState!";
        return FALSE;
    }
    if (!IsSettableState(state)) return FALSE;
    FileTreeItem* record = nullptr;
    const int old = GetItemState(item, &record);
    if (old == state) return FALSE;
    if (record) {
        if (record->isFolder && state == 5) return FALSE;
        if (!record->isFolder && state != 0 && state != 5 && state != 8 && state != -1) return FALSE;
        UpdateSelectionMaps(record, item, state);
    }

    int carried = state;
    if (state != -1) {
        // The new image goes on before the children change, because their CarryUp calls start from
        // this item's current state.
        if (!CTreeCtrl::SetItemState(item, LogicalStateBits(state), TVIS_STATEIMAGEMASK)) return FALSE;
    } else if (recursion == 1 && old != 0) {
        carried = old;
    } else if (recursion == 3) {
        if (record && record->files != -1) ZeroCounters(record);
    } else {
        return FALSE;
    }
    if (recursion == 0) return TRUE;

    if (recursion == 1 || recursion == 3) {
        const bool recount = carried == -1;
        // A mixed state such as 6 does not tell which children it means, so it is not carried
        // down.
        if (carried == 0 || carried == 3 || carried == 8 || carried == 9 || carried == 12 || carried == 15 || recount) {
            const BOOL result = CarryDown(item, record, carried, old);
            // A recount of a folder ends with its own new state; its parent is not told.
            if (recount && record) return result;
            // The children's counts turn a folder without subfolders from 15 into 3, which means
            // the same; the 15 the step chose is what it shows.
            if (record && state == 15 && record->dirs == 0 && GetItemState(item) == 3)
                CTreeCtrl::SetItemState(item, LogicalStateBits(15), TVIS_STATEIMAGEMASK);
        }
    }
    // While the children changed, the ancestors followed this item from its new state on; this
    // call adds the step from the old one. A folder with just two files going from 0 to 3 passes
    // through 2, so its parent counts full to partial, partial to full and, here, none to full:
    // selDirs ends one higher.
    if (recursion == 2 || recursion == 3) return CarryUp(item, record, old, state == -1 ? GetItemState(item) : state);
    return TRUE;
}

// The downward step; for a recount of an item with a record it sets the item's own new state and
// the caller stops there.
BOOL CFileTreeCtrl::CarryDown(HTREEITEM item, FileTreeItem* record, int carried, int oldState) {
    const bool recount = carried == -1;
    for (HTREEITEM child : GetChildItems(item)) {
        FileTreeItem* childRecord = nullptr;
        int childState = GetItemState(child, &childRecord);
        // Children at 8 or 9 keep their state. The others pass theirs on to their own children and
        // report back to this item's counters.
        if (childState != 8 && childState != 9 && !recount) SetItemState(child, CarriedToChild(carried, childRecord), 3);
        if (!recount) continue;
        if (childRecord && childRecord->isFolder) {
            // The child settles its own subtree first and does not report upwards, so it is
            // counted once, in this loop.
            SetItemState(child, -1, 3);
            childState = GetItemState(child);
            if (record && childState != 8) {
                ++record->dirs;
                if (IsFullySelected(childState, childRecord)) ++record->selDirs;
                else if (childState != 0) ++record->partDirs;
            }
        } else if (record && childState != 8) {
            ++record->files;
            if (childState == 5) ++record->selFiles;
        }
    }
    if (!recount || !record) return TRUE;
    int newState;
    if (record->dirs == 0 && record->files == 0) {
        newState = 8;
    } else if (record->files == -1) {
        // An unread folder has no counts to go by. It keeps 0, 3, 12 or 15; another state moves on
        // by one toggle step, as from 2 to 3.
        const bool steady = oldState == 0 || oldState == 3 || oldState == 12 || oldState == 15;
        return record->isFolder && !steady ? ToggleState(item) : TRUE;
    } else {
        newState = KeepFullSelection(StateFromCounters(record), oldState, record);
    }
    if (newState != oldState) SetItemState(item, newState, 0);
    return TRUE;
}

// The upward step: the parent's counters follow the item's change, and the parent's state follows
// its counters.
BOOL CFileTreeCtrl::CarryUp(HTREEITEM item, const FileTreeItem* record, int oldState, int newState) {
    HTREEITEM parent = GetParentItem(item);
    if (!parent) return FALSE;
    // The root has no counters to keep, so the climb ends here.
    if (parent == m_root) return TRUE;
    FileTreeItem* p = nullptr;
    const int parentState = GetItemState(parent, &p);
    if (parentState == 9 || !p) return FALSE;
    const bool isFolder = !record || record->isFolder;
    const bool wasFull = IsFullySelected(oldState, record), isFull = IsFullySelected(newState, record);
    // An item that turned out empty leaves the counts altogether; its old state tells which second
    // counter held it.
    if (newState == 8) {
        if (!isFolder) {
            --p->files;
            if (oldState == 5) --p->selFiles;
        } else {
            --p->dirs;
            if (wasFull) --p->selDirs;
            else if (oldState != 0) --p->partDirs;
        }
    } else if (oldState == 0) {
        if (newState == 5) ++p->selFiles;
        else if (isFull) ++p->selDirs;
        else ++p->partDirs;
    } else if (oldState == 5) {
        --p->selFiles;
    } else if (!wasFull && isFull) {
        --p->partDirs;
        ++p->selDirs;
    } else if (newState == 0) {
        if (wasFull) --p->selDirs;
        else --p->partDirs;
    } else if (wasFull && !isFull) {
        --p->selDirs;
        ++p->partDirs;
    }
    // The parent's state is worked out from its counters alone: adding them to its current state
    // would give sums that are no state at all.
    const int parentNew =
        newState == 8 && p->dirs == 0 && p->files == 0 ? 8 : KeepFullSelection(StateFromCounters(p), parentState, p);
    // The climb ends at the first ancestor whose state stays the same. Selecting one of two files
    // gives its folder state 2; the next folder up counts that in partDirs and, with no files and
    // nothing else selected, becomes 4.
    if (parentNew != parentState) SetItemState(parent, parentNew, 2);
    return TRUE;
}

// Counts a folder's direct children afresh and lets its state (and its ancestors') follow.
void CFileTreeCtrl::RecountFromChildren(HTREEITEM item) {
    FileTreeItem* record = nullptr;
    const int state = GetItemState(item, &record);
    // The root has no record and an unread folder no children to count, so both are left alone.
    if (!record || record->files == -1 || state == 9) return;
    ZeroCounters(record);
    for (HTREEITEM child : GetChildItems(item)) {
        FileTreeItem* childRecord = nullptr;
        const int childState = GetItemState(child, &childRecord);
        if (childState == 8 || !childRecord) continue;
        if (childRecord->isFolder) {
            ++record->dirs;
            if (IsFullySelected(childState, childRecord)) ++record->selDirs;
            else if (childState != 0) ++record->partDirs;
        } else {
            ++record->files;
            if (childState == 5) ++record->selFiles;
        }
    }
    const int fresh = record->dirs == 0 && record->files == 0 ? 8 : KeepFullSelection(StateFromCounters(record), state, record);
    // Recursion 2 leaves the children alone, as they are the source of this count.
    if (fresh != state) SetItemState(item, fresh, 2);
}

BOOL CFileTreeCtrl::ApplyStep(HTREEITEM item, int (*step)(int, const FileTreeItem*)) {
    if (!item) return FALSE;
    FileTreeItem* record = nullptr;
    const int state = GetItemState(item, &record);
    if (state == 8 || state == 9) return FALSE;
    const int next = step(state, record);
    if (next == kRefused) return FALSE;
    // No change still counts as success: SelectMore on a file at 5 returns TRUE.
    if (next == kUnchanged) return TRUE;
    return SetItemState(item, next, 3);
}

BOOL CFileTreeCtrl::SelectMore(HTREEITEM item) { return ApplyStep(item, StepMore); }
BOOL CFileTreeCtrl::SelectLess(HTREEITEM item) { return ApplyStep(item, StepLess); }
BOOL CFileTreeCtrl::ToggleState(HTREEITEM item) { return ApplyStep(item, StepToggle); }
BOOL CFileTreeCtrl::ToggleStateBack(HTREEITEM item) { return ApplyStep(item, StepToggleBack); }

BOOL CFileTreeCtrl::ClearItemState(HTREEITEM item) {
    SetItemState(item, 0, 3);
    return TRUE;
}

// Works from the items already in the tree; nothing is read from the disk.
BOOL CFileTreeCtrl::RefreshItemState(HTREEITEM item) { return SetItemState(item, -1, 3); }
BOOL CFileTreeCtrl::RefreshStates() { return SetItemState(m_root, -1, 3); }

// ---- Reading the selection ------------------------------------------------------------------------
namespace {
int SortedCopy(const std::map<HTREEITEM, QString>& map, QString*& array) {
    const int count = int(map.size());
    // The array must come in as nullptr or from an earlier call, since it is freed here. The new
    // one is the caller's to delete; with nothing selected it is nullptr.
    delete[] array;
    array = nullptr;
    if (count == 0) return 0;
    array = new QString[count];
    int i = 0;
    for (const auto& entry : map) array[i++] = entry.second;
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // The map is ordered by item handle, so the paths need a sort of their own.
    std::sort(array, array + count, [&](const QString& a, const QString& b) { return collator.compare(a, b) < 0; });
    return count;
}
}  // namespace

int CFileTreeCtrl::GetSelectedFiles(QString*& files) { return SortedCopy(m_selectedFiles, files); }
// The entries keep the leading f, F or A from UpdateSelectionMaps, which a caller has to take off
// to get the path.
int CFileTreeCtrl::GetSelectedFolders(QString*& folders) { return SortedCopy(m_pendingFolders, folders); }

QString CFileTreeCtrl::GetSelectedFilePath() {
    // This is the highlighted item, whatever its selection state.
    HTREEITEM item = GetSelectedItem();
    if (!item) return QString();
    const auto* record = reinterpret_cast<const FileTreeItem*>(GetItemData(item));
    return record && !record->isFolder ? record->path : QString();
}

QString CFileTreeCtrl::GetItemInfo(HTREEITEM item) {
    const auto* record = item ? reinterpret_cast<const FileTreeItem*>(GetItemData(item)) : nullptr;
    if (!record) return "No info";
    return QString::asprintf("Files: %d;   Dirs: %d;   SelFiles: %d;   SelDirs: %d;   PartDirs: %d", record->files, record->dirs,
                             record->selFiles, record->selDirs, record->partDirs);
}

// ---- Messages -------------------------------------------------------------------------------------
void CFileTreeCtrl::OnLButtonDown(UINT flags, CPoint point) {
    UINT where = 0;
    HTREEITEM item = HitTest(point, &where);
    if (!item || !(where & TVHT_ONITEMSTATEICON)) {
        Default();
        return;
    }
    if (flags & MK_SHIFT) ToggleStateBack(item);
    else ToggleState(item);
    // The parent hears of the click after the states have settled. SendMessage returns once it is
    // handled, so the header can live on the stack.
    NMHDR header{static_cast<QWidget*>(this), GetDlgCtrlID(), FILETREE_STATE_CLICKED};
    SendMessage(parentWidget(), WM_NOTIFY, GetDlgCtrlID(), reinterpret_cast<LPARAM>(&header));
}

// Without Default the tree's own handling of the right button does not run.
void CFileTreeCtrl::OnRButtonDown(UINT, CPoint) {}

void CFileTreeCtrl::OnKeyDown(UINT virtualKey, UINT, UINT) {
    // Unlike a click, this sends no FILETREE_STATE_CLICKED. With no item highlighted, ApplyStep
    // gets a null item and does nothing.
    if (virtualKey == VK_SPACE) ToggleState(GetSelectedItem());
    else Default();
}

LRESULT CFileTreeCtrl::OnItemExpanding(HTREEITEM item, UINT action) {
    // A nonzero result stops the action, so the root stays open.
    if (action == TVE_COLLAPSE && item == m_root) return 1;
    auto* record = reinterpret_cast<FileTreeItem*>(GetItemData(item));
    // Later openings show the children already there, so a folder is read here just once.
    if (action != TVE_EXPAND || !record || (CTreeCtrl::GetItemState(item, TVIS_EXPANDEDONCE) & TVIS_EXPANDEDONCE)) return 0;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    IShellFolder* folder = nullptr;
    if (SUCCEEDED(record->folder->BindToObject(record->relativeId, nullptr, &folder))) {
        // Has to be noted before FillItem, which resets the counters.
        const bool wasUnread = record->dirs == -1;
        if (!FillItem(folder, record->absoluteId, item)) {
            TVITEM change;
            change.mask = TVIF_CHILDREN;
            change.hItem = item;
            change.cChildren = 0;
            SetItem(&change);
        } else {
            // The children now hold the selection in their own entries; the folder's entry would
            // name the same content twice.
            m_pendingFolders.erase(item);
        }
        // While unread the folder was counted by its parent as partly selected at best; now that
        // its subfolders are known the parent counts it again.
        if (wasUnread) RecountFromChildren(GetParentItem(item));
        // The new records hold references of their own, so this drops just the one from
        // BindToObject.
        folder->Release();
    }
    QApplication::restoreOverrideCursor();
    return 0;
}

void CFileTreeCtrl::OnDeleteItem(HTREEITEM item, LPARAM data) {
    // A deleted item is no longer selected: its handle may come back for another item.
    m_selectedFiles.erase(item);
    m_pendingFolders.erase(item);
    auto* record = reinterpret_cast<FileTreeItem*>(data);
    // The root was inserted without a record.
    if (!record) return;
    if (record->folder) record->folder->Release();
    ILFree(record->relativeId);
    ILFree(record->absoluteId);
    delete record;
}
