/*
 * Maps shell folder calls onto std::filesystem: an item ID is a heap record with one string, which
 * ItemPath turns into a path for naming, attributes, binding and comparing. EnumObjects reads the
 * directory in one go and hands the names out through a counted enumerator, so later changes on
 * disk do not reach it. Icon queries run through ItemIcon to IconIndex, which fills one image list
 * and remembers the index of each kind. The desktop path, the list and the index map are shared by
 * the whole process without a lock.
 */
#include "platform/qt/ShellNamespace.h"

#include <QFileIconProvider>
#include <QFileInfo>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <vector>

#include "util/LetterCase.h"

namespace fs = std::filesystem;

// A one-level ID holds a name, an absolute one a path beginning with "/"; the desktop's is empty.
struct ITEMIDLIST {
    std::string path;
};

namespace {

std::string g_desktopPath;

// Judges by the name alone: "A.ZIP" passes, and the content is never opened.
bool IsArchive(const fs::path& path) {
    return LowerText(path.extension().string()) == ".zip";
}

bool IsHiddenName(const std::string& name) { return !name.empty() && name[0] == '.'; }

// A folder item: a directory, or an archive the shell would open like one.
bool IsFolderItem(const fs::path& path) {
    // The error_code overloads keep a missing or unreadable path from throwing; it simply is no
    // folder item.
    std::error_code error;
    if (fs::is_directory(path, error)) return true;
    return fs::is_regular_file(path, error) && IsArchive(path);
}

// Stops at the first match. Hidden folders do not count, archives do, and a directory that cannot
// be opened gives false.
bool HasSubfolder(const fs::path& path) {
    std::error_code error;
    for (fs::directory_iterator it(path, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (!IsHiddenName(name) && IsFolderItem(it->path())) return true;
    }
    return false;
}

class DirectoryEnum : public IEnumIDList {
public:
    explicit DirectoryEnum(std::vector<std::string> names) : m_names(std::move(names)) {}
    // Hands out new IDs from where the last call stopped. With 3 names left, a count of 5 gives 3
    // IDs and S_FALSE; a count of 3 gives S_OK, and only the next call reports S_FALSE with 0
    // fetched.
    HRESULT Next(ULONG count, LPITEMIDLIST* ids, ULONG* fetched) override {
        ULONG given = 0;
        while (given < count && m_next < m_names.size()) ids[given++] = new ITEMIDLIST{m_names[m_next++]};
        if (fetched) *fetched = given;
        return given == count ? S_OK : S_FALSE;
    }

private:
    std::vector<std::string> m_names;
    size_t m_next = 0;
};

// The shared small-icon list: one picture per icon kind (desktop, folder, open folder, a file
// type by its extension), added the first time it is asked for.
CImageList& SystemImageList() {
    // Must stay one object for the whole run: SHGetFileInfoA returns its address, and the indexes
    // in IconIndex count its pictures.
    static CImageList list = [] {
        CImageList created;
        created.Create(16, 16, ILC_COLOR32 | ILC_MASK, 8, 8);
        return created;
    }();
    return list;
}

// A known key returns before make is called, so the key must tell apart everything that make and
// open can change; hence "folder" and "folder-open".
int IconIndex(const std::string& key, const std::function<QIcon(QFileIconProvider&)>& make, bool open) {
    static std::map<std::string, int> indexes;
    static QFileIconProvider provider;
    auto found = indexes.find(key);
    if (found != indexes.end()) return found->second;
    QIcon icon = make(provider);
    QImage picture = icon.pixmap(16, 16, QIcon::Normal, open ? QIcon::On : QIcon::Off).toImage();
    int index = picture.isNull() ? -1 : SystemImageList().Add(picture);
    // A kind without a picture gets a transparent cell, and its index is remembered like the
    // others, so the provider is not asked again.
    if (index < 0) {
        QImage blank(16, 16, QImage::Format_ARGB32);
        blank.fill(Qt::transparent);
        index = SystemImageList().Add(blank);
    }
    indexes[key] = index;
    return index;
}

// The desktop is tested first because it is a folder too and would otherwise get the plain folder
// icon. Archives pass on to the file branch and get the icon of their type.
int ItemIcon(const std::string& path, bool open) {
    if (path == ShellDesktopPath())
        return IconIndex("desktop", [](QFileIconProvider& p) { return p.icon(QAbstractFileIconProvider::Desktop); }, false);
    if (IsFolderItem(path) && !IsArchive(path))
        return IconIndex(open ? "folder-open" : "folder",
                         [](QFileIconProvider& p) { return p.icon(QAbstractFileIconProvider::Folder); }, open);
    // By the type alone, as the name says it: the file's content is never read for it.
    const std::string extension = fs::path(path).extension().string();
    // The path is made up and serves only to carry the extension: "a.txt" and "b.txt" share the
    // key "file.txt".
    return IconIndex("file" + extension, [&](QFileIconProvider& p) {
        p.setOptions(QFileIconProvider::DontUseCustomDirectoryIcons);
        return p.icon(QFileInfo(QString::fromStdString("/nonexistent/file" + extension)));
    }, false);
}

}  // namespace

LPITEMIDLIST ILClone(LPCITEMIDLIST id) { return id ? new ITEMIDLIST{id->path} : nullptr; }

// "/home/u" and "a.txt" give "/home/u/a.txt"; a child that is already absolute replaces the
// parent. An empty child gives the parent's path, or the desktop's full path when the parent is
// null or empty.
LPITEMIDLIST ILCombine(LPCITEMIDLIST parent, LPCITEMIDLIST child) {
    if (!child) return ILClone(parent);
    if (!child->path.empty() && child->path[0] == '/') return ILClone(child);
    const std::string base = parent && !parent->path.empty() ? parent->path : ShellDesktopPath();
    if (child->path.empty()) return new ITEMIDLIST{base};
    return new ITEMIDLIST{(fs::path(base) / child->path).string()};
}

void ILFree(LPITEMIDLIST id) { delete id; }

ULONG IEnumIDList::Release() {
    // The count is copied to a local because the member may not be read after the object has
    // deleted itself.
    ULONG left = --m_references;
    if (left == 0) delete this;
    return left;
}

// The destructor is private, so callers can end a folder only here, and a folder must therefore
// come from new.
ULONG IShellFolder::Release() {
    ULONG left = --m_references;
    if (left == 0) delete this;
    return left;
}

// A null or empty ID means this folder itself, so the desktop's empty ID means the desktop only
// when asked of the desktop folder.
std::string IShellFolder::ItemPath(LPCITEMIDLIST id) const {
    if (!id || id->path.empty()) return m_path;
    if (id->path[0] == '/') return id->path;
    return (fs::path(m_path) / id->path).string();
}

HRESULT IShellFolder::EnumObjects(HWND, DWORD flags, IEnumIDList** list) {
    if (!list) return E_INVALIDARG;
    *list = nullptr;
    std::error_code error;
    fs::directory_iterator it(m_path, error);
    if (error) return E_FAIL;
    std::vector<std::string> names;
    // An error while reading on ends the loop, and the names gathered so far are still returned
    // with S_OK; only a failed opening gives E_FAIL.
    for (fs::directory_iterator end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (IsHiddenName(name) && !(flags & SHCONTF_INCLUDEHIDDEN)) continue;
        const bool folder = IsFolderItem(it->path());
        if (folder ? (flags & SHCONTF_FOLDERS) : (flags & SHCONTF_NONFOLDERS)) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    *list = new DirectoryEnum(std::move(names));
    return S_OK;
}

HRESULT IShellFolder::GetDisplayNameOf(LPCITEMIDLIST id, DWORD flags, std::string* name) {
    if (!name) return E_INVALIDARG;
    const std::string path = ItemPath(id);
    std::error_code error;
    // symlink_status looks at the link itself, so a link whose target is gone still has a name.
    if (!fs::exists(fs::symlink_status(path, error))) return E_FAIL;
    if (flags & SHGDN_FORPARSING) *name = path;
    else *name = fs::path(path).filename().string();
    return S_OK;
}

// Keeps only the bits that hold for all the items. Asked for both bits (0xA0000000), a directory
// with plain files leaves 0x20000000; adding a plain file to the same call leaves 0.
HRESULT IShellFolder::GetAttributesOf(UINT count, LPCITEMIDLIST* ids, ULONG* attributes) {
    if (!attributes || (count && !ids)) return E_INVALIDARG;
    ULONG asked = *attributes, held = asked;
    for (UINT i = 0; i < count; ++i) {
        const std::string path = ItemPath(ids[i]);
        ULONG item = 0;
        if (IsFolderItem(path)) item |= SFGAO_FOLDER;
        // The directory is scanned only when the caller asked for this bit, since that means
        // reading the disk.
        if ((asked & SFGAO_HASSUBFOLDER) && (item & SFGAO_FOLDER) && !IsArchive(path) && HasSubfolder(path))
            item |= SFGAO_HASSUBFOLDER;
        held &= item;
    }
    *attributes = held;
    return S_OK;
}

HRESULT IShellFolder::BindToObject(LPCITEMIDLIST id, void*, IShellFolder** folder) {
    if (!folder) return E_INVALIDARG;
    *folder = nullptr;
    const std::string path = ItemPath(id);
    std::error_code error;
    if (!fs::is_directory(path, error)) return E_FAIL;
    *folder = new IShellFolder(path);
    return S_OK;
}

HRESULT IShellFolder::ParseDisplayName(HWND, const std::string& name, LPITEMIDLIST* id) {
    if (!id) return E_INVALIDARG;
    *id = nullptr;
    std::error_code error;
    if (name.empty() || name[0] != '/' || !fs::exists(fs::symlink_status(name, error))) return E_INVALIDARG;
    *id = new ITEMIDLIST{name == ShellDesktopPath() ? std::string() : name};
    return S_OK;
}

HRESULT IShellFolder::CompareIDs(LPARAM, LPCITEMIDLIST first, LPCITEMIDLIST second) {
    auto lower = [this](LPCITEMIDLIST id) { return LowerText(fs::path(ItemPath(id)).filename().string()); };
    const int order = lower(first).compare(lower(second));
    // Less becomes 0xFFFF, which stays positive as an HRESULT and so passes SUCCEEDED; the caller
    // reads the low 16 bits as a signed number.
    return HRESULT(uint16_t(order < 0 ? -1 : order > 0 ? 1 : 0));
}

void SetShellDesktopPath(const std::string& path) { g_desktopPath = path; }

// HOME is read anew on each call while no path is set; unset or empty, it gives "/".
std::string ShellDesktopPath() {
    if (!g_desktopPath.empty()) return g_desktopPath;
    const char* home = std::getenv("HOME");
    return home && *home ? home : "/";
}

HRESULT SHGetDesktopFolder(IShellFolder** folder) {
    if (!folder) return E_INVALIDARG;
    *folder = new IShellFolder(ShellDesktopPath());
    return S_OK;
}

HRESULT SHGetSpecialFolderLocation(HWND, int csidl, LPITEMIDLIST* id) {
    if (!id) return E_INVALIDARG;
    *id = nullptr;
    if (csidl == CSIDL_DESKTOP) {
        *id = new ITEMIDLIST{};
        return S_OK;
    }
    char path[MAX_PATH];
    if (!SHGetSpecialFolderPathA(nullptr, path, csidl, FALSE)) return E_FAIL;
    *id = new ITEMIDLIST{path};
    return S_OK;
}

DWORD_PTR SHGetFileInfoA(const char* path, DWORD, SHFILEINFOA* info, UINT, UINT flags) {
    if (!path) return 0;
    std::string file;
    if (flags & SHGFI_PIDL) {
        // Here path really points to an ID list. Joining it to the null parent turns the desktop's
        // empty ID into a real path and leaves an absolute one as it is.
        LPITEMIDLIST absolute = ILCombine(nullptr, reinterpret_cast<LPCITEMIDLIST>(path));
        file = absolute->path;
        ILFree(absolute);
    } else {
        file = path;
    }
    std::error_code error;
    if (!fs::exists(fs::symlink_status(file, error))) return 0;
    // Without the index flag the result only says that the item exists, and info is left
    // untouched.
    if (!(flags & SHGFI_SYSICONINDEX)) return 1;
    if (info) info->iIcon = ItemIcon(file, flags & SHGFI_OPENICON);
    return reinterpret_cast<DWORD_PTR>(&SystemImageList());
}
