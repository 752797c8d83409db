// The registry: a file-backed store at KORVALUNE_REGISTRY (default
// $XDG_CONFIG_HOME/korvalune/registry, else ~/.config/korvalune/registry). Keys are paths such as
// "HKEY_LOCAL_MACHINE\SOFTWARE\drovanel", compared without regard to case; values keep the type
// and bytes they were given. Every change rewrites the file through a temporary file and a rename,
// so a crash leaves either the old or the new store; a damaged file reads as an empty store.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "util/ByteOrder.h"
#include "util/LetterCase.h"
#include "platform/win32/drive_folders.h"
#include "platform/win32/layer_internal.h"

namespace win32::layer {
namespace {

constexpr DWORD kErrorKeyDeleted = 1018;  // ERROR_KEY_DELETED: the key behind an open handle is gone
constexpr char kMagic[] = "KORVALUNE-REGISTRY 1\n";
constexpr size_t kMaxNameLength = 16383;  // Windows' own limit for key and value names
// 64 MiB. RegSetValueExA and Parse apply the same limit, so a value that was accepted is not
// refused for its size when the file is read back.
constexpr size_t kMaxValueBytes = 64u << 20;

struct Value {
    std::string name;  // as first written; lookups fold case
    DWORD type = REG_NONE;
    std::vector<uint8_t> data;
};

// Keys hold no links to parents or children. The tree exists only in the paths, and the folded
// path in Store::keys is a key's identity.
struct Key {
    std::string path;  // as first created
    std::map<std::string, Value> values;  // by folded name
};

// Holds a path instead of a pointer to the Key, so a handle stays usable after ResetRegistry: the
// key is looked up afresh on each call.
struct OpenKey {
    std::string folded;  // folded path of the key
    REGSAM access;
};

// The mutex guards all the other fields. The helpers that take a Store& expect the caller to hold
// it already and do not lock it themselves.
struct Store {
    std::mutex mutex;
    bool loaded = false;
    std::string file;
    std::map<std::string, Key> keys;  // by folded path
    std::map<uintptr_t, OpenKey> handles;
    uintptr_t nextHandle = 0x1000;
};

Store& TheStore() {
    static Store* store = new Store;  // outlives worker threads at exit
    return *store;
}

// A variable that is set but empty counts as unset. Without HOME the path is relative to the
// current folder. LoadLocked keeps the result, so a changed environment takes effect only after
// ResetRegistry.
std::string StorePath() {
    if (const char* path = std::getenv("KORVALUNE_REGISTRY"); path && *path) return path;
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config)
        return std::string(config) + "/korvalune/registry";
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : ".") + "/.config/korvalune/registry";
}

// ---- File format --------------------------------------------------------------------------
// The magic line, then records: 'K' u32 length, path bytes; 'V' u32 type, u32 name length,
// u32 data length, name bytes, data bytes (a value belongs to the key record before it).
// Integers are little-endian.

void PutU32(std::string& out, uint32_t value) {
    uint8_t bytes[4];
    le::Put32(bytes, value);
    // The length is given because the bytes may be zero: 5 is stored as 05 00 00 00, and an append
    // of a C string would stop after the first byte.
    out.append(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

std::string Serialize(const std::map<std::string, Key>& keys) {
    std::string out = kMagic;
    // The map is walked in folded order, so equal contents give equal files. The values must
    // directly follow their key, because Parse attaches each one to the last key it read.
    for (const auto& [folded, key] : keys) {
        out.push_back('K');
        PutU32(out, static_cast<uint32_t>(key.path.size()));
        // The spelling as created is written, not the folded one; Parse folds it again for the
        // map. A path of two letters "AB" takes 7 bytes: the tag, four for the length 2, and the
        // text.
        out += key.path;
        for (const auto& [name, value] : key.values) {
            out.push_back('V');
            PutU32(out, value.type);
            PutU32(out, static_cast<uint32_t>(value.name.size()));
            PutU32(out, static_cast<uint32_t>(value.data.size()));
            out += value.name;
            out.append(reinterpret_cast<const char*>(value.data.data()), value.data.size());
        }
    }
    return out;
}

// Walks a string it does not own, which must outlive it. A failed read leaves the position where
// it was, and the position never passes the end, so the subtractions below cannot wrap round.
class Reader {
public:
    explicit Reader(const std::string& bytes) : bytes_(bytes) {}
    bool AtEnd() const { return at_ == bytes_.size(); }
    bool Byte(char* c) {
        if (at_ >= bytes_.size()) return false;
        *c = bytes_[at_++];
        return true;
    }
    bool U32(uint32_t* value) {
        if (bytes_.size() - at_ < 4) return false;
        *value = le::U32(reinterpret_cast<const uint8_t*>(bytes_.data() + at_));
        at_ += 4;
        return true;
    }
    bool Text(size_t length, std::string* text) {
        // Compares with what is left instead of adding length to the position, so a huge length
        // from a damaged file cannot overflow the sum.
        if (bytes_.size() - at_ < length) return false;
        text->assign(bytes_, at_, length);
        at_ += length;
        return true;
    }

private:
    const std::string& bytes_;
    size_t at_ = 0;
};

// Parses a store file; false on any damage (the caller then starts from an empty store).
bool Parse(const std::string& bytes, std::map<std::string, Key>* keys) {
    // sizeof counts the closing NUL, which is not in the file, hence the minus one. An empty or
    // shorter file fails here; the magic line alone is a valid, empty store.
    if (bytes.compare(0, sizeof(kMagic) - 1, kMagic) != 0) return false;
    // Points into the map. Entries of a std::map do not move when others are added, so it stays
    // valid until the next key record replaces it.
    Key* current = nullptr;
    std::string scratch = bytes.substr(sizeof(kMagic) - 1);
    Reader in(scratch);
    while (!in.AtEnd()) {
        char tag = 0;
        // Cannot fail, as the loop has just checked that a byte is left.
        in.Byte(&tag);
        if (tag == 'K') {
            uint32_t length = 0;
            std::string path;
            // The length is checked before any text is copied. Zero is damage, since a path has at
            // least a root's name; the upper limit is 4 * 16383 = 65532 bytes.
            if (!in.U32(&length) || length == 0 || length > kMaxNameLength * 4 || !in.Text(length, &path)) return false;
            // Two records whose paths differ only in case fall on one key: the later spelling
            // stays and their values are merged.
            Key& key = (*keys)[LowerText(path)];
            key.path = path;
            current = &key;
        } else if (tag == 'V') {
            uint32_t type = 0, nameLength = 0, dataLength = 0;
            Value value;
            std::string data;
            // A value record before the first key record has nowhere to go and counts as damage.
            if (!current || !in.U32(&type) || !in.U32(&nameLength) || !in.U32(&dataLength)) return false;
            if (nameLength > kMaxNameLength || dataLength > kMaxValueBytes) return false;
            if (!in.Text(nameLength, &value.name) || !in.Text(dataLength, &data)) return false;
            value.type = type;
            value.data.assign(data.begin(), data.end());
            current->values[LowerText(value.name)] = std::move(value);
        } else {
            // An unknown record cannot be skipped, because its length is not known.
            return false;
        }
    }
    return true;
}

bool ReadFileBytes(const std::string& path, std::string* bytes) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char chunk[65536];
    ssize_t n;
    while ((n = ::read(fd, chunk, sizeof chunk)) > 0) {
        bytes->append(chunk, static_cast<size_t>(n));
        if (bytes->size() > kMaxValueBytes * 4) break;  // far beyond any store this program writes
    }
    ::close(fd);
    // n is 0 only at the end of the file. A read error leaves -1 and the size stop above leaves a
    // positive count, so both give false.
    return n == 0;
}

void LoadLocked(Store& store) {
    if (store.loaded) return;
    // Set before the file is read, so a missing or damaged file is not tried again on each call;
    // work goes on with the empty store.
    store.loaded = true;
    store.file = StorePath();
    store.keys.clear();
    std::string bytes;
    if (!ReadFileBytes(store.file, &bytes)) return;
    // Parse fills a map of its own, so what it read before meeting damage is dropped and not taken
    // for the whole store.
    std::map<std::string, Key> keys;
    if (Parse(bytes, &keys)) store.keys = std::move(keys);
}

bool MakeParentFolders(const std::string& file) {
    // The search starts at 1 to pass over a leading slash. For "/a/b/registry" it makes "/a" and
    // then "/a/b"; the last part is the file and is left alone. A folder that already exists is
    // the normal case.
    for (size_t slash = file.find('/', 1); slash != std::string::npos; slash = file.find('/', slash + 1)) {
        std::string folder = file.substr(0, slash);
        if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    return true;
}

// Writes the whole store through a temporary file and a rename. Returns a Windows error code.
LONG SaveLocked(Store& store) {
    std::string bytes = Serialize(store.keys);
    if (!MakeParentFolders(store.file)) return static_cast<LONG>(ErrorFromErrno(errno));
    // Lies beside the store because a rename cannot cross file systems. The process number keeps
    // two programs off each other's temporary file; threads of this one are kept apart by the
    // store's mutex.
    std::string temporary = store.file + ".tmp." + std::to_string(::getpid());
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return static_cast<LONG>(ErrorFromErrno(errno));
    int error = 0;
    if (WriteFully(fd, bytes.data(), bytes.size(), 0, &error) != bytes.size()) {
        if (!error) error = errno;
        ::close(fd);
        ::unlink(temporary.c_str());
        return static_cast<LONG>(ErrorFromErrno(error));
    }
    ::fsync(fd);
    ::close(fd);
    // Comes after the flush and the close, so that the store's name is not moved to the new file
    // ahead of its contents. Until this succeeds the old store is untouched.
    if (::rename(temporary.c_str(), store.file.c_str()) != 0) {
        error = errno;
        ::unlink(temporary.c_str());
        return static_cast<LONG>(ErrorFromErrno(error));
    }
    return ERROR_SUCCESS;
}

// ---- Keys and handles ------------------------------------------------------------------------

const char* RootName(HKEY key) {
    // Null means an ordinary handle, so callers also use this as the test for a predefined root.
    // The names become the first part of the paths kept in the file.
    if (key == HKEY_CLASSES_ROOT) return "HKEY_CLASSES_ROOT";
    if (key == HKEY_CURRENT_USER) return "HKEY_CURRENT_USER";
    if (key == HKEY_LOCAL_MACHINE) return "HKEY_LOCAL_MACHINE";
    if (key == HKEY_USERS) return "HKEY_USERS";
    return nullptr;
}

// What a handle names: the key's path as first created (a root's own name), its folded path and
// the access it was opened with.
struct ResolvedKey {
    std::string display;
    std::string folded;
    REGSAM access = 0;
};

// False (ERROR_INVALID_HANDLE) for an unknown handle.
bool ResolveHandle(Store& store, HKEY handle, ResolvedKey* key) {
    if (const char* root = RootName(handle)) {
        key->display = root;
        key->folded = LowerText(root);
        // The roots are never opened through this code, so no requested access exists for them and
        // full access is assumed.
        key->access = KEY_ALL_ACCESS;
        return true;
    }
    auto it = store.handles.find(reinterpret_cast<uintptr_t>(handle));
    if (it == store.handles.end()) return false;
    key->folded = it->second.folded;
    key->access = it->second.access;
    // A handle can outlast its key, for instance after ResetRegistry. It still resolves, with the
    // folded path as its display text, and the caller decides what a missing key means.
    auto keyIt = store.keys.find(key->folded);
    key->display = keyIt != store.keys.end() ? keyIt->second.path : key->folded;
    return true;
}

// Joins a sub-key path ("A\B", leading/trailing/doubled backslashes ignored) to a parent path.
// False for a name component that is too long.
bool JoinPath(const std::string& parent, const char* subKey, std::vector<std::string>* components) {
    components->clear();
    // The parent's path goes in whole, as one component. "HKEY_USERS\X" with "\A\\B\" gives three:
    // the parent, "A" and "B". A null or empty sub-key leaves the parent alone, so opening it
    // names the same key again.
    components->push_back(parent);
    if (!subKey) return true;
    std::string part;
    // The closing NUL is handled like a separator, so the last part is stored before the loop
    // ends.
    for (const char* p = subKey;; ++p) {
        if (*p == '\\' || *p == '\0') {
            if (!part.empty()) components->push_back(part);
            if (part.size() > 255) return false;
            part.clear();
            if (*p == '\0') break;
        } else {
            part.push_back(*p);
        }
    }
    return true;
}

std::string Joined(const std::vector<std::string>& components, size_t count) {
    std::string path;
    // With count below the number of components this gives an ancestor: the first 2 of
    // "HKEY_USERS", "A", "B" are "HKEY_USERS\A".
    for (size_t i = 0; i < count; ++i) path += (i ? "\\" : "") + components[i];
    return path;
}

HKEY NewHandle(Store& store, const std::string& folded, REGSAM access) {
    // Numbers go 0x1000, 0x1004 and so on and are not given out again after a close, so a stale
    // handle is reported as invalid instead of naming another key.
    uintptr_t value = store.nextHandle;
    store.nextHandle += 4;
    store.handles[value] = OpenKey{folded, access};
    return reinterpret_cast<HKEY>(value);
}

// Only a root's path has no backslash. Roots count as existing even without an entry in the map,
// so callers ask this before they report a key as missing.
bool RootKeyPath(const std::string& folded) { return folded.find('\\') == std::string::npos; }

// Runs call(store, key) with the store locked and loaded and the handle resolved; an unknown
// handle gives ERROR_INVALID_HANDLE without running it.
template <typename Call>
LONG WithKey(HKEY handle, Call&& call) {
    Store& store = TheStore();
    // Held until call returns, so the callbacks may keep iterators and references into the store.
    // They must not enter another Reg function, because this mutex cannot be locked twice by one
    // thread.
    std::lock_guard lock(store.mutex);
    LoadLocked(store);
    ResolvedKey key;
    if (!ResolveHandle(store, handle, &key)) return ERROR_INVALID_HANDLE;
    return call(store, key);
}

}  // namespace

// The handles and the handle counter are left as they are; only the keys are dropped.
void ResetRegistry() {
    Store& store = TheStore();
    std::lock_guard lock(store.mutex);
    store.loaded = false;  // reread from KORVALUNE_REGISTRY on next use; open handles keep their paths
    store.keys.clear();
}

}  // namespace win32::layer

using namespace win32::layer;

// Opens but never creates. The requested access is just recorded in the handle, where
// RegSetValueExA and RegDeleteValueA later look for KEY_SET_VALUE.
LONG RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult) {
    if (!phkResult) return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    return WithKey(hKey, [&](Store& store, const ResolvedKey& parent) -> LONG {
        std::vector<std::string> components;
        if (!JoinPath(parent.display, lpSubKey, &components)) return ERROR_INVALID_PARAMETER;
        std::string wanted = LowerText(Joined(components, components.size()));
        if (!RootKeyPath(wanted) && !store.keys.count(wanted)) return ERROR_FILE_NOT_FOUND;
        *phkResult = NewHandle(store, wanted, samDesired);
        return ERROR_SUCCESS;
    });
}

LONG RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, LPSTR, DWORD, REGSAM samDesired, LPSECURITY_ATTRIBUTES,
                     PHKEY phkResult, LPDWORD lpdwDisposition) {
    if (!phkResult) return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    return WithKey(hKey, [&](Store& store, const ResolvedKey& parent) -> LONG {
        // The loop below starts beneath the parent, so without this test it would add children to
        // a key that has no entry.
        if (!RootKeyPath(parent.folded) && !store.keys.count(parent.folded)) return kErrorKeyDeleted;
        std::vector<std::string> components;
        if (!JoinPath(parent.display, lpSubKey, &components)) return ERROR_INVALID_PARAMETER;
        bool created = false;
        // Count 1 is the parent itself. From HKEY_CURRENT_USER with "A\B", 2 makes
        // HKEY_CURRENT_USER\A and 3 makes HKEY_CURRENT_USER\A\B, so no key is left without its
        // ancestors.
        for (size_t count = 2; count <= components.size(); ++count) {
            std::string path = Joined(components, count);
            // An existing entry is left as it is, with its values and its first spelling.
            auto [it, inserted] = store.keys.try_emplace(LowerText(path));
            if (inserted) {
                it->second.path = path;
                created = true;
            }
        }
        std::string wanted = LowerText(Joined(components, components.size()));
        // Opening keys that were all there costs no file write. When the save fails, the caller
        // gets the error and no handle.
        if (created) {
            if (LONG error = SaveLocked(store); error != ERROR_SUCCESS) return error;
        }
        if (lpdwDisposition) *lpdwDisposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
        *phkResult = NewHandle(store, wanted, samDesired);
        return ERROR_SUCCESS;
    });
}

LONG RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                      LPDWORD lpcbData) {
    if (lpReserved || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
    return WithKey(hKey, [&](Store& store, const ResolvedKey& resolved) -> LONG {
        auto key = store.keys.find(resolved.folded);
        // A root without an entry simply has no values yet; any other key that is missing was lost
        // behind its open handle.
        if (key == store.keys.end()) return RootKeyPath(resolved.folded) ? ERROR_FILE_NOT_FOUND : kErrorKeyDeleted;
        // A null name and an empty one both mean the key's unnamed value.
        auto value = key->second.values.find(LowerText(lpValueName ? lpValueName : ""));
        if (value == key->second.values.end()) return ERROR_FILE_NOT_FOUND;
        const auto& data = value->second.data;
        if (lpType) *lpType = value->second.type;
        if (!lpcbData) return ERROR_SUCCESS;
        // Saved before the needed size overwrites it. For 10 bytes of data and room for 4, the
        // caller gets ERROR_MORE_DATA with 10 in *lpcbData, and nothing is copied.
        DWORD room = *lpcbData;
        *lpcbData = static_cast<DWORD>(data.size());
        if (!lpData) return ERROR_SUCCESS;  // a size query
        if (room < data.size()) return ERROR_MORE_DATA;
        // An empty vector may give a null pointer, which memcpy must not be handed even for zero
        // bytes.
        if (!data.empty()) std::memcpy(lpData, data.data(), data.size());
        return ERROR_SUCCESS;
    });
}

LONG RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData, DWORD cbData) {
    if (!lpData && cbData) return ERROR_INVALID_PARAMETER;
    if (cbData > kMaxValueBytes) return ERROR_INVALID_PARAMETER;
    return WithKey(hKey, [&](Store& store, const ResolvedKey& resolved) -> LONG {
        if (!(resolved.access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
        auto key = store.keys.find(resolved.folded);
        if (key == store.keys.end()) {
            if (!RootKeyPath(resolved.folded)) return kErrorKeyDeleted;
            // A root gets its entry here, with its first value, as RegCreateKeyExA makes entries
            // only beneath the roots.
            key = store.keys.try_emplace(resolved.folded).first;
            key->second.path = resolved.display;
        }
        std::string name = lpValueName ? lpValueName : "";
        if (name.size() > kMaxNameLength) return ERROR_INVALID_PARAMETER;
        Value& value = key->second.values[LowerText(name)];
        // Only a new value takes the caller's spelling; overwriting "Path" through "PATH" keeps
        // "Path". The type and the data are replaced in full.
        if (value.name.empty()) value.name = name;
        value.type = dwType;
        value.data.assign(lpData, lpData + cbData);
        // The whole store is written before the call returns, so many single sets mean as many
        // rewrites of the file.
        return SaveLocked(store);
    });
}

LONG RegDeleteValueA(HKEY hKey, LPCSTR lpValueName) {
    return WithKey(hKey, [&](Store& store, const ResolvedKey& resolved) -> LONG {
        if (!(resolved.access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
        auto key = store.keys.find(resolved.folded);
        if (key == store.keys.end()) return RootKeyPath(resolved.folded) ? ERROR_FILE_NOT_FOUND : kErrorKeyDeleted;
        // Nothing was removed, so the file is not rewritten.
        if (key->second.values.erase(LowerText(lpValueName ? lpValueName : "")) == 0) return ERROR_FILE_NOT_FOUND;
        return SaveLocked(store);
    });
}

LONG RegCloseKey(HKEY hKey) {
    // Roots are not in the handle table; closing one succeeds and leaves it usable.
    if (RootName(hKey)) return ERROR_SUCCESS;
    Store& store = TheStore();
    std::lock_guard lock(store.mutex);
    // Works without WithKey, as closing needs no loaded store. A second close of the same handle
    // gives ERROR_INVALID_HANDLE.
    return store.handles.erase(reinterpret_cast<uintptr_t>(hKey)) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LONG RegFlushKey(HKEY hKey) {
    if (RootName(hKey)) return ERROR_SUCCESS;
    Store& store = TheStore();
    std::lock_guard lock(store.mutex);
    // Nothing is waiting to be written, since the calls that change the store save it themselves;
    // only the handle is checked.
    return store.handles.count(reinterpret_cast<uintptr_t>(hKey)) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}
