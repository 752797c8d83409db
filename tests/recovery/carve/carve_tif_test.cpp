// The TIFF size finder on files made in the test, in both byte orders: with the directory before or
// after the image data, several pages, strips or tiles, EXIF, GPS and sub-directories as cameras and
// scanners write them, each carved by the block loop to its exact length; loops in the directory
// chain and files cut short end the walk cleanly.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

#include "recovery/carve/DeepScanBlocks.h"
#include "support/support.h"

namespace {

using Bytes = std::vector<uint8_t>;

enum : uint16_t {
    kGpsLatitude = 2,
    kNewSubfileType = 254,
    kWidth = 256,
    kStripOffsets = 273,
    kStripByteCounts = 279,
    kXResolution = 282,
    kTileOffsets = 324,
    kTileByteCounts = 325,
    kSubDirectories = 330,
    kJpegOffset = 513,
    kJpegLength = 514,
    kDescription = 270,
    kExposureTime = 33434,
    kExifDirectory = 34665,
    kGpsDirectory = 34853,
    kUserComment = 37510,
    kInteropDirectory = 40965,
};
enum : uint16_t { kAscii = 2, kShort = 3, kLong = 4, kRational = 5, kUndefined = 7 };

// One directory entry: its values as words of the type's width (a rational is two longs).
struct Field {
    uint16_t tag;
    uint16_t type;
    std::vector<uint32_t> words;
};

uint32_t WordBytes(uint16_t type) { return type == kAscii || type == kUndefined ? 1 : type == kShort ? 2 : 4; }

// A TIFF written piece by piece at its end, in one byte order.
class Tiff {
public:
    explicit Tiff(bool bigEndian) : big_(bigEndian), bytes_(8) {
        bytes_[0] = bytes_[1] = big_ ? 'M' : 'I';
        Put(2, 42, 2);
    }
    const Bytes& bytes() const { return bytes_; }

    // Image data of n bytes; returns where it starts.
    uint32_t Data(uint32_t n) {
        const uint32_t at = End();
        for (uint32_t i = 0; i < n; ++i) bytes_.push_back(static_cast<uint8_t>(0x40 + i % 31));
        return at;
    }
    // A directory and, after it, the values that do not fit in their entries; returns its offset.
    uint32_t Directory(const std::vector<Field>& fields) {
        const uint32_t at = End();
        bytes_.resize(at + 2 + 12 * fields.size() + 4);
        Put(at, static_cast<uint32_t>(fields.size()), 2);
        for (size_t i = 0; i < fields.size(); ++i) {
            const Field& field = fields[i];
            const uint32_t entry = at + 2 + 12 * static_cast<uint32_t>(i);
            const uint32_t count = static_cast<uint32_t>(field.type == kRational ? field.words.size() / 2 : field.words.size());
            const uint32_t width = WordBytes(field.type);
            Put(entry, field.tag, 2);
            Put(entry + 2, field.type, 2);
            Put(entry + 4, count, 4);
            uint32_t values = entry + 8;
            if (width * field.words.size() > 4) {
                values = End();
                bytes_.resize(values + width * field.words.size());
                Put(entry + 8, values, 4);
            }
            valuesAt_[{at, field.tag}] = values;
            for (size_t w = 0; w < field.words.size(); ++w) Put(values + width * static_cast<uint32_t>(w), field.words[w], width);
        }
        return at;
    }
    // The directory's (or, for 0, the header's) link to the next directory.
    void Link(uint32_t from, uint32_t to) {
        if (from == 0) return Put(4, to, 4);
        Put(from + 2 + 12 * Get16(from), to, 4);
    }
    // Sets the index-th value of a directory's entry, e.g. a strip offset once the strip is placed.
    void SetValue(uint32_t directory, uint16_t tag, uint16_t type, size_t index, uint32_t value) {
        const uint32_t width = WordBytes(type);
        Put(valuesAt_.at({directory, tag}) + width * static_cast<uint32_t>(index), value, width);
    }

private:
    uint32_t End() const { return static_cast<uint32_t>(bytes_.size()); }
    void Put(uint32_t at, uint32_t value, uint32_t width) {
        for (uint32_t i = 0; i < width; ++i) {
            const uint32_t shift = 8 * (big_ ? width - 1 - i : i);
            bytes_[at + i] = static_cast<uint8_t>(value >> shift);
        }
    }
    uint32_t Get16(uint32_t at) const {
        return big_ ? (uint32_t{bytes_[at]} << 8 | bytes_[at + 1]) : (uint32_t{bytes_[at + 1]} << 8 | bytes_[at]);
    }

    bool big_;
    Bytes bytes_;
    std::map<std::pair<uint32_t, uint16_t>, uint32_t> valuesAt_;
};

const std::vector<uint32_t> kStrips = {1000, 1500, 777};

// The directory before its strips: offsets filled in once the strips are placed.
Tiff DirectoryFirst(bool big) {
    Tiff tiff(big);
    const uint32_t directory = tiff.Directory({{kWidth, kShort, {64}},
                                               {kStripOffsets, kLong, {0, 0, 0}},
                                               {kStripByteCounts, kLong, kStrips},
                                               {kXResolution, kRational, {72, 1}}});
    tiff.Link(0, directory);
    for (size_t i = 0; i < kStrips.size(); ++i)
        tiff.SetValue(directory, kStripOffsets, kLong, i, tiff.Data(kStrips[i]));
    return tiff;
}

// The strips first, then the directory and the values that do not fit in it: the file's last bytes.
Tiff DirectoryLast(bool big) {
    Tiff tiff(big);
    std::vector<uint32_t> offsets;
    for (uint32_t size : kStrips) offsets.push_back(tiff.Data(size));
    std::vector<uint32_t> text(23, 'd');
    text.back() = 0;
    tiff.Link(0, tiff.Directory({{kDescription, kAscii, text},
                                 {kStripOffsets, kLong, offsets},
                                 {kStripByteCounts, kShort, kStrips}}));
    return tiff;
}

// Two pages whose directories both come first; the second page's one strip is inline in its entry
// and lies after the first page's strips.
Tiff TwoPagesDirectoriesFirst(bool big) {
    Tiff tiff(big);
    const uint32_t first = tiff.Directory({{kStripOffsets, kLong, {0, 0}}, {kStripByteCounts, kLong, {600, 900}}});
    const uint32_t second = tiff.Directory({{kStripOffsets, kLong, {0}}, {kStripByteCounts, kShort, {333}}});
    tiff.Link(0, first);
    tiff.Link(first, second);
    tiff.SetValue(first, kStripOffsets, kLong, 0, tiff.Data(600));
    tiff.SetValue(first, kStripOffsets, kLong, 1, tiff.Data(900));
    tiff.SetValue(second, kStripOffsets, kLong, 0, tiff.Data(333));
    return tiff;
}

// Tiles on both sides of the directory: the furthest tile is not the last one listed.
Tiff TilesAroundTheDirectory(bool big) {
    Tiff tiff(big);
    const uint32_t before = tiff.Data(2048);
    const uint32_t directory = tiff.Directory({{kTileOffsets, kLong, {0, before, 0}},
                                               {kTileByteCounts, kLong, {1024, 2048, 512}}});
    tiff.Link(0, directory);
    const uint32_t third = tiff.Data(512);
    tiff.SetValue(directory, kTileOffsets, kLong, 2, third);
    tiff.SetValue(directory, kTileOffsets, kLong, 0, tiff.Data(1024));
    return tiff;
}

// As a camera writes it: the strips first, then the image directory, its EXIF directory (with an
// interoperability directory) and its GPS directory, the GPS position's values the file's last bytes.
Tiff ExifAndGpsAfterTheStrips(bool big) {
    Tiff tiff(big);
    const uint32_t first = tiff.Data(1200), second = tiff.Data(800);
    const uint32_t image = tiff.Directory({{kWidth, kShort, {64}},
                                           {kStripOffsets, kLong, {first, second}},
                                           {kStripByteCounts, kLong, {1200, 800}},
                                           {kExifDirectory, kLong, {0}},
                                           {kGpsDirectory, kLong, {0}}});
    tiff.Link(0, image);
    const uint32_t exif = tiff.Directory({{kExposureTime, kRational, {1, 250}},
                                          {kUserComment, kUndefined, std::vector<uint32_t>(40, 'c')},
                                          {kInteropDirectory, kLong, {0}}});
    const uint32_t interop = tiff.Directory({{1, kAscii, {'R', '9', '8', 0}}});
    const uint32_t gps = tiff.Directory({{kGpsLatitude, kRational, {52, 1, 31, 1, 1234, 100}}});
    tiff.SetValue(image, kExifDirectory, kLong, 0, exif);
    tiff.SetValue(image, kGpsDirectory, kLong, 0, gps);
    tiff.SetValue(exif, kInteropDirectory, kLong, 0, interop);
    return tiff;
}

// Reduced images in two sub-directories of the first, every strip after all the directories: the
// second sub-directory's last strip ends the file.
Tiff SubDirectoriesBeforeEveryStrip(bool big) {
    Tiff tiff(big);
    const uint32_t image = tiff.Directory({{kNewSubfileType, kLong, {0}},
                                           {kStripOffsets, kLong, {0}},
                                           {kStripByteCounts, kLong, {3000}},
                                           {kSubDirectories, kLong, {0, 0}}});
    tiff.Link(0, image);
    const uint32_t reduced = tiff.Directory({{kNewSubfileType, kLong, {1}},
                                             {kStripOffsets, kLong, {0}},
                                             {kStripByteCounts, kShort, {500}}});
    const uint32_t smaller = tiff.Directory({{kNewSubfileType, kLong, {1}},
                                             {kStripOffsets, kLong, {0, 0}},
                                             {kStripByteCounts, kLong, {100, 150}}});
    tiff.SetValue(image, kSubDirectories, kLong, 0, reduced);
    tiff.SetValue(image, kSubDirectories, kLong, 1, smaller);
    tiff.SetValue(image, kStripOffsets, kLong, 0, tiff.Data(3000));
    tiff.SetValue(reduced, kStripOffsets, kLong, 0, tiff.Data(500));
    tiff.SetValue(smaller, kStripOffsets, kLong, 0, tiff.Data(100));
    tiff.SetValue(smaller, kStripOffsets, kLong, 1, tiff.Data(150));
    return tiff;
}

// A first directory before its strip, and a second one, after its JPEG thumbnail, whose description
// is the file's last bytes.
Tiff ThumbnailDirectoryLast(bool big) {
    Tiff tiff(big);
    const uint32_t image = tiff.Directory({{kStripOffsets, kLong, {0}}, {kStripByteCounts, kLong, {2500}}});
    tiff.Link(0, image);
    tiff.SetValue(image, kStripOffsets, kLong, 0, tiff.Data(2500));
    const uint32_t thumbnail = tiff.Data(900);
    std::vector<uint32_t> text(31, 't');
    text.back() = 0;
    const uint32_t second = tiff.Directory({{kNewSubfileType, kLong, {1}},
                                            {kDescription, kAscii, text},
                                            {kJpegOffset, kLong, {thumbnail}},
                                            {kJpegLength, kLong, {900}}});
    tiff.Link(image, second);
    return tiff;
}

// An image file of the given bytes, opened as the first physical drive for the scope.
class TifTestDisk {
public:
    explicit TifTestDisk(const Bytes& image) : disks_((testsupport::WriteWholeFile(dir_ / "disk.img", image), dir_ / "disk.img")) {
        handle_ = CreateFileA("\\\\.\\PHYSICALDRIVE0", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
        EXPECT_NE(handle_, INVALID_HANDLE_VALUE);
    }
    ~TifTestDisk() { CloseHandle(handle_); }
    HANDLE handle() const { return handle_; }

private:
    testsupport::TempDir dir_;
    testsupport::ScopedDisks disks_;
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

constexpr size_t kFileSector = 3;

// The file at sector 3 of a 200-sector image whose other bytes are a non-zero fill.
Bytes ImageWith(const Bytes& file) {
    Bytes image(200 * 512, 0x33);
    std::copy(file.begin(), file.end(), image.begin() + kFileSector * 512);
    return image;
}

// The finder's answer for the file at sector 3 when the device ends `limit` bytes into the file.
uint64_t SizeWithin(const Bytes& file, uint64_t limit) {
    const Bytes image = ImageWith(file);
    TifTestDisk disk(image);
    const uint64_t position = kFileSector * 512;
    CarveReader reader(disk.handle(), position + limit);
    return CarveSizeTif(reader, position, image.data() + position);
}

}  // namespace

TEST(CarveTif, FilesOfBothByteOrdersCarveToTheirExactLength) {
    const std::vector<std::pair<const char*, Tiff (*)(bool)>> layouts = {
        {"directory first", DirectoryFirst},
        {"directory last", DirectoryLast},
        {"two pages, directories first", TwoPagesDirectoriesFirst},
        {"tiles around the directory", TilesAroundTheDirectory},
        {"EXIF and GPS after the strips", ExifAndGpsAfterTheStrips},
        {"sub-directories before every strip", SubDirectoriesBeforeEveryStrip},
        {"thumbnail directory last", ThumbnailDirectoryLast},
    };
    for (const auto& [what, make] : layouts) {
        for (bool big : {false, true}) {
            SCOPED_TRACE(std::string(what) + (big ? ", big-endian" : ", little-endian"));
            const Bytes file = make(big).bytes();
            TifTestDisk disk(ImageWith(file));
            int32_t flags[kCarveFlagCount] = {};
            flags[kCarveTif] = 1;
            std::map<uint64_t, CarveFind> finds;
            DeepScanHooks hooks;
            hooks.onFind = [&](const CarveFind& f) { finds.emplace(f.offset, f); };
            EXPECT_TRUE(DeepScanBlocks(disk.handle(), 0, 200, flags, hooks));
            ASSERT_EQ(finds.size(), 1u);
            EXPECT_EQ(finds.begin()->first, kFileSector * 512);
            EXPECT_EQ(finds.begin()->second.code, kCarveTif);
            EXPECT_EQ(finds.begin()->second.size, file.size());
        }
    }
}

TEST(CarveTif, LoopingAndTruncatedFilesEndTheWalkCleanly) {
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "big-endian" : "little-endian");
        // A chain that comes back to its first directory, and one that points to itself.
        Tiff loop = TwoPagesDirectoriesFirst(big);
        const uint32_t first = 8, second = first + 2 + 2 * 12 + 4 + 2 * 4 + 2 * 4;
        loop.Link(second, first);
        EXPECT_EQ(SizeWithin(loop.bytes(), 100000), loop.bytes().size());
        Tiff self = DirectoryLast(big);
        const uint32_t directory = 8 + 1000 + 1500 + 777;
        self.Link(directory, directory);
        EXPECT_EQ(SizeWithin(self.bytes(), 100000), self.bytes().size());

        // A next directory past the device's end, or inside the header, is not followed.
        Tiff pastEnd = DirectoryLast(big);
        pastEnd.Link(directory, 0x00FFFF00);
        EXPECT_EQ(SizeWithin(pastEnd.bytes(), 100000), pastEnd.bytes().size());
        pastEnd.Link(directory, 4);
        EXPECT_EQ(SizeWithin(pastEnd.bytes(), 100000), pastEnd.bytes().size());

        // Cut inside its last strip, a file counts up to the device's end.
        const Bytes cut = DirectoryFirst(big).bytes();
        EXPECT_EQ(SizeWithin(cut, cut.size() - 100), cut.size() - 100);
        // Cut before its only directory, a file is given the type's guess.
        const Bytes last = DirectoryLast(big).bytes();
        EXPECT_EQ(SizeWithin(last, directory + 10), 2048u);
        // Strip lengths that run far past the device end stop at it.
        Tiff huge = DirectoryFirst(big);
        huge.SetValue(8, kStripByteCounts, kLong, 2, 0xFFFFFFF0u);
        EXPECT_EQ(SizeWithin(huge.bytes(), 50000), 50000u);
    }
}
