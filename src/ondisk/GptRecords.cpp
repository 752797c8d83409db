/*
 * Decodes the GUID partition table's header and entries from raw bytes into plain structs, one
 * field at a time at fixed offsets, so neither struct padding nor the host's byte order matters.
 * Both record readers take their GUIDs through ReadGuid. The fixed-size spans carry the length
 * requirement in their type; the values themselves are stored unjudged, so checking signature,
 * checksums and ranges stays with the caller.
 */
#include "ondisk/GptRecords.h"

#include <algorithm>
#include <cstring>

#include "util/ByteOrder.h"

namespace gpt {

namespace {

Guid GuidAt(const uint8_t* p) { return ReadGuid(std::span<const uint8_t, kGuidBytes>(p, kGuidBytes)); }

}  // namespace

Guid ReadGuid(std::span<const uint8_t, kGuidBytes> bytes) {
    const uint8_t* p = bytes.data();
    Guid g;
    g.data1 = le::U32(p);
    g.data2 = le::U16(p + 4);
    g.data3 = le::U16(p + 6);
    std::copy_n(p + 8, g.data4.size(), g.data4.begin());
    return g;
}

bool HasHeaderSignature(std::span<const uint8_t> bytes) {
    return bytes.size() >= 8 && std::memcmp(bytes.data() + header::kSignature, "EFI PART", 8) == 0;
}

Header ReadHeader(std::span<const uint8_t, kHeaderBytes> bytes) {
    using namespace header;
    const uint8_t* p = bytes.data();
    Header h;
    std::copy_n(p + kSignature, h.signature.size(), reinterpret_cast<uint8_t*>(h.signature.data()));
    h.revision = le::U32(p + kRevision);
    // Qualified because gpt::kHeaderBytes, the 92-byte record size, is visible here too; the bare
    // name would be ambiguous.
    h.headerBytes = le::U32(p + header::kHeaderBytes);
    h.headerCrc = le::U32(p + kHeaderCrc);
    h.currentLba = le::U64(p + kCurrentLba);
    h.backupLba = le::U64(p + kBackupLba);
    h.firstUsableLba = le::U64(p + kFirstUsableLba);
    h.lastUsableLba = le::U64(p + kLastUsableLba);
    h.diskGuid = GuidAt(p + kDiskGuid);
    h.entriesLba = le::U64(p + kEntriesLba);
    h.entryCount = le::U32(p + header::kEntryCount);
    h.entryBytes = le::U32(p + header::kEntryBytes);
    h.entriesCrc = le::U32(p + kEntriesCrc);
    return h;
}

Entry ReadEntry(EntryBytes bytes) {
    using namespace entry;
    const uint8_t* p = bytes.data();
    Entry e;
    e.type = GuidAt(p + kTypeGuid);
    e.unique = GuidAt(p + kUniqueGuid);
    e.firstLba = le::U64(p + kFirstLba);
    e.lastLba = le::U64(p + kLastLba);
    e.attributes = le::U64(p + kAttributes);
    // Unit i lies at 56 + 2 * i, so the last one, at 126, ends exactly with the 128-byte entry.
    // All 36 units are kept, zeros included.
    for (size_t i = 0; i < kNameUnits; ++i)
        e.name[i] = static_cast<char16_t>(le::U16(p + kName + 2 * i));
    return e;
}

}  // namespace gpt
