// The boot-time helper's stand-in: a reader of "c:\reboot_operation" of its own, so what the
// program writes is read back by code that shares nothing with the writer. It checks the file's
// size, both markers of every record and every text item's bounds, and performs nothing.
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "platform/win32/drive_folders.h"

namespace {

// Offsets within one record. Texts occupy 416 up to the first marker at 4092; the 120 entries of
// 32 bytes start after it at 4096 and end at 4096 + 3840 = 7936, where the disk styles begin.
constexpr size_t kRecord = 8192;
constexpr size_t kTexts = 416, kTextsEnd = 4092, kEntries = 4096, kEntryCount = 120, kStyles = 7936;

// Assembled byte by byte, so host byte order and alignment play no part; the widening before each
// shift keeps a high first byte from overflowing int.
uint32_t Big32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}
uint64_t Big64(const uint8_t* p) { return static_cast<uint64_t>(Big32(p)) << 32 | Big32(p + 4); }
int32_t Signed32(const uint8_t* p) { return static_cast<int32_t>(Big32(p)); }

bool ReadWhole(std::vector<uint8_t>* bytes) {
    HANDLE file = CreateFileA("c:\\reboot_operation", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    uint8_t block[65536];
    DWORD got = 0;
    // Each read overwrites ok: end of file is a successful read of 0 bytes and leaves it true, a
    // failed read ends the loop with false.
    bool ok = true;
    while ((ok = ReadFile(file, block, sizeof block, &got, nullptr)) && got > 0) bytes->insert(bytes->end(), block, block + got);
    CloseHandle(file);
    return ok;
}

// The nine text items from 416 on; false when one lacks its "CHAR" or runs into the marker.
bool ReadTexts(const uint8_t* record, win32::BootOperation* operation) {
    size_t at = kTexts;
    for (std::string& text : operation->texts) {
        // The 8-byte header must fit before its tag is compared; this also keeps the subtraction
        // in the length check from wrapping.
        if (at + 8 > kTextsEnd || std::memcmp(record + at, "CHAR", 4) != 0) return false;
        const uint64_t length = Big32(record + at + 4);
        if (length > kTextsEnd - at - 8) return false;
        text.assign(reinterpret_cast<const char*>(record + at + 8), static_cast<size_t>(length));
        // Items are packed without padding: a 5-byte text at 416 puts the next header at 416 + 8 +
        // 5 = 429.
        at += 8 + static_cast<size_t>(length);
    }
    return true;
}

void ReadNumbers(const uint8_t* r, win32::BootOperation* o) {
    o->kind = Signed32(r);
    o->sourceDisk = Signed32(r + 4);
    o->targetDisk = Signed32(r + 8);
    o->start = Big64(r + 12);
    o->newStart = Big64(r + 20);
    o->targetStart = Big64(r + 28);
    o->newLength = Big64(r + 36);
    o->length = Big64(r + 44);
    o->targetLength = Big64(r + 52);
    // Listed in file order: index 0 is read at 60 and index 9 at 96, ending at 100 where the
    // single-byte fields start. Reordering the list changes which field gets which word.
    int32_t* words[] = {&o->bytesPerSector, &o->sectorsPerCluster, &o->targetKind, &o->partitionNumber,
                        &o->wipeMethod,     &o->bootCode,          &o->sourceStyle, &o->partitionKind,
                        &o->targetStyle,    &o->partitionKindCopy};
    for (size_t i = 0; i < std::size(words); ++i) *words[i] = Signed32(r + 60 + 4 * i);
    o->diskLevel = r[100];
    o->primary = r[101];
    o->spare = r[102];
    o->createFlag = r[103];
    o->active = r[104];
}

void ReadEntries(const uint8_t* r, win32::BootOperation* o) {
    // Every slot is appended, blank or not, so entries keep the order they have in the record.
    for (size_t k = 0; k < kEntryCount; ++k) {
        const uint8_t* e = r + kEntries + 32 * k;
        win32::BootOperationEntry entry;
        entry.start = Big64(e);
        entry.length = Big64(e + 8);
        std::memcpy(entry.tag, e + 16, 3);
        entry.fileSystem = e[19];
        entry.active = e[20];
        entry.name[0] = e[24];
        entry.name[1] = e[25];
        o->entries.push_back(entry);
    }
    // The count follows the destination's size; 252 bytes lie between 7936 and the closing marker
    // at 8188.
    std::memcpy(o->diskStyles, r + kStyles, sizeof o->diskStyles);
}

}  // namespace

namespace win32 {

bool ReadBootOperations(std::vector<BootOperation>* operations, std::string* error) {
    // When record 3 is damaged, records 1 and 2 stay in the list, so only the return value tells
    // whether it is complete.
    operations->clear();
    std::vector<uint8_t> bytes;
    if (!ReadWhole(&bytes)) {
        *error = "no file c:\\reboot_operation";
        return false;
    }
    if (bytes.empty() || bytes.size() % kRecord != 0) {
        *error = "size " + std::to_string(bytes.size()) + " is not a whole number of records";
        return false;
    }
    for (size_t at = 0; at < bytes.size(); at += kRecord) {
        const uint8_t* record = bytes.data() + at;
        const std::string which = "record " + std::to_string(at / kRecord + 1) + ": ";
        if (std::memcmp(record + 4092, "OPER", 4) != 0 || std::memcmp(record + 8188, "OPER", 4) != 0) {
            *error = which + "a marker is missing";
            return false;
        }
        BootOperation operation;
        ReadNumbers(record, &operation);
        if (!ReadTexts(record, &operation)) {
            *error = which + "a text item is damaged";
            return false;
        }
        ReadEntries(record, &operation);
        operations->push_back(std::move(operation));
    }
    error->clear();
    return true;
}

}  // namespace win32
