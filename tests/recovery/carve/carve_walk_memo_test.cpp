// A finder's walk past its find is paid once a scan: what the walks learn is kept for the finds
// that follow. The scan must read its range and at most one walk per finder family, whatever the
// range holds, and find exactly what a scan that walks every find afresh finds.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "recovery/carve/plain_block_scan.h"
#include "recovery/carve/CarveBytes.h"
#include "recovery/carve/CarveWalkMemo.h"
#include "recovery/carve/DeepScanBlocks.h"
#include "support/support.h"

namespace carvewalktest {

using Bytes = std::vector<uint8_t>;
constexpr uint64_t kMiB = 1 << 20;

void PutBytes(Bytes& b, size_t at, const Bytes& piece) {
    if (b.size() < at + piece.size()) b.resize(at + piece.size());
    std::copy(piece.begin(), piece.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
}
void PutText(Bytes& b, size_t at, const std::string& text) { PutBytes(b, at, Bytes(text.begin(), text.end())); }
void PutLe(Bytes& b, size_t at, uint64_t v, int width) {
    Bytes piece(static_cast<size_t>(width));
    for (int i = 0; i < width; ++i) piece[static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
    PutBytes(b, at, piece);
}
void PutBe(Bytes& b, size_t at, uint64_t v, int width) {
    Bytes piece(static_cast<size_t>(width));
    for (int i = 0; i < width; ++i) piece[static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * (width - 1 - i)));
    PutBytes(b, at, piece);
}
void Append(Bytes& b, const Bytes& piece) { b.insert(b.end(), piece.begin(), piece.end()); }

// A sparse disk image of `size` bytes holding `pieces` at their offsets (zeros elsewhere), served as
// the first physical drive for the scope.
class SparseDisk {
public:
    SparseDisk(uint64_t size, const std::map<uint64_t, Bytes>& pieces) : path_(dir_ / "disk.img") {
        const int fd = ::open(path_.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
        for (const auto& [offset, bytes] : pieces)
            EXPECT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)),
                      static_cast<ssize_t>(bytes.size()));
        ::close(fd);
        disks_ = std::make_unique<testsupport::ScopedDisks>(path_);
        handle_ = CreateFileA("\\\\.\\PHYSICALDRIVE0", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
        EXPECT_NE(handle_, INVALID_HANDLE_VALUE);
    }
    ~SparseDisk() { CloseHandle(handle_); }
    HANDLE handle() const { return handle_; }

private:
    testsupport::TempDir dir_;
    std::string path_;
    std::unique_ptr<testsupport::ScopedDisks> disks_;
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

std::vector<int32_t> EveryType() {
    std::vector<int32_t> flags(kCarveFlagCount, 0);
    for (int code = 1; code <= kCarveTypeCount; ++code) flags[static_cast<size_t>(code)] = 1;
    return flags;
}

struct ScanResult {
    std::vector<CarveFind> finds;
    uint64_t deviceBytes = 0;
};

ScanResult ScanWithMemos(HANDLE device, uint64_t startSector, uint64_t sectorCount) {
    const std::vector<int32_t> flags = EveryType();
    ScanResult result;
    DeepScanHooks hooks;
    hooks.onFind = [&](const CarveFind& find) { result.finds.push_back(find); };
    hooks.deviceBytes = &result.deviceBytes;
    EXPECT_TRUE(DeepScanBlocks(device, startSector, sectorCount, flags.data(), hooks));
    return result;
}

// The plain loop with every type.
std::vector<CarveFind> ScanWithoutMemos(HANDLE device, uint64_t startSector, uint64_t sectorCount) {
    const std::vector<int32_t> flags = EveryType();
    return carvetest::PlainBlockScan(device, startSector, sectorCount, flags.data());
}

std::string Describe(const std::vector<CarveFind>& finds) {
    std::string text;
    for (const CarveFind& f : finds)
        text += std::to_string(f.code) + "@" + std::to_string(f.offset) + "+" + std::to_string(f.size) + " ";
    return text;
}

void ExpectSameFinds(const std::vector<CarveFind>& memo, const std::vector<CarveFind>& plain, const std::string& what) {
    EXPECT_TRUE(carvetest::SameFinds(memo, plain)) << what << "\n with memos: " << Describe(memo) << "\n without:    " << Describe(plain);
}

// ---- Files of the walking finders, made byte by byte -------------------------------------------

// A ZIP local header of a streamed entry: flag bit 3, the sizes 0 (in the header, or in a ZIP64
// extra field when `zip64Extra`).
Bytes StreamedLocalHeader(const std::string& name, bool zip64Extra = false) {
    Bytes b(30);
    PutLe(b, 0, 0x04034B50, 4);
    PutLe(b, 4, 20, 2);
    PutLe(b, 6, 0x08, 2);
    PutLe(b, 8, 8, 2);
    PutLe(b, 26, name.size(), 2);
    PutText(b, 30, name);
    if (zip64Extra) {
        PutLe(b, 18, 0xFFFFFFFF, 4);
        PutLe(b, 22, 0xFFFFFFFF, 4);
        PutLe(b, 28, 20, 2);
        Bytes extra(20);
        PutLe(extra, 0, 1, 2);
        PutLe(extra, 2, 16, 2);
        Append(b, extra);
    }
    return b;
}

enum class DescriptorKind { kSigned32, kSigned64, kUnsigned, kMissing };

// A data descriptor closing `length` bytes of data, its CRC with or without a 'P' (a byte that may
// start a candidate, so that the search must not step past the descriptor to it).
Bytes Descriptor(DescriptorKind kind, uint64_t length, bool crcWithP) {
    Bytes b;
    switch (kind) {
        case DescriptorKind::kSigned32:
            b.resize(16);
            PutLe(b, 0, 0x08074B50, 4);
            PutLe(b, 4, 0x12345678, 4);
            PutLe(b, 8, length, 4);
            PutLe(b, 12, length * 3, 4);
            break;
        case DescriptorKind::kSigned64:
            b.resize(24);
            PutLe(b, 0, 0x08074B50, 4);
            PutLe(b, 8, length, 8);
            PutLe(b, 16, length * 3, 8);
            break;
        case DescriptorKind::kUnsigned:
            b.resize(12);
            PutLe(b, 0, crcWithP ? 0x9ABC50F0 : 0x9ABCDEF0, 4);
            PutLe(b, 4, length, 4);
            PutLe(b, 8, length * 3, 4);
            break;
        case DescriptorKind::kMissing:
            b.resize(16);  // overwritten: zeros where the descriptor was
            break;
    }
    return b;
}

// Bytes that hold no ZIP signature and no JPEG marker.
Bytes Noise(std::mt19937& random, size_t length) {
    Bytes b(length);
    for (uint8_t& byte : b) byte = static_cast<uint8_t>(random() % 0x4B);
    return b;
}

struct ZipEntry {
    size_t dataLength;
    DescriptorKind descriptor;
    bool zip64Extra = false;
};

// A streamed archive: its entries, the central directory and its end record. Where `sectorAligned`,
// padding puts each entry after the first on a sector boundary of the archive, so that the scan
// takes it for a find of its own inside the first.
Bytes StreamedZip(std::mt19937& random, const std::vector<ZipEntry>& entries, bool sectorAligned) {
    Bytes b;
    std::vector<uint64_t> offsets;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (sectorAligned && i > 0) {
            // A digital signature record (6 bytes and its data) fills the gap: the walk steps over
            // it, and it follows the descriptor as a record does.
            const size_t gap = (512 - (b.size() + 6) % 512) % 512;
            Bytes filler(6 + gap);
            PutLe(filler, 0, 0x05054B50, 4);
            PutLe(filler, 4, gap, 2);
            Append(b, filler);
        }
        offsets.push_back(b.size());
        Append(b, StreamedLocalHeader("entry" + std::to_string(i) + ".txt", entries[i].zip64Extra));
        Append(b, Noise(random, entries[i].dataLength));
        Append(b, Descriptor(entries[i].descriptor, entries[i].dataLength, random() % 2));
    }
    for (size_t i = 0; i < entries.size(); ++i) {
        const std::string name = "entry" + std::to_string(i) + ".txt";
        Bytes central(46);
        PutLe(central, 0, 0x02014B50, 4);
        PutLe(central, 28, name.size(), 2);
        PutLe(central, 42, offsets[i], 4);
        PutText(central, 46, name);
        Append(b, central);
    }
    Bytes end(22);
    PutLe(end, 0, 0x06054B50, 4);
    PutLe(end, 20, 3, 2);
    PutText(end, 22, "end");
    Append(b, end);
    return b;
}

// A baseline JPEG whose scan data (bytes without markers, stuffed FF 00 and restart markers) runs
// `scanLength` bytes, in `scans` scans, ending with FF D9 unless `cut`.
Bytes Jpeg(std::mt19937& random, size_t scanLength, int scans, bool cut) {
    Bytes b = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16};
    PutText(b, b.size(), "JFIF");
    b.resize(b.size() + 10);
    const Bytes frame = {0xFF, 0xC0, 0, 11, 8, 0, 16, 0, 16, 1, 1, 0x11, 0};
    Append(b, frame);
    for (int scan = 0; scan < scans; ++scan) {
        const Bytes start = {0xFF, 0xDA, 0, 8, 1, 1, 0, 0, 63, 0};
        Append(b, start);
        for (size_t i = 0; i < scanLength; ++i) {
            const uint32_t r = random() % 1000;
            if (r == 0) Append(b, {0xFF, 0x00});
            else if (r == 1) Append(b, {0xFF, static_cast<uint8_t>(0xD0 + random() % 8)});
            else b.push_back(static_cast<uint8_t>(random() % 0xFF));
        }
    }
    if (!cut) Append(b, {0xFF, 0xD9});
    return b;
}

// A PNG of `chunks` chunks of 512 bytes, each ending with the PNG signature: every sector of the
// file after the first starts a PNG find whose walk runs into the first find's.
Bytes ChainedPng(size_t chunks) {
    Bytes b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    for (size_t i = 0; i < chunks; ++i) {
        Bytes chunk(512);
        PutBe(chunk, 0, 500, 4);
        PutText(chunk, 4, "IDAT");
        PutBytes(chunk, 504, {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'});
        Append(b, chunk);
    }
    Bytes end(12);
    PutText(end, 4, "IEND");
    Append(b, end);
    return b;
}

// An MPEG audio frame of `length` bytes, if some bit rate, sample rate and padding give it.
bool Mp3Frame(size_t length, Bytes* frame) {
    static const uint32_t kbits[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    static const uint32_t rates[] = {44100, 48000, 32000};
    for (uint32_t k = 1; k < 15; ++k)
        for (uint32_t r = 0; r < 3; ++r)
            for (uint32_t pad = 0; pad < 2; ++pad)
                if (144000 * kbits[k] / rates[r] + pad == length) {
                    frame->assign(length, 0x55);
                    (*frame)[0] = 0xFF, (*frame)[1] = 0xFB;
                    (*frame)[2] = static_cast<uint8_t>(k << 4 | r << 2 | pad << 1);
                    return true;
                }
    return false;
}

// MP3 frames of mixed bit rates, about `bytes` long, chosen so that every `everySectors`-th sector
// begins a frame (a find of its own on the first find's chain), then an ID3v1 tag.
Bytes Mp3Stream(size_t bytes, size_t everySectors) {
    Bytes b;
    while (b.size() < bytes) {
        const size_t step = 512 * everySectors;
        const size_t boundary = (b.size() + 1200 + step - 1) / step * step;
        const size_t distance = boundary - b.size();
        // The frame lengths that fill the distance exactly, found back to front.
        std::vector<size_t> last(distance + 1, 0);
        Bytes frame;
        for (size_t at = 1; at <= distance; ++at)
            for (size_t length = 96; length <= std::min<size_t>(at, 1500) && last[at] == 0; ++length)
                if ((at == length || last[at - length] != 0) && Mp3Frame(length, &frame)) last[at] = length;
        if (last[distance] == 0) {
            ADD_FAILURE() << "no frames fill " << distance;
            break;
        }
        std::vector<size_t> lengths;
        for (size_t at = distance; at > 0; at -= last[at]) lengths.push_back(last[at]);
        for (const size_t length : lengths) {
            Mp3Frame(length, &frame);
            Append(b, frame);
        }
    }
    PutText(b, b.size(), "TAG");
    b.resize(b.size() + 125);
    return b;
}

// MP4 atoms: an ftyp of the MSNV brand, then `atoms` free atoms of 512 bytes each of which holds a
// 3GP ftyp at its own start: every sector after the first starts a 3GP find on the same chain.
Bytes ChainedAtoms(size_t atoms) {
    Bytes b(24);
    PutBe(b, 0, 24, 4);
    PutText(b, 4, "ftypMSNV");
    // Pad to a sector boundary with a free atom.
    Bytes pad(512 - 24);
    PutBe(pad, 0, pad.size(), 4);
    PutText(pad, 4, "free");
    Append(b, pad);
    for (size_t i = 0; i < atoms; ++i) {
        Bytes atom(512);
        PutBe(atom, 0, 512, 4);
        PutText(atom, 4, "ftyp3gp4");
        Append(b, atom);
    }
    Bytes tail(8);
    PutBe(tail, 0, 8, 4);
    PutText(tail, 4, "none");
    Append(b, tail);
    return b;
}

// ---- The bound on what a scan reads ---------------------------------------------------------

// K sectors of the scanned range that each start a walk running to the device's end: a streamed
// ZIP entry whose descriptor is gone (no find), a JPEG whose scan data runs into zeros, a PNG each
// of whose sectors starts a find on the same chain. Every find's walk reads the same bytes past
// the range; the scan must read them once: its range, one walk of the family and a little slack
// for the windows.
TEST(CarveWalkMemo, AScanReadsItsRangeAndOneWalkPerFamily) {
    constexpr uint64_t kDevice = 16 * kMiB;
    constexpr uint64_t kRangeSectors = 2048;
    constexpr int kSectors = 16;
    std::mt19937 random(7);
    struct Case {
        const char* what;
        std::map<uint64_t, Bytes> pieces;
        size_t finds;  // expected
    };
    std::vector<Case> cases;
    {
        Case zip{"streamed ZIP entries without a descriptor", {}, 0};
        for (int i = 0; i < kSectors; ++i) zip.pieces[static_cast<uint64_t>(i) * 97 * 512 + 512] = StreamedLocalHeader("lost.txt");
        cases.push_back(zip);
    }
    {
        // JPEGs 40 sectors apart in the first block. A JPEG's scan data ends at the next one's
        // FF D8, which the walk takes for a marker of 65,506 bytes; a start of scan there sends the
        // walk on, so that every find's walk ends at the device's end (and the first find's extent
        // holds the others: only this block's sectors are classified).
        Case jpeg{"JPEG scan data running into zeros", {}, kSectors};
        for (int i = 0; i < kSectors; ++i) {
            const uint64_t at = static_cast<uint64_t>(i) * 40 * 512;
            jpeg.pieces[at] = Jpeg(random, 300, 1, true);
            if (i > 0) jpeg.pieces[at + 2 + 0xFFE0] = {0xFF, 0xDA, 0, 8, 1, 1, 0, 0, 63, 0};
        }
        cases.push_back(jpeg);
    }
    {
        Case png{"a PNG whose every sector starts a find on its chain", {}, 0};
        const Bytes chain = ChainedPng(6000);  // 3 MB, well past the range
        png.pieces[0] = chain;
        png.finds = kCarveBlockSectors;  // the first block's sectors; the next block starts past the chain
        cases.push_back(png);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SparseDisk disk(kDevice, c.pieces);
        const auto started = std::chrono::steady_clock::now();
        const ScanResult scan = ScanWithMemos(disk.handle(), 0, kRangeSectors);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        EXPECT_EQ(scan.finds.size(), c.finds);
        // The range, one walk to the device's end, and a window on either side of it.
        const uint64_t allowed = kRangeSectors * 512 + kDevice + 2 * kCarveBlockBytes;
        EXPECT_LE(scan.deviceBytes, allowed) << scan.deviceBytes / kMiB << " MiB read in " << seconds << " s";
    }
}

// A walk that passes many megabytes keeps the job's elapsed time moving, whether it passes bytes
// that cannot start what it looks for or bytes that each may.
std::atomic<int> g_walkTicks{0};
void CountWalkTick() { ++g_walkTicks; }

TEST(CarveWalkMemo, LongSearchesKeepTheElapsedTimeMoving) {
    const Bytes manyP(4 * kMiB, 'P');
    const struct {
        const char* what;
        uint64_t device;
        std::map<uint64_t, Bytes> pieces;
    } cases[] = {
        {"zeros", 8 * kMiB, {{512, StreamedLocalHeader("a.txt")}}},
        {"a 'P' in every byte", 4096 + 4 * kMiB, {{512, StreamedLocalHeader("a.txt")}, {4096, manyP}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SparseDisk disk(c.device, c.pieces);
        g_walkTicks = 0;
        carve::SetCarveWalkTicker(CountWalkTick);
        ScanWithMemos(disk.handle(), 0, 4);
        carve::SetCarveWalkTicker(nullptr);
        EXPECT_GE(g_walkTicks.load(), static_cast<int>(c.device / kMiB));  // one a megabyte at least
    }
}

// ---- Crafted ranges: what the walks read stays within the read allowance -----------------------

// The allowance, written out here rather than taken from the code it checks: per finder family a
// floor of twice what one of its walks may read (TIFF: read and decode, 20 MB a find), and 8 bytes
// for every byte the scan has moved past since its range's start.
constexpr uint64_t kPerByteMoved = 8;
constexpr uint64_t kTifFloor = 2 * 20000000;
constexpr uint64_t kPngFloor = 2 * 40000000;
constexpr uint64_t kTifDirectoryBytes = 2 + 12 * 65535 + 4;

// `finds` TIFF headers in a row, each with an empty first directory that leads to a chain of
// `directories` directories of 65,535 entries. The bytes where the chain lies repeat every sector,
// so that the find one sector on walks the same chain one sector on: directory j's entry count lies
// at 6j + 10 of the sector and its link to the next (2 + 12 x 65,535 bytes on) at 6j. `far`: the
// directories alternate between two places 36 MiB apart past the range; else they overlap one
// another in the range behind the headers, in the scan's block.
std::map<uint64_t, Bytes> TiffChains(int finds, int directories, bool far, uint64_t rangeBytes) {
    std::vector<uint64_t> at(static_cast<size_t>(directories));
    for (int j = 0; j < directories; ++j) {
        const uint64_t base = !far ? 16 * 1024 : j % 2 ? 40 * kMiB : 4 * kMiB;
        at[static_cast<size_t>(j)] = base + 4096 * static_cast<uint64_t>(j) + 6 * static_cast<uint64_t>(j) + 10;
    }
    Bytes sector(512, 0xFF);
    for (int j = 0; j < directories; ++j) {
        PutLe(sector, static_cast<size_t>(6 * j), j + 1 < directories ? at[static_cast<size_t>(j) + 1] : 0, 4);
        PutLe(sector, static_cast<size_t>(6 * j + 10), 0xFFFF, 2);
    }
    std::map<uint64_t, Bytes> pieces;
    Bytes headers;
    for (int i = 0; i < finds; ++i) {
        Bytes header(512);
        PutText(header, 0, std::string("II*\0", 4));
        PutLe(header, 4, 8, 4);
        PutLe(header, 10, at[0], 4);  // the empty directory's link
        Append(headers, header);
    }
    pieces[0] = headers;
    const auto repeat = [&](uint64_t from, uint64_t to) {
        Bytes region;
        while (region.size() < to - from) Append(region, sector);
        pieces[from] = region;
    };
    if (far) {
        repeat(4 * kMiB, 5 * kMiB);
        repeat(40 * kMiB, 41 * kMiB);
    } else {
        repeat(512 * static_cast<uint64_t>(finds), rangeBytes);
    }
    return pieces;
}

// `finds` PNGs in a row whose chunk chains hop 1 MiB at a time, one sector apart: no two meet.
std::map<uint64_t, Bytes> PngChains(int finds) {
    std::map<uint64_t, Bytes> pieces;
    for (uint64_t hop = 0; hop < 42; ++hop) {
        Bytes region(512 * static_cast<size_t>(finds));
        for (int i = 0; i < finds; ++i) {
            const size_t at = 512 * static_cast<size_t>(i);
            if (hop == 0) PutBytes(region, at, {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'});
            PutBe(region, at + 8, kMiB - 12, 4);
            PutText(region, at + 12, "IDAT");
        }
        pieces[hop * kMiB] = region;
    }
    return pieces;
}

// Finds whose walks could each read hundreds of megabytes or decode millions of TIFF entries: the
// scan lists every one of them, and reads (and decodes) no more than its range, the family's floor
// and the allowance for what it moved past, whatever the finds' walks would cost.
std::atomic<int> g_directoryTicks{0};
void CountDirectoryTick() { ++g_directoryTicks; }

TEST(CarveWalkMemo, CraftedRangesReadWithinTheAllowance) {
    const struct {
        const char* what;
        std::map<uint64_t, Bytes> pieces;
        uint64_t device;
        uint64_t rangeSectors;
        int32_t code;
        int finds;
        uint64_t floor;
    } cases[] = {
        {"TIFF directories alternating between two far places", TiffChains(8, 12, true, 0), 42 * kMiB, 8,
         kCarveTif, 8, kTifFloor},
        {"TIFF directories overlapping in the scan's block", TiffChains(4, 30, false, kMiB), 2 * kMiB, 2048,
         kCarveTif, 4, kTifFloor},
        {"PNG chains that never meet", PngChains(16), 43 * kMiB, 16, kCarvePng, 16, kPngFloor},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SparseDisk disk(c.device, c.pieces);
        g_directoryTicks = 0;
        carve::SetCarveWalkTicker(CountDirectoryTick);  // a TIFF walk ticks once a directory
        const auto started = std::chrono::steady_clock::now();
        const ScanResult scan = ScanWithMemos(disk.handle(), 0, c.rangeSectors);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        carve::SetCarveWalkTicker(nullptr);
        EXPECT_EQ(std::count_if(scan.finds.begin(), scan.finds.end(), [&](const CarveFind& f) { return f.code == c.code; }),
                  c.finds);
        const uint64_t range = c.rangeSectors * 512;
        const uint64_t allowed = c.floor + kPerByteMoved * range;
        EXPECT_LE(scan.deviceBytes, range + allowed + 2 * kCarveBlockBytes)
            << scan.deviceBytes / kMiB << " MiB read in " << seconds << " s";
        if (c.code == kCarveTif) {
            // Each find's empty first directory, the directory each walk ends before, and the
            // directories of 65,535 entries the allowance pays for.
            EXPECT_LE(static_cast<uint64_t>(g_directoryTicks.load()), 2 * static_cast<uint64_t>(c.finds) + allowed / kTifDirectoryBytes)
                << "in " << seconds << " s";
        }
    }
}

// After a crafted range has spent its share of the allowance, the files that follow, once the scan
// has moved on, are sized whole: a TIFF (a directory and its strip) and a PNG 44 MiB on.
TEST(CarveWalkMemo, FilesAfterACraftedRangeAreSizedWhole) {
    Bytes tiff(8 + 2 + 2 * 12 + 4);
    PutText(tiff, 0, std::string("II*\0", 4));
    PutLe(tiff, 4, 8, 4);
    PutLe(tiff, 8, 2, 2);
    const uint16_t entries[2][2] = {{273, static_cast<uint16_t>(tiff.size())}, {279, 5000}};  // the strip's offset, length
    for (size_t i = 0; i < 2; ++i) {
        PutLe(tiff, 10 + 12 * i, entries[i][0], 2);
        PutLe(tiff, 12 + 12 * i, 4, 2);  // LONG
        PutLe(tiff, 14 + 12 * i, 1, 4);
        PutLe(tiff, 18 + 12 * i, entries[i][1], 4);
    }
    tiff.resize(tiff.size() + 5000, 0x40);
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes chunk(25);
    PutBe(chunk, 0, 13, 4);
    PutText(chunk, 4, "IHDR");
    Append(png, chunk);
    Bytes end(12);
    PutText(end, 4, "IEND");
    Append(png, end);
    const struct {
        const char* what;
        std::map<uint64_t, Bytes> crafted;
        const Bytes* file;
        int32_t code;
    } cases[] = {
        {"TIFF", TiffChains(8, 12, true, 0), &tiff, kCarveTif},
        {"PNG", PngChains(16), &png, kCarvePng},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::map<uint64_t, Bytes> pieces = c.crafted;
        pieces[44 * kMiB] = *c.file;
        SparseDisk disk(46 * kMiB, pieces);
        const ScanResult scan = ScanWithMemos(disk.handle(), 0, 45 * kMiB / 512);
        const auto file = std::find_if(scan.finds.begin(), scan.finds.end(), [](const CarveFind& f) { return f.offset == 44 * kMiB; });
        ASSERT_NE(file, scan.finds.end());
        EXPECT_EQ(file->code, c.code);
        EXPECT_EQ(file->size, c.file->size());
    }
}

// ---- The same finds with and without the memos ----------------------------------------------

// Streamed archives whose walks do and do not find their descriptors: entries closed by each kind
// of descriptor, entries on sector boundaries (finds inside finds, walking into the outer walk's
// chain), archives whose descriptor was overwritten (their search runs to the device's end over
// the others), copies of one archive (descriptors that name places in another copy), noise between.
TEST(CarveWalkMemo, StreamedZipArchivesFindAsWithoutMemos) {
    for (const uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        const std::vector<std::vector<ZipEntry>> shapes = {
            {{700, DescriptorKind::kSigned32}, {5000, DescriptorKind::kUnsigned}, {100, DescriptorKind::kSigned64}},
            {{1200, DescriptorKind::kSigned32, true}, {3000, DescriptorKind::kSigned32}},
            {{900, DescriptorKind::kMissing}, {400, DescriptorKind::kSigned32}},
            {{2500, DescriptorKind::kUnsigned}, {60000, DescriptorKind::kSigned64, true}, {10, DescriptorKind::kMissing}},
            {{0, DescriptorKind::kSigned32}, {1, DescriptorKind::kUnsigned}},
        };
        std::map<uint64_t, Bytes> pieces;
        uint64_t at = 0;
        std::vector<Bytes> made;
        for (int round = 0; round < 12; ++round) {
            const auto& shape = shapes[random() % shapes.size()];
            Bytes zip = round % 4 == 3 && !made.empty() ? made[random() % made.size()] : StreamedZip(random, shape, random() % 2);
            made.push_back(zip);
            at += 512 * (random() % 40);
            pieces[at] = Noise(random, 512 * (random() % 3));
            at += pieces[at].size();
            pieces[at] = zip;
            at += (zip.size() + 511) / 512 * 512;
        }
        const uint64_t device = at + 3 * kMiB;
        SparseDisk disk(device, pieces);
        const uint64_t sectors = device / 512;
        // The whole disk, and ranges whose finds walk on past what the scan reads in blocks.
        for (const auto& [start, count] :
             std::vector<std::pair<uint64_t, uint64_t>>{{0, sectors}, {0, 1024}, {sectors / 3, 3000}}) {
            const ScanResult scan = ScanWithMemos(disk.handle(), start, count);
            ExpectSameFinds(scan.finds, ScanWithoutMemos(disk.handle(), start, count),
                            "range " + std::to_string(start) + "+" + std::to_string(count));
            if (count == sectors) {
                EXPECT_GE(scan.finds.size(), 6u);
            }
        }
    }
}

// The other walking finders, each with finds on the chain of an earlier find of the same block:
// PNG chunks, MP3 frames, MP4 and 3GP atoms, JPEGs whose scans run into other JPEGs or to the
// device's end, and every signature over random bytes.
TEST(CarveWalkMemo, ChainsAndScansFindAsWithoutMemos) {
    for (const uint32_t seed : {11u, 12u}) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        std::map<uint64_t, Bytes> pieces;
        uint64_t at = 0;
        const auto place = [&](Bytes bytes) {
            at += 512 * (random() % 9);
            const uint64_t length = (bytes.size() + 511) / 512 * 512;
            pieces[at] = std::move(bytes);
            at += length;
        };
        place(ChainedPng(1500));
        place(Mp3Stream(3 * kMiB, 7));
        place(ChainedAtoms(1200));
        for (int i = 0; i < 6; ++i) place(Jpeg(random, 200 + random() % 90000, 1 + random() % 3, i % 3 == 0));
        place(Mp3Stream(100000, 1));
        place(ChainedPng(10));
        // Random bytes with signatures at random sectors.
        const std::vector<Bytes> starts = {
            {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F'}, {'P', 'K', 3, 4, 20, 0, 8, 0}, {0xFF, 0xFB, 0x90, 0},
            {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}, {'G', 'I', 'F', '8', '9', 'a'}, {'M', 'T', 'h', 'd', 0, 0, 0, 6},
            {'R', 'a', 'r', '!', 0x1A, 7, 0}, {'F', 'L', 'V', 1, 5, 0}};
        Bytes noise(2 * kMiB);
        for (uint8_t& byte : noise) byte = static_cast<uint8_t>(random() % 7 == 0 ? 0xFF : random());
        for (size_t s = 0; s + 1 < noise.size() / 512; s += 1 + random() % 5)
            PutBytes(noise, s * 512, starts[random() % starts.size()]);
        place(noise);
        place(Jpeg(random, 5000, 2, true));
        const uint64_t device = at + 2 * kMiB;
        SparseDisk disk(device, pieces);
        const ScanResult scan = ScanWithMemos(disk.handle(), 0, device / 512);
        ExpectSameFinds(scan.finds, ScanWithoutMemos(disk.handle(), 0, device / 512), "whole disk");
        EXPECT_GE(scan.finds.size(), 20u);
        // The first 1 MiB alone: the walks go on past it through their windows.
        ExpectSameFinds(ScanWithMemos(disk.handle(), 0, 2048).finds, ScanWithoutMemos(disk.handle(), 0, 2048), "first MiB");
    }
}

// ---- The memos' rules, on a format made up for them, with small bounds ---------------------------

// A made-up format that has every kind of step the finders have, over biased random bytes so that
// walks run long: records of a length byte, records that end the walk, a state whose step searches
// for a marker byte (as behind a JPEG start of scan), and records whose step searches for the first
// candidate naming where the record's data starts (as a streamed ZIP entry).
constexpr uint8_t kRecordState = 0, kScanState = 1;

// The plain searches look at every position.
uint64_t EveryPosition(uint64_t q, uint64_t) { return q; }

struct MadeUpWalk {
    carve::WindowWalk& walk;
    carve::HitMemo* hits;
    carve::TargetMemo* targets;
    uint64_t bound;

    carve::WalkStep operator()(uint64_t p, uint8_t state) {
        const uint64_t last = p + walk.Remaining(p);
        const uint64_t find = walk.find();
        if (state == kScanState) {
            const uint64_t end = std::min(last == 0 ? 0 : last - 1, bound + 1);
            uint64_t next = 0;
            if (hits) {
                next = carve::FirstHit(
                           hits, find + p, find + end, [&](uint64_t q) { return walk.At(q - find, 1)[0] == 0xAB; },
                           [&](uint64_t q, uint64_t limit) { return walk.Find(q - find, limit - find, 0xAB) + find; }) -
                       find;
            } else {
                next = carve::FirstHit(nullptr, p, end, [&](uint64_t q) { return walk.At(q, 1)[0] == 0xAB; }, EveryPosition);
            }
            if (next > bound) return carve::StopWalk(next);
            return carve::NextRecord(next, kRecordState);
        }
        const uint8_t b = walk.At(p, 1)[0];
        if (b < 0x40) return carve::NextRecord(p + 1 + b);
        if (b < 0x50) return carve::NextRecord(p + 2, kScanState);
        if (b < 0x58) {
            // Candidates name positions: EE n names q - n, EF n names q - 4n (rank 1).
            const uint64_t dataStart = p + 3;
            const uint64_t end = std::min(last, bound + 1);
            const auto candidates = [&](uint64_t base) {
                return [&, base](uint64_t q, auto take) {
                    const uint8_t* c = walk.At(q - base, 4);
                    if (c[0] == 0xEE && c[1] <= q && take(q - c[1], 0)) return;
                    if (c[2] == 0xEF && 4u * c[3] <= q) take(q - 4u * c[3], 1);
                };
            };
            // A candidate lies where EE is, or two bytes before an EF.
            const auto next = [&](uint64_t q, uint64_t limit) {
                const uint64_t ee = walk.Find(q - find, limit - find, 0xEE) + find;
                const uint64_t ef = walk.Find(q + 2 - find, limit + 2 - find, 0xEF) + find - 2;
                return std::min(ee, ef);
            };
            const carve::Naming naming =
                targets ? carve::FirstNaming(targets, find + dataStart, find + end, candidates(find), next)
                        : carve::FirstNaming(nullptr, dataStart, end, candidates(0), EveryPosition);
            if (naming.at != UINT64_MAX) {
                const uint64_t q = targets ? naming.at - find : naming.at;
                return carve::NextRecord(q + 5 + naming.rank, kRecordState);
            }
            return carve::StopWalk(p);
        }
        if (b < 0x5C) return carve::EndWalk(p + 3);
        if (b == 0xAB) return carve::NextRecord(p + 2);
        if (b == 0xEE || b == 0xEF) return carve::NextRecord(p + 1);
        return carve::EndWalk(p);
    }
};

uint64_t WalkMadeUp(CarveReader& reader, uint64_t find, uint64_t bound) {
    carve::WalkMemos* memos = reader.walkMemos();
    if (memos) {
        memos->jpgMarkers.Begin(find);
        memos->zipDescriptors.Begin(find);
    }
    carve::WindowWalk walk(reader, find, &carve::WalkMemos::gif);
    MadeUpWalk step{walk, memos ? &memos->jpgMarkers : nullptr, memos ? &memos->zipDescriptors : nullptr, bound};
    return carve::WalkChain(walk, 0, kRecordState, bound, step);
}

// Long chains of short records of the made-up format: a walk ends at one byte in a few thousand, so
// that walks reach their bounds and run into one another's paths.
Bytes MadeUpImage(std::mt19937& random, uint32_t seed) {
    Bytes image(2 * kMiB + 4096 * (seed % 3));
    for (uint8_t& byte : image) {
        const uint32_t r = random() % 10000;
        byte = r < 9000 ? static_cast<uint8_t>(random() % 0x40)
             : r < 9150 ? static_cast<uint8_t>(0x40 + random() % 0x10)
             : r < 9160 ? static_cast<uint8_t>(0x50 + random() % 8)
             : r < 9163 ? static_cast<uint8_t>(0x58 + random() % 4)
             : r < 9300 ? 0xAB
             : r < 9995 ? static_cast<uint8_t>(0xEE + random() % 2)
                        : static_cast<uint8_t>(0x60 + random() % 0x40);
    }
    // A stretch without marker bytes, so that scans run to the bound.
    std::fill(image.begin() + 700000, image.begin() + 900000, 0x01);
    return image;
}

TEST(CarveWalkMemo, MadeUpWalksAnswerAsWithoutMemosWhateverTheBound) {
    for (const uint32_t seed : {21u, 22u}) {
        std::mt19937 random(seed);
        const Bytes image = MadeUpImage(random, seed);
        SparseDisk disk(image.size(), {{0, image}});
        for (const uint64_t bound : {3000ull, 40000ull, 400000ull}) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << " bound " << bound);
            CarveReader plain(disk.handle(), UINT64_MAX);
            CarveReader kept(disk.handle(), UINT64_MAX);
            carve::WalkMemos memos;
            kept.SetWalkMemos(&memos);
            // Finds mostly in rising order, as a scan meets them: runs of neighbouring sectors and
            // jumps, a find sized twice; now and then a step back, which a scan never takes but the
            // memos must answer as well.
            uint64_t find = 0;
            int mismatches = 0;
            for (int i = 0; i < 250 && find < image.size(); ++i) {
                const uint64_t expected = WalkMadeUp(plain, find, bound);
                const uint64_t got = WalkMadeUp(kept, find, bound);
                if (got != expected && ++mismatches <= 5) ADD_FAILURE() << "find " << find << ": " << got << ", expected " << expected;
                if (i % 7 == 3) continue;
                if (i % 23 == 11) find -= std::min<uint64_t>(find, 512 * (random() % 300));
                else find += random() % 5 == 0 ? 512 * (random() % 200) : 512 * (random() % 3);
            }
            EXPECT_LT(memos.budget.left, carve::WalkMemos::kEntries);  // the memos were used
        }
    }
}

// Walks that the read allowance cuts answer what they reached, and keep nothing they met past the
// cut: every walk that reads whole afterwards answers as without the memos. The family's floor is
// small and the scan's move grows slowly, so that walks are cut now and then, in their record steps
// and in both kinds of byte search; with memos of ample room and of so little that the target
// searches go on without keeping anything (and pay for the bytes they pass).
TEST(CarveWalkMemo, WalksCutByTheAllowanceLeaveTheMemosTrue) {
    for (const uint32_t seed : {41u}) {
        std::mt19937 random(seed);
        const Bytes image = MadeUpImage(random, seed);
        SparseDisk disk(image.size(), {{0, image}});
        for (const uint64_t bound : {400000ull, 1000000ull}) {
            for (const size_t room : {carve::WalkMemos::kEntries, size_t{200}}) {
                SCOPED_TRACE(testing::Message() << "seed " << seed << " bound " << bound << " room " << room);
                CarveReader plain(disk.handle(), UINT64_MAX);
                CarveReader kept(disk.handle(), UINT64_MAX);
                carve::WalkMemos memos;
                memos.budget.left = room;
                // The made-up walks are the GIF family's, searches included.
                memos.jpgMarkers.family = &memos.gif;
                memos.zipDescriptors.family = &memos.gif;
                memos.gif.floor = 300000;
                kept.SetWalkMemos(&memos);
                uint64_t find = 0;
                int cut = 0, whole = 0, mismatches = 0;
                for (int i = 0; i < 150 && find < image.size(); ++i) {
                    memos.allowance.Moved(static_cast<uint64_t>(i) * 8 * 1024);
                    const uint64_t expected = WalkMadeUp(plain, find, bound);
                    const uint64_t got = WalkMadeUp(kept, find, bound);
                    if (memos.gif.cut) {
                        ++cut;
                    } else {
                        ++whole;
                        if (got != expected && ++mismatches <= 5)
                            ADD_FAILURE() << "find " << find << ": " << got << ", expected " << expected;
                    }
                    find += random() % 5 == 0 ? 512 * (random() % 100) : 512 * (random() % 3);
                }
                EXPECT_GE(cut, 20);
                EXPECT_GE(whole, 20);
            }
        }
    }
}

// A byte search that the allowance cuts short has read no more than the allowance and has not
// searched past the cut: the same find asked again once the scan has moved on finds what lies there
// (a JPEG's end of image, a ZIP entry's data descriptor, 2 MiB on through zeros), as a walk without
// the memos does. With memos of ample room, and with none (the searches keep nothing and pay for
// the bytes they pass).
TEST(CarveWalkMemo, ASearchCutShortLeavesTheRestUnsearched) {
    std::mt19937 random(5);
    Bytes jpeg = Jpeg(random, 100, 1, true);
    PutBytes(jpeg, 2 * kMiB, {0xFF, 0xD9});
    Bytes zip = StreamedLocalHeader("far.txt");
    const uint64_t dataLength = 2 * kMiB - zip.size();
    zip.resize(2 * kMiB);
    Append(zip, Descriptor(DescriptorKind::kSigned32, dataLength, false));
    Bytes central(46);
    PutLe(central, 0, 0x02014B50, 4);
    Append(zip, central);
    const struct {
        const char* what;
        CarveSizeFinder finder;
        carve::WalkFamily carve::WalkMemos::*family;
        const Bytes* bytes;
    } cases[] = {{"jpeg", CarveSizeJpg, &carve::WalkMemos::jpg, &jpeg}, {"zip", CarveSizeZip, &carve::WalkMemos::zip, &zip}};
    for (const auto& c : cases) {
        SparseDisk disk(4 * kMiB, {{0, *c.bytes}});
        CarveReader plain(disk.handle(), UINT64_MAX);
        const uint64_t expected = c.finder(plain, 0, c.bytes->data());
        EXPECT_GT(expected, 2 * kMiB);
        for (const size_t room : {carve::WalkMemos::kEntries, size_t{0}}) {
            SCOPED_TRACE(testing::Message() << c.what << ", room " << room);
            CarveReader kept(disk.handle(), UINT64_MAX);
            carve::WalkMemos memos;
            memos.budget.left = room;
            kept.SetWalkMemos(&memos);
            carve::WalkFamily& family = memos.*c.family;
            family.floor = 0;
            memos.allowance.Moved(64 * 1024);  // 512 KiB: the find's first window and a little more
            EXPECT_LT(c.finder(kept, 0, c.bytes->data()), 2 * kMiB);
            EXPECT_TRUE(family.cut);
            EXPECT_LE(kept.deviceBytes(), 512u * 1024);
            memos.allowance.Moved(64 * kMiB);
            EXPECT_EQ(c.finder(kept, 0, c.bytes->data()), expected);
            EXPECT_FALSE(family.cut);
        }
    }
}

// Walking records costs time even where they lie in the scan's block: a walk whose allowance runs
// out ends at the record it stands on, and the same find asked again once the scan has moved on
// walks on from there to the stream's end, as a walk without the memos does.
TEST(CarveWalkMemo, AWalkOutOfWorkEndsAndIsTakenUpLater) {
    Bytes stream = Mp3Stream(2 * kMiB, 7);  // about 5,000 frames
    SparseDisk disk(4 * kMiB, {{0, stream}});
    CarveReader plain(disk.handle(), UINT64_MAX);
    const uint64_t expected = CarveSizeMp3(plain, 0, stream.data());
    EXPECT_GT(expected, kMiB);
    // The stream and the zeros behind it in memory, as the scan's block: no device bytes to pay.
    Bytes block = stream;
    block.resize(3 * kMiB);
    CarveReader kept(disk.handle(), UINT64_MAX);
    kept.SetResident(block.data(), 0, static_cast<uint32_t>(block.size()));
    carve::WalkMemos memos;
    kept.SetWalkMemos(&memos);
    memos.mp3.floor = 0;
    memos.allowance.Moved(128);  // 1 KiB: a thousand records or so
    const uint64_t cutShort = CarveSizeMp3(kept, 0, stream.data());
    EXPECT_LT(cutShort, 2000u * 1441);
    EXPECT_TRUE(memos.mp3.cut);
    memos.allowance.Moved(64 * kMiB);
    EXPECT_EQ(CarveSizeMp3(kept, 0, stream.data()), expected);
    EXPECT_FALSE(memos.mp3.cut);
    EXPECT_EQ(kept.deviceBytes(), 0u);
}

// The byte searches alone, over made-up candidates in memory: dense, so that the stretches earlier
// searches covered meet, overlap and leave gaps; with room for everything and with a budget that
// runs out half-way, where a search goes on without keeping what it meets.
TEST(CarveWalkMemo, ByteSearchesAnswerAsWithoutMemos) {
    constexpr uint64_t kPositions = 6000;
    for (const uint32_t seed : {31u, 32u, 33u}) {
        std::mt19937 random(seed);
        // Per position: up to three candidates (named target, in rank order), and whether it is a hit.
        std::vector<std::vector<std::pair<uint64_t, uint8_t>>> named(kPositions);
        std::vector<bool> hit(kPositions);
        for (uint64_t q = 0; q < kPositions; ++q) {
            for (uint8_t rank = 0; rank < 3; ++rank)
                if (random() % 4 == 0) named[q].push_back({q - std::min<uint64_t>(q, random() % 200), rank});
            hit[q] = random() % 150 == 0;
        }
        const auto candidates = [&](uint64_t q, auto take) {
            for (const auto& [target, rank] : named[q])
                if (take(target, rank)) return;
        };
        // The positions that hold a candidate or a hit, for the searches with a memo to go to.
        const auto nextNamed = [&](uint64_t q, uint64_t limit) {
            while (q < limit && named[q].empty()) ++q;
            return q;
        };
        const auto nextHit = [&](uint64_t q, uint64_t limit) {
            while (q < limit && !hit[q]) ++q;
            return q;
        };
        for (const size_t room : {size_t{1} << 20, size_t{300}}) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << " room " << room);
            carve::WalkBudget budget{room};
            carve::TargetMemo targets(budget);
            carve::HitMemo hits(budget);
            uint64_t floor = 0;
            int mismatches = 0;
            for (int i = 0; i < 3000; ++i) {
                // The finds rise slowly; each asks about places at or past itself.
                if (random() % 8 == 0) floor += random() % 20;
                if (random() % 200 == 0) floor -= std::min<uint64_t>(floor, random() % 500);  // a step back
                targets.Begin(floor);
                hits.Begin(floor);
                const uint64_t from = floor + random() % 400;
                const uint64_t end = from + random() % 1500;
                const auto clip = [&](uint64_t at) { return std::min(at, kPositions); };
                const carve::Naming expected = carve::FirstNaming(nullptr, clip(from), clip(end), candidates, EveryPosition);
                const carve::Naming got = carve::FirstNaming(&targets, clip(from), clip(end), candidates, nextNamed);
                if ((got.at != expected.at || (got.at != UINT64_MAX && got.rank != expected.rank)) && ++mismatches <= 5)
                    ADD_FAILURE() << "naming " << from << " before " << end << ": " << got.at << "/" << int{got.rank}
                                  << ", expected " << expected.at << "/" << int{expected.rank};
                const auto isHit = [&](uint64_t q) { return bool{hit[q]}; };
                const uint64_t expectedHit = carve::FirstHit(nullptr, clip(from), clip(end), isHit, EveryPosition);
                const uint64_t gotHit = carve::FirstHit(&hits, clip(from), clip(end), isHit, nextHit);
                if (gotHit != expectedHit && ++mismatches <= 5)
                    ADD_FAILURE() << "hit " << from << " before " << end << ": " << gotHit << ", expected " << expectedHit;
            }
            EXPECT_LE(budget.left, room);
        }
    }
}

// ---- Walks that cannot run forever ------------------------------------------------------------

// Records with 64-bit lengths that would carry the walk past 2^64 and round to an earlier record
// (an MP4 atom and a ZIP64 end record each naming the other): the walk goes past its bound and
// ends, instead of circling between them.
TEST(CarveWalkMemo, SixtyFourBitLengthsThatWrapEndTheWalk) {
    Bytes mp4(4096);
    PutBe(mp4, 0, 24, 4);
    PutText(mp4, 4, "ftypMSNV");
    PutBe(mp4, 24, 1, 4);
    PutText(mp4, 28, "free");
    PutBe(mp4, 32, 1000, 8);  // on to 1,024
    PutBe(mp4, 1024, 1, 4);
    PutText(mp4, 1028, "free");
    PutBe(mp4, 1032, ~uint64_t{0} - 999, 8);  // 2^64 - 1,000: round to 24
    Bytes zip(4096);
    PutLe(zip, 0, 0x06064B50, 4);
    PutLe(zip, 4, 2000 - 12, 8);  // on to 2,000
    PutLe(zip, 2000, 0x06064B50, 4);
    PutLe(zip, 2004, ~uint64_t{0} - 2000 - 11, 8);  // 12 + this = 2^64 - 2,000: back to 0
    const struct {
        const char* what;
        CarveSizeFinder finder;
        const Bytes* bytes;
    } cases[] = {{"mp4", CarveSizeMp4, &mp4}, {"zip", CarveSizeZip, &zip}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // On a thread of its own, so that a walk that circles fails the test instead of holding
        // it; the disk and the reader stay with the thread.
        const auto disk = std::make_shared<SparseDisk>(64 * 1024, std::map<uint64_t, Bytes>{{0, *c.bytes}});
        const auto reader = std::make_shared<CarveReader>(disk->handle(), UINT64_MAX);
        const auto size = std::make_shared<std::promise<uint64_t>>();
        std::future<uint64_t> answer = size->get_future();
        const auto first = std::make_shared<Bytes>(*c.bytes);
        std::thread walk([disk, reader, size, first, finder = c.finder] { size->set_value(finder(*reader, 0, first->data())); });
        if (answer.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            walk.detach();
            FAIL() << "the walk circles";
        }
        walk.join();
        // Past the bound: the find runs to the device's end.
        EXPECT_EQ(reader->ClampSize(0, answer.get()), 64u * 1024);
    }
}

}  // namespace carvewalktest
