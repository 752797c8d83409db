// Format driver: creates an NTFS 3.1 file system on a partition of an open disk. The steps run in
// order (geometry, fixed areas, system files, root index block, cluster bitmap), each failure ends
// the format with 0 and releases its state; progress goes through ntfs_progress_tick, 100 units in all.
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "util/ByteOrder.h"
#include "base/ProcessServices.h"
#include "fs/ntfs/NtfsTool.h"

namespace {

// Messages, offsets and names of the boot-code template.
struct TemplateText {
    // Counted from the start of the boot sector, which the BIOS loads at 0x7C00, so the message at
    // 0x1CA has the address 0x7DCA that the stub puts into si.
    uint32_t offset;
    const char* text;
};

std::vector<uint8_t> BuildBootTemplate() {
    std::vector<uint8_t> t(kNtfsBootTemplateSize, 0);
    // The short jump is relative to the end of its two bytes, so 2 + 0x52 = 0x54, the place where
    // the stub is copied below. Moving the stub means changing this displacement too.
    const uint8_t jump[3] = {0xEB, 0x52, 0x90};
    std::memcpy(t.data(), jump, 3);
    // Exactly eight characters with the padding spaces, copied without a terminator.
    std::memcpy(t.data() + 3, "NTFS    ", 8);
    // Our own stub: print the restart message through the BIOS and halt. It loads nothing, so a
    // volume formatted here does not start an operating system.
    const uint8_t stub[] = {0x31, 0xC0,              // xor ax, ax
                            0x8E, 0xD8,              // mov ds, ax
                            0xBE, 0xCA, 0x7D,        // mov si, 0x7C00 + 0x1CA
                            0xAC,                    // lodsb
                            0x84, 0xC0,              // test al, al
                            0x74, 0x06,              // jz halt
                            0xB4, 0x0E,              // mov ah, 0x0E
                            0xCD, 0x10,              // int 0x10
                            0xEB, 0xF5,              // jmp lodsb
                            0xF4,                    // halt: hlt
                            0xEB, 0xFD};             // jmp halt
    // The bytes between the eight characters above and 0x54 stay zero in the template.
    std::memcpy(t.data() + 0x54, stub, sizeof stub);
    // The texts lie end to end, each with its terminating zero: the first takes 29 bytes, so 0x180
    // + 0x1D = 0x19D is where the second starts. Lengthening one text means moving those after it,
    // and the last has to end before the table at 0x1F8. The stub prints the one at 0x1CA and
    // stops at its zero.
    const TemplateText messages[] = {{0x180, "\r\nA disk read error occurred"},
                                     {0x19D, "\r\nBOOTMGR is missing"},
                                     {0x1B2, "\r\nBOOTMGR is compressed"},
                                     {0x1CA, "\r\nPress Ctrl+Alt+Del to restart\r\n"}};
    for (size_t i = 0; i < 4; ++i) {
        std::memcpy(t.data() + messages[i].offset, messages[i].text, std::strlen(messages[i].text) + 1);
        // The offset table keeps one byte per message, relative to 0x100: 0x180 becomes 0x80 and
        // 0x1CA becomes 0xCA. This holds only while each message lies between 0x100 and 0x1FF.
        t[0x1F8 + i] = static_cast<uint8_t>(messages[i].offset - 0x100);
    }
    // The 0x55 0xAA pair at the end of the sector is what a BIOS checks before it runs a boot
    // sector.
    t[0x1FE] = 0x55;
    t[0x1FF] = 0xAA;
    // The names the second stage looks for, each after its length in UTF-16 units.
    uint32_t at = 0x200 + 0x10;
    for (const char* name : {"BOOTMGR", "$I30", "NTLDR"}) {
        const size_t length = std::strlen(name);
        le::Put16(t.data() + at, static_cast<uint16_t>(length));
        for (size_t i = 0; i < length; ++i) le::Put16(t.data() + at + 2 + 2 * i, static_cast<uint8_t>(name[i]));
        // Two bytes of length plus two per character: BOOTMGR takes 16 bytes from 0x210, so $I30
        // starts at 0x220 and NTLDR at 0x22A.
        at += static_cast<uint32_t>(2 + 2 * length);
    }
    return t;
}

// One row of the table in its readable form; BuildAttrDefTable lays it out as the bytes stored on
// disk.
struct AttrDefRow {
    const char* name;
    uint32_t type;
    uint32_t collation;
    uint32_t flags;
    // Bounds of the value's size in bytes, with UINT64_MAX for no limit. For $FILE_NAME the
    // minimum 0x44 is the 0x42 fixed bytes plus one UTF-16 unit, the shortest value FileNameValue
    // builds.
    uint64_t minimum;
    uint64_t maximum;
};

// NTFS 3.1's attribute definitions. Flags: 0x02 indexable, 0x40 always resident, 0x80 logged when
// non-resident.
constexpr AttrDefRow kAttrDefs[] = {
    {"$STANDARD_INFORMATION", 0x10, 0, 0x40, 0x30, 0x48},
    {"$ATTRIBUTE_LIST", 0x20, 0, 0x80, 0, UINT64_MAX},
    {"$FILE_NAME", 0x30, 0, 0x42, 0x44, 0x242},
    {"$OBJECT_ID", 0x40, 0, 0x40, 0, 0x100},
    {"$SECURITY_DESCRIPTOR", 0x50, 0, 0x80, 0, UINT64_MAX},
    {"$VOLUME_NAME", 0x60, 0, 0x40, 2, 0x100},
    {"$VOLUME_INFORMATION", 0x70, 0, 0x40, 0xC, 0xC},
    {"$DATA", 0x80, 0, 0, 0, UINT64_MAX},
    {"$INDEX_ROOT", 0x90, 0, 0x40, 0, UINT64_MAX},
    {"$INDEX_ALLOCATION", 0xA0, 0, 0x80, 0, UINT64_MAX},
    {"$BITMAP", 0xB0, 0, 0x80, 0, UINT64_MAX},
    {"$REPARSE_POINT", 0xC0, 0, 0x80, 0, 0x4000},
    {"$EA_INFORMATION", 0xD0, 0, 0x40, 8, 8},
    {"$EA", 0xE0, 0, 0, 0, 0x10000},
    {"$LOGGED_UTILITY_STREAM", 0x100, 0, 0x80, 0, 0x10000},
};

// Each row takes 160 bytes: the name as UTF-16 in the first 0x80, then the numeric fields. The
// longest name has 22 characters, 44 bytes, so it stays clear of the type at 0x80. The 15 rows
// need 2400 bytes, and what follows them remains zero, as do the fields not set here.
std::vector<uint8_t> BuildAttrDefTable() {
    std::vector<uint8_t> table(kNtfsAttrDefSize, 0);
    uint8_t* row = table.data();
    for (const AttrDefRow& def : kAttrDefs) {
        for (size_t i = 0; def.name[i]; ++i) le::Put16(row + 2 * i, static_cast<uint8_t>(def.name[i]));
        le::Put32(row + 0x80, def.type);
        le::Put32(row + 0x88, def.collation);
        le::Put32(row + 0x8C, def.flags);
        le::Put64(row + 0x90, def.minimum);
        le::Put64(row + 0x98, def.maximum);
        row += 160;
    }
    return table;
}

}  // namespace

const std::vector<uint8_t>& ntfs_boot_code_template() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid and callers must not free it.
    static const std::vector<uint8_t> bootTemplate = BuildBootTemplate();
    return bootTemplate;
}

const std::vector<uint8_t>& ntfs_attrdef_table() {
    static const std::vector<uint8_t> table = BuildAttrDefTable();
    return table;
}

// Frees the volume and all it owns, then resets m_format, which also drops the MFT buffer and the
// runlists. Pointers into either are dead afterwards. Null is accepted and then releases just what
// m_format holds.
void CNtfsTool::FreeFormatState(NtfsVolumeRecord* vol) {
    if (vol) {
        ntfs_free_upcase(vol->upcase);
        ntfs_free(vol->attrDefs);
        ntfs_free(vol);
    }
    // When m_format holds a different volume, that one is freed by a nested call. In it both
    // pointers are equal, so the recursion ends after one level and nothing is freed twice.
    if (m_format.volume && m_format.volume != vol) FreeFormatState(m_format.volume);
    m_format = NtfsFormatState{};
}

// Returns 1 when the whole format went through and 0 on a failure or a stop. The disk handle stays
// the caller's and is not closed here. What was already written stays on disk when the format ends
// early.
int CNtfsTool::FormatVolume(HANDLE disk, int diskIndex, const char* label, uint64_t sectors, uint64_t startSector,
                            uint32_t bytesPerSector, uint32_t clusterSize, uint64_t partitionOffset, uint64_t*,
                            uint64_t*) {
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    const std::vector<uint8_t>& bootTemplate = ntfs_boot_code_template();
    const std::vector<uint8_t>& attrDefs = ntfs_attrdef_table();
    m_format = NtfsFormatState{};
    // NTFS time counts units of 100 ns, so dividing by 10,000,000 gives whole seconds. This seed
    // replaces the one set above.
    std::srand(static_cast<unsigned>(static_cast<uint32_t>(CurrentNtfsTime() / 10000000)));

    // The zeroed block matters: pointers not yet set are null when an early failure releases the
    // volume, and the label copied below gets its terminator from it.
    auto* vol = static_cast<NtfsVolumeRecord*>(ntfs_calloc(sizeof(NtfsVolumeRecord)));
    if (!vol) {
        ReportEngineMessage("Could not create volume");
        return 0;
    }
    // Gives back 0 so that a step can end with `return fail(...)`. It frees vol, so nothing may
    // use vol or the MFT buffer after it.
    auto fail = [&](const char* message = nullptr) {
        if (message) ReportEngineMessage("%s", message);
        FreeFormatState(vol);
        return 0;
    };
    // A stop found between steps ends the format without a message; what is held is still released.
    auto stopped = [&] {
        if (!ntfs_cancel_requested()) return false;
        FreeFormatState(vol);
        return true;
    };
    // The attribute builders and WriteRecordRaw take the volume from m_format, so it is registered
    // before any step runs.
    m_format.volume = vol;
    vol->majorVersion = 3;
    vol->minorVersion = 1;
    if (label && *label) {
        const size_t length = std::strlen(label);
        // A label that fills the whole field is refused, since one byte must remain for the
        // terminating zero.
        if (length >= sizeof vol->volumeLabel) return fail();
        std::memcpy(vol->volumeLabel, label, length);
    }
    vol->clusterSize = clusterSize;
    // One entry for each possible UTF-16 unit, two bytes each, hence the 131072 bytes allocated
    // below.
    vol->upcaseLength = 65536;
    auto* upcase = static_cast<uint16_t*>(ntfs_malloc(2 * 65536));
    vol->upcase = upcase;
    if (!upcase) return fail();
    if (stopped()) return 0;
    ntfs_generate_upcase(upcase, 2 * 65536);
    vol->attrDefs = static_cast<uint8_t*>(ntfs_malloc(kNtfsAttrDefSize));
    if (!vol->attrDefs) return fail("Could not create attrdef structure");
    // The volume gets a copy of its own because FreeFormatState frees it, while the shared table
    // has to outlive the format.
    std::memcpy(vol->attrDefs, attrDefs.data(), kNtfsAttrDefSize);
    vol->attrDefsLength = kNtfsAttrDefSize;
    vol->diskHandle = disk;
    m_format.partitionOffset = partitionOffset;

    ntfs_progress_tick(5);
    if (!CheckGeometry(vol, diskIndex, startSector, bytesPerSector, sectors)) return fail();
    ntfs_progress_tick(5);
    if (!InitBitmaps()) return fail();
    ntfs_progress_tick(5);
    if (stopped()) return 0;
    if (!InitMftRunlists(sectors) || !InitLogFileRunlist() || !InitBootRunlist()) return fail();
    // The size comes from the steps above, as m_format was reset at the start. The buffer must not
    // be reallocated later: records are passed around as pointers into it, and RecordNumberOf
    // measures from its start.
    m_format.mftBuffer.assign(static_cast<size_t>(m_format.mftSize), 0);
    if (!InitBadClusterRunlist()) return fail();
    ntfs_progress_tick(5);
    if (!CreateSystemFiles(bootTemplate.data(), sectors, bytesPerSector, vol->clusterSize, partitionOffset))
        return fail();
    if (stopped()) return 0;
    ntfs_progress_tick(40);

    uint8_t* const mft = m_format.mftBuffer.data();
    const uint32_t recordSize = vol->mftRecordSize;
    // Record 5 is the root folder; with records of 1024 bytes it starts at byte 5120 of the
    // buffer.
    if (!SyncRootIndexBlock(m_format.indexBlock.data(), mft + 5 * recordSize, NTFS_I30, 4, partitionOffset))
        return fail();
    NtfsSearchContext* ctx = ntfs_new_search_ctx(nullptr, mft + 6 * recordSize);
    if (!ctx) return fail("Could not create an attribute search context.");
    SearchContextHolder release{ctx};
    if (LookupAttr(AT_DATA, m_unnamed, 0, 0, nullptr, 0, ctx) != 0) return fail("BUG: $DATA attribute not found.\n");
    ntfs_progress_tick(5);
    // Byte 8 of an attribute is its non-resident flag. A resident bitmap would have no mapping
    // pairs to decode into the runlist needed below.
    if (!ctx->attr[8]) return fail("Error : the global bitmap is resident\n");
    const uint8_t* bitmapRecord = mft + 6 * recordSize;
    // The bytes from the attribute to the end of its record, which bound the decoding of the
    // mapping pairs.
    const auto space = static_cast<uint32_t>(bitmapRecord + recordSize - ctx->attr);
    RunlistElement* runlist = ntfs_decompress_mapping_pairs(vol, ctx->attr, space, nullptr);
    if (!runlist) return fail("ntfs runpairs to runlist failed\n");
    const uint64_t written = WriteRunlist(disk, runlist, nullptr, static_cast<uint64_t>(m_format.clusterBitmapLength),
                                          nullptr, 1, partitionOffset);
    // Released before the result is tested, so a short write does not leak it.
    ntfs_free(runlist);
    if (written != static_cast<uint64_t>(m_format.clusterBitmapLength)) return fail();

    for (int32_t r = 0; r < m_format.mftSize / static_cast<int32_t>(recordSize); ++r)
        if (stopped()) return 0;
    // Whole records covered by the mirror's first run: one cluster of 4096 bytes with 1024-byte
    // records gives 4.
    const int64_t mirrorRecords = m_format.mirrorRunlist[0].length * vol->clusterSize / recordSize;
    for (int64_t r = 0; r < mirrorRecords; ++r) {
        if (stopped()) return 0;
        if (DecrementRecordUsn(mft + r * recordSize) != 0) return fail("mkntfs_ntfs_mft_usn_dec\n");
    }
    ntfs_progress_tick(35);
    FreeFormatState(vol);
    return 1;
}
