// The sector classifier's rows, the size finders' edge cases and the block loop's ranges, on
// small images made in the test.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "recovery/carve/CarveBytes.h"
#include "recovery/carve/DeepScanBlocks.h"
#include "support/support.h"

namespace {

using namespace std::string_literals;
using Bytes = std::vector<uint8_t>;

void Put(Bytes& b, size_t at, const std::string& text) {
    if (b.size() < at + text.size()) b.resize(at + text.size());
    std::memcpy(&b[at], text.data(), text.size());
}
void PutLe32(Bytes& b, size_t at, uint32_t v) { Put(b, at, std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}); }
void PutLe16(Bytes& b, size_t at, uint16_t v) { Put(b, at, std::string{char(v), char(v >> 8)}); }
void PutBe32(Bytes& b, size_t at, uint32_t v) { Put(b, at, std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}); }
std::string Raw(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes) s += static_cast<char>(b);
    return s;
}

// A disk image made of the given bytes, opened as the first physical drive for the scope.
class TestDisk {
public:
    explicit TestDisk(Bytes image) {
        image.resize((image.size() + 511) / 512 * 512);
        path_ = dir_ / "disk.img";
        testsupport::WriteWholeFile(path_, image);
        disks_ = std::make_unique<testsupport::ScopedDisks>(path_);
        handle_ = CreateFileA("\\\\.\\PHYSICALDRIVE0", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
        EXPECT_NE(handle_, INVALID_HANDLE_VALUE);
        sectors_ = image.size() / 512;
    }
    ~TestDisk() { CloseHandle(handle_); }
    HANDLE handle() const { return handle_; }
    uint64_t sectors() const { return sectors_; }

private:
    testsupport::TempDir dir_;
    std::string path_;
    std::unique_ptr<testsupport::ScopedDisks> disks_;
    HANDLE handle_ = INVALID_HANDLE_VALUE;
    uint64_t sectors_ = 0;
};

int32_t Classify(const Bytes& image, size_t at = 0, size_t available = kCarveBlockBytes) {
    TestDisk disk(image);
    CarveReader reader(disk.handle(), UINT64_MAX);
    Bytes sector(image.begin() + at, image.begin() + at + 512);
    sector.resize(std::max<size_t>(available, 512));
    if (available > 512) std::copy(image.begin() + at, image.begin() + std::min(image.size(), at + available), sector.begin());
    int32_t code = kCarveNone;
    ClassifySector(sector.data(), available, &code, reader, at);
    return code;
}

// A compound file: the header and a directory sector at sector F = 1 whose first two entries
// have the given names.
Bytes CompoundFile(const std::string& first, const std::string& second, uint32_t fatSectors = 1) {
    Bytes b(4 * 512);
    Put(b, 0, Raw({0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1}));
    PutLe32(b, 44, fatSectors);
    PutLe32(b, 48, 1);
    const auto name = [&](size_t at, const std::string& text) {
        for (size_t i = 0; i < text.size(); ++i) PutLe16(b, at + 2 * i, static_cast<uint8_t>(text[i]));
    };
    name(1024, first);
    name(1024 + 128, second);
    return b;
}

TEST(CarveClassifier, CompoundFilesByTheirSecondDirectoryEntry) {
    const struct {
        const char* first;
        const char* second;
        int32_t code;
    } cases[] = {
        {"Anything", "WordDocument", kCarveDoc},     {"Root Entry", "1Table", kCarveOleOther},
        {"Root Entry", "workbook", kCarveXls},       {"Root Entry", "WorkbookX", kCarveXls},
        {"Root Entry", "Work", kCarveOleOther},      {"Root Entry", "Powerpoint Document", kCarvePpt},
        {"Root Entry", "Workspace State", kCarveOleWorkspace}, {"Root Entry", "VisioDocument", kCarveVsd},
        {"Root Entry", "Scene", kCarveMax},          {"\x40\x48", "Other", kCarveOleOther},
    };
    for (const auto& c : cases) EXPECT_EQ(Classify(CompoundFile(c.first, c.second)), c.code) << c.second;
    // The name's low bytes 40 48 as the first entry's first character.
    Bytes msi = CompoundFile("", "Other");
    Put(msi, 1024, Raw({0x40, 0x48}));
    EXPECT_EQ(Classify(msi), kCarveMsi);
}

TEST(CarveClassifier, CompoundFileWhoseDirectoryLiesPastTheDeviceIsNotTaken) {
    Bytes b = CompoundFile("Root Entry", "WordDocument");
    PutLe32(b, 48, 1000);  // directory sector far beyond the 4-sector device
    EXPECT_EQ(Classify(b), kCarveOleOther);
}

TEST(CarveClassifier, FirstMatchingRowDecides) {
    const struct {
        std::string bytes;
        size_t at;
        int32_t code;
    } cases[] = {
        {Raw({0xFF, 0xD8, 0xFF, 0xE0, 0, 16}) + "JFIF", 0, kCarveJpg},
        {Raw({0xFF, 0xD8, 0xFF, 0xE1, 0, 16}) + "Exif", 0, kCarveJpg},
        // FF D8 without JFIF or Exif: no type, even though FF D8 .. could start nothing else.
        {Raw({0xFF, 0xD8, 0xFF, 0xDB, 0, 0x43}), 0, kCarveNone},
        {"ID3" + Raw({0x07, 0, 0, 0, 0}), 0, kCarveMp3},
        {"ID3" + Raw({0x04, 0, 1, 0, 0}), 0, kCarveNone},
        {Raw({0xFF, 0xFB, 0x90}), 0, kCarveMp3},
        {"<!DOCTYPE HTML PUBLIC", 0, kCarveHtm},
        {"<!doctype html public", 0, kCarveNone},
        {Raw({0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C}), 0,
         kCarveWma},
        {".       ", 0, kCarveNone},
        {"FILE0" + Raw({0}), 0, kCarveNtfsRecord},
        {"INDX", 0, kCarveNtfsIndex},
        {Raw({0xE5}) + "ELETED TXT" + Raw({0x20}), 0, kCarveFatDeleted},
        {"RIFF\x10\0\0\0WAVEfmt "s, 0, kCarveWav},
        {"RIFF\x10\0\0\0ACON"s, 0, kCarveAni},
        {"FOR4\0\0\0\x10MayaFOR4"s, 0, kCarveMaya},
    };
    for (const auto& c : cases) {
        Bytes b(512);
        Put(b, c.at, c.bytes);
        EXPECT_EQ(Classify(b), c.code) << testing::PrintToString(c.bytes);
    }
    Bytes fatDirectory(512);
    Put(fatDirectory, 0, ".          ");
    Put(fatDirectory, 32, "..         ");
    EXPECT_EQ(Classify(fatDirectory), kCarveFatDirectory);
}

Bytes ZipHeader(const std::string& name, uint16_t extra, uint8_t firstDataByte) {
    Bytes b(1024);
    Put(b, 0, "PK\x03\x04");
    PutLe16(b, 26, static_cast<uint16_t>(name.size()));
    PutLe16(b, 28, extra);
    Put(b, 30, name);
    b[30 + name.size() + extra] = firstDataByte;
    return b;
}

TEST(CarveClassifier, ZipArchivesByTheirFirstMember) {
    EXPECT_EQ(Classify(ZipHeader("[Content_Types].xml", 0, 0xB4)), kCarveDocx);
    EXPECT_EQ(Classify(ZipHeader("[Content_Types].xml", 0, 0xAC)), kCarveXlsx);
    EXPECT_EQ(Classify(ZipHeader("[content_types].xml", 4, 0xC4)), kCarvePptx);
    EXPECT_EQ(Classify(ZipHeader("[Content_Types].xml", 0, 0x78)), kCarveNone);
    EXPECT_EQ(Classify(ZipHeader("meta-inf/MANIFEST.MF", 0, 0)), kCarveJar);
    EXPECT_EQ(Classify(ZipHeader("mimetype", 0, 0)), kCarveZip);
    // A header near the end of the scan's buffer: the member's data byte is not read past it.
    EXPECT_EQ(Classify(ZipHeader("[Content_Types].xml", 500, 0xB4), 0, 512), kCarveNone);
    EXPECT_EQ(Classify(ZipHeader("[Content_Types].xml", 500, 0xB4), 0, 1024), kCarveDocx);
}

uint64_t Size(CarveSizeFinder finder, const Bytes& image, uint64_t at = 0) {
    TestDisk disk(image);
    CarveReader reader(disk.handle(), UINT64_MAX);
    return finder(reader, at, image.data() + at);
}

TEST(CarveFinders, CompoundFileFromItsFatSectors) {
    Bytes b(16 * 512);
    Put(b, 0, Raw({0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1}));
    PutLe32(b, 44, 1);
    PutLe32(b, 76, 0);  // the FAT is sector 0, at byte 512
    for (int i = 0; i < 128; ++i) PutLe32(b, 512 + 4 * i, i < 20 ? 1 : 0xFFFFFFFF);
    EXPECT_EQ(Size(CarveSizeOle, b), 10752u);
    PutLe32(b, 44, 0);
    EXPECT_EQ(Size(CarveSizeOle, b), 65536u);
    PutLe32(b, 44, 120);
    EXPECT_EQ(Size(CarveSizeOle, b), 120u * 65536);
    // 64-bit: 70,000 FAT sectors are 4.5 GiB, not a wrapped 32-bit product.
    PutLe32(b, 44, 70000);
    EXPECT_EQ(Size(CarveSizeOle, b), 70000ull * 65536);
}

TEST(CarveFinders, IconDirectories) {
    Bytes ico(2048);
    Put(ico, 0, Raw({0, 0, 1, 0, 2, 0}));
    PutLe32(ico, 14, 1000);
    PutLe32(ico, 18, 38);
    PutLe32(ico, 30, 2000);
    EXPECT_EQ(Size(CarveSizeIco, ico), 3038u);
    ico[4] = 255;  // entries past the 1,024 bytes read
    EXPECT_EQ(Size(CarveSizeIco, ico), 0u);
    EXPECT_GT(Size(CarveSizeCur, ico), 0u);
    ico[10] = 1;
    EXPECT_EQ(Size(CarveSizeIco, ico), 2048u);
}

TEST(CarveFinders, FieldFindersAndTheirHeaderTests) {
    Bytes b(512);
    EXPECT_EQ(Size(CarveSizeCab, b), 2048u);
    EXPECT_EQ(Size(CarveSizeBmp, b), 2048u);
    EXPECT_EQ(Size(CarveSize3ds, b), 2048u);
    EXPECT_EQ(Size(CarveSizeRiff, b), 2056u);
    Put(b, 0, "RIFF");
    PutLe32(b, 4, 0xFFFFFFFF);  // no wrap into a small size
    EXPECT_EQ(Size(CarveSizeRiff, b), 0xFFFFFFFFull + 8);
}

TEST(CarveFinders, QuickTimeAtomsStraddlingAKilobyte) {
    Bytes b(4096);
    Put(b, 0, Raw({0, 0, 1, 0xB8}) + "skip");
    PutBe32(b, 440, 582);  // the third atom starts at 1,022: its size field crosses 1,024
    PutBe32(b, 1022, 1000);
    EXPECT_EQ(Size(CarveSizeMov, b), 2022u);
    PutBe32(b, 1022, 0xFFFFFFF0);
    EXPECT_EQ(Size(CarveSizeMov, b), 512u);
}

// An ASF header whose first object has the given size and whose file-properties object follows
// a 104-byte first object.
Bytes AsfHeader(uint64_t firstObjectSize) {
    Bytes b(4096);
    Put(b, 0, Raw({0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C}));
    Put(b, 30, "other object id!");
    PutLe32(b, 30 + 16, static_cast<uint32_t>(firstObjectSize));
    const size_t props = 30 + 104;
    Put(b, props, Raw({0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11, 0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65}));
    PutLe32(b, props + 40, 123456);
    return b;
}

TEST(CarveFinders, AsfFilePropertiesComparedAsBytes) {
    EXPECT_EQ(Size(CarveSizeAsf, AsfHeader(104)), 123456u);
    // An object of size 0 ends the walk instead of looping on it.
    EXPECT_EQ(Size(CarveSizeAsf, AsfHeader(0)), 2000000u);
    // The same identifier in another letter case is a different GUID.
    Bytes other = AsfHeader(104);
    other[30 + 104] = 0xA0;
    EXPECT_EQ(Size(CarveSizeAsf, other), 2000000u);
}

// A progressive JPEG (FF C2) with stuffed bytes and restart markers in its scan data.
Bytes ProgressiveJpeg() {
    Bytes b;
    Put(b, 0, Raw({0xFF, 0xD8, 0xFF, 0xE0, 0, 16}) + "JFIF" + std::string(10, '\0'));
    Put(b, b.size(), Raw({0xFF, 0xC2, 0, 11, 8, 0, 16, 0, 16, 1, 1, 0x11, 0}));
    Put(b, b.size(), Raw({0xFF, 0xDA, 0, 8, 1, 1, 0, 0, 63, 0}));
    for (int i = 0; i < 3000; ++i) Put(b, b.size(), Raw({0x12, 0xFF, 0x00, 0x34, 0xFF, 0xD0 + i % 8}));
    Put(b, b.size(), Raw({0xFF, 0xDA, 0, 8, 1, 1, 0, 1, 63, 0, 0x55, 0xFF, 0x00}));
    Put(b, b.size(), Raw({0xFF, 0xD9}));
    return b;
}

TEST(CarveFinders, JpegWalkedToItsEndOfImage) {
    Bytes jpeg = ProgressiveJpeg();
    const uint64_t length = jpeg.size();
    jpeg.resize(length + 1024, 0xAB);
    EXPECT_EQ(Size(CarveSizeJpg, jpeg), length);
}

std::map<uint64_t, CarveFind> Scan(HANDLE device, uint64_t start, uint64_t count, int32_t code) {
    int32_t flags[kCarveFlagCount] = {};
    flags[code] = 1;
    std::map<uint64_t, CarveFind> finds;
    DeepScanHooks hooks;
    hooks.onFind = [&](const CarveFind& f) { finds.emplace(f.offset, f); };
    EXPECT_TRUE(DeepScanBlocks(device, start, count, flags, hooks));
    return finds;
}

// A bitmap header claiming `size` bytes.
void PutBmp(Bytes& image, uint64_t sector, uint32_t size) {
    const size_t at = sector * 512;
    if (image.size() < at + 512) image.resize(at + 512);
    Put(image, at, "BM");
    PutLe32(image, at + 2, size);
    image[at + 26] = 1;
}

TEST(CarveRanges, RangesShorterThanABlockOrEndingMidBlockStopAtTheirEnd) {
    Bytes image(3000 * 512);
    for (uint64_t s : {5, 20, 799, 800, 1000, 1599, 1600}) PutBmp(image, s, 300);
    TestDisk disk(image);
    const auto offsets = [](const std::map<uint64_t, CarveFind>& finds) {
        std::vector<uint64_t> sectors;
        for (const auto& [offset, find] : finds) sectors.push_back(offset / 512);
        return sectors;
    };
    EXPECT_EQ(offsets(Scan(disk.handle(), 0, 10, kCarveBmp)), (std::vector<uint64_t>{5}));
    EXPECT_EQ(offsets(Scan(disk.handle(), 0, 1000, kCarveBmp)), (std::vector<uint64_t>{5, 20, 799, 800}));
    EXPECT_EQ(offsets(Scan(disk.handle(), 0, 1600, kCarveBmp)), (std::vector<uint64_t>{5, 20, 799, 800, 1000, 1599}));
}

// Only finds that start in the range are listed, but each is sized as far as the device goes:
// a file at the range's last sector is whole, one at the device's last sector ends with it.
TEST(CarveRanges, AFindAtTheRangesLastSectorIsSizedFromTheDevice) {
    Bytes image(2000 * 512);
    PutBmp(image, 999, 300);
    PutBmp(image, 1499, 5000);  // runs 9 sectors past the end of the range 1000-1499
    PutBmp(image, 1500, 700);   // just past that range: not listed by it
    PutBmp(image, 1999, 5000);  // claims more than is left of the device
    TestDisk disk(image);
    const struct {
        uint64_t start, count, findSector;
        uint32_t size;
    } cases[] = {
        {0, 1000, 999, 300},
        {1000, 500, 1499, 5000},
        {1499, 1, 1499, 5000},
        {1999, 1, 1999, 512},
        {1999, 50, 1999, 512},  // a range past the device changes nothing
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "range " << c.start << "+" << c.count);
        const auto finds = Scan(disk.handle(), c.start, c.count, kCarveBmp);
        ASSERT_EQ(finds.size(), 1u);
        EXPECT_EQ(finds.begin()->second.offset, c.findSector * 512);
        EXPECT_EQ(finds.begin()->second.size, c.size);
    }
}

TEST(CarveRanges, ARangePastTheDeviceEndFindsNothingTwice) {
    Bytes image(1000 * 512);
    PutBmp(image, 900, 700);  // in the second block, which the device ends
    TestDisk disk(image);
    const auto finds = Scan(disk.handle(), 0, 5000, kCarveBmp);
    ASSERT_EQ(finds.size(), 1u);
    EXPECT_EQ(finds.begin()->second.offset, 900u * 512);
    EXPECT_EQ(finds.begin()->second.size, 700u);
}

TEST(CarveRanges, APartitionInsideADiskImage) {
    Bytes image(4096 * 512);
    PutBmp(image, 100, 600);   // before the partition
    PutBmp(image, 2048 + 3, 600);
    PutBmp(image, 2048 + 1000, 600);
    PutBmp(image, 3500, 600);  // after it
    TestDisk disk(image);
    const auto finds = Scan(disk.handle(), 2048, 1200, kCarveBmp);
    std::vector<uint64_t> sectors;
    for (const auto& [offset, find] : finds) sectors.push_back(offset / 512);
    EXPECT_EQ(sectors, (std::vector<uint64_t>{2051, 3048}));
}

TEST(CarveRanges, TheNextBlockStartsPastALongFind) {
    Bytes image(3000 * 512);
    PutBmp(image, 10, 100000);   // ends at sector 206: the next block starts at 800
    PutBmp(image, 790, 200000);  // ends at sector 1181: the next block starts there
    PutBmp(image, 900, 600);     // inside the long find, never looked at
    PutBmp(image, 1181, 600);
    TestDisk disk(image);
    std::vector<uint64_t> sectors;
    for (const auto& [offset, find] : Scan(disk.handle(), 0, 3000, kCarveBmp)) sectors.push_back(offset / 512);
    EXPECT_EQ(sectors, (std::vector<uint64_t>{10, 790, 1181}));
}

}  // namespace

namespace {

// Every signature the rows know, followed by random bytes: length fields and record chains are
// garbage, so every finder must stay inside the device, end its walk and never read out of bounds.
TEST(CarveRanges, HostileHeadersEndEveryWalkInsideTheDevice) {
    const std::vector<std::string> starts = {
        Raw({0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1}), "FLV\x01\x05"s + Raw({0}), "RIFF\x10\0\0\0ACON"s,
        "\0\0\0\x18" "ftypMSNV"s, "PK\x03\x04"s, "Rar!\x1A\x07\0"s, "MSCF\0\0\0\0"s, "RIFF\x10\0\0\0CDR9"s,
        Raw({0xFF, 0xD8, 0xFF, 0xE0, 0, 16}) + "JFIF", "GIF89a", Raw({0xD7, 0xCD, 0xC6, 0x9A, 0, 0}), "\x89PNG\r\n\x1A\n",
        Raw({0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C}),
        Raw({0xFF, 0xFB, 0x90, 0x00}), "ID3\x04\0\0\0\0"s, "\0\0\x01\xB8skip"s, "MThd\0\0\0\x06"s, "\0\0\0\x18" "ftyp3gp4"s,
        "ITSF\x03"s, "FWS", "II*\0"s, "\0\0\x01\0"s, "\0\0\x02\0"s};
    uint32_t seed = 12345;
    const auto next = [&] { return seed = seed * 1103515245u + 12345u; };
    for (int round = 0; round < 3; ++round) {
        Bytes image(1700 * 512);
        for (auto& b : image) b = static_cast<uint8_t>(next() >> 16);
        for (size_t s = 0; s + 1 < image.size() / 512; s += 13) {
            const std::string& start = starts[next() % starts.size()];
            Put(image, s * 512, start);
            if (next() % 2) {
                image[s * 512 + 10] = 0;  // let the icon, cursor and compound rows match too
                image[s * 512 + 20] = image[s * 512 + 21] = 0;
            }
        }
        TestDisk disk(image);
        int32_t flags[kCarveFlagCount] = {};
        for (int code = 1; code <= kCarveTypeCount; ++code) flags[code] = 1;
            DeepScanHooks hooks;
        size_t finds = 0;
        hooks.onFind = [&](const CarveFind& f) {
            ++finds;
            EXPECT_GT(f.size, 0u);
            EXPECT_LE(f.offset + f.size, image.size());
        };
        EXPECT_TRUE(DeepScanBlocks(disk.handle(), 0, image.size() / 512, flags, hooks));
        EXPECT_GT(finds, 0u);
    }
}

}  // namespace
