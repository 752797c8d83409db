// Image pieces and the VHD footer: piece names and sizes, the footer's bytes and geometry, whole
// images of fixture disks compared with their source (qemu-img as the reader of the joined VHD),
// and the failures that must not be reported as written.
#include "copy_fixture.h"

#include <sys/resource.h>

#include <csignal>

#include "partition/exec/ImageFiles.h"

using namespace copytest;
using namespace tabletest;
using testsupport::ScopedDisks;

namespace {

// The plain TEST cases check the calculations (piece names, piece sizes, disk geometry, footer
// bytes) against tables of worked values. The ImageTest cases copy from an image disk into files
// in the test folder and compare those with the source byte by byte. Progress goes through the
// global counters g_u64StepDone and g_u64OverallDone, and failures through the global error title,
// description and flag, so tests clear these before relying on them. The piece names contain the
// current date, which the fixture reads during set-up to find the files a copy has written.
SYSTEMTIME Date(int year, int month, int day) {
    SYSTEMTIME date{};
    date.wYear = static_cast<WORD>(year);
    date.wMonth = static_cast<WORD>(month);
    date.wDay = static_cast<WORD>(day);
    return date;
}

// Reads n bytes, at most 8, with the most significant first, the order the VHD footer uses: 00 01
// 00 00 gives 0x00010000. The caller keeps at + n within the vector.
uint64_t Big(const std::vector<uint8_t>& b, size_t at, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | b[at + i];
    return v;
}

// `command -v` prints the program's path when it is installed and nothing otherwise.
bool HaveQemuImg() { return RunCommand("command -v qemu-img").find("qemu-img") != std::string::npos; }

class ImageTest : public TableTest {
protected:
    void SetUp() override {
        TableTest::SetUp();
        g_u64StepDone = 0;
        g_u64OverallDone = 0;
        today_ = {};
        // Must be the same local date the copy calls put into their file names, or Piece would
        // look for files that do not exist.
        GetLocalTime(&today_);
    }
    // The old scope is destroyed before the new one is built, so that its clean-up cannot undo the
    // new disk's set-up. The entry may carry options, as in "path@failread=100000".
    void UseDisk(const std::string& entry) {
        disks_.reset();
        disks_ = std::make_unique<ScopedDisks>(entry);
    }
    // Piece numbers in names start at 1.
    std::string Piece(const std::string& base, uint32_t k) { return ImagePieceName(base, today_, k); }
    // Status starts at -1 and must be 0 afterwards even in the cases where the copy fails, so it
    // says nothing about success. The return value does: 1 for a complete image, 0 for a failure.
    int Disk(const std::string& base, uint64_t sectors, int bps = 512, int slot = 0) {
        OpenDisk disk;
        EXPECT_TRUE(disk.ok());
        int32_t status = -1;
        int result = CopyDiskToVhdFiles(disk.get(), base.c_str(), slot, &status, sectors, &g_u64StepDone,
                                        &g_u64OverallDone, bps);
        EXPECT_EQ(status, 0);
        return result;
    }
    // Start and length are plain sector numbers, so a test can copy a part of a partition or an
    // area that is no partition at all.
    int Partition(const std::string& base, uint64_t start, uint64_t sectors, int slot = 0) {
        OpenDisk disk;
        EXPECT_TRUE(disk.ok());
        int32_t status = -1;
        return CopyPartitionToImageFiles(disk.get(), base.c_str(), slot, &status, start, sectors, &g_u64StepDone,
                                         &g_u64OverallDone, 512);
    }
    SYSTEMTIME today_{};
    std::unique_ptr<ScopedDisks> disks_;
};

}  // namespace

TEST(ImagePieces, NamesCarryTheDateAndPieceNumber) {
    struct Case {
        const char* path;
        SYSTEMTIME date;
        uint32_t piece;
        const char* name;
    };
    // The date and the five-digit number go in front of the last extension only, so
    // "disk.part.img" keeps ".part" in its stem. A dot in a folder name, as in "img.d", does not
    // count as an extension.
    const Case cases[] = {
        {"D:\\backup\\disk.vhd", Date(2013, 4, 7), 1, "D:\\backup\\disk(2013-04-07-00001).vhd"},
        {"D:\\backup\\disk.vhd", Date(2013, 3, 5), 12, "D:\\backup\\disk(2013-03-05-00012).vhd"},
        {"/srv/img.d/disk", Date(2026, 12, 31), 3, "/srv/img.d/disk(2026-12-31-00003)"},  // no extension
        {"/srv/my disk.part.img", Date(2020, 1, 2), 99999, "/srv/my disk.part(2020-01-02-99999).img"},
        {"disk.vhd", Date(2013, 10, 20), 2, "disk(2013-10-20-00002).vhd"},
    };
    for (const Case& c : cases) EXPECT_EQ(ImagePieceName(c.path, c.date, c.piece), c.name) << c.path;
}

TEST(ImagePieces, CountsAndSizes) {
    constexpr uint64_t P = kImagePieceBytes;
    struct Case {
        uint64_t total;
        std::vector<uint64_t> pieces;
    };
    // A piece is 409,600,000 bytes, so 1,000,000,000 bytes make two full pieces and 1,000,000,000
    // - 819,200,000 = 180,800,000 left over. Exact multiples must not yield an empty extra piece,
    // and a total of 0 yields no piece.
    const Case cases[] = {
        {0, {}},
        {512, {512}},
        {P, {P}},
        {2 * P, {P, P}},
        {5 * P, {P, P, P, P, P}},
        {1000000000, {P, P, 180800000}},
        {P + 512, {P, 512}},
    };
    for (const Case& c : cases) {
        std::vector<uint64_t> sizes;
        // The index here starts at 0, unlike the piece numbers in file names.
        for (uint64_t k = 0; k < ImagePieceCount(c.total); ++k) sizes.push_back(ImagePieceLength(c.total, k));
        EXPECT_EQ(sizes, c.pieces) << c.total;
    }
}

TEST(VhdFooter, GeometryFollowsTheChsRule) {
    struct Case {
        uint64_t sectors;
        VhdGeometry chs;
    };
    // Two rows worked through: 2048 / 17 = 120 tracks would need one head, the minimum of four
    // applies, and 120 / 4 = 30 cylinders. For 300,000 sectors, 17 per track would need more than
    // 16 heads, so 31 are used: 300000 / 31 = 9677 and 9677 / 16 = 604. Divisions round down, so a
    // geometry may cover slightly fewer sectors than the disk has. The boundary 66,059,280 is
    // 65535 x 16 x 63.
    const Case cases[] = {
        {66059280, {16191, 16, 255}},      // the first size with 255 sectors per track
        {66059279, {65534, 16, 63}},       // one below: 63 sectors per track
        {267382800, {65535, 16, 255}},     // the largest geometry
        {2000000000, {65535, 16, 255}},    // larger disks are capped
        {2048, {30, 4, 17}},               // 1 MiB: at least four heads
        {4194304, {4161, 16, 63}},         // 2 GiB
        {1953125, {1937, 16, 63}},         // 1,000,000,000 bytes
        {100000, {980, 6, 17}},            // 17 sectors per track, six heads
        {300000, {604, 16, 31}},           // 31 sectors per track
        {600000, {595, 16, 63}},
    };
    for (const Case& c : cases) {
        VhdGeometry g = VhdChsGeometry(c.sectors);
        EXPECT_EQ(g.cylinders, c.chs.cylinders) << c.sectors;
        EXPECT_EQ(g.heads, c.chs.heads) << c.sectors;
        EXPECT_EQ(g.sectorsPerTrack, c.chs.sectorsPerTrack) << c.sectors;
    }
}

TEST(VhdFooter, BytesMatchTheFixedDiskLayout) {
    const GUID id = {0x11223344, 0x5566, 0x7788, {0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x01}};
    // Filled with a non-zero byte so that a field the builder forgets to set shows up, above all
    // in the reserved tail that must be zero.
    std::vector<uint8_t> f(kVhdFooterSize, 0xEE);
    const uint64_t total = 1000000000;
    BuildVhdFooter(f.data(), total, total / 512, id);
    EXPECT_EQ(std::string(f.begin(), f.begin() + 8), "conectix");
    EXPECT_EQ(Big(f, 8, 4), 2u);
    EXPECT_EQ(Big(f, 12, 4), 0x00010000u);
    // All ones in the data offset, because a fixed disk has no further header to point to.
    EXPECT_EQ(Big(f, 16, 8), ~0ull);
    // A constant is expected here rather than the current time, so equal inputs give equal
    // footers.
    EXPECT_EQ(Big(f, 24, 4), 0x17BCB0C4u);
    EXPECT_EQ(std::string(f.begin() + 28, f.begin() + 32), "win ");
    EXPECT_EQ(Big(f, 32, 4), 0x00060001u);
    EXPECT_EQ(std::string(f.begin() + 36, f.begin() + 40), "Wi2k");
    // The original and the current size both hold the exact byte count.
    EXPECT_EQ(Big(f, 40, 8), total);
    EXPECT_EQ(Big(f, 48, 8), total);
    // The same geometry as the 1,953,125-sector row of the table above: 1937 cylinders, 16 heads,
    // 63 sectors.
    EXPECT_EQ(Big(f, 56, 2), 1937u);
    EXPECT_EQ(f[58], 16);
    EXPECT_EQ(f[59], 63);
    EXPECT_EQ(Big(f, 60, 4), 2u);
    // The id is stored as a GUID lies in Windows memory: the first three fields have their low
    // byte first, unlike the footer's numbers, and the last eight bytes keep their order.
    const std::vector<uint8_t> idBytes = {0x44, 0x33, 0x22, 0x11, 0x66, 0x55, 0x88, 0x77,
                                          0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x01};
    EXPECT_EQ(std::vector<uint8_t>(f.begin() + 68, f.begin() + 84), idBytes);
    EXPECT_TRUE(std::all_of(f.begin() + 84, f.end(), [](uint8_t b) { return b == 0; }));
    // The checksum as the format defines it, summed here independently of the writer.
    uint32_t sum = 0;
    // The checksum's own four bytes, 64 to 67, are left out of the sum, since they cannot contain
    // themselves.
    for (size_t i = 0; i < f.size(); ++i)
        if (i < 64 || i >= 68) sum += f[i];
    EXPECT_EQ(Big(f, 64, 4), static_cast<uint32_t>(~sum));
}

TEST_F(ImageTest, PartitionImagesGetANewSerialAndLeaveThePartitionAlone) {
    const std::string disk = dir_.CopyFixture("disk_mbr.img");
    const std::string before = CopyOf(disk);
    UseDisk(disk);
    struct Case {
        const char* what;
        uint64_t start;
        size_t serialAt, serialBytes;
    };
    // The serial number's place depends on the boot sector's file system. The last row has a
    // serial of zero bytes, so the whole sector must come through unchanged.
    const Case cases[] = {
        {"ntfs", 2048, 72, 8},
        {"fat32", 51200, 67, 4},
        {"fat16", 253952, 39, 4},
        {"not a boot sector", 300, 0, 0},
    };
    constexpr uint64_t kSectors = 2000;  // three chunks, the last a short one
    for (const Case& c : cases) {
        const std::string base = dir_ / (std::string("part_") + std::to_string(c.start) + ".img");
        ASSERT_EQ(Partition(base, c.start, kSectors), 1) << c.what << g_strErrorDescription.Get();
        const std::string piece = Piece(base, 1);
        ASSERT_EQ(FileSize(piece), kSectors * 512) << c.what;
        std::vector<uint8_t> copy = BytesAt(piece, 0, 512), own = BytesAt(disk, c.start * 512, 512);
        for (size_t i = 0; i < 512; ++i) {
            // With serialBytes 0 this range is empty and every byte is compared.
            const bool serial = i >= c.serialAt && i < c.serialAt + c.serialBytes;
            if (!serial) {
                EXPECT_EQ(copy[i], own[i]) << c.what << " byte " << i;
            }
        }
        if (c.serialBytes) {
            EXPECT_NE(std::vector<uint8_t>(copy.begin() + c.serialAt, copy.begin() + c.serialAt + c.serialBytes),
                      std::vector<uint8_t>(own.begin() + c.serialAt, own.begin() + c.serialAt + c.serialBytes))
                << c.what;
        }
        EXPECT_TRUE(SameBytes(piece, 512, disk, c.start * 512 + 512, (kSectors - 1) * 512)) << c.what;
        // The same 2000 is expected after each case, so a copy has to start the counters afresh
        // instead of adding to the previous one.
        EXPECT_EQ(g_u64StepDone.load(), 800u + 800u + 400u) << c.what;
        EXPECT_EQ(g_u64OverallDone.load(), g_u64StepDone.load());
    }
    // The image of a whole NTFS partition carries its new serial in its backup boot sector too.
    const std::string ntfs = dir_ / "ntfs.img";
    // All 49,152 sectors are copied this time, because the backup boot sector lies at the far end,
    // which the 2000-sector images above do not reach.
    ASSERT_EQ(Partition(ntfs, 2048, 49152), 1) << g_strErrorDescription.Get();
    const uint64_t backup = NtfsBackupOffset(Piece(ntfs, 1), 0);
    // An offset of 0 would make the next check compare the boot sector with itself.
    ASSERT_GT(backup, 0u);
    EXPECT_EQ(BytesAt(Piece(ntfs, 1), backup + 72, 8), BytesAt(Piece(ntfs, 1), 72, 8));
    EXPECT_NE(BytesAt(Piece(ntfs, 1), 72, 8), BytesAt(disk, 2048 * 512 + 72, 8));
    EXPECT_EQ(NtfsfixProblems(Piece(ntfs, 1)), "");
    // The new serials may only reach the image files; the source disk has to stay as it was.
    EXPECT_TRUE(ChangedSectors(before, disk, 512).empty());
    // An image of a single chunk is copied unchanged, serial included.
    const std::string small = dir_ / "small.img";
    // 800 sectors are exactly one chunk.
    ASSERT_EQ(Partition(small, 2048, 800), 1);
    EXPECT_TRUE(SameBytes(Piece(small, 1), 0, disk, 2048 * 512, 800 * 512));
}

TEST_F(ImageTest, DiskImageOfOneGigabyteIsThreePiecesAndAVhd) {
    const uint64_t total = 1000000000;  // 1,953,125 sectors
    const std::string disk = MakeMbrImage(dir_, "big.img", total / 512, "2048,1000000,7\n1002048,,c\n");
    {
        // Marks in each piece so a misplaced chunk shows.
        const std::vector<uint8_t> mark = {'K', 'V', 'M', 'K'};
        int fd = ::open(disk.c_str(), O_WRONLY);
        // One mark falls in each of the first two pieces and two in the third. The last mark, in
        // the disk's final sector, lies in the short closing chunk.
        for (uint64_t at : {uint64_t{1048576}, kImagePieceBytes + 4096, 2 * kImagePieceBytes + 166400, total - 512})
            ASSERT_EQ(::pwrite(fd, mark.data(), mark.size(), static_cast<off_t>(at)), 4);
        ::close(fd);
    }
    UseDisk(disk);
    const std::string base = dir_ / "disk.vhd";
    ASSERT_EQ(Disk(base, total / 512), 1) << g_strErrorDescription.Get();
    EXPECT_FALSE(testsupport::FileExists(Piece(base, 4)));
    EXPECT_EQ(FileSize(Piece(base, 1)), kImagePieceBytes);
    EXPECT_EQ(FileSize(Piece(base, 2)), kImagePieceBytes);
    // The footer is appended to the last piece's data and is not counted as progress: the counter
    // stops at the disk's 1,953,125 sectors.
    EXPECT_EQ(FileSize(Piece(base, 3)), 180800000u + 512);
    // The third piece: 441 full chunks and one of 166,400 bytes.
    EXPECT_EQ(g_u64StepDone.load(), 2 * 1000 * 800 + 441 * 800 + 166400 / 512);
    // Sector 0 differs from the source only in the disk signature.
    std::vector<uint8_t> copy = BytesAt(Piece(base, 1), 0, 512), own = BytesAt(disk, 0, 512);
    // Bytes 440 to 443 hold the MBR disk signature. The comparisons that follow cover everything
    // on either side of them.
    EXPECT_NE(std::vector<uint8_t>(copy.begin() + 440, copy.begin() + 444),
              std::vector<uint8_t>(own.begin() + 440, own.begin() + 444));
    EXPECT_TRUE(SameBytes(Piece(base, 1), 0, disk, 0, 440));
    EXPECT_TRUE(SameBytes(Piece(base, 1), 444, disk, 444, kImagePieceBytes - 444));
    EXPECT_TRUE(SameBytes(Piece(base, 2), 0, disk, kImagePieceBytes, kImagePieceBytes));
    EXPECT_TRUE(SameBytes(Piece(base, 3), 0, disk, 2 * kImagePieceBytes, 180800000));
    std::vector<uint8_t> footer = BytesAt(Piece(base, 3), 180800000, 512);
    EXPECT_EQ(std::string(footer.begin(), footer.begin() + 8), "conectix");
    // The size of the whole disk, not of the piece the footer sits in.
    EXPECT_EQ(Big(footer, 48, 8), total);
    // The skip comes after the byte comparisons, so those have run even where the tool is absent.
    if (!HaveQemuImg()) {
        GTEST_SKIP() << "qemu-img (Debian qemu-utils) is not installed: the joined VHD is not read back";
    }
    const std::string joined = dir_ / "joined.vhd";
    // The pieces joined in number order are the disk's bytes followed by the footer, which is the
    // layout of a fixed VHD.
    RunCommand("cat " + ShellQuote(Piece(base, 1)) + " " + ShellQuote(Piece(base, 2)) + " " +
               ShellQuote(Piece(base, 3)) + " > " + ShellQuote(joined));
    std::string info = RunCommand("qemu-img info -f vpc --output=json " + ShellQuote(joined) + " 2>&1");
    // The exact size is wanted here. The rounded geometry of 1937 x 16 x 63 sectors would give
    // only 999,677,952 bytes.
    EXPECT_NE(info.find("\"virtual-size\": 1000000000"), std::string::npos) << info;
    int status = 0;
    RunCommand("qemu-img compare -f vpc -F raw " + ShellQuote(joined) + " " + ShellQuote(disk) + " >/dev/null 2>&1",
               &status);
    // qemu-img compare exits with 1 for differing contents and with a higher number for an error,
    // so 1 also proves that both images could be read.
    EXPECT_EQ(status, 1);  // the images differ: only in the disk signature
}

TEST_F(ImageTest, AnExactMultipleOfThePieceSizeEndsWithAFullPieceAndTheFooter) {
    const std::string disk = MakeMbrImage(dir_, "exact.img", kImagePieceBytes / 512, "");
    UseDisk(disk);
    const std::string base = dir_ / "exact.vhd";
    ASSERT_EQ(Disk(base, kImagePieceBytes / 512), 1) << g_strErrorDescription.Get();
    EXPECT_EQ(FileSize(Piece(base, 1)), kImagePieceBytes + 512);
    // A full last piece still takes the footer itself; no second piece is started for it.
    EXPECT_FALSE(testsupport::FileExists(Piece(base, 2)));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(BytesAt(Piece(base, 1), kImagePieceBytes, 8).data()), 8),
              "conectix");
    EXPECT_EQ(g_u64StepDone.load(), 1000u * 800);
}

TEST_F(ImageTest, FailuresAreReportedAndNeverTakenForAWrittenImage) {
    const std::string disk = dir_.CopyFixture("disk_mbr.img");
    // Sector 100,000 opens a new chunk (125 x 800), so the 120,000-sector copies write 125 full
    // chunks before the read fails, while the 100-sector cases never get that far.
    UseDisk(disk + "@failread=100000");
    // A regular file used as a folder, so that creating a piece beneath it must fail.
    const std::string notAFolder = dir_ / "plain.txt";
    testsupport::WriteWholeFile(notAFolder, {1, 2, 3});
    struct Case {
        const char* what;
        int slot;
        bool diskKind;
        std::string base;
        uint64_t sectors;
        const char* title;
        const char* description;
    };
    // The table keeps pointers into these two strings, so they have to outlive it.
    const std::string part = "Copy partition to file error!\r\n Description: \r\n";
    const std::string whole = "Copy disk to file error!\r\n Description: \r\n";
    const Case cases[] = {
        {"negative slot", -1, false, dir_ / "a.img", 100, part.c_str(), "Invalid disk ID.\r\n"},
        {"negative slot, disk", -1, true, dir_ / "a.vhd", 100, whole.c_str(), "Invalid disk ID.\r\n"},
        {"missing folder", 0, true, dir_ / "no/such/a.vhd", 100, part.c_str(),
         "Unsupported file system.Copy partition to file need 'NTFS or FAT32 or FAT' file system.\r\n"},
        {"nothing to copy", 0, false, dir_ / "b.img", 0, part.c_str(), "Partition size error.\r\n"},
        {"piece not created", 0, true, notAFolder + "/c.vhd", 100, whole.c_str(), "Invalid file handle.\r\n"},
        {"unreadable sector", 0, false, dir_ / "d.img", 120000, part.c_str(), "Device read error.\r\n"},
        {"unreadable sector, disk", 0, true, dir_ / "d.vhd", 120000, whole.c_str(), "Device read error.\r\n"},
    };
    for (const Case& c : cases) {
        // Cleared for each case so that one failure's text or flag cannot satisfy the next case.
        g_strErrorDescription.Empty();
        g_strErrorTitle.Empty();
        g_bErrorOccurred = 0;
        const int result = c.diskKind ? Disk(c.base, c.sectors, 512, c.slot) : Partition(c.base, 0, c.sectors, c.slot);
        EXPECT_EQ(result, 0) << c.what;
        EXPECT_EQ(g_strErrorTitle.Get(), c.title) << c.what;
        EXPECT_EQ(g_strErrorDescription.Get(), c.description) << c.what;
        EXPECT_EQ(g_bErrorOccurred.load(), 1) << c.what;
    }
    // A length of 0 is refused before a piece file is created.
    EXPECT_FALSE(testsupport::FileExists(Piece(dir_ / "b.img", 1)));
    // The read failure left the image without its footer: the last piece ends at the failing chunk.
    EXPECT_EQ(FileSize(Piece(dir_ / "d.vhd", 1)), 100000u * 512);
    // An invalid source handle is found after the target volume was accepted.
    g_strErrorDescription.Empty();
    int32_t status = -1;
    // Called directly because the fixture's Partition opens a valid handle of its own.
    EXPECT_EQ(CopyPartitionToImageFiles(INVALID_HANDLE_VALUE, (dir_ / "e.img").c_str(), 0, &status, 0, 100,
                                        &g_u64StepDone, &g_u64OverallDone, 512),
              0);
    EXPECT_EQ(g_strErrorDescription.Get(), "Invalid source disk handle.\r\n");
}

TEST_F(ImageTest, AShortWriteOfAPieceFailsTheImage) {
    const std::string disk = dir_.CopyFixture("disk_mbr.img");
    UseDisk(disk);
    // The host refuses to grow files past 300,000 bytes: the first chunk is written short.
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // By default this signal ends the process when a write passes the size limit. Ignored, it lets
    // the write return short or fail, which is what the copy has to notice.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // Below the 409,600 bytes of one chunk. Only the soft limit is lowered, so the old value can
    // be put back without privileges.
    small.rlim_cur = 300000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The result is kept and checked later, because the limit applies to the whole process and
    // must be lifted before a failed check can leave the test.
    const int result = Partition(dir_ / "short.img", 2048, 2000);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(g_strErrorTitle.Get(), "Copy partition to file error!\r\n Description: \r\n");
    EXPECT_EQ(g_bErrorOccurred.load(), 1);
    // A chunk that was not written completely does not count as progress.
    EXPECT_EQ(g_u64StepDone.load(), 0u);
}
