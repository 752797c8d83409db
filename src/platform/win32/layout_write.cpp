// The layout writer: MBR with its EBR chain, GPT with both headers and entry arrays, and the
// removal of a table. Each request is checked against the disk whole, and turned into a list of
// sector images, before the first byte is written.
#include <algorithm>
#include <set>

#include "util/BitMath.h"
#include "platform/win32/layer_internal.h"
#include "platform/win32/layout.h"

namespace win32::layer {
namespace {

constexpr uint32_t kGptEntrySize = 128;
constexpr uint32_t kMinGptEntries = 128;

// One sector (or run of sectors) to write at an LBA.
struct SectorWrite {
    uint64_t lba;
    std::vector<uint8_t> bytes;
};

bool Invalid() {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
}

// CHS as the 255-head, 63-sector translation gives it; beyond cylinder 1023 the fields are capped.
void PutChs(uint8_t* p, uint64_t lba) {
    uint64_t cylinder = lba / (255 * 63);
    uint64_t head = (lba / 63) % 255;
    uint64_t sector = lba % 63 + 1;
    if (cylinder > 1023) cylinder = 1023, head = 254, sector = 63;
    p[0] = static_cast<uint8_t>(head);
    p[1] = static_cast<uint8_t>((sector & 0x3F) | ((cylinder >> 2) & 0xC0));
    p[2] = static_cast<uint8_t>(cylinder & 0xFF);
}

// A table entry whose start field counts from `base`.
void PutMbrEntry(uint8_t* p, uint64_t startLba, uint64_t count, uint64_t base, uint8_t type, bool boot) {
    p[0] = boot ? 0x80 : 0x00;
    PutChs(p + 1, startLba);
    p[4] = type;
    PutChs(p + 5, startLba + count - 1);
    le::Put32(p + 8, static_cast<uint32_t>(startLba - base));
    le::Put32(p + 12, static_cast<uint32_t>(count));
}

bool ReadSectorOf(const MediumGeometry& medium, uint64_t lba, std::vector<uint8_t>* sector) {
    sector->assign(medium.bytesPerSector, 0);
    size_t got = 0;
    return ReadBytes(medium.fd, sector->data(), sector->size(), lba * medium.bytesPerSector, &got);
}

bool Flush(const MediumGeometry& medium, const std::vector<SectorWrite>& writes) {
    if (medium.failing) {
        for (const auto& write : writes) {
            if (TouchesFailingSector(*medium.failing, medium.failing->failingWrites, write.lba * medium.bytesPerSector,
                                     write.bytes.size())) {
                SetLastError(ERROR_IO_DEVICE);
                return false;
            }
        }
    }
    for (const auto& write : writes)
        if (!WriteBytes(medium.fd, write.bytes.data(), write.bytes.size(), write.lba * medium.bytesPerSector)) return false;
    return true;
}

// A partition's sectors when its byte range is whole sectors of the disk that 32-bit MBR fields hold.
bool MbrSectors(const MediumGeometry& medium, const MbrEntryRequest& entry, uint64_t* start, uint64_t* count) {
    const uint64_t bps = medium.bytesPerSector;
    if (entry.offset % bps || entry.length % bps || entry.length == 0) return false;
    *start = entry.offset / bps;
    *count = entry.length / bps;
    return *start > 0 && *start <= 0xFFFFFFFFu && *count <= 0xFFFFFFFFu && *start + *count <= medium.totalSectors;
}

// Overwrites the GPT headers (primary and backup) when the disk carries them, so a table of
// another style does not leave a GPT behind for readers that look for one.
void AddGptHeaderWipes(const MediumGeometry& medium, std::vector<SectorWrite>* writes) {
    std::vector<uint8_t> sector;
    for (uint64_t lba : {uint64_t{1}, medium.totalSectors - 1}) {
        if (lba >= medium.totalSectors || !ReadSectorOf(medium, lba, &sector)) continue;
        if (std::memcmp(sector.data(), "EFI PART", 8) == 0)
            writes->push_back({lba, std::vector<uint8_t>(medium.bytesPerSector, 0)});
    }
}

// The MBR sector: boot code (bytes 0..439) kept, signature and entries from the request.
bool BuildMbrSector(const MediumGeometry& medium, const MbrLayoutRequest& request, std::vector<uint8_t>* sector) {
    if (!ReadSectorOf(medium, 0, sector)) return false;
    le::Put32(sector->data() + 440, request.signature);
    le::Put16(sector->data() + 444, 0);
    std::fill(sector->begin() + kMbrTable, sector->begin() + 512, 0);
    for (size_t i = 0; i < 4 && i < request.entries.size(); ++i) {
        const auto& entry = request.entries[i];
        if (entry.type == 0) continue;
        uint64_t start = 0, count = 0;
        if (!MbrSectors(medium, entry, &start, &count)) return Invalid();
        PutMbrEntry(sector->data() + kMbrTable + kMbrEntrySize * i, start, count, 0, entry.type, entry.bootIndicator);
    }
    (*sector)[510] = 0x55;
    (*sector)[511] = 0xAA;
    return true;
}

// True when two of the [first, last] ranges share a sector.
bool AnyOverlap(std::vector<std::pair<uint64_t, uint64_t>> ranges) {
    std::sort(ranges.begin(), ranges.end());
    for (size_t i = 1; i < ranges.size(); ++i)
        if (ranges[i].first <= ranges[i - 1].second) return true;
    return false;
}

// The four MBR entries (an extended container counted whole) must not share a sector.
bool PrimariesApart(const MediumGeometry& medium, const MbrLayoutRequest& request) {
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    for (size_t i = 0; i < 4 && i < request.entries.size(); ++i) {
        const auto& entry = request.entries[i];
        uint64_t start = 0, count = 0;
        if (entry.type == 0 || !MbrSectors(medium, entry, &start, &count)) continue;
        ranges.emplace_back(start, start + count - 1);
    }
    return !AnyOverlap(std::move(ranges)) || Invalid();
}

struct Extended {
    uint64_t start = 0;
    uint64_t end = 0;  // exclusive
};

// One EBR from a group of four: logical entries count from the EBR, links from the extended start.
// *next gets the first link's target (0 when the chain ends here).
bool BuildEbr(const MediumGeometry& medium, const Extended& extended, uint64_t ebr, const MbrEntryRequest* group,
              size_t groupSize, std::vector<uint8_t>* sector, uint64_t* next,
              std::vector<std::pair<uint64_t, uint64_t>>* logicals) {
    sector->assign(medium.bytesPerSector, 0);
    *next = 0;
    for (size_t i = 0; i < groupSize; ++i) {
        const auto& entry = group[i];
        if (entry.type == 0) continue;
        uint64_t start = 0, count = 0;
        if (!MbrSectors(medium, entry, &start, &count)) return Invalid();
        if (start < extended.start || start + count > extended.end) return Invalid();
        bool link = IsContainerType(entry.type);
        uint64_t base = link ? extended.start : ebr;
        // A logical partition lies behind its EBR; a link never leads back to the first EBR.
        if (link ? start == extended.start : start <= ebr) return Invalid();
        if (link && *next == 0) *next = start;
        if (!link) logicals->emplace_back(start, start + count - 1);
        PutMbrEntry(sector->data() + kMbrTable + kMbrEntrySize * i, start, count, base, entry.type,
                    entry.bootIndicator);
    }
    (*sector)[510] = 0x55;
    (*sector)[511] = 0xAA;
    return true;
}

// The EBR chain: the first EBR at the extended partition's start, each further one where the
// previous EBR's link points. Groups the chain does not reach are not written.
bool BuildEbrChain(const MediumGeometry& medium, const MbrLayoutRequest& request, const Extended& extended,
                   std::vector<SectorWrite>* writes) {
    std::set<uint64_t> placed;
    std::vector<std::pair<uint64_t, uint64_t>> logicals;
    uint64_t ebr = extended.start;
    const size_t groups = DivRoundUp(request.entries.size(), 4);
    for (size_t g = 1; g < groups && ebr != 0; ++g) {
        if (placed.count(ebr)) return Invalid();
        placed.insert(ebr);
        size_t first = g * 4;
        size_t size = std::min<size_t>(4, request.entries.size() - first);
        std::vector<uint8_t> sector;
        uint64_t next = 0;
        if (!BuildEbr(medium, extended, ebr, request.entries.data() + first, size, &sector, &next, &logicals))
            return false;
        writes->push_back({ebr, std::move(sector)});
        ebr = next;
    }
    if (AnyOverlap(std::move(logicals))) return Invalid();
    if (placed.empty()) {  // an extended partition without logical ones still gets an empty first EBR
        std::vector<uint8_t> sector(medium.bytesPerSector, 0);
        sector[510] = 0x55;
        sector[511] = 0xAA;
        writes->push_back({extended.start, std::move(sector)});
    }
    return true;
}

bool FindExtended(const MediumGeometry& medium, const MbrLayoutRequest& request, Extended* extended) {
    for (size_t i = 0; i < 4 && i < request.entries.size(); ++i) {
        if (!IsContainerType(request.entries[i].type)) continue;
        extended->start = request.entries[i].offset / medium.bytesPerSector;
        extended->end = extended->start + request.entries[i].length / medium.bytesPerSector;
        return true;
    }
    return false;
}

// ---- GPT ----------------------------------------------------------------------------------------

struct GptPlan {
    uint32_t entryCount = 0;
    uint64_t arraySectors = 0;
    uint64_t firstUsable = 0;
    uint64_t lastUsable = 0;
    uint64_t lastLba = 0;
};

bool PlanGpt(const MediumGeometry& medium, const GptLayoutRequest& request, GptPlan* plan) {
    const uint64_t bps = medium.bytesPerSector;
    plan->entryCount = std::max(request.maxPartitionCount, kMinGptEntries);
    if (plan->entryCount > kMaxGptEntries || request.entries.size() > plan->entryCount) return Invalid();
    plan->arraySectors = DivRoundUp(uint64_t{plan->entryCount} * kGptEntrySize, bps);
    uint64_t minFirst = 2 + plan->arraySectors;
    if (medium.totalSectors < 2 * minFirst + 1) return Invalid();
    plan->lastLba = medium.totalSectors - 1;
    uint64_t maxLast = plan->lastLba - 1 - plan->arraySectors;
    plan->firstUsable = std::max(minFirst, request.startingUsableOffset / bps);
    plan->lastUsable = maxLast;
    if (request.usableLength) {
        uint64_t end = (request.startingUsableOffset + request.usableLength) / bps;
        if (end > 0) plan->lastUsable = std::min(maxLast, end - 1);
    }
    return plan->firstUsable <= plan->lastUsable || Invalid();
}

bool BuildGptArray(const MediumGeometry& medium, const GptLayoutRequest& request, const GptPlan& plan,
                   std::vector<uint8_t>* array) {
    const uint64_t bps = medium.bytesPerSector;
    array->assign(plan.arraySectors * bps, 0);
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    size_t slot = 0;
    for (const auto& entry : request.entries) {
        if (IsNullGuid(entry.type)) continue;
        if (entry.offset % bps || entry.length % bps || entry.length == 0) return Invalid();
        uint64_t first = entry.offset / bps, last = first + entry.length / bps - 1;
        if (first < plan.firstUsable || last > plan.lastUsable || last < first) return Invalid();
        ranges.emplace_back(first, last);
        uint8_t* p = array->data() + slot++ * kGptEntrySize;
        PutGuid(p, entry.type);
        PutGuid(p + 16, entry.id);
        le::Put64(p + 32, first);
        le::Put64(p + 40, last);
        le::Put64(p + 48, entry.attributes);
        for (size_t c = 0; c < 36; ++c) le::Put16(p + 56 + 2 * c, static_cast<uint16_t>(entry.name[c]));
    }
    return !AnyOverlap(std::move(ranges)) || Invalid();  // overlapping partitions
}

std::vector<uint8_t> BuildGptHeader(const MediumGeometry& medium, const GptLayoutRequest& request, const GptPlan& plan,
                                    uint32_t arrayCrc, bool backup) {
    std::vector<uint8_t> sector(medium.bytesPerSector, 0);
    uint8_t* p = sector.data();
    std::memcpy(p, "EFI PART", 8);
    le::Put32(p + 8, 0x00010000u);
    le::Put32(p + 12, 92);
    le::Put64(p + 24, backup ? plan.lastLba : 1);
    le::Put64(p + 32, backup ? 1 : plan.lastLba);
    le::Put64(p + 40, plan.firstUsable);
    le::Put64(p + 48, plan.lastUsable);
    PutGuid(p + 56, request.diskId);
    le::Put64(p + 72, backup ? plan.lastLba - plan.arraySectors : 2);
    le::Put32(p + 80, plan.entryCount);
    le::Put32(p + 84, kGptEntrySize);
    le::Put32(p + 88, arrayCrc);
    le::Put32(p + 16, Crc32(p, 92));
    return sector;
}

// Protective MBR: one 0xEE entry over the disk (capped at 32 bits), boot code kept.
bool BuildProtectiveMbr(const MediumGeometry& medium, std::vector<uint8_t>* sector) {
    if (!ReadSectorOf(medium, 0, sector)) return false;
    std::fill(sector->begin() + 440, sector->begin() + 512, 0);
    uint8_t* p = sector->data() + kMbrTable;
    uint64_t count = std::min<uint64_t>(medium.totalSectors - 1, 0xFFFFFFFFu);
    p[1] = 0x00, p[2] = 0x02, p[3] = 0x00;
    p[4] = PARTITION_GPT_PROTECTIVE;
    PutChs(p + 5, count);
    le::Put32(p + 8, 1);
    le::Put32(p + 12, static_cast<uint32_t>(count));
    (*sector)[510] = 0x55;
    (*sector)[511] = 0xAA;
    return true;
}

}  // namespace

bool WriteMbrLayout(const MediumGeometry& medium, const MbrLayoutRequest& request) {
    if (medium.bytesPerSector < 512 || medium.totalSectors < 2) return Invalid();
    std::vector<SectorWrite> writes;
    std::vector<uint8_t> mbr;
    if (!BuildMbrSector(medium, request, &mbr) || !PrimariesApart(medium, request)) return false;
    writes.push_back({0, std::move(mbr)});
    Extended extended;
    if (FindExtended(medium, request, &extended) && !BuildEbrChain(medium, request, extended, &writes)) return false;
    AddGptHeaderWipes(medium, &writes);
    return Flush(medium, writes);
}

bool WriteGptLayout(const MediumGeometry& medium, const GptLayoutRequest& request) {
    if (medium.bytesPerSector < 512) return Invalid();
    GptPlan plan;
    std::vector<uint8_t> array, mbr;
    if (!PlanGpt(medium, request, &plan) || !BuildGptArray(medium, request, plan, &array)) return false;
    if (!BuildProtectiveMbr(medium, &mbr)) return false;
    uint32_t arrayCrc = Crc32(array.data(), uint64_t{plan.entryCount} * kGptEntrySize);
    std::vector<SectorWrite> writes;
    writes.push_back({0, std::move(mbr)});
    writes.push_back({1, BuildGptHeader(medium, request, plan, arrayCrc, false)});
    writes.push_back({2, array});
    writes.push_back({plan.lastLba - plan.arraySectors, std::move(array)});
    writes.push_back({plan.lastLba, BuildGptHeader(medium, request, plan, arrayCrc, true)});
    return Flush(medium, writes);
}

bool DeleteLayout(const MediumGeometry& medium) {
    if (medium.bytesPerSector < 512 || medium.totalSectors == 0) return Invalid();
    std::vector<SectorWrite> writes;
    AddGptHeaderWipes(medium, &writes);
    std::vector<uint8_t> mbr;
    if (!ReadSectorOf(medium, 0, &mbr)) return false;
    std::fill(mbr.begin() + kMbrTable, mbr.begin() + 512, 0);  // entries and the 0x55AA signature
    writes.push_back({0, std::move(mbr)});
    return Flush(medium, writes);
}

}  // namespace win32::layer
