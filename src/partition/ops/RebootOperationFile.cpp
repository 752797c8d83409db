// The boot-time operation file's writer. Each record is built whole in memory and checked before
// the file is created, so a record that cannot be written leaves no file behind; every write is
// checked, since the helper would otherwise run a shortened list at the next boot.
#include "partition/ops/RebootOperationFile.h"

#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "base/ProcessServices.h"
#include "disk/ModelSupport.h"
#include "partition/ops/BigEndianWrites.h"

namespace {

// A record field goes into the file, most significant byte first, at the width the helper reads;
// these refuse to build when a field of the model no longer has that width, where a cast would cut
// it without a word.
template <typename Field> void PutField32(uint8_t* p, Field value) {
    static_assert(std::is_integral_v<Field> && sizeof(Field) == 4);
    PutBig32(p, static_cast<uint32_t>(value));
}
template <typename Field> void PutField64(uint8_t* p, Field value) {
    static_assert(std::is_integral_v<Field> && sizeof(Field) == 8);
    PutBig64(p, value);
}
template <typename Field> void PutField8(uint8_t* p, Field value) {
    static_assert(std::is_integral_v<Field> && sizeof(Field) == 1);
    *p = static_cast<uint8_t>(value);
}

// The parts of a record, placed where the helper looks for them, must neither overlap nor leave
// the record, and the partition entries are taken from the first entries of `found`.
static_assert(kRebootRecordSize == 8192 && kRebootTextsStart == 416 && kRebootFirstMarker == 4092 &&
              kRebootEntriesStart == 4096 && kRebootEntrySize == 32 && kRebootEntryCount == 120 &&
              kRebootStylesStart == 7936 && kRebootSecondMarker == 8188);
static_assert(kRebootFirstMarker + 4 <= kRebootEntriesStart);
static_assert(kRebootEntriesStart + kRebootEntrySize * kRebootEntryCount <= kRebootStylesStart);
static_assert(kRebootStylesStart + kDiskSlots <= kRebootSecondMarker);
static_assert(kRebootSecondMarker + 4 == kRebootRecordSize);
static_assert(kRebootEntryCount <= kFoundPartitionSlots);

bool SameStart(const char* name, const char* wanted, int count) {
    return CompareStringA(LOCALE_SYSTEM_DEFAULT, NORM_IGNORECASE, name, count, wanted, count) == CSTR_EQUAL;
}

// The entry's file-system code of a node: 2 FAT32, 1 FAT16 or FAT, 3 NTFS, else 0.
uint8_t FileSystemCode(const char* name) {
    const int length = static_cast<int>(strnlen(name, kModelTextSize));
    if (length >= 5 && SameStart(name, "FAT32", 5)) return 2;
    if (length >= 3 && SameStart(name, "FAT", 3)) return 1;
    if (length >= 4 && SameStart(name, "NTFS", 4)) return 3;
    return 0;
}

const char* EntryTag(int kind) {
    switch (kind) {
        case kKindPrimary:
        case kKindGptData: return "MAN";
        case kKindGptReserved: return "REV";
        case kKindLogical: return "LOG";
        default: return nullptr;
    }
}

bool IsStyleConversion(int kind) { return kind == 19 || kind == 20 || kind == 30; }

// The partitions of the converted disk as the snapshot shows them after the conversion.
void WriteConvertedEntries(const LayoutSnapshot& snapshot, int slot, uint8_t* record) {
    if (!model::IsValidSlot(slot)) return;
    int count = 0;
    for (PartitionNode* node = model::FirstNodeOf(&snapshot, slot); node && count < kRebootEntryCount; node = node->next) {
        const char* tag = EntryTag(node->kind);
        if (!tag) continue;
        uint8_t* entry = record + kRebootEntriesStart + kRebootEntrySize * count++;
        PutBig64(entry, node->start);
        PutBig64(entry + 8, node->length);
        std::memcpy(entry + 16, tag, 3);
        entry[19] = FileSystemCode(node->fileSystem);
        entry[20] = node->bootIndicator == 0x80 ? 1 : 0;
        entry[24] = static_cast<uint8_t>(node->name[0]);
        entry[25] = node->name[0] ? static_cast<uint8_t>(node->name[1]) : 0;
    }
}

void WriteFoundEntries(const OperationRecord& operation, uint8_t* record) {
    for (int k = 0; k < kRebootEntryCount; ++k) {
        const FoundPartition& found = operation.found[k];
        uint8_t* entry = record + kRebootEntriesStart + kRebootEntrySize * k;
        PutField64(entry, found.u64FoundStart);
        PutField64(entry + 8, found.u64FoundLength);
        entry[19] = static_cast<uint8_t>(found.nFsCode);  // its low byte
        PutField8(entry + 24, found.chWantedLetter);
    }
}

void WriteNumbers(const OperationRecord& operation, uint8_t* record) {
    PutField32(record + 0, operation.nKind);
    PutField32(record + 4, operation.nSourceDisk);
    PutField32(record + 8, operation.nTargetDisk);
    PutField64(record + 12, operation.u64Start);
    PutField64(record + 20, operation.u64NewStart);
    PutField64(record + 28, operation.u64TargetStart);
    PutField64(record + 36, operation.u64NewLength);
    PutField64(record + 44, operation.u64Length);
    PutField64(record + 52, operation.u64TargetLength);
    PutField32(record + 60, operation.nBytesPerSector);
    PutField32(record + 64, operation.nSectorsPerCluster);
    PutField32(record + 68, operation.nTargetKind);
    PutField32(record + 72, operation.nPartitionNumber);
    PutField32(record + 76, operation.nWipeMethod);
    PutField32(record + 80, operation.nBootCode);
    PutField32(record + 84, operation.nSourceStyle);
    PutField32(record + 88, operation.nPartitionKind);
    PutField32(record + 92, operation.nTargetStyle);
    PutField32(record + 96, operation.nPartitionKindCopy);
    PutField8(record + 100, operation.bDiskLevel);
    PutField8(record + 101, operation.bPrimary);
    PutField8(record + 102, operation.bSpare);
    PutField8(record + 103, operation.bCreateFlag);
    PutField8(record + 104, operation.bActive);
}

// The helper reads the text items in this order.
bool WriteTexts(const OperationRecord& operation, uint8_t* record) {
    const char* texts[] = {operation.szSelectedName, operation.szImagePath,  operation.szLabel,
                           operation.szNewLabel,     operation.szTargetName, operation.szSourceName,
                           operation.szFileSystem,   operation.szLetter,     operation.szSpare};
    int32_t offset = kRebootTextsStart;
    for (const char* text : texts) {
        const size_t length = strnlen(text, kModelTextSize);
        const std::string bounded(text, length);
        if (!WriteRecordString(offset, record, bounded.c_str())) return false;
        offset += static_cast<int32_t>(8 + length);
    }
    return true;
}

bool WriteAll(HANDLE file, const uint8_t* bytes, DWORD count) {
    DWORD written = 0;
    return WriteFile(file, bytes, count, &written, nullptr) && written == count;
}

}  // namespace

int WriteRecordString(int32_t offset, uint8_t* record, const char* text) {
    const size_t length = std::strlen(text);
    if (offset < 0 || static_cast<size_t>(offset) + 8 + length > static_cast<size_t>(kRebootFirstMarker)) return 0;
    std::memcpy(record + offset, "CHAR", 4);
    PutBig32(record + offset + 4, static_cast<uint32_t>(length));
    std::memcpy(record + offset + 8, text, length);
    return 1;
}

int BuildRebootRecord(const LayoutSnapshot& snapshot, uint8_t* record) {
    const OperationRecord& operation = *snapshot.record;
    std::memset(record, 0, kRebootRecordSize);
    std::memcpy(record + kRebootFirstMarker, "OPER", 4);
    WriteNumbers(operation, record);
    if (!WriteTexts(operation, record)) return 0;
    if (IsStyleConversion(operation.nKind)) WriteConvertedEntries(snapshot, operation.nSourceDisk, record);
    else WriteFoundEntries(operation, record);
    for (int disk = 0; disk < kDiskSlots; ++disk)
        record[kRebootStylesStart + disk] = static_cast<uint8_t>(g_DiskStyle[disk] & 0xFF);
    std::memcpy(record + kRebootSecondMarker, "OPER", 4);
    return 1;
}

int WriteRebootOperationFile(LayoutSnapshot* first) {
    std::vector<uint8_t> bytes;
    int position = 0;
    for (LayoutSnapshot* snapshot = first; snapshot; snapshot = snapshot->next) {
        if (!snapshot->record) continue;  // a scratch snapshot queues nothing
        ++position;
        bytes.resize(bytes.size() + kRebootRecordSize);
        if (!BuildRebootRecord(*snapshot, bytes.data() + bytes.size() - kRebootRecordSize)) {
            ShowMessage("The texts of operation " + std::to_string(position) +
                        " are too long for the boot-time operation file.");
            return 0;
        }
    }
    HANDLE file = CreateFileA(kRebootOperationFile, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        ShowMessage("Open file failed.");
        return 0;
    }
    bool written = true;
    for (size_t at = 0; at < bytes.size() && written; at += kRebootRecordSize) {
        LARGE_INTEGER end{};
        written = SetFilePointerEx(file, end, nullptr, FILE_END) &&
                  WriteAll(file, bytes.data() + at, static_cast<DWORD>(kRebootRecordSize));
    }
    written = CloseHandle(file) && written;
    if (!written) {
        DeleteFileA(kRebootOperationFile);
        ShowMessage("Write file failed.");
        return 0;
    }
    return 1;
}
