/*
 * Decodes the private header and the VBLK slots of a dynamic disk's database. The record parsers
 * first test the type byte, then let ReadRecordHead pass the variable-length id and name, and
 * continue with a second SlotReader from the position it returns. A failed read sticks in the
 * reader, so one ok() test after the last field covers the whole sequence. None of the parsers
 * looks for the "VBLK" magic; that is IsVblk's separate test.
 */
#include "ondisk/LdmRecords.h"
#include "util/ByteOrder.h"
#include "util/LetterCase.h"

#include <cstring>

namespace ldm {

namespace {

// A text field of the header: up to its first zero, or all of its bytes.
void CopyFieldText(char* out, const uint8_t* field, size_t size) {
    // The zero itself is copied too. A field without one fills the output completely and leaves it
    // unterminated, so later reads of it need a length bound.
    for (size_t i = 0; i < size; ++i) {
        out[i] = static_cast<char>(field[i]);
        if (field[i] == 0) return;
    }
}

}  // namespace

bool HasPrivateHeaderMagic(std::span<const uint8_t> bytes) {
    return bytes.size() >= 8 && std::memcmp(bytes.data(), "PRIVHEAD", 8) == 0;
}

PrivateHeader ParsePrivateHeader(std::span<const uint8_t, kPrivateHeaderBytes> bytes) {
    const uint8_t* b = bytes.data();
    PrivateHeader h;
    h.reserved1 = be::U64(b + 0x20);
    h.reserved2 = be::U64(b + 0x28);
    CopyFieldText(h.diskId, b + 0x30, sizeof h.diskId);
    CopyFieldText(h.hostId, b + 0x70, sizeof h.hostId);
    CopyFieldText(h.diskGroupId, b + 0xB0, sizeof h.diskGroupId);
    CopyFieldText(h.diskGroupName, b + 0xF0, sizeof h.diskGroupName);
    h.logicalDiskStart = be::U64(b + 0x11B);
    h.logicalDiskSize = be::U64(b + 0x123);
    h.databaseStart = be::U64(b + 0x12B);
    h.databaseSize = be::U64(b + 0x133);
    return h;
}

bool IsVblk(VblkSlot slot) { return std::memcmp(slot.data(), "VBLK", 4) == 0; }

uint8_t VblkType(VblkSlot slot) { return slot[0x13]; }

bool SlotReader::Need(size_t count) {
    // The position is compared first so that the subtraction cannot wrap. At position 120, 8 bytes
    // still fit and 9 fail. Once ok_ is false it stays false, and later reads fail even where
    // their bytes would fit.
    if (!ok_ || pos_ > slot_.size() || count > slot_.size() - pos_) ok_ = false;
    return ok_;
}

bool SlotReader::Skip(size_t count) {
    if (Need(count)) pos_ += count;
    return ok_;
}

uint8_t SlotReader::Byte() {
    // A 0 may be a stored byte or a failed read; only ok() tells them apart.
    if (!Need(1)) return 0;
    return slot_[pos_++];
}

std::span<const uint8_t> SlotReader::Bytes(size_t count) {
    if (!Need(count)) return {};
    auto bytes = slot_.subspan(pos_, count);
    pos_ += count;
    return bytes;
}

uint64_t SlotReader::VarNumber() {
    uint8_t length = Byte();
    if (length > 8) ok_ = false;  // wider than any id or size the format stores
    // After a refused length this returns an empty span and the position stays just behind the
    // length byte.
    auto bytes = Bytes(length);
    uint64_t value = 0;
    // The first byte is the most significant: the bytes 02 01 00 give length 2 and value 256.
    for (uint8_t byte : bytes) value = (value << 8) | byte;
    return ok_ ? value : 0;
}

std::string SlotReader::VarString() {
    uint8_t length = Byte();
    auto bytes = Bytes(length);
    return ok_ ? std::string(bytes.begin(), bytes.end()) : std::string();
}

uint64_t SlotReader::Fixed64() {
    auto bytes = Bytes(8);
    // The pointer is used only after success, since a failed Bytes returns an empty span.
    return ok_ ? be::U64(bytes.data()) : 0;
}

std::optional<RecordHead> ReadRecordHead(VblkSlot slot) {
    SlotReader reader(slot, 0x18);
    RecordHead head;
    head.objectId = reader.VarNumber();
    head.name = reader.VarString();
    if (!reader.ok()) return std::nullopt;
    // With a one-byte id and a five-character name the body starts at 24 + 2 + 6 = 32.
    head.bodyPosition = reader.position();
    return head;
}

namespace {

std::string GuidBytesAsText(std::span<const uint8_t> bytes) {
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < bytes.size(); ++i) {
        text += kHex[bytes[i] >> 4];
        text += kHex[bytes[i] & 15];
        // Sixteen bytes give 32 digits and 4 dashes, the 36 characters SameGuidText insists on. An
        // empty span from a failed read gives an empty text, and the caller's ok() test then drops
        // the record.
        if (i == 3 || i == 5 || i == 7 || i == 9) text += '-';
    }
    return text;
}

}  // namespace

std::optional<DiskRecord> ParseDiskRecord(VblkSlot slot) {
    uint8_t type = VblkType(slot);
    if (type != kTypeDisk && type != kTypeDiskGuidBytes) return std::nullopt;
    auto head = ReadRecordHead(slot);
    if (!head) return std::nullopt;
    SlotReader reader(slot, head->bodyPosition);
    DiskRecord record{head->objectId, {}};
    if (type == kTypeDisk) record.guidText = reader.VarString();
    else record.guidText = GuidBytesAsText(reader.Bytes(16));
    if (!reader.ok()) return std::nullopt;
    return record;
}

std::optional<PlexRecord> ParsePlexRecord(VblkSlot slot) {
    if (VblkType(slot) != kTypePlex) return std::nullopt;
    auto head = ReadRecordHead(slot);
    if (!head) return std::nullopt;
    SlotReader reader(slot, head->bodyPosition);
    PlexRecord record;
    record.objectId = head->objectId;
    // Read only to move past it, as its length varies from record to record.
    reader.VarString();                // state, "ACTIVE"
    record.plexType = reader.Byte();
    reader.Skip(4);
    record.childCount = reader.VarNumber();
    reader.Skip(16);                   // log commit id and a reserved field
    record.volumeId = reader.VarNumber();
    if (!reader.ok()) return std::nullopt;
    return record;
}

std::optional<PartitionRecord> ParsePartitionRecord(VblkSlot slot) {
    if (VblkType(slot) != kTypePartition) return std::nullopt;
    auto head = ReadRecordHead(slot);
    if (!head) return std::nullopt;
    SlotReader reader(slot, head->bodyPosition);
    PartitionRecord record;
    record.objectId = head->objectId;
    record.name = head->name;
    reader.Skip(12);                   // reserved and log commit id
    record.start = reader.Fixed64();
    record.volumeOffset = reader.Fixed64();
    record.size = reader.VarNumber();
    record.plexId = reader.VarNumber();
    record.diskId = reader.VarNumber();
    if (!reader.ok()) return std::nullopt;
    return record;
}

std::optional<char> VolumeLetterHint(VblkSlot slot) {
    // Summed in 64 bits so that a huge stored size cannot wrap around and pass the next test. A
    // size of 104 ends at 128 and is accepted, 105 is refused.
    uint64_t end = 0x18 + uint64_t{be::U32(slot.data() + 0x14)};
    if (end > kVblkBytes) return std::nullopt;  // the data would run past its slot
    // Searching backwards makes the last pair win, and a colon without a letter before it is
    // passed over. Index 128 is outside the slot, hence the start at 127 for a full one; stopping
    // at 1 keeps slot[pos - 1] valid.
    for (size_t pos = end == kVblkBytes ? end - 1 : end; pos >= 1; --pos) {
        if (slot[pos] != ':') continue;
        char before = static_cast<char>(slot[pos - 1]);
        if ((before >= 'a' && before <= 'z') || (before >= 'A' && before <= 'Z')) return before;
    }
    return std::nullopt;
}

bool SameGuidText(const std::string& recordGuid, const char* diskId, size_t diskIdCapacity) {
    constexpr size_t kGuidTextLength = 36;
    if (recordGuid.size() != kGuidTextLength) return false;
    // diskId may lack a terminator, so its length is measured within its capacity. Both lengths
    // are known to be 36 before that many characters are compared.
    return strnlen(diskId, diskIdCapacity) == kGuidTextLength &&
           EqualNoCase(recordGuid.data(), diskId, kGuidTextLength);
}

}  // namespace ldm
