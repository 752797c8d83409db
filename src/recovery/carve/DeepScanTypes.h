// The deep scan's file types: the type codes, the per-type names and size finders, the sector
// classifier and the bounded device reader the finders share.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/win32/win32.h"

enum DeepScanType : int32_t {
    kCarveNone = 0,
    kCarveDoc = 1, kCarveXls, kCarvePpt, kCarveVsd, kCarveFlv, kCarveAni, kCarveMp4, kCarveZip, kCarveRar,
    kCarveCab, kCarveMax, kCarve3ds, kCarveCdr, kCarveJpg, kCarveGif, kCarveWmf, kCarveEmf, kCarvePng,
    kCarveBmp, kCarveCur, kCarveIco, kCarveJar, kCarveWma, kCarveWmv, kCarveMp3, kCarveMov, kCarveMid,
    kCarveWav, kCarveAvi, kCarvePst, kCarveMsi, kCarveHtm, kCarve3gp4, kCarveHlp, kCarveChm, kCarveSwf,
    kCarveTif, kCarveDocx, kCarveXlsx, kCarvePptx, kCarveMaya = 41,
    kCarveOleWorkspace = 60,
    kCarveOleOther = 61,
    kCarveNtfsRecord = 100,
    kCarveFatDirectory = 101,
    kCarveFatDeleted = 102,
    kCarveNtfsIndex = 103,
};

namespace carve {
struct WalkMemos;
}

constexpr int kCarveTypeCount = 41;   // carvable codes 1..41
constexpr int kCarveFlagCount = 45;   // length of the type selection (index = code)
constexpr uint32_t kCarveSector = 512;
constexpr uint32_t kCarveBlockSectors = 800;
constexpr uint32_t kCarveBlockBytes = kCarveSector * kCarveBlockSectors;  // 409,600

// Reads the scanned device for the size finders and the classifier. Every read is bounded by the
// limit (the deep scan's is the device's end, not its range's, so a find that starts in the range
// is sized whole); what cannot be read comes back as zeros, so a failed or short read never leaves
// stale bytes for a finder to walk.
class CarveReader {
public:
    // Takes a handle opened by the caller (not closed here). `limit` is the byte position past
    // which nothing is read; the device's own length lowers it.
    CarveReader(HANDLE device, uint64_t limit);
    HANDLE handle() const { return device_; }
    uint64_t limit() const { return limit_; }
    // Fills out[0..length) from `position`; bytes past the limit or not read are zero. Returns the
    // number of bytes actually read from the device. The part that lies in the resident block is
    // copied from it; only the rest is read.
    uint32_t ReadAt(uint64_t position, uint8_t* out, uint32_t length);
    // The same from the device alone, never the resident block: what other threads may call while
    // the block loop's thread reads.
    uint32_t ReadDeviceAt(uint64_t position, uint8_t* out, uint32_t length);
    // The bytes ReadAt(position, ..., length) would read from the device: none past the limit nor of
    // what the resident block holds.
    uint64_t DeviceCost(uint64_t position, uint32_t length) const;
    // The largest size a find at `position` may have: the bytes left before the limit, at most
    // what a 32-bit size holds.
    uint32_t ClampSize(uint64_t position, uint64_t size) const;

    // The scan's current block, as ReadAt filled it from `position`: the finders walk the bytes
    // already in memory instead of reading them again. Set and cleared by the block loop's thread,
    // the only thread that may use ResidentAt.
    void SetResident(const uint8_t* bytes, uint64_t position, uint32_t length);
    // Where [position, position + need) lies in the resident block, with the bytes that follow it
    // there in *following (need included); null when the block does not hold all of it.
    const uint8_t* ResidentAt(uint64_t position, uint32_t need, uint64_t* following) const;

    // What the finders' walks of one scan keep for one another (null outside a scan). Used by the
    // block loop's thread only.
    void SetWalkMemos(carve::WalkMemos* memos) { memos_ = memos; }
    carve::WalkMemos* walkMemos() const { return memos_; }
    // The bytes the device has handed over to this reader, from every thread.
    uint64_t deviceBytes() const { return deviceBytes_.load(std::memory_order_relaxed); }

private:
    HANDLE device_;
    uint64_t limit_;
    carve::WalkMemos* memos_ = nullptr;
    std::atomic<uint64_t> deviceBytes_{0};
    const uint8_t* resident_ = nullptr;
    uint64_t residentPosition_ = 0;
    uint32_t residentLength_ = 0;
};

// A size finder: the reader, the find's byte position and the sector as it lies in the scan's
// block (the first 512 bytes of the find). Returns the find's size in bytes, 0 for no find; the
// deep scan clamps it to the device and to a 32-bit size.
using CarveSizeFinder = uint64_t (*)(CarveReader& reader, uint64_t position, const uint8_t* sector);

struct CarveTypeInfo {
    int32_t code;
    const char* word;     // type word, also the find's extension ("maya" for Maya files)
    const char* folder;   // folder of the type's finds
    const char* prefix;   // find name: prefix + number + suffix
    const char* suffix;
    CarveSizeFinder finder;  // null: the fixed size below
    uint32_t fixedSize;
};

// The row of a carvable code (1..41), or null.
const CarveTypeInfo* CarveTypeFor(int32_t code);

// The type of a deep-scan folder item from its label: the first 19 characters are compared,
// ASCII case-insensitively, with each type's folder name in code order, so a label with a range
// behind it ("recovered_jpg_files (1-50)") is recognised. *code is the type (0 when none matches)
// and *prefix the folder name and "(" (empty when none). 0.
int CarveFolderTypeFromLabel(const char* label, int* code, std::string* prefix);

// Classifies one 512-byte sector. `available` is how many bytes of the scan's buffer start at
// `sector` (at least 512); the ZIP rule reads its member's first data byte only inside them.
// `position` is the sector's byte position on the device behind `reader`, from which the
// compound-file rule reads the file's directory.
void ClassifySector(const uint8_t* sector, size_t available, int32_t* code, CarveReader& reader, uint64_t position);
// Whether any row matches the sector's bytes; when none does, ClassifySector gives kCarveNone
// whatever else it is told. Reads only the sector; safe from any thread.
bool SectorMayMatch(const uint8_t* sector);
// The same decision by trying every row in table order: what the indexed dispatch above must agree
// with on every sector.
void ClassifySectorInTableOrder(const uint8_t* sector, size_t available, int32_t* code, CarveReader& reader,
                                uint64_t position);

// ---- Size finders ----
// Sector finders: read only the sector in memory.
uint64_t CarveSizeRiff(CarveReader&, uint64_t, const uint8_t* sector);
uint64_t CarveSizeAvi(CarveReader&, uint64_t, const uint8_t* sector);
uint64_t CarveSizeWav(CarveReader&, uint64_t, const uint8_t* sector);
uint64_t CarveSizeCab(CarveReader&, uint64_t, const uint8_t* sector);
uint64_t CarveSize3ds(CarveReader&, uint64_t, const uint8_t* sector);
uint64_t CarveSizeBmp(CarveReader&, uint64_t, const uint8_t* sector);
uint64_t CarveSizeMaya(CarveReader&, uint64_t, const uint8_t* sector);
uint64_t CarveSizeWmf(CarveReader&, uint64_t, const uint8_t* sector);
uint64_t CarveSizeEmf(CarveReader&, uint64_t, const uint8_t* sector);
uint64_t CarveSizePst(CarveReader&, uint64_t, const uint8_t* sector);
uint64_t CarveSizeHlp(CarveReader&, uint64_t, const uint8_t* sector);
uint64_t CarveSizeChm(CarveReader&, uint64_t, const uint8_t* sector);
uint64_t CarveSizeSwf(CarveReader&, uint64_t, const uint8_t* sector);
// Device finders: read the device at fixed places.
uint64_t CarveSizeOle(CarveReader&, uint64_t position, const uint8_t*);
uint64_t CarveSizeCur(CarveReader&, uint64_t position, const uint8_t*);
uint64_t CarveSizeIco(CarveReader&, uint64_t position, const uint8_t*);
uint64_t CarveSizeMov(CarveReader&, uint64_t position, const uint8_t*);
uint64_t CarveSizeAsf(CarveReader&, uint64_t position, const uint8_t*);
// Record walkers.
uint64_t CarveSizeMp3(CarveReader&, uint64_t position, const uint8_t*);
uint64_t CarveSizeMid(CarveReader&, uint64_t position, const uint8_t*);
uint64_t CarveSizeFlv(CarveReader&, uint64_t position, const uint8_t*);
uint64_t CarveSizeMp4(CarveReader&, uint64_t position, const uint8_t*);
uint64_t CarveSize3gp4(CarveReader&, uint64_t position, const uint8_t*);
uint64_t CarveSizeZip(CarveReader&, uint64_t position, const uint8_t*);
uint64_t CarveSizeRar(CarveReader&, uint64_t position, const uint8_t*);
uint64_t CarveSizePng(CarveReader&, uint64_t position, const uint8_t*);
uint64_t CarveSizeJpg(CarveReader&, uint64_t position, const uint8_t*);
uint64_t CarveSizeGif(CarveReader&, uint64_t position, const uint8_t*);
// The sector holds the header that names the byte order and the first directory.
uint64_t CarveSizeTif(CarveReader&, uint64_t position, const uint8_t* sector);

// The product estimate of a JPEG header at buffer[index] (the buffer holds at least index + 10
// bytes). The deep scan walks the markers instead.
void CarveSizeJpgFromHeader(const uint8_t* buffer, uint32_t* size, uint32_t index);

// Index of the first of the 128 FAT entries in the 512 bytes at `position` whose lowest byte is
// FF (a free sector), or 128 when there is none.
uint32_t CarveOleFatEntriesInUse(CarveReader& reader, uint64_t position);
