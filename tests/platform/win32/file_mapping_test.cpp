// File mappings over ordinary files: growth to the mapping size, views that write through to the
// file, and the refusals callers rely on.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/win32/win32.h"
#include "support/support.h"

using namespace testsupport;

namespace {

// OPEN_ALWAYS creates a missing file, so a wrong path gives an empty file and not an error. The
// tests write their files first for that reason. Sharing is for reading only.
HANDLE OpenFile(const std::string& path, DWORD access = GENERIC_READ | GENERIC_WRITE) {
    return CreateFileA(path.c_str(), access, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

TEST(FileMapping, GrowsTheFileAndWritesThroughViews) {
    TempDir dir;
    std::string path = dir / "map.bin";
    WriteWholeFile(path, std::vector<uint8_t>(100, 0x11));
    HANDLE file = OpenFile(path);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // 196,731 bytes: three 64 KiB steps plus 123, so the mapping ends inside a page and the last
    // byte checks the partial tail.
    const DWORD size = 3 * 65536 + 123;
    HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READWRITE, 0, size, nullptr);
    ASSERT_NE(mapping, nullptr);
    EXPECT_EQ(GetFileSize(file, nullptr), size);  // grown like Windows does

    // A length of 0 maps from the offset to the end of the mapping, so index size - 1 below is in
    // range.
    auto* whole = static_cast<uint8_t*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(whole[0], 0x11);
    // The file held 100 bytes of 0x11 at indexes 0 to 99, so index 100 is the first byte of the
    // growth and must read as zero.
    EXPECT_EQ(whole[100], 0);
    std::memset(whole + 65536, 0xAB, 10);
    whole[size - 1] = 0xCD;
    // A second view at a granularity offset sees the same bytes.
    auto* tail = static_cast<uint8_t*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 65536, 16));
    ASSERT_NE(tail, nullptr);
    // Index 9 of the second view is file offset 65545, the last of the ten bytes set through the
    // first view.
    EXPECT_EQ(tail[9], 0xAB);
    // A flush may start at an odd address inside a view. The length of 0 on the next line flushes
    // from the given address to the end of the view.
    EXPECT_TRUE(FlushViewOfFile(whole + 65536 + 5, 3));
    EXPECT_TRUE(FlushViewOfFile(whole, 0));
    EXPECT_TRUE(UnmapViewOfFile(tail));
    EXPECT_TRUE(UnmapViewOfFile(whole));
    EXPECT_FALSE(UnmapViewOfFile(whole));  // already gone
    EXPECT_TRUE(CloseHandle(mapping));
    EXPECT_TRUE(CloseHandle(file));

    auto bytes = ReadWholeFile(path);
    ASSERT_EQ(bytes.size(), size);
    EXPECT_EQ(bytes[65536 + 9], 0xAB);
    EXPECT_EQ(bytes[size - 1], 0xCD);
}

TEST(FileMapping, ViewsOutliveTheirHandles) {
    TempDir dir;
    std::string path = dir / "map.bin";
    WriteWholeFile(path, std::vector<uint8_t>(4096, 0x22));
    HANDLE file = OpenFile(path);
    // With both size halves 0 the mapping takes the current file size, here 4096 bytes.
    HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READWRITE, 0, 0, nullptr);
    ASSERT_NE(mapping, nullptr);
    auto* view = static_cast<uint8_t*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 4096));
    CloseHandle(mapping);
    CloseHandle(file);
    // Checked only after both handles are closed, so they are released even if the mapping failed.
    // The write that follows then depends on the view alone.
    ASSERT_NE(view, nullptr);
    view[7] = 0x77;
    EXPECT_TRUE(FlushViewOfFile(view, 4096));
    EXPECT_TRUE(UnmapViewOfFile(view));
    EXPECT_EQ(ReadWholeFile(path)[7], 0x77);
}

TEST(FileMapping, MemoryWithoutAFile) {
    // INVALID_HANDLE_VALUE asks for plain shared memory. There is no file to take a size from, so
    // 1 MiB is given explicitly.
    HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 1 << 20, nullptr);
    ASSERT_NE(mapping, nullptr);
    auto* first = static_cast<uint8_t*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
    auto* second = static_cast<uint8_t*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 65536, 0));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // The second view starts at 65536, so offset 65539 here is its index 3.
    first[65536 + 3] = 0x5A;
    EXPECT_EQ(second[3], 0x5A);  // both views share the same memory
    EXPECT_TRUE(UnmapViewOfFile(first));
    EXPECT_TRUE(UnmapViewOfFile(second));
    CloseHandle(mapping);
}

TEST(FileMapping, Refusals) {
    TempDir dir;
    std::string path = dir / "map.bin";
    WriteWholeFile(path, std::vector<uint8_t>(200000, 0x33));
    WriteWholeFile(dir / "empty.bin", {});
    HANDLE reader = OpenFile(path, GENERIC_READ);
    HANDLE empty = OpenFile(dir / "empty.bin");

    // A writable mapping through a read-only handle, a whole-file mapping of an empty file, and a
    // read-only mapping larger than the file.
    EXPECT_EQ(CreateFileMappingA(reader, nullptr, PAGE_READWRITE, 0, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    EXPECT_EQ(CreateFileMappingA(empty, nullptr, PAGE_READWRITE, 0, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_INVALID));
    // The file has 200,000 bytes and a read-only mapping cannot grow it to 300,000. The next call
    // fails because neither a file nor a size is given.
    EXPECT_EQ(CreateFileMappingA(reader, nullptr, PAGE_READONLY, 0, 300000, nullptr), nullptr);
    EXPECT_EQ(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 0, nullptr), nullptr);

    HANDLE mapping = CreateFileMappingA(reader, nullptr, PAGE_READONLY, 0, 0, nullptr);
    ASSERT_NE(mapping, nullptr);
    EXPECT_EQ(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0), nullptr);  // write view of a read-only mapping
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    EXPECT_EQ(MapViewOfFile(mapping, FILE_MAP_READ, 0, 4096, 16), nullptr);  // not on the 64 KiB granularity
    EXPECT_EQ(GetLastError(), 1132u);                                         // ERROR_MAPPED_ALIGNMENT
    // 131072 is a multiple of 64 KiB, so the offset is fine, but 131072 + 100000 = 231072 is more
    // than the 200,000 bytes mapped.
    EXPECT_EQ(MapViewOfFile(mapping, FILE_MAP_READ, 0, 131072, 100000), nullptr);  // runs past the mapping
    auto* view = static_cast<const uint8_t*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 131072, 0));
    ASSERT_NE(view, nullptr);
    // The view has 200000 - 131072 = 68928 bytes, so this reads index 68927, the last byte of the
    // file.
    EXPECT_EQ(view[200000 - 131072 - 1], 0x33);
    // The address of a stack variable belongs to no view, so both calls must refuse it and leave
    // the real view usable.
    int local = 0;
    EXPECT_FALSE(UnmapViewOfFile(&local));
    EXPECT_FALSE(FlushViewOfFile(&local, 4));
    EXPECT_TRUE(UnmapViewOfFile(view));
    CloseHandle(mapping);
    CloseHandle(reader);
    CloseHandle(empty);
}
