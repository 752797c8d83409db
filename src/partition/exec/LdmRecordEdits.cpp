// VMDB counts, the VBLK census, erased records and the record matchers of the conversion.
#include "partition/exec/LdmRecordEdits.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "ondisk/LdmRecords.h"
#include "util/ByteOrder.h"
#include "util/LetterCase.h"
#include "base/ProcessServices.h"

namespace ldm {

bool HasVmdbMagic(const uint8_t* sector) { return std::memcmp(sector, "VMDB", 4) == 0; }

// The type is byte 0x13 of the record. Both disk record kinds, 0x34 and 0x44, add to the one disk
// count; a type without a case is passed over silently.
void CountVblk(const uint8_t* slot, VblkCensus* census) {
    if (std::memcmp(slot, "VBLK", 4) != 0) return;
    switch (slot[0x13]) {
        case kTypeVolume: ++census->volumes; break;
        case kTypePlex: ++census->plexes; break;
        case kTypePartition: ++census->partitions; break;
        case kTypeDisk:
        case kTypeDiskGuidBytes: ++census->disks; break;
        default: break;
    }
}

// The config counts lie at bytes 133, 137, 141 and 145 and the pending ones at 161, 165, 169 and
// 173, so counts[i] and counts[4 + i] are the same quantity.
void ReadVmdbCounts(const uint8_t* sector, uint32_t counts[8]) {
    for (int i = 0; i < 4; ++i) {
        counts[i] = be::U32(sector + kVmdbConfigCounts + 4 * i);
        counts[4 + i] = be::U32(sector + kVmdbPendingCounts + 4 * i);
    }
}

// The order of values must match the order ReadVmdbCounts reads. Each number is written highest
// byte first: 258 becomes 00 00 01 02.
void WriteVmdbCounts(uint8_t* sector, const VblkCensus& census) {
    const uint32_t values[4] = {census.volumes, census.plexes, census.partitions, census.disks};
    for (size_t base : {kVmdbConfigCounts, kVmdbPendingCounts})
        for (int i = 0; i < 4; ++i)
            for (int b = 0; b < 4; ++b) sector[base + 4 * i + b] = static_cast<uint8_t>(values[i] >> (24 - 8 * b));
}

// The type byte 0x13 lies in the cleared part, so an erased slot still passes the "VBLK" test but
// has type 0, which CountVblk does not count and no matcher pass selects.
void EraseVblk(uint8_t* slot) { std::memset(slot + 8, 0, kVblkBytes - 8); }

}  // namespace ldm

namespace {

constexpr size_t kNameCapacity = 32;
constexpr size_t kGuidTextCapacity = 64;

// Step 2 of every matcher: the record is of the matcher's type, else its message.
bool IsOfType(const uint8_t* record, uint8_t type, uint8_t* changed) {
    *changed = 0;
    // The flag was cleared before this test, so a refused record cannot leave a match from an
    // earlier call behind.
    if (record[0x13] == type) return true;
    char text[48];
    std::snprintf(text, sizeof text, "Invalid LDM 0x%02X format.", type);
    ShowMessage(text, MB_OK);
    return false;
}

// Returns 0 in every case, so a matcher can report the error and fail in one statement; the flag
// only picks the wording.
int StructError(bool diskRecord) {
    ShowMessage(diskRecord ? "LDM structure error." : "LDM struct error.", MB_OK);
    return 0;
}

ldm::VblkSlot SlotOf(const uint8_t* record) { return ldm::VblkSlot(record, ldm::kVblkBytes); }

// Object id and name, the name within its buffer.
std::optional<ldm::RecordHead> HeadOf(const uint8_t* record) {
    // A name of exactly 32 characters passes; 33 make the whole record count as malformed.
    auto head = ldm::ReadRecordHead(SlotOf(record));
    if (!head || head->name.size() > kNameCapacity) return std::nullopt;
    return head;
}

// The first free entry of an id table receives the id; a full table keeps what it has.
void Remember(uint64_t* table, uint64_t id) {
    // Duplicates are not looked for: two partitions of one plex take two entries. 0 marks a free
    // entry, so an id of 0 would leave the table as it was.
    for (size_t i = 0; i < ldm::kIdTableEntries; ++i) {
        if (table[i] == 0) {
            table[i] = id;
            return;
        }
    }
}

// Whole texts equal, case ignored; an empty text equals nothing.
bool SameTextNoCase(const std::string& a, const char* b) {
    // A null text gets length 0 and then fails against the non-empty first text, so EqualNoCase is
    // never reached with a null pointer.
    const size_t length = b ? std::strlen(b) : 0;
    return !a.empty() && a.size() == length && EqualNoCase(a.data(), b, length);
}

std::string WithoutDashes(const char* text) {
    std::string out;
    for (const char* p = text; p && *p; ++p)
        if (*p != '-') out += *p;
    return out;
}

}  // namespace

// First link of the chain: the plex ids gathered here select the records for ldm_parse_vblk_0x32.
// HeadOf is called only for its check of the name length.
int ldm_parse_vblk_0x33_b(const uint8_t* record, uint64_t diskObjectId, uint64_t* componentIds, uint8_t* changed) {
    if (!IsOfType(record, ldm::kTypePartition, changed)) return 0;
    auto partition = ldm::ParsePartitionRecord(SlotOf(record));
    if (!partition || !HeadOf(record)) return StructError(false);
    if (partition->diskId == diskObjectId) {
        *changed = 1;
        Remember(componentIds, partition->plexId);
    }
    return 1;
}

// Second link: the volume id gathered here selects the record for ldm_parse_vblk_0x51.
int ldm_parse_vblk_0x32(const uint8_t* record, uint64_t plexId, uint64_t* volumeIds, uint8_t* changed) {
    if (!IsOfType(record, ldm::kTypePlex, changed)) return 0;
    auto plex = ldm::ParsePlexRecord(SlotOf(record));
    if (!plex || !HeadOf(record)) return StructError(false);
    if (plex->objectId == plexId) {
        *changed = 1;
        Remember(volumeIds, plex->volumeId);
    }
    return 1;
}

// End of the chain: nothing further is gathered, so the head with the object id is all that has to
// be read.
int ldm_parse_vblk_0x51(const uint8_t* record, uint64_t volumeId, uint8_t* changed) {
    if (!IsOfType(record, ldm::kTypeVolume, changed)) return 0;
    auto head = HeadOf(record);
    if (!head) return StructError(false);
    if (head->objectId == volumeId) *changed = 1;
    return 1;
}

namespace {

// Both disk record kinds are compared as text, through the guidText that ParseDiskRecord yields,
// so the caller passes the same GUID text for either.
int MatchDiskRecord(const uint8_t* record, uint8_t type, const char* diskGuidText, uint8_t* changed) {
    if (!IsOfType(record, type, changed)) return 0;
    auto disk = ldm::ParseDiskRecord(SlotOf(record));
    if (!disk || !HeadOf(record) || disk->guidText.size() > kGuidTextCapacity) return StructError(true);
    if (SameTextNoCase(disk->guidText, diskGuidText)) *changed = 1;
    return 1;
}

}  // namespace

int ldm_parse_vblk_0x34(const uint8_t* record, const char* diskGuidText, uint8_t* changed) {
    return MatchDiskRecord(record, ldm::kTypeDisk, diskGuidText, changed);
}

int ldm_parse_vblk_0x44(const uint8_t* record, const char* diskGuidText, uint8_t* changed) {
    return MatchDiskRecord(record, ldm::kTypeDiskGuidBytes, diskGuidText, changed);
}

int ldm_parse_vblk_0x35(const uint8_t* record, const char* groupName, const char* groupGuidText, uint8_t* changed) {
    if (!IsOfType(record, ldm::kTypeDiskGroup, changed)) return 0;
    auto head = HeadOf(record);
    if (!head) return StructError(false);
    // The GUID text is the first field after the head, so reading starts at bodyPosition.
    ldm::SlotReader reader(SlotOf(record), head->bodyPosition);
    const std::string guid = reader.VarString();
    if (!reader.ok() || guid.size() > kGuidTextCapacity) return StructError(false);
    // Either the name or the GUID is enough for a match; an empty field on either side matches
    // nothing.
    if (SameTextNoCase(head->name, groupName) || SameTextNoCase(guid, groupGuidText)) *changed = 1;
    return 1;
}

int ldm_parse_vblk_0x45(const uint8_t* record, const char* groupName, const char* groupGuidText, uint8_t* changed) {
    if (!IsOfType(record, ldm::kTypeDiskGroupGuidBytes, changed)) return 0;
    auto head = HeadOf(record);
    if (!head) return StructError(false);
    ldm::SlotReader reader(SlotOf(record), head->bodyPosition);
    // The length byte comes from the disk and may be up to 255; the reader's state and the limit
    // of 64 are tested before the bytes are used.
    const uint8_t length = reader.Byte();
    auto bytes = reader.Bytes(length);
    if (!reader.ok() || length > kGuidTextCapacity) return StructError(false);
    // The field's bytes read as hexadecimal, against the group's GUID text without its dashes.
    static const char kHex[] = "0123456789abcdef";
    std::string field;
    // Byte 0x3F gives "3f". A 36-character GUID text without its 4 dashes has 32 digits, so only a
    // 16-byte field can equal it.
    for (uint8_t b : bytes) {
        field += kHex[b >> 4];
        field += kHex[b & 15];
    }
    const std::string guid = WithoutDashes(groupGuidText);
    if (SameTextNoCase(head->name, groupName) || SameTextNoCase(field, guid.c_str())) *changed = 1;
    return 1;
}
