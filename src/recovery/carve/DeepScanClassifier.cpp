// The sector classifier: one row per signature, tried in order, the first match decides. The
// rows a sector can match are found through its first byte, so a sector is compared with the one
// or two rows that begin with that byte (and the few that test no first byte), in table order.
#include <array>
#include <cstring>
#include <optional>

#include "recovery/carve/CarveBytes.h"
#include "recovery/carve/DeepScanTypes.h"

namespace {

using carve::BytesNoCase;

struct Signature {
    uint8_t offset;
    uint8_t length;  // 0 = unused
    const char* bytes;
};

// A row's own decision for the signatures that need more than fixed bytes. nullopt: no type, and
// the code is left as it was.
using Rule = std::optional<int32_t> (*)(const uint8_t* sector, size_t available, CarveReader& reader,
                                         uint64_t position);

struct ClassifierRow {
    Signature parts[3];
    int32_t code;
    Rule rule;  // when set, decides instead of `code`
};

#define S(off, text) Signature{off, sizeof(text) - 1, text}

// The compound file's application, from the names in its first directory sector.
std::optional<int32_t> CompoundFileRule(const uint8_t* sector, size_t, CarveReader& reader, uint64_t position) {
    const uint64_t directory = position + kCarveSector + uint64_t{kCarveSector} * le::U32(sector + 48);
    uint8_t entries[1024];
    // Decide only on what was read: a directory past the device gives an unnamed compound file.
    if (reader.ReadAt(directory, entries, sizeof entries) != sizeof entries) return kCarveOleOther;
    char name[33] = {};
    for (int i = 0; i < 32 && entries[128 + 2 * i] != 0; ++i) name[i] = static_cast<char>(entries[128 + 2 * i]);
    const auto starts = [&](const char* text) {
        const size_t n = std::strlen(text);
        return std::strlen(name) >= n && BytesNoCase(reinterpret_cast<const uint8_t*>(name), text, n);
    };
    if (starts("WordDocument")) return kCarveDoc;
    if (starts("Workbook")) return kCarveXls;
    if (starts("Powerpoint Document")) return kCarvePpt;
    if (starts("Workspace State")) return kCarveOleWorkspace;
    if (starts("VisioDocument")) return kCarveVsd;
    if (starts("Scene")) return kCarveMax;
    if (entries[0] == 0x40 && entries[1] == 0x48) return kCarveMsi;
    return kCarveOleOther;
}

// ZIP archives, told apart by their first member's name and, for office documents, by the first
// byte of "[Content_Types].xml"'s data.
std::optional<int32_t> ZipRule(const uint8_t* sector, size_t available, CarveReader&, uint64_t) {
    if (BytesNoCase(sector + 30, "[Content_Types].xml", 18)) {
        const size_t dataStart = 30 + size_t{sector[26]} + le::U16(sector + 28);
        // The member's data lies beyond the scan's buffer: no type rather than a read past it.
        if (dataStart >= available) return std::nullopt;
        switch (sector[dataStart]) {
            case 0xB4: return kCarveDocx;
            case 0xAC: return kCarveXlsx;
            case 0xC4: return kCarvePptx;
            default: return std::nullopt;
        }
    }
    if (BytesNoCase(sector + 30, "META-INF", 8)) return kCarveJar;
    return kCarveZip;
}

// A JPEG is taken only with a JFIF or Exif segment first; any other FF D8 start ends the look.
std::optional<int32_t> JpegRule(const uint8_t* sector, size_t, CarveReader&, uint64_t) {
    if (std::memcmp(sector + 6, "JFIF", 4) == 0 || std::memcmp(sector + 6, "Exif", 4) == 0) return kCarveJpg;
    return std::nullopt;
}

std::optional<int32_t> FatDeletedRule(const uint8_t* sector, size_t, CarveReader&, uint64_t) {
    const uint8_t attributes = sector[11];
    if (attributes == 0x10 || attributes == 0x20 || attributes == 0x0F) return kCarveFatDeleted;
    return kCarveNone;
}

const ClassifierRow kRows[] = {
    {{S(0, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1")}, 0, CompoundFileRule},
    {{S(0, "FLV\x01"), S(5, "\x00")}, kCarveFlv, nullptr},
    {{S(0, "RIFF"), S(8, "ACO")}, kCarveAni, nullptr},
    {{S(4, "ftypMSNV")}, kCarveMp4, nullptr},
    {{S(0, "PK\x03\x04")}, 0, ZipRule},
    {{S(0, "Rar!\x1A\x07\x00")}, kCarveRar, nullptr},
    {{S(0, "MSCF\x00\x00\x00\x00")}, kCarveCab, nullptr},
    {{S(0, "MM"), S(8, "\x0A\x00\x00\x00")}, kCarve3ds, nullptr},
    {{S(0, "RIFF"), S(8, "CDR")}, kCarveCdr, nullptr},
    {{S(0, "\xFF\xD8")}, 0, JpegRule},
    {{S(0, "GIF87a")}, kCarveGif, nullptr},
    {{S(0, "GIF89a")}, kCarveGif, nullptr},
    {{S(0, "\xD7\xCD\xC6\x9A\x00\x00")}, kCarveWmf, nullptr},
    {{S(0, "\x01\x00\x00\x00"), S(40, " EMF")}, kCarveEmf, nullptr},
    {{S(0, "\x89PNG\r\n\x1A\n")}, kCarvePng, nullptr},
    {{S(0, "BM"), S(6, "\x00\x00\x00\x00"), S(26, "\x01")}, kCarveBmp, nullptr},
    {{S(0, "\x00\x00\x02\x00"), S(10, "\x00"), S(20, "\x00\x00")}, kCarveCur, nullptr},
    {{S(0, "\x00\x00\x01\x00"), S(10, "\x00"), S(20, "\x00\x00")}, kCarveIco, nullptr},
    {{S(0, "\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C")}, kCarveWma, nullptr},
    {{S(0, "\xFF\xFB")}, kCarveMp3, nullptr},
    {{S(0, "\xFF\xFA")}, kCarveMp3, nullptr},
    {{S(0, "ID3"), S(4, "\x00\x00\x00\x00")}, kCarveMp3, nullptr},
    {{S(0, "\x00\x00\x01\xB8skip")}, kCarveMov, nullptr},
    {{S(0, "MThd\x00\x00\x00\x06")}, kCarveMid, nullptr},
    {{S(0, "RIFF"), S(8, "WAV")}, kCarveWav, nullptr},
    {{S(0, "RIFF"), S(8, "AVI")}, kCarveAvi, nullptr},
    {{S(0, "!BDN")}, kCarvePst, nullptr},
    {{S(0, "<!DOCTYPE HTML ")}, kCarveHtm, nullptr},
    {{S(4, "ftyp3gp4")}, kCarve3gp4, nullptr},
    {{S(0, "\x3F\x5F\x03\x00")}, kCarveHlp, nullptr},
    {{S(0, "ITSF\x03")}, kCarveChm, nullptr},
    {{S(0, "FWS")}, kCarveSwf, nullptr},
    {{S(0, "CWS")}, kCarveSwf, nullptr},
    {{S(0, "II*"), S(6, "\x00\x00")}, kCarveTif, nullptr},
    {{S(0, "MM\x00*"), S(4, "\x00\x00")}, kCarveTif, nullptr},
    {{S(0, "FOR"), S(8, "Maya"), S(12, "FOR")}, kCarveMaya, nullptr},
    {{S(0, "FILE0\x00")}, kCarveNtfsRecord, nullptr},
    {{S(0, "FILE*\x00")}, kCarveNtfsRecord, nullptr},
    {{S(0, ".       "), S(32, "..      ")}, kCarveFatDirectory, nullptr},
    {{S(0, "\xE5")}, 0, FatDeletedRule},
    {{S(0, "INDX")}, kCarveNtfsIndex, nullptr},
};

#undef S

bool RowMatches(const ClassifierRow& row, const uint8_t* sector) {
    for (const Signature& part : row.parts)
        if (part.length != 0 && std::memcmp(sector + part.offset, part.bytes, part.length) != 0) return false;
    return true;
}

constexpr size_t kRowCount = sizeof kRows / sizeof kRows[0];
static_assert(kRowCount < 256, "row numbers are kept in bytes");

// The rows that may match a sector beginning with one byte value, in table order.
struct RowList {
    uint8_t count = 0;
    uint8_t rows[kRowCount];
};

// The byte a row requires at offset 0, or -1 when it tests none there (it may match any sector).
int FirstByteOf(const ClassifierRow& row) {
    for (const Signature& part : row.parts)
        if (part.length != 0 && part.offset == 0) return static_cast<uint8_t>(part.bytes[0]);
    return -1;
}

using RowIndex = std::array<RowList, 256>;

RowIndex MakeRowIndex() {
    RowIndex index{};
    for (size_t row = 0; row < kRowCount; ++row) {
        const int first = FirstByteOf(kRows[row]);
        for (int byte = 0; byte < 256; ++byte)
            if (first < 0 || first == byte) index[byte].rows[index[byte].count++] = static_cast<uint8_t>(row);
    }
    return index;
}

const RowIndex kRowIndex = MakeRowIndex();

// The matching row decides: by its code, or by its rule (which may leave the code as it was).
void Decide(const ClassifierRow& row, const uint8_t* sector, size_t available, int32_t* code, CarveReader& reader,
            uint64_t position) {
    if (!row.rule) {
        *code = row.code;
        return;
    }
    if (const auto decided = row.rule(sector, available, reader, position)) *code = *decided;
}

}  // namespace

void ClassifySector(const uint8_t* sector, size_t available, int32_t* code, CarveReader& reader, uint64_t position) {
    const RowList& candidates = kRowIndex[sector[0]];
    for (uint8_t i = 0; i < candidates.count; ++i) {
        const ClassifierRow& row = kRows[candidates.rows[i]];
        if (!RowMatches(row, sector)) continue;
        Decide(row, sector, available, code, reader, position);
        return;
    }
    *code = kCarveNone;
}

bool SectorMayMatch(const uint8_t* sector) {
    const RowList& candidates = kRowIndex[sector[0]];
    for (uint8_t i = 0; i < candidates.count; ++i)
        if (RowMatches(kRows[candidates.rows[i]], sector)) return true;
    return false;
}

void ClassifySectorInTableOrder(const uint8_t* sector, size_t available, int32_t* code, CarveReader& reader,
                                uint64_t position) {
    for (const ClassifierRow& row : kRows) {
        if (!RowMatches(row, sector)) continue;
        Decide(row, sector, available, code, reader, position);
        return;
    }
    *code = kCarveNone;
}
