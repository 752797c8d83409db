// A small shell namespace of our own over the file system, in the shape of the shell's folder
// objects: the desktop is a root folder the caller chooses ($HOME by default), folders and files
// come from the file system, a parsing name is an absolute path and a display name the file name.
// Item ID lists are opaque path records: a folder's enumeration hands out one-level IDs (a name),
// and an absolute ID holds the whole path (the desktop's own absolute ID is the empty list).
// A ZIP archive is listed as a folder that holds nothing, as the shell lists archives, while the
// file system holds a file there. Names beginning with "." are hidden files.
//
// Icons come from Qt's file icon provider through one shared small-icon list (the "system image
// list"); special folders are the XDG folders of the layer. GUI thread only.
#pragma once

#include <string>

#include "platform/qt/ImageList.h"
#include "platform/qt/Messages.h"

#define S_FALSE 1
#define E_INVALIDARG (static_cast<HRESULT>(0x80070057u))
#define SUCCEEDED(hr) (static_cast<HRESULT>(hr) >= 0)
#define FAILED(hr) (static_cast<HRESULT>(hr) < 0)

#define SFGAO_FOLDER 0x20000000u
#define SFGAO_HASSUBFOLDER 0x80000000u
#define SHCONTF_FOLDERS 0x0020u
#define SHCONTF_NONFOLDERS 0x0040u
#define SHCONTF_INCLUDEHIDDEN 0x0080u
#define SHGDN_NORMAL 0x0000u
#define SHGDN_FORPARSING 0x8000u
#define SHGFI_SMALLICON 0x0001u
#define SHGFI_OPENICON 0x0002u
#define SHGFI_PIDL 0x0008u
#define SHGFI_SYSICONINDEX 0x4000u

struct ITEMIDLIST;
using LPITEMIDLIST = ITEMIDLIST*;
using LPCITEMIDLIST = const ITEMIDLIST*;

// Copies, joins (the parent's absolute ID followed by a child's one-level ID; a null parent is
// the desktop) and frees ID lists; null in, null out.
LPITEMIDLIST ILClone(LPCITEMIDLIST id);
LPITEMIDLIST ILCombine(LPCITEMIDLIST parent, LPCITEMIDLIST child);
void ILFree(LPITEMIDLIST id);

// The items of one folder, one at a time: S_OK with an ID the caller frees, S_FALSE at the end.
class IEnumIDList {
public:
    virtual ~IEnumIDList() = default;
    virtual HRESULT Next(ULONG count, LPITEMIDLIST* ids, ULONG* fetched) = 0;
    ULONG AddRef() { return ++m_references; }
    ULONG Release();

private:
    ULONG m_references = 1;
};

// A folder of the namespace, counted by references (a new folder holds one).
class IShellFolder {
public:
    explicit IShellFolder(std::string path) : m_path(std::move(path)) {}
    ULONG AddRef() { return ++m_references; }
    ULONG Release();

    // SHCONTF_FOLDERS lists folders and archives, SHCONTF_NONFOLDERS the other files; hidden
    // names only with SHCONTF_INCLUDEHIDDEN. Names come in byte order.
    HRESULT EnumObjects(HWND owner, DWORD flags, IEnumIDList** list);
    // SHGDN_NORMAL: the file name (the desktop's: its folder's name); SHGDN_FORPARSING: the path.
    HRESULT GetDisplayNameOf(LPCITEMIDLIST id, DWORD flags, std::string* name);
    // Asks for the bits in *attributes of one item and keeps those that hold.
    HRESULT GetAttributesOf(UINT count, LPCITEMIDLIST* ids, ULONG* attributes);
    // A folder object for a folder item; fails for files and archives.
    HRESULT BindToObject(LPCITEMIDLIST id, void* bindContext, IShellFolder** folder);
    // The absolute ID of an existing path.
    HRESULT ParseDisplayName(HWND owner, const std::string& name, LPITEMIDLIST* id);
    // Orders two IDs by their file names without regard to case; the result in the low 16 bits.
    HRESULT CompareIDs(LPARAM how, LPCITEMIDLIST first, LPCITEMIDLIST second);

    const std::string& Path() const { return m_path; }

private:
    ~IShellFolder() = default;
    std::string ItemPath(LPCITEMIDLIST id) const;

    std::string m_path;
    ULONG m_references = 1;
};

// The folder the desktop shows; an empty path goes back to $HOME.
void SetShellDesktopPath(const std::string& path);
std::string ShellDesktopPath();
HRESULT SHGetDesktopFolder(IShellFolder** folder);
// CSIDL_DESKTOP is the desktop itself (the empty list); other folders are the layer's XDG
// folders, which must exist.
HRESULT SHGetSpecialFolderLocation(HWND owner, int csidl, LPITEMIDLIST* id);

struct SHFILEINFOA {
    int iIcon = 0;
    DWORD dwAttributes = 0;
};
// With SHGFI_SYSICONINDEX: fills iIcon with the item's index in the shared small-icon list and
// returns that list (a CImageList*), 0 when the item does not exist. With SHGFI_PIDL `path` is an
// absolute ID.
DWORD_PTR SHGetFileInfoA(const char* path, DWORD attributes, SHFILEINFOA* info, UINT size, UINT flags);
