// Empty tables, deleted layouts, raw disks, boot flags and hidden partitions.
#include "partition/exec/DiskStyleOperations.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <string>

#include "disk/DiskScan.h"
#include "partition/exec/ApplyParams.h"
#include "partition/exec/ChunkTransfer.h"
#include "partition/exec/DriveLayout.h"
#include "partition/exec/PartitionTables.h"
#include "base/ProcessServices.h"
#include "base/UiText.h"

namespace {

constexpr int kUiTextInvalidHandle = 207;
constexpr int kUiTextInvalidBytesPerSector = 216;
constexpr int kUiTextLayoutFailed = 219;
constexpr const char* kNoGptSupport = "This windows operating system DOES NOT support GPT partition style.";
constexpr uint64_t kGptHiddenAttribute = 0x4000000000000000ull;

// A refusal's report: the title, a line appended (or the description replaced) and the caption.
void Report(const char* title, const std::string& line, const char* caption, bool replace = false) {
    g_strErrorTitle = std::string(title);
    if (replace) ReplaceErrorDescription(line);
    else AppendErrorLine(line);
    if (caption) g_strErrorCaption = std::string(caption);
}

bool Control(HANDLE disk, DWORD code, const void* input = nullptr, DWORD inputSize = 0) {
    DWORD returned = 0;
    return DeviceIoControl(disk, code, const_cast<void*>(input), inputSize, nullptr, 0, &returned, nullptr) != 0;
}

uint32_t NewMbrSignature() {
    GUID id{};
    CoCreateGuid(&id);
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    return id.Data1 - static_cast<uint32_t>(std::rand());
}

// Sector 0 as whole sectors of the disk's own size: the first 512 bytes are what the callers edit.
class SectorZero {
public:
    explicit SectorZero(HANDLE disk) : disk_(disk) {
        DISK_GEOMETRY geometry{};
        DWORD returned = 0;
        if (DeviceIoControl(disk, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &geometry, sizeof geometry, &returned,
                            nullptr) &&
            geometry.BytesPerSector >= 512 && geometry.BytesPerSector % 512 == 0)
            size_ = geometry.BytesPerSector;
        bytes_.reset(new (std::nothrow) uint8_t[size_]());
    }
    uint8_t* bytes() { return bytes_.get(); }
    // The bytes of sector 0 moved, counted in the 512 the callers see; 0 on failure.
    DWORD Read() { return bytes_ && ReadAt(disk_, 0, bytes_.get(), size_) == size_ ? 512 : 0; }
    DWORD Write() { return bytes_ && WriteAt(disk_, 0, bytes_.get(), size_) == size_ ? 512 : 0; }

private:
    HANDLE disk_;
    uint32_t size_ = 512;
    std::unique_ptr<uint8_t[]> bytes_;
};

uint32_t EntryStart(const uint8_t* entry) {
    return static_cast<uint32_t>(entry[8]) | static_cast<uint32_t>(entry[9]) << 8 |
           static_cast<uint32_t>(entry[10]) << 16 | static_cast<uint32_t>(entry[11]) << 24;
}

int SetBootFlag(HANDLE disk, uint64_t startSector, bool active) {
    SectorZero sector(disk);
    const DWORD read = sector.Read();
    if (read == 0) return 0;
    uint8_t* entries = sector.bytes() + 446;
    for (int i = 0; i < 4; ++i) {
        uint8_t* entry = entries + 16 * i;
        if (EntryStart(entry) != startSector) continue;
        const bool container = entry[4] == 0x05 || entry[4] == 0x0F;
        if (!active) entry[0] = 0;
        else if (!container)
            for (int j = 0; j < 4; ++j) entries[16 * j] = j == i ? 0x80 : 0;
        const DWORD written = sector.Write();
        UpdateDiskProperties(disk);
        return static_cast<int>(written);
    }
    return static_cast<int>(read);
}

uint8_t HiddenType(uint8_t type) {
    switch (type) {
        case 0x07: return 0x17;
        case 0x06: return 0x16;
        case 0x0B: return 0x1B;
        case 0x0C: return 0x1C;
        default: return type;
    }
}

int InitializeDisk(HANDLE disk, int slot, bool gpt) {
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    const char* title = gpt ? "Initialize disk to GPT error!\r\n Description: \r\n"
                            : "Initialize disk to MBR error!\r\n Description: \r\n";
    const char* caption = gpt ? "Initialize disk to GPT error!" : "Initialize disk to MBR error!";
    if (slot < 0) {
        Report(title, UiTextOrEmpty(kUiTextInvalidDiskId), caption);
        return 0;
    }
    if (!IsUsableHandle(disk)) {
        g_dwLastError = GetLastError();
        Report(title, UiTextOrEmpty(kUiTextInvalidHandle), caption);
        return 0;
    }
    CREATE_DISK create;
    std::memset(&create, 0, sizeof create);
    if (gpt) {
        create.PartitionStyle = PARTITION_STYLE_GPT;
        CoCreateGuid(&create.Gpt.DiskId);
        create.Gpt.MaxPartitionCount = 128;
    } else {
        create.PartitionStyle = PARTITION_STYLE_MBR;
        create.Mbr.Signature = NewMbrSignature();
    }
    const bool created = Control(disk, IOCTL_DISK_CREATE_DISK, &create, sizeof create);
    UpdateDiskProperties(disk);
    return created ? 1 : 0;
}

}  // namespace

int InitializeDiskMbr(HANDLE disk, int slot) { return InitializeDisk(disk, slot, false); }
int InitializeDiskGpt(HANDLE disk, int slot) { return InitializeDisk(disk, slot, true); }

int DeleteAllPartitions(HANDLE disk, int slot, int style) {
    constexpr const char* kTitle = "Delete all partition error!\r\n Description: \r\n";
    if (slot < 0) {
        Report(kTitle, UiTextOrEmpty(kUiTextInvalidDiskId), "Delete all partition error!");
        return 0;
    }
    if (style == 1) {
        if (!g_bGptSupported) {
            Report(kTitle, kNoGptSupport, "Delete partition error!", true);
            return 0;
        }
    } else if (!ProbeDriveLayoutEx(disk)) {
        Report(kTitle, UiTextOrEmpty(kUiTextLayoutFailed), "Delete partition error!", true);
        return 0;
    }
    if (!IsUsableHandle(disk)) return 0;
    if (!Control(disk, IOCTL_DISK_DELETE_DRIVE_LAYOUT)) return 0;
    UpdateDiskProperties(disk);
    ExecutorPause(500);
    if (style == 1) InitializeDiskGpt(disk, slot);
    else InitializeDiskMbr(disk, slot);
    UpdateDiskProperties(disk);
    return 1;
}

int MakeRawDisk(HANDLE disk, int slot) {
    constexpr const char* kTitle = "Make a raw disk error!\r\n Description: \r\n";
    constexpr const char* kCaption = "Delete make a raw disk error!";
    if (slot < 0) {
        Report(kTitle, UiTextOrEmpty(kUiTextInvalidDiskId), kCaption);
        return 0;
    }
    if (!IsUsableHandle(disk)) return 0;
    const bool deleted = Control(disk, IOCTL_DISK_DELETE_DRIVE_LAYOUT);
    SectorZero sector(disk);  // zero-filled: the whole first sector of the disk's size is cleared
    if (sector.Write() == 0) {
        g_dwLastError = GetLastError();
        g_strErrorTitle = std::string(kTitle);
        g_strErrorCaption = std::string(kCaption);
        return 0;
    }
    UpdateDiskProperties(disk);
    return deleted ? 1 : 0;
}

int SetPartitionActive(HANDLE disk, uint64_t startSector) { return SetBootFlag(disk, startSector, true); }
int SetPartitionInactive(HANDLE disk, uint64_t startSector) { return SetBootFlag(disk, startSector, false); }

int HidePartition(HANDLE disk, int, uint64_t startSector, char letter, int style, int bytesPerSector) {
    constexpr const char* kTitle = "Hide partition error!\r\n Description: \r\n";
    constexpr const char* kCaption = "Hide partition error.";
    if (bytesPerSector <= 0 || bytesPerSector % 512) {
        Report(kTitle, UiTextOrEmpty(kUiTextInvalidBytesPerSector), kCaption);
        return 0;
    }
    if (std::isalpha(static_cast<unsigned char>(letter))) RemoveDriveLetter(letter);
    DriveLayout layout;
    if (!layout.Allocate()) return 0;
    const bool gpt = style == 1;
    if (gpt ? !layout.ReadEx(disk) : !layout.Read(disk)) {
        Report(kTitle, gpt ? kNoGptSupport : "Get drive layout error.", kCaption);
        return 0;
    }
    const size_t count = std::min<size_t>(layout.Count(), layout.Capacity());
    for (size_t i = 0; i < count; ++i) {
        PARTITION_INFORMATION_EX entry = layout.Entry(i);
        if (IsEmptyEntry(entry) || static_cast<uint64_t>(FirstSectorOf(entry, static_cast<uint32_t>(bytesPerSector))) !=
                                       startSector)
            continue;
        if (gpt) entry.Gpt.Attributes = kGptHiddenAttribute;
        else entry.Mbr.PartitionType = HiddenType(entry.Mbr.PartitionType);
        entry.RewritePartition = 1;
        layout.Put(i, entry);
        break;
    }
    if (!layout.Write(disk)) {
        Report(kTitle, "Set drive layout error.", kCaption);
        return 0;
    }
    UpdateDiskProperties(disk);
    return 1;
}
