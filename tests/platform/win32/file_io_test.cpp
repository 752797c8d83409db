// Raw I/O rules of device handles and the ordinary-file behaviour the core relies on.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "platform/win32/drive_folders.h"
#include "platform/win32/layout_support.h"
#include "platform/win32/win32.h"
#include "support/support.h"

using namespace testsupport;

namespace {

// Tests raw disk handles on image files, then ordinary files through the same Win32 calls. Most
// disk tests write an image, list it through ScopedDisks, open it as drive 0 and compare transfers
// with the bytes they wrote; options after "@" in the entry change the sector size, forbid writes
// or make sectors fail. The pattern adds the sector number to a sequence that repeats every 256
// bytes, so sectors differ from each other for up to 256 sectors: sector 0 starts with 0, sector 1
// with 1. A transfer that reached the wrong sector therefore shows up in the comparison.
std::vector<uint8_t> Pattern(size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 512);
    return bytes;
}

// Moves to an absolute byte position, with all 64 bits passed in one value. Sector rules are not
// tested here but by the transfer that follows: a seek to 100 succeeds and the read after it
// fails.
bool Seek(HANDLE h, int64_t position) {
    LARGE_INTEGER distance{};
    distance.QuadPart = position;
    return SetFilePointerEx(h, distance, nullptr, FILE_BEGIN);
}

}  // namespace

TEST(RawDisk, ReadsWholeSectorsAndShortAtTheEnd) {
    // Declared before the disk list, so it is destroyed after it and the image's folder outlasts
    // the entry that names it.
    TempDir dir;
    auto bytes = Pattern(10 * 512);
    WriteWholeFile(dir / "disk.img", bytes);
    ScopedDisks disks(dir / "disk.img");

    HANDLE h = layouttest::OpenDrive(0);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    std::vector<uint8_t> buffer(2048);
    DWORD got = 0;

    ASSERT_TRUE(Seek(h, 1024));
    ASSERT_TRUE(ReadFile(h, buffer.data(), 1024, &got, nullptr));
    EXPECT_EQ(got, 1024u);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 1024, bytes.begin() + 1024));

    // Unaligned position or length: ERROR_INVALID_PARAMETER, nothing read.
    ASSERT_TRUE(Seek(h, 100));
    EXPECT_FALSE(ReadFile(h, buffer.data(), 512, &got, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    ASSERT_TRUE(Seek(h, 0));
    EXPECT_FALSE(ReadFile(h, buffer.data(), 100, &got, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    // A read running past the end returns what exists; one starting there returns nothing.
    ASSERT_TRUE(Seek(h, 9 * 512));
    // Sector 9 is the last of ten, so 2,048 bytes are asked for and 512 exist. The short read
    // still counts as a success.
    ASSERT_TRUE(ReadFile(h, buffer.data(), 2048, &got, nullptr));
    EXPECT_EQ(got, 512u);
    // No seek in between: the short read left the pointer at 5,120, the exact end.
    ASSERT_TRUE(ReadFile(h, buffer.data(), 512, &got, nullptr));
    EXPECT_EQ(got, 0u);

    DWORD high = 0;
    EXPECT_EQ(GetFileSize(h, &high), 5120u);
    EXPECT_TRUE(CloseHandle(h));
    // A closed handle must be recognised as invalid, not closed twice in silence.
    EXPECT_FALSE(CloseHandle(h));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(RawDisk, SectorSizeOptionSetsTheAlignment) {
    TempDir dir;
    WriteWholeFile(dir / "disk.img", Pattern(8 * 4096));
    ScopedDisks disks(dir / "disk.img@4096");
    HANDLE h = layouttest::OpenDrive(0);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    std::vector<uint8_t> buffer(4096);
    DWORD got = 0;
    // Position 0 is aligned, so the refusal comes from the length alone; 512 bytes would be a
    // whole sector on a disk without the option.
    EXPECT_FALSE(ReadFile(h, buffer.data(), 512, &got, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    ASSERT_TRUE(Seek(h, 4096));
    EXPECT_TRUE(ReadFile(h, buffer.data(), 4096, &got, nullptr));
    EXPECT_EQ(got, 4096u);
    CloseHandle(h);
}

TEST(RawDisk, ReadOnlyEntryRefusesWritesAndStaysIdentical) {
    TempDir dir;
    auto bytes = Pattern(4 * 512);
    WriteWholeFile(dir / "disk.img", bytes);
    // Taken before the disk is listed, so the comparison at the end covers opening and closing as
    // well as the refused write.
    std::string before = testsupport::ImageDigest(dir / "disk.img");
    ScopedDisks disks(dir / "disk.img@ro");
    HANDLE h = layouttest::OpenDrive(0);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    std::vector<uint8_t> zeros(512);
    DWORD put = 0;
    // A read-only disk opens normally; the refusal comes only with the write.
    EXPECT_FALSE(WriteFile(h, zeros.data(), 512, &put, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_WRITE_PROTECT));
    EXPECT_EQ(put, 0u);
    CloseHandle(h);
    EXPECT_EQ(testsupport::ImageDigest(dir / "disk.img"), before);
}

TEST(RawDisk, WritesLandAtTheirSector) {
    TempDir dir;
    // All zeros, so the bytes at both edges of the written sector show exactly where it landed.
    WriteWholeFile(dir / "disk.img", std::vector<uint8_t>(4 * 512));
    ScopedDisks disks(dir / "disk.img");
    HANDLE h = layouttest::OpenDrive(0);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    std::vector<uint8_t> sector(512, 0xAB);
    DWORD put = 0;
    // 64-bit positioning through the high word of SetFilePointer.
    LONG high = 0;
    EXPECT_EQ(SetFilePointer(h, 1024, &high, FILE_BEGIN), 1024u);
    ASSERT_TRUE(WriteFile(h, sector.data(), 512, &put, nullptr));
    EXPECT_EQ(put, 512u);
    // Past the end nothing is written.
    ASSERT_TRUE(Seek(h, 4 * 512));
    EXPECT_FALSE(WriteFile(h, sector.data(), 512, &put, nullptr));
    CloseHandle(h);
    auto after = ReadWholeFile(dir / "disk.img");
    // The refused write at 2,048 must not have made the image longer.
    ASSERT_EQ(after.size(), 2048u);
    // Bytes on either side of both edges: sector 2 covers 1,024 to 1,535 and its neighbours stay
    // zero.
    EXPECT_EQ(after[1023], 0);
    EXPECT_EQ(after[1024], 0xAB);
    EXPECT_EQ(after[1535], 0xAB);
    EXPECT_EQ(after[1536], 0);
}

TEST(RawDisk, DiskNumbersBeyondTheListAreNotFound) {
    TempDir dir;
    WriteWholeFile(dir / "disk.img", std::vector<uint8_t>(512));
    ScopedDisks disks(dir / "disk.img");
    // The list has one entry, drive 0, so 1 is already the first number beyond it.
    for (int n : {1, 2, 63, 64}) {
        EXPECT_EQ(layouttest::OpenDrive(n), INVALID_HANDLE_VALUE) << n;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND)) << n;
    }
}

TEST(RawDisk, ExclusiveOpenGivesSharingViolation) {
    TempDir dir;
    WriteWholeFile(dir / "disk.img", std::vector<uint8_t>(512));
    ScopedDisks disks(dir / "disk.img");
    // A share mode of 0 shuts out every other open until this handle is closed.
    HANDLE exclusive = CreateFileA("\\\\.\\PHYSICALDRIVE0", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                                   nullptr);
    ASSERT_NE(exclusive, INVALID_HANDLE_VALUE);
    EXPECT_EQ(layouttest::OpenDrive(0), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    CloseHandle(exclusive);
    // The lock goes with the handle, so the same open that failed above succeeds now.
    HANDLE again = layouttest::OpenDrive(0);
    EXPECT_NE(again, INVALID_HANDLE_VALUE);
    CloseHandle(again);
}

TEST(OrdinaryFile, DispositionsAndErrors) {
    TempDir dir;
    std::string path = dir / "file.bin";
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD put = 0;
    ASSERT_TRUE(WriteFile(h, "hello", 5, &put, nullptr));  // no sector rules for files
    CloseHandle(h);

    // CREATE_NEW refuses an existing file, where CREATE_ALWAYS below empties it.
    EXPECT_EQ(CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));

    h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // The open succeeded, yet the last error says that the file was there before. It has to be
    // read before another call can replace it.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(GetFileSize(h, nullptr), 0u);
    CloseHandle(h);

    std::string missing = dir / "nope.bin";
    EXPECT_EQ(CreateFileA(missing.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // The folder is missing here and not just the file, which gives a different error from the
    // case above.
    std::string noFolder = dir / "no/such/file";
    EXPECT_EQ(CreateFileA(noFolder.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));

    EXPECT_EQ(_access(path.c_str(), 0), 0);
    EXPECT_EQ(_access(missing.c_str(), 0), -1);
    EXPECT_EQ(_mkdir((dir / "sub").c_str()), 0);
    // Making a folder that exists is a failure, not a quiet success.
    EXPECT_EQ(_mkdir((dir / "sub").c_str()), -1);
}

TEST(OrdinaryFile, NegativeSeekFails) {
    TempDir dir;
    std::string path = dir / "f";
    WriteWholeFile(path, std::vector<uint8_t>(10));
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // 20 bytes before the end of a 10-byte file would be position -10.
    EXPECT_EQ(SetFilePointer(h, -20, nullptr, FILE_END), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NEGATIVE_SEEK));
    // 10 - 4 = 6: a negative distance is fine as long as the result is not negative.
    EXPECT_EQ(SetFilePointer(h, -4, nullptr, FILE_END), 6u);
    CloseHandle(h);
}

// A transfer given an OVERLAPPED happens at its offset, keeps the raw rules, reports its count and
// leaves the file pointer past it; threads reading one handle at their own offsets all get their
// own bytes.
TEST(RawDisk, PositionalTransfersFromSeveralThreads) {
    TempDir dir;
    const auto bytes = Pattern(256 * 512);
    WriteWholeFile(dir / "disk.img", bytes);
    ScopedDisks disks(dir / "disk.img");
    HANDLE h = layouttest::OpenDrive(0);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // Splits a byte position into the two 32-bit halves of an OVERLAPPED; the other fields stay
    // zero, so there is no event to wait on.
    const auto at = [](uint64_t position) {
        OVERLAPPED o{};
        o.Offset = static_cast<DWORD>(position);
        o.OffsetHigh = static_cast<DWORD>(position >> 32);
        return o;
    };

    std::vector<uint8_t> buffer(1024);
    DWORD got = 0;
    OVERLAPPED o = at(3 * 512);
    ASSERT_TRUE(ReadFile(h, buffer.data(), 1024, &got, &o));
    EXPECT_EQ(got, 1024u);
    EXPECT_EQ(o.InternalHigh, 1024u);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), bytes.begin() + 3 * 512));
    LARGE_INTEGER pointer{};
    // A move by zero from the current position only reports where the pointer is: 1,536 + 1,024 =
    // 2,560, which is sector 5.
    ASSERT_TRUE(SetFilePointerEx(h, LARGE_INTEGER{}, &pointer, FILE_CURRENT));
    EXPECT_EQ(pointer.QuadPart, 5 * 512);
    o = at(100);  // not on a sector
    EXPECT_FALSE(ReadFile(h, buffer.data(), 512, &got, &o));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    o = at(255 * 512);  // one sector left
    ASSERT_TRUE(ReadFile(h, buffer.data(), 1024, &got, &o));
    EXPECT_EQ(got, 512u);

    const std::vector<uint8_t> sector(512, 0xA5);
    o = at(7 * 512);
    ASSERT_TRUE(WriteFile(h, sector.data(), 512, &got, &o));
    // Sector 7 now differs from the pattern kept in memory, so the readers below must leave it
    // out.
    EXPECT_EQ(ReadWholeFile(dir / "disk.img")[7 * 512], 0xA5);

    std::vector<std::thread> readers;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&, t] {
            std::vector<uint8_t> mine(512);
            for (int round = 0; round < 200; ++round) {
                // Gives sectors 8 to 247, past the overwritten sector 7 and before the image's
                // end. Thread 3 in round 199 gets (183 + 2,587) % 240 = 130, so sector 138. As 13
                // and 240 share no factor, a thread never repeats a sector in its 200 rounds.
                const uint64_t s = 8 + (t * 61 + round * 13) % 240;
                // Each thread has its own OVERLAPPED and buffer and shares just the handle. A
                // reader that used the common file pointer would get another thread's bytes.
                OVERLAPPED own = at(s * 512);
                DWORD n = 0;
                if (!ReadFile(h, mine.data(), 512, &n, &own) || n != 512 ||
                    !std::equal(mine.begin(), mine.end(), bytes.begin() + s * 512))
                    ++wrong;
            }
        });
    }
    // All readers must have finished before the count is read and the handle closed.
    for (auto& r : readers) r.join();
    EXPECT_EQ(wrong.load(), 0);
    CloseHandle(h);
}

// failread / failwrite entries fail every transfer that touches one of their sectors, whole, with the
// error a damaged medium gives; the sectors around them and the other direction keep working. A
// failrewrite sector takes one write and fails every write after it.
TEST(RawDisk, FailingSectorsOfTheDiskEntryFailTheirTransfers) {
    TempDir dir;
    auto bytes = Pattern(64 * 512);
    WriteWholeFile(dir / "disk.img", bytes);
    ScopedDisks disks(dir / "disk.img@failread=10,failwrite=20-22,failwrite=40,failrewrite=50-51");
    HANDLE h = layouttest::OpenDrive(0);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    struct Case {
        bool write;
        int64_t sector;
        DWORD sectors;
        bool fails;
    };
    // The order matters, since failrewrite sectors remember their writes. Reading 8 to 11 touches
    // sector 10 and fails whole, while reading 20 to 22 works because only writes fail there. The
    // write of 49 to 51 fails on sector 50 and leaves 51 its one write, which the next case uses
    // up.
    const Case cases[] = {
        {false, 9, 1, false}, {false, 10, 1, true}, {false, 8, 4, true},  {false, 11, 4, false},
        {false, 20, 3, false}, {true, 10, 1, false}, {true, 19, 1, false}, {true, 19, 2, true},
        {true, 22, 1, true},  {true, 23, 8, false},  {true, 39, 4, true},
        // Sector 50's one write, then a write touching it again (which does not count for 51).
        {true, 50, 1, false}, {true, 49, 3, true},   {true, 51, 1, false}, {true, 51, 1, true},
        {false, 50, 2, false},
    };
    std::vector<uint8_t> buffer(8 * 512, 0xAB);
    for (const Case& c : cases) {
        ASSERT_TRUE(Seek(h, c.sector * 512));
        // A value no transfer here could report, so a count of 0 after a failure proves that the
        // call set it.
        DWORD moved = 12345;
        // Reads share this buffer and overwrite it, so it is refilled before each write.
        if (c.write) std::fill(buffer.begin(), buffer.end(), 0xAB);
        BOOL ok = c.write ? WriteFile(h, buffer.data(), c.sectors * 512, &moved, nullptr)
                          : ReadFile(h, buffer.data(), c.sectors * 512, &moved, nullptr);
        EXPECT_EQ(ok, c.fails ? FALSE : TRUE) << (c.write ? "write " : "read ") << c.sector;
        if (c.fails) {
            EXPECT_EQ(moved, 0u);
            // The two directions report different errors, so a caller can tell a bad read from a
            // failed write.
            EXPECT_EQ(GetLastError(), c.write ? static_cast<DWORD>(ERROR_IO_DEVICE) : static_cast<DWORD>(ERROR_CRC));
        }
    }
    CloseHandle(h);
    // A failed write moved nothing: sector 21 keeps its bytes.
    auto after = ReadWholeFile(dir / "disk.img");
    EXPECT_TRUE(std::equal(after.begin() + 21 * 512, after.begin() + 22 * 512, bytes.begin() + 21 * 512));
    // Sector 23 directly follows the failing range 20 to 22 and was written, so the range ends
    // where it says.
    EXPECT_EQ(after[23 * 512], 0xAB);
}

// shortread entries make a read that touches one of their sectors hand over the sectors before the
// first of them, as a disk read through the page cache does at a bad sector; a read that starts on
// one fails whole. Writes are not touched.
TEST(RawDisk, ShortReadSectorsEndTheReadsThatReachThem) {
    TempDir dir;
    const auto bytes = Pattern(64 * 512);
    WriteWholeFile(dir / "disk.img", bytes);
    ScopedDisks disks(dir / "disk.img@shortread=10,shortread=13-14");
    HANDLE h = layouttest::OpenDrive(0);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // Worked through: 8 sectors from 4 reach up to 11 and stop before 10, giving 6; 8 from 11 stop
    // before 13, giving 2. Starting on 10 or 14 gives nothing, and 15 lies past the last bad
    // sector, so it reads in full.
    const struct {
        int64_t sector;
        DWORD sectors;
        DWORD moved;  // sectors handed over; 0: the read fails
    } cases[] = {{4, 4, 4}, {4, 8, 6}, {9, 8, 1}, {10, 2, 0}, {11, 8, 2}, {14, 1, 0}, {15, 4, 4}};
    std::vector<uint8_t> buffer(8 * 512);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sector);
        ASSERT_TRUE(Seek(h, c.sector * 512));
        DWORD moved = 12345;
        const BOOL ok = ReadFile(h, buffer.data(), c.sectors * 512, &moved, nullptr);
        // A shortened read is still a success, so a caller only learns of the bad sector from the
        // count, or from the error when it reads again from there.
        EXPECT_EQ(ok, c.moved ? TRUE : FALSE);
        EXPECT_EQ(moved, c.moved * 512);
        if (!c.moved) {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CRC));
        }
        // Only the sectors handed over are compared; for a failed read the range is empty and the
        // check passes.
        EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + moved, bytes.begin() + c.sector * 512));
    }
    ASSERT_TRUE(Seek(h, 10 * 512));
    DWORD wrote = 0;
    // Sector 10 ends reads but still takes a write.
    EXPECT_TRUE(WriteFile(h, buffer.data(), 512, &wrote, nullptr));
    CloseHandle(h);
}

// "C:\" names of ordinary files land in the layer's folder for drive C, whatever the slashes and
// the letter's case.
TEST(OrdinaryFile, DriveCRootIsTheLayersFolder) {
    const std::string root = win32::DriveFolder('C');
    struct Case {
        const char* name;
        // The Linux path where the file must appear; an empty string means the open must be
        // refused.
        std::string lands;
    };
    const Case cases[] = {
        {"c:\\ver.txt", root + "/ver.txt"},
        {"C:/upper.txt", root + "/upper.txt"},
        {"c:\\nested\\deeper.txt", ""},  // no such folder: refused, nothing made
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HANDLE file = CreateFileA(c.name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (c.lands.empty()) {
            EXPECT_EQ(file, INVALID_HANDLE_VALUE);
            EXPECT_EQ(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND));
            continue;
        }
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        EXPECT_TRUE(WriteFile(file, "vers", 4, &written, nullptr));
        CloseHandle(file);
        // Read back by its Linux path, without the drive-letter translation under test.
        const std::vector<uint8_t> stored = ReadWholeFile(c.lands);
        EXPECT_EQ(std::string(stored.begin(), stored.end()), "vers");
        // This folder is not a temporary one of the test's own, so each file is removed by hand.
        std::remove(c.lands.c_str());
    }
}
