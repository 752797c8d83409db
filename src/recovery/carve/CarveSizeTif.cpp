// TIFF: an 8-byte header naming the byte order and the first image directory. Directories form a
// chain and may lie before or after the image data they point to, so the file ends at the furthest
// byte that a directory, an entry's out-of-line value, or a strip or tile occupies.
#include <algorithm>
#include <set>
#include <vector>

#include "util/PageBuffer.h"
#include "recovery/carve/CarveBytes.h"
#include "recovery/carve/CarveWalkMemo.h"
#include "recovery/carve/DeepScanTypes.h"

namespace {

constexpr uint64_t kNoDirectorySize = 2048;     // what a find gets when its first directory is unreadable
constexpr size_t kMaxDirectories = 1024;        // directories walked per find, sub-directories included
constexpr uint32_t kValueBudget = 1u << 20;     // strip and tile values read per find
constexpr uint64_t kHeaderBytes = 8;
constexpr uint64_t kEntryBytes = 12;

enum TiffTag : uint16_t {
    kStripOffsets = 273,
    kStripByteCounts = 279,
    kFreeOffsets = 288,
    kFreeByteCounts = 289,
    kTileOffsets = 324,
    kTileByteCounts = 325,
    kSubDirectories = 330,
    kJpegOffset = 513,
    kJpegLength = 514,
    kExifDirectory = 34665,
    kGpsDirectory = 34853,
    kInteropDirectory = 40965,
};

// Tags whose values are the offsets of data and those whose values are the data's lengths.
struct ExtentTags {
    uint16_t offsets;
    uint16_t lengths;
};
constexpr ExtentTags kExtentTags[] = {
    {kStripOffsets, kStripByteCounts},
    {kTileOffsets, kTileByteCounts},
    {kFreeOffsets, kFreeByteCounts},
    {kJpegOffset, kJpegLength},
};

bool IsDirectoryPointer(uint16_t tag) {
    return tag == kSubDirectories || tag == kExifDirectory || tag == kGpsDirectory || tag == kInteropDirectory;
}

// Bytes of one value of a field type; 0 for a type this reader does not know.
uint32_t TypeBytes(uint16_t type) {
    switch (type) {
        case 1: case 2: case 6: case 7: return 1;    // BYTE, ASCII, SBYTE, UNDEFINED
        case 3: case 8: return 2;                    // SHORT, SSHORT
        case 4: case 9: case 11: case 13: return 4;  // LONG, SLONG, FLOAT, IFD
        case 5: case 10: case 12: return 8;          // RATIONAL, SRATIONAL, DOUBLE
        default: return 0;
    }
}

// The find's bytes at offsets from its start, read a page at a time. A TIFF's directories and value
// arrays may lie anywhere its 32-bit offsets reach, and a window of 409,600 bytes for each would read
// far more than the file: a few 4 KiB pages are kept instead, taken from the scan's block where it
// holds them. Every page read from the device and every byte of a directory or of values decoded is
// the walk's work: at most carve::kTifWalkBound a find and, in a scan, taken from the TIFF family's
// read allowance. A walk without work left ends, and reads zeros from then on.
class TiffBytes {
public:
    TiffBytes(CarveReader& reader, uint64_t find) : reader_(reader), find_(find) {
        if (carve::WalkMemos* memos = reader.walkMemos()) {
            family_ = &memos->tif;
            family_->StartWalk();
        }
    }
    bool ended() const { return ended_; }
    // Takes `bytes` of work for what lies at `offset`; false, and the walk ended, when there is none.
    bool Work(uint64_t offset, uint64_t bytes) {
        if (!ended_ && bytes <= carve::kTifWalkBound - work_ &&
            (!family_ || family_->Take(carve::AddSat(find_, offset), bytes))) {
            work_ += bytes;
            return true;
        }
        ended_ = true;
        return false;
    }
    // `n` (at most 4) bytes at `offset`.
    const uint8_t* At(uint64_t offset, uint32_t n) {
        const uint64_t at = find_ + offset;
        const uint64_t in = at % kPageBytes;
        if (in + n <= kPageBytes) return Page(at - in) + in;
        for (uint32_t i = 0; i < n; ++i) straddling_[i] = Page(at + i - (at + i) % kPageBytes)[(at + i) % kPageBytes];
        return straddling_;
    }
    // Bytes the find has from `offset` before the device's end.
    uint64_t Remaining(uint64_t offset) const {
        const uint64_t at = find_ + offset;
        return at < reader_.limit() ? reader_.limit() - at : 0;
    }

private:
    static constexpr uint32_t kPageBytes = 4096;
    static constexpr int kPages = 8;
    static inline const uint8_t kZeros[kPageBytes] = {};

    // The page of kPageBytes at `start`.
    const uint8_t* Page(uint64_t start) {
        if (start == starts_[last_]) return data_[last_];
        for (int i = 0; i < kPages; ++i) {
            if (starts_[i] == start) {
                last_ = i;
                return data_[i];
            }
        }
        const int slot = next_;
        next_ = (next_ + 1) % kPages;
        starts_[slot] = UINT64_MAX;
        uint64_t following = 0;
        if (const uint8_t* resident = reader_.ResidentAt(start, kPageBytes, &following)) {
            data_[slot] = resident;
        } else {
            if (!Work(start - std::min(start, find_), reader_.DeviceCost(start, kPageBytes))) return kZeros;
            if (!storage_) storage_ = PageBuffer(size_t{kPages} * kPageBytes);
            uint8_t* page = &storage_[static_cast<size_t>(slot) * kPageBytes];
            reader_.ReadAt(start, page, kPageBytes);
            data_[slot] = page;
        }
        starts_[slot] = start;
        last_ = slot;
        return data_[slot];
    }

    CarveReader& reader_;
    uint64_t find_;
    carve::WalkFamily* family_ = nullptr;
    uint64_t work_ = 0;
    bool ended_ = false;
    PageBuffer storage_;  // the pages read from the device
    uint64_t starts_[kPages] = {UINT64_MAX, UINT64_MAX, UINT64_MAX, UINT64_MAX,
                                UINT64_MAX, UINT64_MAX, UINT64_MAX, UINT64_MAX};
    const uint8_t* data_[kPages] = {};
    int last_ = 0;
    int next_ = 0;
    uint8_t straddling_[4] = {};
};

struct Entry {
    uint16_t tag = 0;
    uint16_t type = 0;
    uint32_t count = 0;
    uint64_t valuesAt = 0;  // offset of the values: in the entry itself when they fit in 4 bytes
    uint64_t Bytes() const { return uint64_t{count} * TypeBytes(type); }
};

class TiffWalk {
public:
    TiffWalk(CarveReader& reader, uint64_t position, bool bigEndian) : bytes_(reader, position), big_(bigEndian) {}

    uint64_t SizeFrom(uint64_t firstDirectory) {
        if (!ReadableDirectory(firstDirectory)) return kNoDirectorySize;
        std::vector<uint64_t> chains = {firstDirectory};
        std::set<uint64_t> seen;
        while (!chains.empty() && seen.size() < kMaxDirectories && !bytes_.ended()) {
            uint64_t directory = chains.back();
            chains.pop_back();
            // A directory met again closes a loop: the walk of that chain ends there.
            while (ReadableDirectory(directory) && seen.size() < kMaxDirectories && seen.insert(directory).second) {
                carve::CarveWalkTick();
                directory = ReadDirectory(directory, &chains);
            }
        }
        return end_;
    }

private:
    uint16_t U16(uint64_t offset) {
        const uint8_t* p = bytes_.At(offset, 2);
        return big_ ? be::U16(p) : le::U16(p);
    }
    uint32_t U32(uint64_t offset) {
        const uint8_t* p = bytes_.At(offset, 4);
        return big_ ? be::U32(p) : le::U32(p);
    }
    bool Fits(uint64_t offset, uint64_t length) const { return bytes_.Remaining(offset) >= length; }
    // Data that starts inside the bytes available counts up to its end, or up to their end.
    void Reach(uint64_t offset, uint64_t length) {
        const uint64_t available = bytes_.Remaining(offset);
        if (length == 0 || available == 0) return;
        end_ = std::max(end_, offset + std::min(length, available));
    }

    bool ReadableDirectory(uint64_t offset) {
        if (offset < kHeaderBytes || !Fits(offset, 2)) return false;
        const uint64_t bytes = DirectoryBytes(offset);
        return !bytes_.ended() && Fits(offset, bytes);
    }
    uint64_t DirectoryBytes(uint64_t offset) { return 2 + kEntryBytes * U16(offset) + 4; }

    Entry EntryAt(uint64_t offset) {
        Entry entry;
        entry.tag = U16(offset);
        entry.type = U16(offset + 2);
        entry.count = U32(offset + 4);
        entry.valuesAt = entry.Bytes() <= 4 ? offset + 8 : U32(offset + 8);
        return entry;
    }

    // Reaches the directory and what its entries point to; queues the sub-directories it names.
    // Returns the offset of the next directory of the chain (0 at its end).
    uint64_t ReadDirectory(uint64_t offset, std::vector<uint64_t>* chains) {
        const uint64_t bytes = DirectoryBytes(offset);
        // Without the work of decoding it left, the directory is not read: the walk ends before it.
        if (!bytes_.Work(offset, bytes)) return 0;
        Reach(offset, bytes);
        const uint16_t count = U16(offset);
        entries_.clear();
        for (uint16_t i = 0; i < count; ++i) {
            const Entry entry = EntryAt(offset + 2 + kEntryBytes * i);
            if (entry.Bytes() > 4) Reach(entry.valuesAt, entry.Bytes());
            entries_.push_back(entry);
        }
        for (const Entry& entry : entries_)
            if (IsDirectoryPointer(entry.tag))
                for (uint32_t value : Values(entry)) chains->push_back(value);
        for (const ExtentTags& tags : kExtentTags) ReachExtents(entries_, tags);
        return U32(offset + bytes - 4);
    }

    // The SHORT or LONG values of an entry, as many as lie in the bytes available, the budget and the
    // walk's work.
    std::vector<uint32_t> Values(const Entry& entry) {
        const uint32_t width = TypeBytes(entry.type);
        std::vector<uint32_t> values;
        if (width != 2 && width != 4) return values;
        const uint64_t readable = bytes_.Remaining(entry.valuesAt) / width;
        const uint64_t wanted = std::min<uint64_t>({entry.count, readable, budget_});
        if (!bytes_.Work(entry.valuesAt, wanted * width)) return values;
        budget_ -= static_cast<uint32_t>(wanted);
        values.reserve(wanted);
        for (uint64_t i = 0; i < wanted; ++i) {
            const uint64_t at = entry.valuesAt + i * width;
            values.push_back(width == 2 ? U16(at) : U32(at));
        }
        return values;
    }

    void ReachExtents(const std::vector<Entry>& entries, const ExtentTags& tags) {
        const Entry* offsets = nullptr;
        const Entry* lengths = nullptr;
        for (const Entry& entry : entries) {
            if (entry.tag == tags.offsets) offsets = &entry;
            if (entry.tag == tags.lengths) lengths = &entry;
        }
        if (!offsets || !lengths) return;
        // Both arrays are read whole before pairing, so that a walk between two far-apart arrays
        // does not read a page again for every value.
        const std::vector<uint32_t> starts = Values(*offsets);
        const std::vector<uint32_t> sizes = Values(*lengths);
        for (size_t i = 0; i < std::min(starts.size(), sizes.size()); ++i) Reach(starts[i], sizes[i]);
    }

    TiffBytes bytes_;
    bool big_;
    std::vector<Entry> entries_;  // of the directory being read
    uint64_t end_ = kHeaderBytes;
    uint32_t budget_ = kValueBudget;
};

}  // namespace

uint64_t CarveSizeTif(CarveReader& reader, uint64_t position, const uint8_t* s) {
    const bool little = carve::Bytes(s, "II*\0", 4) && s[7] == 0;
    const bool big = carve::Bytes(s, "MM\0*", 4) && s[4] == 0;
    if (!little && !big) return 2048;
    TiffWalk walk(reader, position, big);
    return walk.SizeFrom(big ? be::U32(s + 4) : le::U32(s + 4));
}
