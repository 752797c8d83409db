// File mappings over ordinary file handles: CreateFileMappingA grows the file to the mapping's size
// as Windows does, views are mmap'ed and remembered with their length for flushing and unmapping.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>

#include "platform/win32/layer_internal.h"

namespace win32::layer {
namespace {

// Emulates the Windows file-mapping calls with mmap. CreateFileMappingA yields a handle whose
// object owns a descriptor, a size and a write permission; MapViewOfFile checks the requested
// window against them and maps it shared. From then on the view is known by its address: its entry
// in g_views is what FlushViewOfFile and UnmapViewOfFile go by, so neither takes the mapping
// handle. A view stays mapped after that handle is closed, since mmap keeps its own hold on the
// file.
constexpr uint64_t kAllocationGranularity = 65536;  // view offsets are multiples of it, as on Windows
constexpr DWORD kErrorMappedAlignment = 1132;       // ERROR_MAPPED_ALIGNMENT
constexpr DWORD kErrorInvalidAddress = 487;         // ERROR_INVALID_ADDRESS

struct MappingObject : KernelObject {
    ~MappingObject() override {
        if (fd >= 0) ::close(fd);
    }
    int fd = -1;          // its own descriptor: the mapping outlives the file handle
    uint64_t size = 0;
    bool writable = false;
};

struct View {
    size_t length;
};
// Held around table accesses only; the mmap, msync and munmap calls run outside it.
std::mutex g_viewMutex;
std::map<uintptr_t, View> g_views;  // by base address

// The view holding an address: its base and length.
bool FindView(uintptr_t address, uintptr_t* base, size_t* length) {
    // upper_bound gives the first view that starts above the address, so the one before it is the
    // sole candidate, and at begin() there is none. With a view at 0x10000 of length 0x1000,
    // 0x10FFF is found and 0x11000 is not.
    auto it = g_views.upper_bound(address);
    if (it == g_views.begin()) return false;
    --it;
    if (address >= it->first + it->second.length) return false;
    *base = it->first;
    *length = it->second.length;
    return true;
}

// Memory backed only by the system (no file): a shared anonymous file of the given size.
HANDLE CreatePagefileMapping(DWORD protect, uint64_t size) {
    if (size == 0 || (protect & 0xFF) != PAGE_READWRITE) return FailWithNull(ERROR_INVALID_PARAMETER);
    int fd = ::memfd_create("korvalune-mapping", MFD_CLOEXEC);
    if (fd < 0) return FailWithNull(ErrorFromErrno(errno));
    auto mapping = std::make_unique<MappingObject>();
    mapping->fd = fd;
    // The object already owns fd, so returning here closes it through the destructor.
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0) return FailWithNull(ERROR_NOT_ENOUGH_MEMORY);
    mapping->size = size;
    mapping->writable = true;
    SetLastError(ERROR_SUCCESS);
    return RegisterHandle(std::move(mapping));
}

}  // namespace
}  // namespace win32::layer

using namespace win32::layer;

// Fails with NULL, not INVALID_HANDLE_VALUE, as on Windows.
HANDLE CreateFileMappingA(HANDLE hFile, LPSECURITY_ATTRIBUTES, DWORD flProtect, DWORD dwMaximumSizeHigh,
                          DWORD dwMaximumSizeLow, LPCSTR) {
    // The two halves form one 64-bit size: high 1 and low 0 mean 4 GiB.
    uint64_t size = (uint64_t{dwMaximumSizeHigh} << 32) | dwMaximumSizeLow;
    if (hFile == INVALID_HANDLE_VALUE) return CreatePagefileMapping(flProtect, size);
    FileObject* file = LookupFile(hFile);
    if (!file) return FailWithNull(ERROR_INVALID_HANDLE);
    if (file->device) return FailWithNull(ERROR_INVALID_PARAMETER);
    bool writable = (flProtect & 0xFF) == PAGE_READWRITE;
    // Only the low byte holds the page protection; flags above it are ignored.
    if ((flProtect & 0xFF) != PAGE_READONLY && !writable) return FailWithNull(ERROR_INVALID_PARAMETER);
    if (!file->canRead || (writable && !file->canWrite)) return FailWithNull(ERROR_ACCESS_DENIED);
    struct stat st {};
    if (::fstat(file->fd, &st) != 0) return FailWithNull(ErrorFromErrno(errno));
    uint64_t current = static_cast<uint64_t>(st.st_size);
    // Size 0 asks for the file's current length, fixed now: later growth of the file does not
    // widen the mapping.
    if (size == 0) size = current;
    if (size == 0) return FailWithNull(ERROR_FILE_INVALID);  // an empty file cannot be mapped whole
    // Only a writable mapping may grow the file. A size below the current length leaves the file
    // as it is and limits the views instead.
    if (size > current) {
        if (!writable) return FailWithNull(ERROR_NOT_ENOUGH_MEMORY);
        if (::ftruncate(file->fd, static_cast<off_t>(size)) != 0) return FailWithNull(ErrorFromErrno(errno));
    }
    auto mapping = std::make_unique<MappingObject>();
    mapping->fd = ::dup(file->fd);
    if (mapping->fd < 0) return FailWithNull(ErrorFromErrno(errno));
    mapping->size = size;
    mapping->writable = writable;
    SetLastError(ERROR_SUCCESS);
    return RegisterHandle(std::move(mapping));
}

LPVOID MapViewOfFile(HANDLE hFileMappingObject, DWORD dwDesiredAccess, DWORD dwFileOffsetHigh, DWORD dwFileOffsetLow,
                     SIZE_T dwNumberOfBytesToMap) {
    auto* mapping = LookupHandleAs<MappingObject>(hFileMappingObject);
    // A live handle of another kind also gives null here, from the dynamic_cast, which sets no
    // error by itself.
    if (!mapping) return FailWithNull(ERROR_INVALID_HANDLE);
    bool wantWrite = (dwDesiredAccess & FILE_MAP_WRITE) != 0;
    if (wantWrite && !mapping->writable) return FailWithNull(ERROR_ACCESS_DENIED);
    uint64_t offset = (uint64_t{dwFileOffsetHigh} << 32) | dwFileOffsetLow;
    if (offset % kAllocationGranularity) return FailWithNull(kErrorMappedAlignment);
    if (offset >= mapping->size) return FailWithNull(ERROR_ACCESS_DENIED);
    // The offset is below the size, so the subtraction cannot wrap. With size 100000 and offset
    // 65536, length 0 maps the remaining 34464 bytes and a request for 34465 is refused.
    uint64_t length = dwNumberOfBytesToMap ? dwNumberOfBytesToMap : mapping->size - offset;
    if (length > mapping->size - offset) return FailWithNull(ERROR_ACCESS_DENIED);
    int protection = PROT_READ | (wantWrite ? PROT_WRITE : 0);
    // MAP_SHARED carries writes through to the file and to other views of it; a private mapping
    // would keep them to itself.
    void* base = ::mmap(nullptr, static_cast<size_t>(length), protection, MAP_SHARED, mapping->fd, static_cast<off_t>(offset));
    if (base == MAP_FAILED) return FailWithNull(errno == ENOMEM ? ERROR_NOT_ENOUGH_MEMORY : ErrorFromErrno(errno));
    std::lock_guard lock(g_viewMutex);
    g_views[reinterpret_cast<uintptr_t>(base)] = View{static_cast<size_t>(length)};
    return base;
}

BOOL FlushViewOfFile(LPCVOID lpBaseAddress, SIZE_T dwNumberOfBytesToFlush) {
    uintptr_t address = reinterpret_cast<uintptr_t>(lpBaseAddress), base = 0;
    size_t length = 0;
    {
        std::lock_guard lock(g_viewMutex);
        if (!FindView(address, &base, &length)) return FailWith(kErrorInvalidAddress);
    }
    size_t end = base + length;
    // Length 0 flushes to the end of the view, and a longer request is cut off there.
    size_t flushEnd = dwNumberOfBytesToFlush ? std::min<size_t>(end, address + dwNumberOfBytesToFlush) : end;
    uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    // With 4096-byte pages, an address 5000 bytes into the view gives 5000 % 4096 = 904, so the
    // flush starts at byte 4096. The base comes from mmap and is itself page-aligned.
    uintptr_t start = address - (address - base) % page;  // msync wants a page-aligned start
    if (::msync(reinterpret_cast<void*>(start), flushEnd - start, MS_SYNC) != 0) return FailWith(ErrorFromErrno(errno));
    return TRUE;
}

BOOL UnmapViewOfFile(LPCVOID lpBaseAddress) {
    uintptr_t base = reinterpret_cast<uintptr_t>(lpBaseAddress);
    size_t length = 0;
    {
        std::lock_guard lock(g_viewMutex);
        auto it = g_views.find(base);
        if (it == g_views.end()) return FailWith(kErrorInvalidAddress);
        length = it->second.length;
        // The entry goes before the munmap: once unmapped, the address could be handed to another
        // thread's new view, whose entry would then be the one erased.
        g_views.erase(it);
    }
    ::munmap(reinterpret_cast<void*>(base), length);
    return TRUE;
}
