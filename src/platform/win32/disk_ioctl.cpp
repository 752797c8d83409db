// DeviceIoControl: the disk control codes on \\.\PHYSICALDRIVEn and \\.\X: handles, answered
// from the layer's own reading of the partition tables (layout.cpp) in the records and order the
// Windows partition manager gives, and layout writes through layout_write.cpp.
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <tuple>

#include "platform/win32/layer_internal.h"
#include "platform/win32/layout.h"
#include "platform/win32/sysfs.h"

namespace win32::layer {

// The mount manager supplies the real hook; until it is linked, a layout change needs no follow-up.
__attribute__((weak)) void OnLayoutChanged(int) {}

namespace {

constexpr DWORD kErrorNotLocked = 158;  // ERROR_NOT_LOCKED

// One request as the handlers see it. DeviceIoControl builds it so that file is an open device,
// returned is not null and already holds 0, and a null buffer has size 0; a handler that fails can
// therefore leave the count alone.
struct Call {
    FileObject* file;
    const uint8_t* in;
    DWORD inSize;
    uint8_t* out;
    DWORD outSize;
    DWORD* returned;
};

// Copies the record whole or not at all: a short buffer fails before anything is written to it,
// and the byte count is set only on success.
BOOL Answer(const Call& call, const void* record, size_t size) {
    if (!call.out || call.outSize < size) return FailWith(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(call.out, record, size);
    *call.returned = static_cast<DWORD>(size);
    return TRUE;
}

// Both tests count: a volume whose window begins at offset 0 is still told from the disk by its
// letter.
bool IsDiskHandle(const FileObject* file) { return file->device && file->volumeLetter == 0 && file->windowOffset == 0; }

// Describes the whole disk for the layout writers, even though it is made from a handle. The
// descriptor and the failing-sector pointer stay the file's, so the result must not outlive it. An
// unknown sector size of 0 gives 0 sectors instead of a division by zero.
MediumGeometry MediumOf(const FileObject* file) {
    MediumGeometry medium;
    medium.fd = file->fd;
    medium.bytesPerSector = file->sectorSize;
    medium.totalSectors = file->sectorSize ? DiskSizeBytes(file->disk) / file->sectorSize : 0;
    medium.failing = file->failing.get();
    return medium;
}

// Passes the disk's full size and not the handle's window, so that a volume handle can look up its
// own partition in the disk's table.
bool ReadLayoutOf(const FileObject* file, DiskLayout* layout) {
    return ReadDiskLayout(file->fd, DiskSizeBytes(file->disk), file->sectorSize, layout);
}

// ---- Geometry and sizes ---------------------------------------------------------------------------

DISK_GEOMETRY GeometryOf(const FileObject* file) {
    DISK_GEOMETRY geometry{};
    uint64_t size = DiskSizeBytes(file->disk);
    uint32_t bps = file->sectorSize;
    // The geometry is nominal: 255 heads of 63 sectors make 16,065 sectors a cylinder, or
    // 8,225,280 bytes at 512 bytes a sector. A disk of 1,073,741,824 bytes reports 130 cylinders
    // and the remainder is dropped, so multiplying the fields back gives less than the true size.
    geometry.Cylinders.QuadPart = bps ? static_cast<LONGLONG>(size / (uint64_t{255} * 63 * bps)) : 0;
    geometry.MediaType = FixedMedia;
    geometry.TracksPerCylinder = 255;
    geometry.SectorsPerTrack = 63;
    geometry.BytesPerSector = bps;
    return geometry;
}

BOOL GetGeometry(const Call& call) {
    DISK_GEOMETRY geometry = GeometryOf(call.file);
    return Answer(call, &geometry, sizeof geometry);
}

BOOL GetGeometryEx(const Call& call) {
    DISK_GEOMETRY_EX record{};
    record.Geometry = GeometryOf(call.file);
    record.DiskSize.QuadPart = static_cast<LONGLONG>(DiskSizeBytes(call.file->disk));
    // Only the part before Data is required. A buffer between that and the full record gets as
    // many bytes as it can hold, and the returned count says how many.
    constexpr size_t kMinimum = offsetof(DISK_GEOMETRY_EX, Data);
    if (!call.out || call.outSize < kMinimum) return FailWith(ERROR_INSUFFICIENT_BUFFER);
    return Answer(call, &record, std::min<size_t>(sizeof record, call.outSize));
}

BOOL GetLengthInfo(const Call& call) {
    GET_LENGTH_INFORMATION record{};
    // The window's length, so a volume handle learns the size of its volume and not that of the
    // disk.
    record.Length.QuadPart = static_cast<LONGLONG>(call.file->windowLength);
    return Answer(call, &record, sizeof record);
}

// ---- Layout reads -----------------------------------------------------------------------------------

PARTITION_INFORMATION MbrInfo(const MbrSlot& slot, uint32_t bps) {
    PARTITION_INFORMATION info{};
    // Layout positions are in sectors and the Windows records in bytes: start sector 2,048 at 512
    // bytes a sector becomes offset 1,048,576.
    info.StartingOffset.QuadPart = static_cast<LONGLONG>(slot.startSector * bps);
    info.PartitionLength.QuadPart = static_cast<LONGLONG>(slot.sectorCount * bps);
    info.HiddenSectors = slot.hiddenSectors;
    info.PartitionNumber = static_cast<DWORD>(slot.partitionNumber);
    info.PartitionType = slot.type;
    info.BootIndicator = slot.bootIndicator;
    info.RecognizedPartition = IsRecognizedType(slot.type);
    return info;
}

PARTITION_INFORMATION_EX MbrInfoEx(const MbrSlot& slot, uint32_t bps) {
    PARTITION_INFORMATION_EX info;
    // Clears the padding and the whole union as well as the named fields, since the record is
    // later copied to the caller byte for byte.
    std::memset(&info, 0, sizeof info);
    PARTITION_INFORMATION plain = MbrInfo(slot, bps);
    info.PartitionStyle = PARTITION_STYLE_MBR;
    info.StartingOffset = plain.StartingOffset;
    info.PartitionLength = plain.PartitionLength;
    info.PartitionNumber = plain.PartitionNumber;
    info.Mbr.PartitionType = plain.PartitionType;
    info.Mbr.BootIndicator = plain.BootIndicator;
    info.Mbr.RecognizedPartition = plain.RecognizedPartition;
    info.Mbr.HiddenSectors = plain.HiddenSectors;
    return info;
}

PARTITION_INFORMATION_EX GptInfoEx(const GptPartition& part, uint32_t bps) {
    PARTITION_INFORMATION_EX info;
    std::memset(&info, 0, sizeof info);
    info.PartitionStyle = PARTITION_STYLE_GPT;
    info.StartingOffset.QuadPart = static_cast<LONGLONG>(part.firstLba * bps);
    // lastLba belongs to the partition, hence the + 1: sectors 2,048 to 4,095 are 2,048 sectors,
    // or 1,048,576 bytes at 512 bytes each.
    info.PartitionLength.QuadPart = static_cast<LONGLONG>((part.lastLba - part.firstLba + 1) * bps);
    info.PartitionNumber = static_cast<DWORD>(part.partitionNumber);
    info.Gpt.PartitionType = part.type;
    info.Gpt.PartitionId = part.id;
    info.Gpt.Attributes = part.attributes;
    std::memcpy(info.Gpt.Name, part.name, sizeof info.Gpt.Name);
    return info;
}

// Copies a header and its entries into the caller's buffer, or fails when it is too small.
template <class Header, class Entry>
BOOL AnswerLayout(const Call& call, const Header& header, size_t entriesOffset, const std::vector<Entry>& entries) {
    // The Windows structures declare an array of one entry, so room for one is demanded even when
    // there is none to report. The returned count covers real entries only: an empty table needs
    // header plus one entry but reports just the header's length.
    size_t needed = entriesOffset + std::max<size_t>(entries.size(), 1) * sizeof(Entry);
    if (!call.out || call.outSize < needed) return FailWith(ERROR_INSUFFICIENT_BUFFER);
    std::memset(call.out, 0, needed);
    // The header type already includes its first array entry; stopping at entriesOffset copies
    // only the fields before the array.
    std::memcpy(call.out, &header, std::min(sizeof header, entriesOffset));
    if (!entries.empty()) std::memcpy(call.out + entriesOffset, entries.data(), entries.size() * sizeof(Entry));
    *call.returned = static_cast<DWORD>(entriesOffset + entries.size() * sizeof(Entry));
    return TRUE;
}

BOOL GetLayout(const Call& call) {
    DiskLayout layout;
    // A failed read sets no error here; the last error stays whatever the read left. The same
    // holds for the other callers of ReadLayoutOf.
    if (!ReadLayoutOf(call.file, &layout)) return FALSE;
    if (layout.style == LayoutStyle::Gpt) return FailWith(ERROR_INVALID_FUNCTION);  // GPT answers only the EX form
    DRIVE_LAYOUT_INFORMATION header{};
    header.PartitionCount = static_cast<DWORD>(layout.mbrSlots.size());
    header.Signature = layout.mbrSignature;
    std::vector<PARTITION_INFORMATION> entries;
    for (const auto& slot : layout.mbrSlots) entries.push_back(MbrInfo(slot, layout.bytesPerSector));
    return AnswerLayout(call, header, offsetof(DRIVE_LAYOUT_INFORMATION, PartitionEntry), entries);
}

BOOL GetLayoutEx(const Call& call) {
    DiskLayout layout;
    if (!ReadLayoutOf(call.file, &layout)) return FALSE;
    DRIVE_LAYOUT_INFORMATION_EX header;
    std::memset(&header, 0, sizeof header);
    std::vector<PARTITION_INFORMATION_EX> entries;
    const uint32_t bps = layout.bytesPerSector;
    if (layout.style == LayoutStyle::Mbr) {
        header.PartitionStyle = PARTITION_STYLE_MBR;
        header.Mbr.Signature = layout.mbrSignature;
        for (const auto& slot : layout.mbrSlots) entries.push_back(MbrInfoEx(slot, bps));
    } else if (layout.style == LayoutStyle::Gpt) {
        header.PartitionStyle = PARTITION_STYLE_GPT;
        header.Gpt.DiskId = layout.diskId;
        header.Gpt.StartingUsableOffset.QuadPart = static_cast<LONGLONG>(layout.firstUsableLba * bps);
        // Both bounds are usable sectors: 34 to 1,000 makes 967 of them.
        header.Gpt.UsableLength.QuadPart = static_cast<LONGLONG>((layout.lastUsableLba - layout.firstUsableLba + 1) * bps);
        header.Gpt.MaxPartitionCount = layout.maxPartitionCount;
        for (const auto& part : layout.gptPartitions) entries.push_back(GptInfoEx(part, bps));
    } else {
        // A disk with neither table still succeeds, with a raw style and no entries, so a caller
        // can tell it from a failed read.
        header.PartitionStyle = PARTITION_STYLE_RAW;
    }
    // Taken from the list that is copied out, so that count and entries agree whichever branch
    // filled it.
    header.PartitionCount = static_cast<DWORD>(entries.size());
    return AnswerLayout(call, header, offsetof(DRIVE_LAYOUT_INFORMATION_EX, PartitionEntry), entries);
}

// ---- Partition info and device number ------------------------------------------------------------

// The partition behind a volume handle's window, looked up in the disk's layout.
bool FindVolumePartition(const FileObject* file, const DiskLayout& layout, PARTITION_INFORMATION_EX* info) {
    const uint32_t bps = layout.bytesPerSector;
    for (const auto& slot : layout.mbrSlots) {
        // Slots without a partition number are passed over. Only the start is compared, so a
        // partition whose length has changed since the volume was opened is still found.
        if (slot.partitionNumber && slot.startSector * bps == file->windowOffset) {
            *info = MbrInfoEx(slot, bps);
            info->Mbr.HiddenSectors = static_cast<DWORD>(slot.startSector);  // a volume reports its absolute start
            return true;
        }
    }
    for (const auto& part : layout.gptPartitions) {
        if (part.firstLba * bps == file->windowOffset) {
            *info = GptInfoEx(part, bps);
            return true;
        }
    }
    return false;
}

// Fills the extended record for either kind of handle. The table supplies style, number and type,
// while offset and length come from the handle; GetPartitionInfo and GetDeviceNumber take their
// answers from this record too.
bool PartitionInfoOf(const FileObject* file, PARTITION_INFORMATION_EX* info) {
    DiskLayout layout;
    if (!ReadLayoutOf(file, &layout)) return false;
    std::memset(info, 0, sizeof *info);
    if (IsDiskHandle(file)) {  // partition 0: the whole disk
        info->PartitionStyle = layout.style == LayoutStyle::Mbr   ? PARTITION_STYLE_MBR
                               : layout.style == LayoutStyle::Gpt ? PARTITION_STYLE_GPT
                                                                  : PARTITION_STYLE_RAW;
    } else if (!FindVolumePartition(file, layout, info)) {
        // The table changed under an open volume: answer from the mount manager's record.
        info->PartitionStyle = layout.style == LayoutStyle::Gpt ? PARTITION_STYLE_GPT : PARTITION_STYLE_MBR;
        auto volume = LookupVolume(static_cast<char>(file->volumeLetter));
        // A letter that no longer resolves to a volume gets number 0, and the request still
        // succeeds.
        info->PartitionNumber = volume ? static_cast<DWORD>(volume->partitionNumber) : 0;
    }
    // Set last on each path, overriding what the table gave, so the reported range is the one the
    // handle can reach even after the table has changed.
    info->StartingOffset.QuadPart = static_cast<LONGLONG>(file->windowOffset);
    info->PartitionLength.QuadPart = static_cast<LONGLONG>(file->windowLength);
    return true;
}

BOOL GetPartitionInfoEx(const Call& call) {
    PARTITION_INFORMATION_EX info;
    if (!PartitionInfoOf(call.file, &info)) return FALSE;
    return Answer(call, &info, sizeof info);
}

BOOL GetPartitionInfo(const Call& call) {
    PARTITION_INFORMATION_EX info;
    if (!PartitionInfoOf(call.file, &info)) return FALSE;
    if (info.PartitionStyle == PARTITION_STYLE_GPT) return FailWith(ERROR_INVALID_FUNCTION);  // MBR form only
    PARTITION_INFORMATION plain{};
    plain.StartingOffset = info.StartingOffset;
    plain.PartitionLength = info.PartitionLength;
    // A raw disk gets this far as well; its Mbr fields are then the zeros PartitionInfoOf put
    // there, so type and hidden sectors read 0.
    plain.HiddenSectors = info.Mbr.HiddenSectors;
    plain.PartitionNumber = info.PartitionNumber;
    plain.PartitionType = info.Mbr.PartitionType;
    plain.BootIndicator = info.Mbr.BootIndicator;
    plain.RecognizedPartition = info.Mbr.RecognizedPartition;
    return Answer(call, &plain, sizeof plain);
}

BOOL GetDeviceNumber(const Call& call) {
    STORAGE_DEVICE_NUMBER number{};
    number.DeviceType = FILE_DEVICE_DISK;
    number.DeviceNumber = static_cast<DWORD>(call.file->disk);
    // A disk handle keeps partition number 0 from the initialisation and needs no table read, so
    // its number can be had even when the table cannot be read.
    if (!IsDiskHandle(call.file)) {
        PARTITION_INFORMATION_EX info;
        if (!PartitionInfoOf(call.file, &info)) return FALSE;
        number.PartitionNumber = info.PartitionNumber;
    }
    return Answer(call, &number, sizeof number);
}

// ---- Layout writes ----------------------------------------------------------------------------------

bool MayWriteLayout(const FileObject* file) {
    if (!IsDiskHandle(file)) return FailWith(ERROR_INVALID_FUNCTION);
    if (file->readOnlyMedium) return FailWith(ERROR_WRITE_PROTECT);
    if (!file->canWrite) return FailWith(ERROR_ACCESS_DENIED);
    return true;
}

// The layout write is evaluated as the argument, so it has finished before this runs. The
// follow-up happens only after success; on failure the error the writer left is passed on.
BOOL Written(const Call& call, bool ok) {
    if (!ok) return FALSE;
    OnLayoutChanged(call.file->disk);
    return TRUE;
}

// The input holds `count` records of `entrySize` bytes after `headerSize` bytes.
bool InputHolds(const Call& call, size_t headerSize, uint64_t count, size_t entrySize) {
    // Dividing the space left avoids the overflow that count * entrySize could meet with a huge
    // count. With 100 bytes of input, an 8-byte header and 32-byte entries, 92 / 32 is 2, so two
    // entries pass and three fail. The size test before it keeps the subtraction from wrapping.
    return call.in && call.inSize >= headerSize && (call.inSize - headerSize) / entrySize >= count;
}

BOOL SetLayout(const Call& call) {
    if (!MayWriteLayout(call.file)) return FALSE;
    constexpr size_t kHeader = offsetof(DRIVE_LAYOUT_INFORMATION, PartitionEntry);
    // The first check covers the header alone, since PartitionCount cannot be read until the
    // header is known to be there; the second covers the entries it announces.
    if (!InputHolds(call, kHeader, 0, 1)) return FailWith(ERROR_INVALID_PARAMETER);
    DRIVE_LAYOUT_INFORMATION header{};
    // Copies kHeader bytes and not sizeof header, which would include a first entry that an input
    // with no partitions does not hold.
    std::memcpy(&header, call.in, kHeader);
    if (!InputHolds(call, kHeader, header.PartitionCount, sizeof(PARTITION_INFORMATION))) return FailWith(ERROR_INVALID_PARAMETER);
    MbrLayoutRequest request;
    request.signature = header.Signature;
    for (DWORD i = 0; i < header.PartitionCount; ++i) {
        PARTITION_INFORMATION entry{};
        // Copied out instead of read through a cast pointer, because the caller's bytes need not
        // be aligned for the record.
        std::memcpy(&entry, call.in + kHeader + i * sizeof entry, sizeof entry);
        request.entries.push_back({static_cast<uint64_t>(entry.StartingOffset.QuadPart),
                                   static_cast<uint64_t>(entry.PartitionLength.QuadPart), entry.PartitionType,
                                   entry.BootIndicator != 0});
    }
    return Written(call, WriteMbrLayout(MediumOf(call.file), request));
}

BOOL SetLayoutEx(const Call& call) {
    if (!MayWriteLayout(call.file)) return FALSE;
    constexpr size_t kHeader = offsetof(DRIVE_LAYOUT_INFORMATION_EX, PartitionEntry);
    if (!InputHolds(call, kHeader, 0, 1)) return FailWith(ERROR_INVALID_PARAMETER);
    DRIVE_LAYOUT_INFORMATION_EX header;
    std::memcpy(&header, call.in, kHeader);
    if (!InputHolds(call, kHeader, header.PartitionCount, sizeof(PARTITION_INFORMATION_EX))) return FailWith(ERROR_INVALID_PARAMETER);
    // Sized only after the input is known to hold that many entries, so a wild count cannot cause
    // a huge allocation.
    std::vector<PARTITION_INFORMATION_EX> entries(header.PartitionCount);
    if (!entries.empty()) std::memcpy(entries.data(), call.in + kHeader, entries.size() * sizeof entries[0]);
    // The header's style decides which half of the union is read, for the header and for the
    // entries alike.
    if (header.PartitionStyle == PARTITION_STYLE_MBR) {
        MbrLayoutRequest request;
        request.signature = header.Mbr.Signature;
        for (const auto& e : entries)
            request.entries.push_back({static_cast<uint64_t>(e.StartingOffset.QuadPart),
                                       static_cast<uint64_t>(e.PartitionLength.QuadPart), e.Mbr.PartitionType,
                                       e.Mbr.BootIndicator != 0});
        return Written(call, WriteMbrLayout(MediumOf(call.file), request));
    }
    // Raw is not a layout that can be written here; a table is removed through DeleteDriveLayout.
    if (header.PartitionStyle != PARTITION_STYLE_GPT) return FailWith(ERROR_INVALID_PARAMETER);
    GptLayoutRequest request;
    request.diskId = header.Gpt.DiskId;
    request.startingUsableOffset = static_cast<uint64_t>(header.Gpt.StartingUsableOffset.QuadPart);
    request.usableLength = static_cast<uint64_t>(header.Gpt.UsableLength.QuadPart);
    request.maxPartitionCount = header.Gpt.MaxPartitionCount;
    // Offsets and lengths go on in bytes, as the caller gave them; turning them into sectors is
    // left to the writer, which gets the sector size from MediumOf.
    for (const auto& e : entries) {
        GptEntryRequest entry;
        entry.offset = static_cast<uint64_t>(e.StartingOffset.QuadPart);
        entry.length = static_cast<uint64_t>(e.PartitionLength.QuadPart);
        entry.type = e.Gpt.PartitionType;
        entry.id = e.Gpt.PartitionId;
        entry.attributes = e.Gpt.Attributes;
        std::memcpy(entry.name, e.Gpt.Name, sizeof entry.name);
        request.entries.push_back(entry);
    }
    return Written(call, WriteGptLayout(MediumOf(call.file), request));
}

BOOL CreateDisk(const Call& call) {
    if (!MayWriteLayout(call.file)) return FALSE;
    CREATE_DISK create;
    std::memset(&create, 0, sizeof create);
    // Eight bytes hold the style and the MBR signature, which is all the MBR form needs. The GPT
    // form, with its disk id and partition count, must bring the whole record and is checked for
    // that below.
    if (!call.in || call.inSize < 8) return FailWith(ERROR_INVALID_PARAMETER);
    // Accepts a short MBR input and ignores bytes past the record; what the input lacks stays zero
    // from the memset.
    std::memcpy(&create, call.in, std::min<size_t>(call.inSize, sizeof create));
    if (create.PartitionStyle == PARTITION_STYLE_MBR) {
        MbrLayoutRequest request;
        request.signature = create.Mbr.Signature;
        // One value-initialised entry for each of the four primary slots of an MBR; the input
        // supplies only the signature.
        request.entries.resize(4);
        return Written(call, WriteMbrLayout(MediumOf(call.file), request));
    }
    if (create.PartitionStyle != PARTITION_STYLE_GPT || call.inSize < sizeof create) return FailWith(ERROR_INVALID_PARAMETER);
    GptLayoutRequest request;
    request.diskId = create.Gpt.DiskId;
    request.maxPartitionCount = create.Gpt.MaxPartitionCount;
    return Written(call, WriteGptLayout(MediumOf(call.file), request));
}

BOOL DeleteDriveLayout(const Call& call) {
    if (!MayWriteLayout(call.file)) return FALSE;
    return Written(call, DeleteLayout(MediumOf(call.file)));
}

// Writes nothing, and so asks for no write access; it runs the same follow-up that a successful
// layout write does.
BOOL UpdateProperties(const Call& call) {
    if (!IsDiskHandle(call.file)) return FailWith(ERROR_INVALID_FUNCTION);
    OnLayoutChanged(call.file->disk);
    return TRUE;
}

// The type of the MBR partition behind a volume handle, written back with the rest of the table.
BOOL SetPartitionType(const Call& call, uint8_t type) {
    // The reverse of MayWriteLayout: the window's start picks the partition, so a handle on the
    // whole disk names none.
    if (IsDiskHandle(call.file)) return FailWith(ERROR_INVALID_FUNCTION);
    if (call.file->readOnlyMedium) return FailWith(ERROR_WRITE_PROTECT);
    if (!call.file->canWrite) return FailWith(ERROR_ACCESS_DENIED);
    // An unused type would drop the partition and a container type would turn it into a holder of
    // others, so both are refused before the table is read.
    if (type == PARTITION_ENTRY_UNUSED || IsContainerType(type)) return FailWith(ERROR_INVALID_PARAMETER);
    DiskLayout layout;
    if (!ReadLayoutOf(call.file, &layout)) return FALSE;
    if (layout.style != LayoutStyle::Mbr) return FailWith(ERROR_INVALID_FUNCTION);
    MbrLayoutRequest request;
    request.signature = layout.mbrSignature;
    bool found = false;
    // 64 bits wide, so the products below that turn sectors into bytes are not cut off at 4 GiB.
    const uint64_t bps = layout.bytesPerSector;
    for (const auto& slot : layout.mbrSlots) {
        MbrEntryRequest entry{slot.startSector * bps, slot.sectorCount * bps, slot.type, slot.bootIndicator};
        // Changes the first match only, even if two slots were to give the same start.
        if (slot.partitionNumber && !found && slot.startSector * bps == call.file->windowOffset) {
            entry.type = type;
            found = true;
        }
        // Slots that do not match are passed on too, in their order, because the writer is given
        // the table as a whole and not a single change.
        request.entries.push_back(entry);
    }
    // Checked after the loop and before the write, so a volume missing from the table leaves the
    // disk untouched.
    if (!found) return FailWith(ERROR_INVALID_PARAMETER);
    return Written(call, WriteMbrLayout(MediumOf(call.file), request));
}

BOOL SetPartitionInfo(const Call& call) {
    if (!call.in || call.inSize < sizeof(SET_PARTITION_INFORMATION)) return FailWith(ERROR_INVALID_PARAMETER);
    // The record consists of the type byte alone.
    return SetPartitionType(call, call.in[0]);
}

BOOL SetPartitionInfoEx(const Call& call) {
    SET_PARTITION_INFORMATION_EX info;
    if (!call.in || call.inSize < sizeof info) return FailWith(ERROR_INVALID_PARAMETER);
    std::memcpy(&info, call.in, sizeof info);
    if (info.PartitionStyle != PARTITION_STYLE_MBR) return FailWith(ERROR_NOT_SUPPORTED);  // GPT entries: the layout call
    return SetPartitionType(call, info.Mbr);
}

// A mount-point reparse buffer: tag, data length, then the substitute and print names' offsets and
// lengths inside the path buffer that follows.
BOOL ReparsePoint(const Call& call, bool set) {
    // Eight bytes cover the tag, the data length and a reserved field. A delete request needs no
    // more than these, so it returns once the tag has matched.
    if (!call.in || call.inSize < 8) return FailWith(ERROR_INVALID_PARAMETER);
    const uint32_t tag = le::U32(call.in);
    const uint16_t dataLength = le::U16(call.in + 4);
    if (tag != IO_REPARSE_TAG_MOUNT_POINT) return FailWith(ERROR_INVALID_REPARSE_DATA);
    if (!set) return TRUE;
    // The data length counts from byte 8. The sum is computed in more than 16 bits, so a length of
    // 65,535 gives 65,543 and does not wrap to a small number.
    if (call.inSize < 16 || dataLength + 8u > call.inSize) return FailWith(ERROR_INVALID_REPARSE_DATA);
    const uint16_t substituteOffset = le::U16(call.in + 8), substituteLength = le::U16(call.in + 10);
    const uint16_t printOffset = le::U16(call.in + 12), printLength = le::U16(call.in + 14);
    // The four name fields take the first 8 bytes of the data: a data length of 60 leaves 52 for
    // the path buffer. Shorter data gives 0 here, not a wrapped size, and is refused just below.
    const size_t pathBuffer = dataLength >= 8 ? dataLength - 8u : 0;
    if (dataLength < 8 || substituteLength == 0 || substituteOffset + substituteLength > pathBuffer ||
        printOffset + printLength > pathBuffer + 2)
        return FailWith(ERROR_INVALID_REPARSE_DATA);
    return TRUE;
}

// Asks about the medium only; a handle opened without write access still gets TRUE on a writable
// disk.
BOOL IsWritable(const Call& call) { return call.file->readOnlyMedium ? FailWith(ERROR_WRITE_PROTECT) : TRUE; }

// ---- Volume locks --------------------------------------------------------------------------------

using LockKey = std::tuple<int, uint64_t, uint64_t>;
// Guards g_locks; the handlers below also set a file's locked flag while holding it.
std::mutex g_lockMutex;
// Maps a locked window to the handle that holds it. The pointers are not owned, so
// ReleaseVolumeLock has to drop a file's entries before the object goes away.
std::map<LockKey, const FileObject*> g_locks;

// Built from the window and not from the handle, so two handles on one volume give equal keys and
// compete for one entry.
LockKey KeyOf(const FileObject* file) { return {file->disk, file->windowOffset, file->windowLength}; }

// The block devices that hold the window of a configured block device: the disk and all of its
// partitions for the whole disk, else the partition that starts at the window's offset.
std::set<dev_t> DevicesUnder(const FileObject* file, const DiskConfig& config) {
    // Stays empty when the path is no block device or cannot be examined, and the caller then
    // finds no match among the mounts.
    std::set<dev_t> devices;
    struct stat st {};
    if (::stat(config.path.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return devices;
    bool whole = IsDiskHandle(file);
    // The disk itself belongs to the set because a file system can lie directly on it, without a
    // partition table.
    if (whole) devices.insert(st.st_rdev);
    std::string link = "/sys/dev/block/" + std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
    // The sysfs entry is a link; its target is the disk's own directory, where each partition has
    // a subdirectory. realpath allocates the result, hence the free after the copy.
    char* real = ::realpath(link.c_str(), nullptr);
    if (!real) return devices;
    std::string dir = real;
    std::free(real);
    DIR* handle = ::opendir(dir.c_str());
    if (!handle) return devices;
    while (auto* entry = ::readdir(handle)) {
        std::string part = dir + "/" + entry->d_name;
        // Only partition directories hold a file called partition, which sorts out the others,
        // such as queue.
        if (entry->d_name[0] == '.' || ::access((part + "/partition").c_str(), F_OK) != 0) continue;
        uint64_t start = std::strtoull(SysfsLine(part + "/start").c_str(), nullptr, 10);  // 512-byte units
        // Sysfs counts in 512-byte units whatever the disk's sector size, so start 2,048 is byte
        // 1,048,576 on a disk with 4,096-byte sectors too.
        if (!whole && start * 512 != file->windowOffset) continue;
        uint64_t device = 0;  // 0 when its dev file holds no number
        ParseDeviceNumber(SysfsLine(part + "/dev"), &device);
        devices.insert(device);
    }
    ::closedir(handle);
    return devices;
}

// /proc/self/mounts escapes blanks and backslashes in octal.
std::string UnescapeMountField(const std::string& field) {
    std::string text;
    for (size_t i = 0; i < field.size(); ++i) {
        // A backslash with fewer than three characters after it is copied as it stands.
        if (field[i] == '\\' && i + 3 < field.size()) {
            // The three digits are octal: \040 is 32, a blank. Adding 3 here, with the loop's own
            // step, passes over all four characters.
            text += static_cast<char>(std::strtol(field.substr(i + 1, 3).c_str(), nullptr, 8));
            i += 3;
        } else {
            text += field[i];
        }
    }
    return text;
}

// True when Linux has mounted a file system on the block device behind the handle's window.
bool LinuxHasMounted(const FileObject* file) {
    const auto& disks = ConfiguredDisks();
    if (file->disk < 0 || file->disk >= static_cast<int>(disks.size())) return false;
    const DiskConfig& config = disks[static_cast<size_t>(file->disk)];
    // An image file is not looked up among the mounts; the test is for block devices only.
    if (!config.blockDevice) return false;
    std::set<dev_t> devices = DevicesUnder(file, config);
    std::ifstream mounts("/proc/self/mounts");
    std::string source, rest;
    // The first field is the source; getline then takes the rest of the line, so the next turn
    // begins at a new mount.
    while (mounts >> source && std::getline(mounts, rest)) {
        std::string path = UnescapeMountField(source);
        struct stat st {};
        // Sources without a leading slash, such as proc or tmpfs, have no device to compare.
        // Device numbers are compared and not names, and stat follows links, so a disk mounted
        // under another name is still recognised.
        if (!path.empty() && path[0] == '/' && ::stat(path.c_str(), &st) == 0 && S_ISBLK(st.st_mode) &&
            devices.count(st.st_rdev))
            return true;
    }
    return false;
}

// The mount test comes before the mutex is taken, so other handles do not wait on its file reads.
BOOL LockVolume(const Call& call) {
    if (LinuxHasMounted(call.file)) return FailWith(ERROR_ACCESS_DENIED);
    std::lock_guard lock(g_lockMutex);
    auto [it, inserted] = g_locks.emplace(KeyOf(call.file), call.file);
    // emplace leaves an existing entry alone, so it->second is the present holder. A second lock
    // through the same handle succeeds without nesting: one unlock releases it.
    if (!inserted && it->second != call.file) return FailWith(ERROR_ACCESS_DENIED);
    call.file->locked = true;
    return TRUE;
}

BOOL UnlockVolume(const Call& call) {
    std::lock_guard lock(g_lockMutex);
    auto it = g_locks.find(KeyOf(call.file));
    // Only the holder can release the lock; another handle on the same volume gets the same error
    // as if there were none.
    if (it == g_locks.end() || it->second != call.file) return FailWith(kErrorNotLocked);
    g_locks.erase(it);
    call.file->locked = false;
    return TRUE;
}

// Needs no lock beforehand, but is refused while another handle holds one. The caller's own lock
// stays in force afterwards.
BOOL DismountVolume(const Call& call) {
    if (LinuxHasMounted(call.file)) return FailWith(ERROR_ACCESS_DENIED);
    std::lock_guard lock(g_lockMutex);
    auto it = g_locks.find(KeyOf(call.file));
    if (it != g_locks.end() && it->second != call.file) return FailWith(ERROR_ACCESS_DENIED);
    return TRUE;
}

// Sorts the codes in two steps. The first switch takes those that volume handles may send, with
// the handlers making any finer distinction themselves; what is left passes the disk-handle test
// before the second switch, so a new code's place decides who may use it.
BOOL Dispatch(DWORD code, const Call& call) {
    switch (code) {
        case IOCTL_DISK_GET_DRIVE_GEOMETRY: return GetGeometry(call);
        case IOCTL_DISK_GET_DRIVE_GEOMETRY_EX: return GetGeometryEx(call);
        case IOCTL_DISK_GET_LENGTH_INFO: return GetLengthInfo(call);
        case IOCTL_DISK_IS_WRITABLE: return IsWritable(call);
        case IOCTL_DISK_GET_PARTITION_INFO: return GetPartitionInfo(call);
        case IOCTL_DISK_GET_PARTITION_INFO_EX: return GetPartitionInfoEx(call);
        case IOCTL_STORAGE_GET_DEVICE_NUMBER: return GetDeviceNumber(call);
        case FSCTL_LOCK_VOLUME: return LockVolume(call);
        case FSCTL_UNLOCK_VOLUME: return UnlockVolume(call);
        case FSCTL_DISMOUNT_VOLUME: return DismountVolume(call);
        case IOCTL_DISK_SET_PARTITION_INFO: return SetPartitionInfo(call);
        case IOCTL_DISK_SET_PARTITION_INFO_EX: return SetPartitionInfoEx(call);
        case IOCTL_STORAGE_EJECT_MEDIA: return FailWith(ERROR_INVALID_FUNCTION);  // fixed media stay
        case IOCTL_STORAGE_LOAD_MEDIA:
        // Fixed media are already loaded, so there is nothing to do and the count stays 0.
        case IOCTL_DISK_LOAD_MEDIA: return TRUE;
        case FSCTL_SET_REPARSE_POINT: return IsDiskHandle(call.file) ? FailWith(ERROR_INVALID_FUNCTION) : ReparsePoint(call, true);
        case FSCTL_DELETE_REPARSE_POINT:
            return IsDiskHandle(call.file) ? FailWith(ERROR_INVALID_FUNCTION) : ReparsePoint(call, false);
        default: break;
    }
    if (!IsDiskHandle(call.file)) return FailWith(ERROR_INVALID_FUNCTION);  // layout codes belong to the disk
    switch (code) {
        case IOCTL_DISK_GET_DRIVE_LAYOUT: return GetLayout(call);
        case IOCTL_DISK_GET_DRIVE_LAYOUT_EX: return GetLayoutEx(call);
        case IOCTL_DISK_SET_DRIVE_LAYOUT: return SetLayout(call);
        case IOCTL_DISK_SET_DRIVE_LAYOUT_EX: return SetLayoutEx(call);
        case IOCTL_DISK_CREATE_DISK: return CreateDisk(call);
        case IOCTL_DISK_DELETE_DRIVE_LAYOUT: return DeleteDriveLayout(call);
        case IOCTL_DISK_UPDATE_PROPERTIES: return UpdateProperties(call);
        case SMART_GET_VERSION:
        case SMART_SEND_DRIVE_COMMAND:
        case SMART_RCV_DRIVE_DATA:
            return SmartControl(call.file, code, call.in, call.inSize, call.out, call.outSize, call.returned);
        default: return FailWith(ERROR_INVALID_FUNCTION);
    }
}

}  // namespace

// Compares the holder's address and does not build a key, so the file is never dereferenced. An
// entry left behind could block the volume, or pass for the lock of a later object at the same
// address. erase returns the next element, which keeps the loop valid.
void ReleaseVolumeLock(const FileObject* file) {
    std::lock_guard lock(g_lockMutex);
    for (auto it = g_locks.begin(); it != g_locks.end();) it = it->second == file ? g_locks.erase(it) : std::next(it);
}

}  // namespace win32::layer

// Checks the handle, packs the arguments into a Call and lets Dispatch pick the handler. The work
// is done before it returns; the overlapped argument is not used.
BOOL DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize, LPVOID lpOutBuffer,
                     DWORD nOutBufferSize, LPDWORD lpBytesReturned, LPOVERLAPPED) {
    using namespace win32::layer;
    // Takes the count when the caller passes no pointer for it, so that handlers can write it
    // without a test.
    DWORD ignored = 0;
    DWORD* returned = lpBytesReturned ? lpBytesReturned : &ignored;
    *returned = 0;
    FileObject* file = LookupFile(hDevice);
    if (!file) return FALSE;
    if (!file->device) return FailWith(ERROR_INVALID_FUNCTION);  // an ordinary file has no disk behind it
    // A null buffer gets size 0 whatever the caller claimed, so a size check alone also catches a
    // missing buffer.
    Call call{file, static_cast<const uint8_t*>(lpInBuffer), lpInBuffer ? nInBufferSize : 0,
              static_cast<uint8_t*>(lpOutBuffer), lpOutBuffer ? nOutBufferSize : 0, returned};
    // Clears an error left by an earlier call before the handler runs; a handler that fails sets
    // its own after this.
    SetLastError(ERROR_SUCCESS);
    return Dispatch(dwIoControlCode, call);
}
