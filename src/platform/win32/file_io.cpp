// Files and raw devices: CreateFileA, ReadFile, WriteFile, file pointers and sizes.
// Device handles follow Windows' raw rules: whole sectors at sector-aligned positions, and a read
// that runs past the end of the medium returns what exists.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "util/LetterCase.h"
#include "platform/win32/drive_paths.h"
#include "platform/win32/layer_internal.h"

namespace win32::layer {
namespace {

// Share-mode bookkeeping: Windows refuses an open whose access an existing handle does not share,
// or whose share mode does not allow an existing handle's access.
struct ShareRecord {
    // Identifies what is open: two numbers for the file or device, then the window's offset and
    // length. SetShareKey fills it.
    uint64_t key[4];
    DWORD access;
    DWORD share;
    // Finds the record again on release. The address holds because the object stays on the heap
    // while its unique_ptr is moved into the handle table.
    const FileObject* owner;
};
std::mutex g_shareMutex;
std::vector<ShareRecord> g_shares;

// Only the generic bits count here and in WantsWrite; an open with neither is treated as neither
// reading nor writing.
bool WantsRead(DWORD access) { return access & (GENERIC_READ | GENERIC_ALL); }
bool WantsWrite(DWORD access) { return access & (GENERIC_WRITE | GENERIC_ALL); }

// Checks both directions. If a file is open for reading with FILE_SHARE_READ alone, a new open for
// writing conflicts, because the first handle doesn't share writing. A new reader that shares
// nothing conflicts as well, because it would shut out the handle that already reads.
bool ShareConflict(const ShareRecord& existing, DWORD access, DWORD share) {
    if (WantsRead(access) && !(existing.share & FILE_SHARE_READ)) return true;
    if (WantsWrite(access) && !(existing.share & FILE_SHARE_WRITE)) return true;
    if (WantsRead(existing.access) && !(share & FILE_SHARE_READ)) return true;
    if (WantsWrite(existing.access) && !(share & FILE_SHARE_WRITE)) return true;
    return false;
}

// Claims the share slot for a new handle; false (and ERROR_SHARING_VIOLATION) on a conflict.
bool ClaimShare(FileObject& file) {
    // The check and the new record happen under one lock; otherwise two threads could both pass
    // the check and both open exclusively.
    std::lock_guard lock(g_shareMutex);
    for (const auto& record : g_shares) {
        if (std::memcmp(record.key, file.shareKey, sizeof(record.key)) == 0 &&
            ShareConflict(record, file.access, file.share)) {
            SetLastError(ERROR_SHARING_VIOLATION);
            return false;
        }
    }
    ShareRecord record{};
    std::memcpy(record.key, file.shareKey, sizeof(record.key));
    record.access = file.access;
    record.share = file.share;
    record.owner = &file;
    g_shares.push_back(record);
    return true;
}

// Does nothing for an object without a record, so the destructor can call it even when the claim
// failed or was never made.
void ReleaseShare(const FileObject* file) {
    std::lock_guard lock(g_shareMutex);
    g_shares.erase(std::remove_if(g_shares.begin(), g_shares.end(),
                                  [&](const ShareRecord& r) { return r.owner == file; }),
                   g_shares.end());
}

// Needs device, windowOffset and windowLength set beforehand. A block device is known by its own
// device number, not by the inode of its node.
void SetShareKey(FileObject& file, const struct stat& st) {
    file.shareKey[0] = static_cast<uint64_t>(st.st_dev);
    file.shareKey[1] = static_cast<uint64_t>(S_ISBLK(st.st_mode) ? st.st_rdev : st.st_ino);
    // Handles conflict only when their windows are identical. A whole disk and a volume with
    // another offset or length on it have different keys, so both can be open exclusively at once.
    file.shareKey[2] = file.device ? file.windowOffset : 0;
    file.shareKey[3] = file.device ? file.windowLength : 0;
}

bool StartsWithNoCase(const std::string& text, const char* prefix) {
    const size_t n = std::strlen(prefix);
    // The length is checked first because the comparison reads n characters of the text.
    return text.size() >= n && EqualNoCase(text.data(), prefix, n);
}

// A disk or volume window just opened takes its access and share slot; on a conflict the handle is
// closed again and the claim's error kept.
HANDLE ClaimWindowShare(HANDLE handle, DWORD access, DWORD share) {
    // A failed open passes straight through, with the last error its opener set.
    if (handle == INVALID_HANDLE_VALUE) return handle;
    FileObject* file = LookupFile(handle);
    // OpenDiskWindow has set the share key but not these two, and ClaimShare reads all three.
    file->access = access;
    file->share = share;
    if (!ClaimShare(*file)) {
        const DWORD error = GetLastError();
        CloseHandle(handle);
        return FailWithInvalidHandle(error);
    }
    return handle;
}

HANDLE OpenPhysicalDrive(const std::string& digits, DWORD access, DWORD share) {
    // At most two digits are let through, so stoi can't overflow.
    if (digits.empty() || digits.size() > 2 || !std::all_of(digits.begin(), digits.end(), ::isdigit))
        return FailWithInvalidHandle(ERROR_FILE_NOT_FOUND);
    int disk = std::stoi(digits);
    const auto& disks = ConfiguredDisks();
    if (disk < 0 || disk > 63 || disk >= static_cast<int>(disks.size()))
        return FailWithInvalidHandle(ERROR_FILE_NOT_FOUND);
    // The size is taken once, at the open; this handle doesn't see an image that grows later. A
    // size of 0 still opens, but reads then return no bytes.
    uint64_t size = DiskSizeBytes(disk);
    // A whole-disk handle starts at byte 0 and carries letter 0, as it belongs to no volume.
    HANDLE handle = OpenDiskWindow(disk, 0, size, WantsWrite(access), 0);
    return ClaimWindowShare(handle, access, share);
}

HANDLE OpenVolume(const std::optional<VolumeEntry>& volume, DWORD access, DWORD share) {
    if (!volume) return FailWithInvalidHandle(ERROR_FILE_NOT_FOUND);
    HANDLE handle = OpenDiskWindow(volume->disk, volume->offset, volume->length, WantsWrite(access), volume->letter);
    return ClaimWindowShare(handle, access, share);
}

// Tells a missing file from a missing folder. For "/a/b/c.txt" the result is ERROR_PATH_NOT_FOUND
// when /a/b is missing or is no folder, else ERROR_FILE_NOT_FOUND. A name without a slash, or
// directly under the root, has a parent that exists.
DWORD MissingPathError(const std::string& path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos || slash == 0) return ERROR_FILE_NOT_FOUND;
    struct stat st {};
    std::string parent = path.substr(0, slash);
    if (::stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return ERROR_PATH_NOT_FOUND;
    return ERROR_FILE_NOT_FOUND;
}

HANDLE OpenOrdinaryFile(const std::string& path, DWORD access, DWORD share, DWORD disposition) {
    if (path.empty()) return FailWithInvalidHandle(ERROR_PATH_NOT_FOUND);
    int flags = O_CLOEXEC;
    bool read = WantsRead(access), write = WantsWrite(access);
    // An open that asks for neither right still gets a read-only descriptor, so its size can be
    // queried, while canRead stays false and ReadFile refuses it.
    flags |= (read && write) ? O_RDWR : write ? O_WRONLY : O_RDONLY;
    struct stat before {};
    // Taken before the open, because afterwards a file just created can't be told from one that
    // was there.
    bool existed = ::stat(path.c_str(), &before) == 0;
    if (existed && S_ISDIR(before.st_mode)) return FailWithInvalidHandle(ERROR_ACCESS_DENIED);
    switch (disposition) {
        case CREATE_NEW:
            if (existed) return FailWithInvalidHandle(ERROR_FILE_EXISTS);
            // O_EXCL makes the open itself fail if another process creates the file after the stat
            // above.
            flags |= O_CREAT | O_EXCL;
            break;
        case CREATE_ALWAYS:
            // O_TRUNC is left out on purpose: the open would empty the file before the share check
            // could refuse it. The truncation comes after ClaimShare.
            flags |= O_CREAT;
            break;
        case OPEN_EXISTING:
            if (!existed) return FailWithInvalidHandle(MissingPathError(path));
            break;
        case OPEN_ALWAYS:
            flags |= O_CREAT;
            break;
        case TRUNCATE_EXISTING:
            if (!existed) return FailWithInvalidHandle(MissingPathError(path));
            if (!write) return FailWithInvalidHandle(ERROR_INVALID_PARAMETER);
            break;
        default:
            return FailWithInvalidHandle(ERROR_INVALID_PARAMETER);
    }
    int fd = ::open(path.c_str(), flags, 0644);
    if (fd < 0) {
        int error = errno;
        // ENOENT can still arise here, for example when CREATE_NEW names a file in a folder that
        // doesn't exist; that gives ERROR_PATH_NOT_FOUND.
        return FailWithInvalidHandle(error == ENOENT ? MissingPathError(path) : ErrorFromErrno(error));
    }
    // From here the object owns the descriptor, so each early return below closes it and gives up
    // any share slot.
    auto file = std::make_unique<FileObject>();
    file->fd = fd;
    file->path = path;
    file->canRead = read;
    file->canWrite = write;
    file->access = access;
    file->share = share;
    struct stat st {};
    ::fstat(fd, &st);
    // Uses the opened descriptor's data, not the earlier stat, which has nothing for a new file
    // and could describe a replaced one.
    SetShareKey(*file, st);
    if (!ClaimShare(*file)) return FailWithInvalidHandle(ERROR_SHARING_VIOLATION);  // the object closes its descriptor
    // Reached only once the share slot is held, so a file that another handle refuses to share
    // keeps its contents.
    if ((disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING) && existed) {
        if (::ftruncate(fd, 0) != 0) {
            DWORD error = ErrorFromErrno(errno);
            return FailWithInvalidHandle(error);
        }
    }
    HANDLE handle = RegisterHandle(std::move(file));
    // Windows reports an existing file that CREATE_ALWAYS or OPEN_ALWAYS opened.
    SetLastError((existed && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS)) ? ERROR_ALREADY_EXISTS
                                                                                           : ERROR_SUCCESS);
    return handle;
}

}  // namespace

// Undoes whatever the object holds: a volume lock, its share record and the descriptor. It also
// runs for objects that never became handles, so each step must cope with having nothing to undo.
FileObject::~FileObject() {
    if (locked) ReleaseVolumeLock(this);
    ReleaseShare(this);
    if (fd >= 0) ::close(fd);
}

// On null the last error is already set, so callers simply return their failure value. The pointer
// is borrowed and must not be deleted.
FileObject* LookupFile(HANDLE handle) {
    auto* file = LookupHandleAs<FileObject>(handle);
    if (!file) SetLastError(ERROR_INVALID_HANDLE);
    return file;
}

// Repeats pread until the count is met, the end is reached or an error occurs. Asked for 1000
// bytes where 600 exist, it gets 600, then 0, and returns 600 with no error. After an error it
// returns the bytes read before it, so callers must look at both results.
size_t ReadFully(int fd, void* buffer, size_t count, uint64_t offset, int* error) {
    *error = 0;
    size_t done = 0;
    while (done < count) {
        // pread leaves the descriptor's own offset alone; the handle's pointer is kept in
        // FileObject::position instead.
        ssize_t n = ::pread(fd, static_cast<char*>(buffer) + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) *error = errno;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    return done;
}

// Works like ReadFully. A pwrite that moves nothing ends the loop without an error, so the
// returned count can be short while *error is 0.
size_t WriteFully(int fd, const void* buffer, size_t count, uint64_t offset, int* error) {
    *error = 0;
    size_t done = 0;
    while (done < count) {
        ssize_t n = ::pwrite(fd, static_cast<const char*>(buffer) + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) *error = errno;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    return done;
}

// Opens the byte range [offset, offset + length) of a disk as a device handle. It fills in the
// share key but claims no slot; ClaimWindowShare does that for CreateFileA.
HANDLE OpenDiskWindow(int disk, uint64_t offset, uint64_t length, bool wantWrite, int volumeLetter) {
    const auto& disks = ConfiguredDisks();
    if (disk < 0 || disk >= static_cast<int>(disks.size())) return FailWithInvalidHandle(ERROR_FILE_NOT_FOUND);
    const DiskConfig& config = disks[static_cast<size_t>(disk)];
    // A read-only disk opens even when writing is wanted. The handle keeps canWrite, and
    // readOnlyMedium makes the later WriteFile fail with ERROR_WRITE_PROTECT, as a write-protected
    // medium would.
    bool writable = wantWrite && !config.readOnly;
    int fd = ::open(config.path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (fd < 0) {
        int error = errno;
        return FailWithInvalidHandle(error == ENOENT ? ERROR_FILE_NOT_FOUND : ErrorFromErrno(error));
    }
    auto file = std::make_unique<FileObject>();
    file->fd = fd;
    file->path = config.path;
    file->device = true;
    file->disk = disk;
    file->volumeLetter = volumeLetter;
    file->windowOffset = offset;
    file->windowLength = length;
    file->sectorSize = config.bytesPerSector;
    // Set whatever access was requested; only the wish to write reaches this function.
    file->canRead = true;
    file->canWrite = wantWrite;
    file->readOnlyMedium = config.readOnly;
    // The handle gets its own copy, so it doesn't depend on the cached list that ResetLayer
    // deletes. For a disk without fault ranges it stays null, which lets the checks on each
    // transfer end at once.
    if (!config.failingReads.empty() || !config.failingWrites.empty() || !config.failingRewrites.empty() ||
        !config.shortReads.empty())
        file->failing = std::make_shared<DiskConfig>(config);
    struct stat st {};
    ::fstat(fd, &st);
    // Must follow the device and window fields above, which go into the key.
    SetShareKey(*file, st);
    SetLastError(ERROR_SUCCESS);
    return RegisterHandle(std::move(file));
}

}  // namespace win32::layer

using namespace win32::layer;

namespace {

// Atomic, so one thread can replace the observer while others read; null means none.
std::atomic<win32::DeviceReadObserver> g_deviceReadObserver{nullptr};

// Where a transfer starts: the OVERLAPPED's offset when one is given, else the file pointer.
uint64_t TransferPosition(const FileObject& file, const OVERLAPPED* overlapped) {
    // The two halves form one 64-bit offset: OffsetHigh 1 and Offset 512 give 4,294,967,808.
    if (overlapped) return (static_cast<uint64_t>(overlapped->OffsetHigh) << 32) | overlapped->Offset;
    return static_cast<uint64_t>(file.position.load());
}

// A transfer of a device handle that touches a sector its disk entry marks as failing.
bool FailsOnMedium(const FileObject& file, bool read, uint64_t offset, uint64_t count) {
    if (!file.failing) return false;
    // Must run once per write, since it also records first writes to failrewrite sectors.
    if (!read) return WriteFailsOnMedium(*file.failing, offset, count);
    return TouchesFailingSector(*file.failing, file.failing->failingReads, offset, count);
}

// The bytes of a device read of [offset, offset + count) before the first sector its disk entry
// makes reads stop at: all of them when it touches none.
uint64_t BeforeShortReadSector(const FileObject& file, uint64_t offset, uint64_t count) {
    if (!file.failing) return count;
    const uint64_t sector = FirstFailingSector(*file.failing, file.failing->shortReads, offset, count);
    // With 512-byte sectors, a read of 2048 bytes at 1024 that meets such a sector at 4 keeps 4 *
    // 512 - 1024 = 1024 bytes. When the very first sector is one, the result is 0.
    return sector == UINT64_MAX ? count : sector * file.failing->bytesPerSector - offset;
}

// Moves the file pointer past the bytes transferred. With an OVERLAPPED the pointer is set from
// that transfer's start, not advanced from where it was, and the structure receives success and
// the byte count.
void EndTransfer(FileObject& file, OVERLAPPED* overlapped, uint64_t position, ssize_t moved) {
    if (!overlapped) {
        file.position += moved;
        return;
    }
    overlapped->Internal = 0;
    overlapped->InternalHigh = static_cast<ULONG_PTR>(moved);
    file.position = static_cast<int64_t>(position) + moved;
}

}  // namespace

void win32::SetDeviceReadObserver(DeviceReadObserver observer) { g_deviceReadObserver = observer; }

HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode, LPSECURITY_ATTRIBUTES,
                   DWORD dwCreationDisposition, DWORD, HANDLE) {
    if (!lpFileName) return FailWithInvalidHandle(ERROR_INVALID_PARAMETER);
    std::string name = lpFileName;
    // Device names are tested before ordinary ones, because HostPath would otherwise pass them on
    // as Linux file names. The prefix is 17 characters long, and what follows it must be the disk
    // number.
    if (StartsWithNoCase(name, "\\\\.\\PHYSICALDRIVE")) {
        // A device can't be created or truncated, so the disposition must be OPEN_EXISTING; the
        // volume forms below follow the same rule.
        if (dwCreationDisposition != OPEN_EXISTING) return FailWithInvalidHandle(ERROR_INVALID_PARAMETER);
        return OpenPhysicalDrive(name.substr(17), dwDesiredAccess, dwShareMode);
    }
    // Exactly six characters, as in \\.\C:. With a trailing backslash the name isn't a volume and
    // falls through to the refusal below.
    if (StartsWithNoCase(name, "\\\\.\\") && name.size() == 6 && name[5] == ':' &&
        std::isalpha(static_cast<unsigned char>(name[4]))) {
        if (dwCreationDisposition != OPEN_EXISTING) return FailWithInvalidHandle(ERROR_INVALID_PARAMETER);
        return OpenVolume(LookupVolume(name[4]), dwDesiredAccess, dwShareMode);
    }
    if (StartsWithNoCase(name, "\\\\?\\Volume{") || StartsWithNoCase(name, "\\\\.\\Volume{")) {
        if (dwCreationDisposition != OPEN_EXISTING) return FailWithInvalidHandle(ERROR_INVALID_PARAMETER);
        return OpenVolume(LookupVolumeByName(name), dwDesiredAccess, dwShareMode);
    }
    // Other names in the device namespaces are refused here, so they can't create a file with such
    // a name.
    if (StartsWithNoCase(name, "\\\\.\\") || StartsWithNoCase(name, "\\\\?\\"))
        return FailWithInvalidHandle(ERROR_FILE_NOT_FOUND);
    return OpenOrdinaryFile(HostPath(name), dwDesiredAccess, dwShareMode, dwCreationDisposition);
}

BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
              LPOVERLAPPED lpOverlapped) {
    // Cleared first, so each failure below leaves a count of 0.
    if (lpNumberOfBytesRead) *lpNumberOfBytesRead = 0;
    FileObject* file = LookupFile(hFile);
    if (!file) return FALSE;
    if (!file->canRead) return FailWith(ERROR_ACCESS_DENIED);
    // Comes before the buffer check, so a zero-length read succeeds even with a null buffer.
    if (nNumberOfBytesToRead == 0) return TRUE;
    if (!lpBuffer) return FailWith(ERROR_INVALID_PARAMETER);
    // Pipes have no position, so they leave before the offset and sector rules.
    if (file->pipe) return PipeRead(*file, lpBuffer, nNumberOfBytesToRead, lpNumberOfBytesRead);
    uint64_t position = TransferPosition(*file, lpOverlapped);
    size_t count = nNumberOfBytesToRead;
    uint64_t base = 0;
    if (file->device) {
        // The zero test guards the two divisions and makes a disk configured with sector size 0
        // refuse all transfers. With 512-byte sectors, 100 bytes at position 512 are refused,
        // since 100 is no multiple of 512.
        if (file->sectorSize == 0 || position % file->sectorSize || count % file->sectorSize)
            return FailWith(ERROR_INVALID_PARAMETER);
        // Called before anything is read, with the length asked for, so the buffer still holds the
        // caller's old contents.
        if (const auto observer = g_deviceReadObserver.load(std::memory_order_relaxed))
            observer(lpBuffer, nNumberOfBytesToRead);
        if (position >= file->windowLength) return TRUE;  // nothing exists there
        // In a window of 10,240 bytes, a read of 1024 at 9728 is cut to the 512 bytes that remain.
        count = static_cast<size_t>(std::min<uint64_t>(count, file->windowLength - position));
        base = file->windowOffset;
        // The fault ranges count sectors from the start of the disk, so the window's offset is
        // added. One failing sector anywhere in the read fails all of it, whereas a shortread
        // sector only cuts it off.
        if (FailsOnMedium(*file, true, base + position, count)) return FailWith(ERROR_CRC);
        count = static_cast<size_t>(BeforeShortReadSector(*file, base + position, count));
        // Success with 0 bytes would look like the end of the medium, so a read that starts on a
        // shortread sector has to fail.
        if (count == 0) return FailWith(ERROR_CRC);
    }
    int error = 0;
    const size_t n = ReadFully(file->fd, lpBuffer, count, base + position, &error);
    if (error && n == 0) return FailWith(ErrorFromErrno(error));  // bytes read before an error count
    // The pointer moves by what was really read; the failures above leave it where it was.
    EndTransfer(*file, lpOverlapped, position, static_cast<ssize_t>(n));
    if (lpNumberOfBytesRead) *lpNumberOfBytesRead = static_cast<DWORD>(n);
    return TRUE;
}

BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
               LPOVERLAPPED lpOverlapped) {
    if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = 0;
    FileObject* file = LookupFile(hFile);
    if (!file) return FALSE;
    // Tested before canWrite, so a write-protected disk reports ERROR_WRITE_PROTECT even on a
    // handle opened without write access.
    if (file->readOnlyMedium) return FailWith(ERROR_WRITE_PROTECT);
    if (!file->canWrite) return FailWith(ERROR_ACCESS_DENIED);
    if (nNumberOfBytesToWrite == 0) return TRUE;
    if (!lpBuffer) return FailWith(ERROR_INVALID_PARAMETER);
    if (file->pipe) return PipeWrite(*file, lpBuffer, nNumberOfBytesToWrite, lpNumberOfBytesWritten);
    uint64_t position = TransferPosition(*file, lpOverlapped);
    size_t count = nNumberOfBytesToWrite;
    uint64_t base = 0;
    if (file->device) {
        if (file->sectorSize == 0 || position % file->sectorSize || count % file->sectorSize)
            return FailWith(ERROR_INVALID_PARAMETER);
        // Differs from ReadFile, which succeeds with 0 bytes at or past the end.
        if (position >= file->windowLength) {
            return FailWith(27);  // ERROR_SECTOR_NOT_FOUND: nothing of the medium is there
        }
        // A write that runs over the window's end is cut and still returns TRUE, so callers must
        // compare the written count with what they asked for. The cut also keeps a volume handle
        // from writing into what follows the volume.
        count = static_cast<size_t>(std::min<uint64_t>(count, file->windowLength - position));
        base = file->windowOffset;
        if (FailsOnMedium(*file, false, base + position, count)) return FailWith(ERROR_IO_DEVICE);
    }
    int error = 0;
    const size_t n = WriteFully(file->fd, lpBuffer, count, base + position, &error);
    // Stricter than ReadFile: an error fails the call even when some bytes are already on the
    // medium. The count then stays 0 and the pointer doesn't move.
    if (error) return FailWith(ErrorFromErrno(error));
    EndTransfer(*file, lpOverlapped, position, static_cast<ssize_t>(n));
    if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = static_cast<DWORD>(n);
    return TRUE;
}

namespace {

bool CurrentSize(FileObject* file, int64_t* size) {
    // A device's size is its window: fstat would give the whole image file for a volume, and no
    // usable size for a block device.
    if (file->device) {
        *size = static_cast<int64_t>(file->windowLength);
        return true;
    }
    struct stat st {};
    if (::fstat(file->fd, &st) != 0) {
        SetLastError(ErrorFromErrno(errno));
        return false;
    }
    *size = static_cast<int64_t>(st.st_size);
    return true;
}

// Sets the pointer only if the target is valid, so a failed move changes nothing. Positions past
// the end are allowed and don't alter the file. Sector alignment isn't checked here but at the
// next device transfer.
bool MovePointer(FileObject* file, int64_t distance, DWORD method, int64_t* result) {
    int64_t base = 0;
    switch (method) {
        case FILE_BEGIN: base = 0; break;
        case FILE_CURRENT: base = file->position; break;
        case FILE_END:
            if (!CurrentSize(file, &base)) return false;
            break;
        default: SetLastError(ERROR_INVALID_PARAMETER); return false;
    }
    int64_t target = 0;
    // At position 100 a move of -200 gives -100 and fails with ERROR_NEGATIVE_SEEK; a sum too
    // large for 64 bits ends the same way.
    if (__builtin_add_overflow(base, distance, &target) || target < 0) {
        SetLastError(ERROR_NEGATIVE_SEEK);
        return false;
    }
    file->position = target;
    *result = target;
    return true;
}

}  // namespace

DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh, DWORD dwMoveMethod) {
    FileObject* file = LookupFile(hFile);
    if (!file) return INVALID_SET_FILE_POINTER;
    // With a high half, the low half is taken as unsigned so that its sign doesn't spread into the
    // upper bits: -512 with high 0 means 4,294,966,784. Without the pointer, the same -512 moves
    // backwards.
    int64_t distance = lpDistanceToMoveHigh
                           ? static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(*lpDistanceToMoveHigh)) << 32) |
                                                  static_cast<uint32_t>(lDistanceToMove))
                           : static_cast<int64_t>(lDistanceToMove);
    int64_t result = 0;
    if (!MovePointer(file, distance, dwMoveMethod, &result)) return INVALID_SET_FILE_POINTER;
    if (lpDistanceToMoveHigh) *lpDistanceToMoveHigh = static_cast<LONG>(static_cast<uint64_t>(result) >> 32);
    // The low half of a valid position can equal INVALID_SET_FILE_POINTER, and only a last error
    // of ERROR_SUCCESS then tells the caller that the move worked.
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(static_cast<uint64_t>(result) & 0xFFFFFFFFu);
}

BOOL SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove, PLARGE_INTEGER lpNewFilePointer, DWORD dwMoveMethod) {
    FileObject* file = LookupFile(hFile);
    if (!file) return FALSE;
    int64_t result = 0;
    if (!MovePointer(file, liDistanceToMove.QuadPart, dwMoveMethod, &result)) return FALSE;
    if (lpNewFilePointer) lpNewFilePointer->QuadPart = result;
    return TRUE;
}

DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh) {
    FileObject* file = LookupFile(hFile);
    if (!file) return INVALID_FILE_SIZE;
    int64_t size = 0;
    if (!CurrentSize(file, &size)) return INVALID_FILE_SIZE;
    if (lpFileSizeHigh) *lpFileSizeHigh = static_cast<DWORD>(static_cast<uint64_t>(size) >> 32);
    // Needed for the same reason as in SetFilePointer: a low half of 0xFFFFFFFF is also
    // INVALID_FILE_SIZE.
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(static_cast<uint64_t>(size) & 0xFFFFFFFFu);
}

BOOL GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize) {
    FileObject* file = LookupFile(hFile);
    if (!file) return FALSE;
    int64_t size = 0;
    if (!CurrentSize(file, &size)) return FALSE;
    if (lpFileSize) lpFileSize->QuadPart = size;
    return TRUE;
}

BOOL SetEndOfFile(HANDLE hFile) {
    FileObject* file = LookupFile(hFile);
    if (!file) return FALSE;
    if (file->device || !file->canWrite) return FailWith(ERROR_ACCESS_DENIED);
    // Cuts the file at the handle's pointer, or extends it with zero bytes when the pointer is
    // past the end, so callers set the pointer first.
    if (::ftruncate(file->fd, file->position) != 0) return FailWith(ErrorFromErrno(errno));
    return TRUE;
}

BOOL FlushFileBuffers(HANDLE hFile) {
    FileObject* file = LookupFile(hFile);
    if (!file) return FALSE;
    if (!file->canWrite) return FailWith(ERROR_ACCESS_DENIED);
    // fsync reports EINVAL for objects that can't be synchronised; that counts as success, since
    // there is nothing to flush.
    if (::fsync(file->fd) != 0 && errno != EINVAL) return FailWith(ErrorFromErrno(errno));
    return TRUE;
}

BOOL DeleteFileA(LPCSTR lpFileName) {
    if (!lpFileName) return FailWith(ERROR_INVALID_PARAMETER);
    const std::string path = HostPath(lpFileName);
    // unlink doesn't remove folders: on Linux it reports EISDIR for one, which becomes
    // ERROR_ACCESS_DENIED.
    if (::unlink(path.c_str()) != 0) {
        int error = errno;
        return FailWith(error == ENOENT ? MissingPathError(path) : ErrorFromErrno(error));
    }
    return TRUE;
}

BOOL CreateDirectoryA(LPCSTR lpPathName, LPSECURITY_ATTRIBUTES) {
    if (!lpPathName) return FailWith(ERROR_INVALID_PARAMETER);
    if (::mkdir(HostPath(lpPathName).c_str(), 0755) != 0) {
        int error = errno;
        // Two codes differ from ErrorFromErrno: an existing name is ERROR_ALREADY_EXISTS, not
        // ERROR_FILE_EXISTS, and ENOENT can only mean a missing parent folder.
        return FailWith(error == EEXIST   ? ERROR_ALREADY_EXISTS
                        : error == ENOENT ? ERROR_PATH_NOT_FOUND
                                          : ErrorFromErrno(error));
    }
    return TRUE;
}

DWORD GetFileAttributesA(LPCSTR lpFileName) {
    struct stat st {};
    const std::string path = lpFileName ? HostPath(lpFileName) : std::string();
    if (!lpFileName || ::stat(path.c_str(), &st) != 0) {
        // Failures of stat other than a missing name are also reported as a missing file or path.
        SetLastError(lpFileName ? MissingPathError(path) : ERROR_INVALID_PARAMETER);
        return INVALID_FILE_ATTRIBUTES;
    }
    DWORD attributes = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
    // Read-only here means that this process may not write, so the answer depends on the user
    // running it and not only on the file's mode.
    if (::access(path.c_str(), W_OK) != 0) attributes |= FILE_ATTRIBUTE_READONLY;
    return attributes;
}

int _access(const char* path, int mode) {
    // The CRT's modes: 0 exists, 2 write, 4 read, 6 both.
    int linuxMode = F_OK;
    // The bits add up, so mode 6 asks for both rights and mode 0 leaves the plain existence test.
    if (mode & 2) linuxMode |= W_OK;
    if (mode & 4) linuxMode |= R_OK;
    return ::access(HostPath(path).c_str(), linuxMode) == 0 ? 0 : -1;
}

int _mkdir(const char* path) { return ::mkdir(HostPath(path).c_str(), 0755) == 0 ? 0 : -1; }
