// Layout writes through the disk control codes, read back by sfdisk, sgdisk, fdisk and mmls; the
// read-only entry; partition info, device numbers and locks on disk and volume handles.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>

#include "layout_support.h"
#include "platform/win32/layer_internal.h"
#include "support/support.h"

using namespace testsupport;
using namespace layouttest;

namespace {

// One MiB is 2048 sectors of 512 bytes, so this is 131,072 sectors. Every 64 MiB image addressed
// in 512-byte sectors is measured against it.
constexpr uint64_t kSectors64M = 64 * 2048;

// Start and count are in 512-byte units whatever the sector size of the disk, and are stored as
// bytes. Entry(0, 0, 0) is an empty table slot. The partition number and hidden sectors stay 0, so
// the layer must work without them.
PARTITION_INFORMATION Entry(uint64_t start, uint64_t count, uint8_t type, bool boot = false) {
    PARTITION_INFORMATION e{};
    e.StartingOffset.QuadPart = LONGLONG(start * 512);
    e.PartitionLength.QuadPart = LONGLONG(count * 512);
    e.PartitionType = type;
    e.BootIndicator = boot;
    e.RewritePartition = TRUE;
    return e;
}

// Builds the input by offset: entry count at byte 0, disk signature at 4, then 32 bytes per entry
// from byte 8. Sixteen entries give 8 + 512 = 520 bytes. The count follows the vector, so a test
// that wants a mismatch has to cut the result afterwards.
std::vector<uint8_t> MbrInput(uint32_t signature, const std::vector<PARTITION_INFORMATION>& entries) {
    std::vector<uint8_t> input(8 + 32 * entries.size());
    DWORD count = DWORD(entries.size());
    std::memcpy(input.data(), &count, 4);
    std::memcpy(input.data() + 4, &signature, 4);
    if (!entries.empty()) std::memcpy(input.data() + 8, entries.data(), 32 * entries.size());
    return input;
}

// Only the first field and the last byte vary, so two ids differ as long as one of the two
// arguments does.
GUID MakeGuid(uint32_t first, uint8_t last) {
    GUID g{first, 0x1234, 0x5678, {0x9A, 0xBC, 0xDE, 0xF0, 0x11, 0x22, 0x33, last}};
    return g;
}
const GUID kBasicData{0xEBD0A0A2, 0xB9E5, 0x4433, {0x87, 0xC0, 0x68, 0xB6, 0xB7, 0x26, 0x99, 0xC7}};
const GUID kLinuxData{0x0FC63DAF, 0x8483, 0x4772, {0x8E, 0x79, 0x3D, 0x69, 0xD8, 0x47, 0x7D, 0xE4}};

// Start and count are in sectors of bps bytes. The whole struct is cleared first because the GPT
// fields share a union with the MBR ones.
PARTITION_INFORMATION_EX GptEntry(uint64_t start, uint64_t count, uint32_t bps, const GUID& type, const GUID& id,
                                  const char* name, uint64_t attributes = 0) {
    PARTITION_INFORMATION_EX e;
    std::memset(&e, 0, sizeof e);
    e.PartitionStyle = PARTITION_STYLE_GPT;
    e.StartingOffset.QuadPart = LONGLONG(start * bps);
    e.PartitionLength.QuadPart = LONGLONG(count * bps);
    e.Gpt.PartitionType = type;
    e.Gpt.PartitionId = id;
    e.Gpt.Attributes = attributes;
    // Copies at most 36 units and widens each char singly, so names must be ASCII. A name of
    // exactly 36 characters has no terminator, which is why readers pass the length 36.
    for (size_t i = 0; name[i] && i < 36; ++i) e.Gpt.Name[i] = char16_t(name[i]);
    return e;
}

// Header of 48 bytes, then 144 bytes per entry. lastUsable is inclusive: 34 to 131038 is 131,005
// sectors, hence the + 1 in the length.
std::vector<uint8_t> GptInput(const GUID& diskId, uint64_t firstUsable, uint64_t lastUsable, uint32_t bps,
                              const std::vector<PARTITION_INFORMATION_EX>& entries) {
    // Room for one entry is kept even when there are none, so an empty layout is still 192 bytes
    // and is judged by its count, not by a short buffer.
    std::vector<uint8_t> input(48 + 144 * std::max<size_t>(entries.size(), 1));
    DRIVE_LAYOUT_INFORMATION_EX header;
    std::memset(&header, 0, sizeof header);
    header.PartitionStyle = PARTITION_STYLE_GPT;
    header.PartitionCount = DWORD(entries.size());
    header.Gpt.DiskId = diskId;
    header.Gpt.StartingUsableOffset.QuadPart = LONGLONG(firstUsable * bps);
    header.Gpt.UsableLength.QuadPart = LONGLONG((lastUsable - firstUsable + 1) * bps);
    header.Gpt.MaxPartitionCount = 128;
    std::memcpy(input.data(), &header, 48);
    if (!entries.empty()) std::memcpy(input.data() + 48, entries.data(), 144 * entries.size());
    return input;
}

// For codes that return no data. An empty vector is sent as a null pointer with length 0. The
// input is taken by value because DeviceIoControl wants a pointer to non-const, while some callers
// hold const vectors.
BOOL Control(HANDLE h, DWORD code, std::vector<uint8_t> input) {
    DWORD returned = 0;
    return DeviceIoControl(h, code, input.empty() ? nullptr : input.data(), DWORD(input.size()), nullptr, 0, &returned,
                           nullptr);
}

// The layout of the test below: two primaries, an extended partition with three logicals.
std::vector<PARTITION_INFORMATION> MbrWithLogicals() {
    // Entries come in groups of four: the MBR's slots, then one group per extended boot record
    // (EBR). In an EBR group slot 0 is the logical and slot 1 links to the next EBR. Starts are
    // absolute here: the EBRs lie at 10240, 16384 and 22528, and the last group has no link, which
    // ends the chain.
    return {
        Entry(2048, 4096, 0x07, true), Entry(6144, 4096, 0x0C), Entry(10240, kSectors64M - 10240, 0x05), Entry(0, 0, 0),
        Entry(12288, 4096, 0x07), Entry(16384, 6144, 0x05), Entry(0, 0, 0), Entry(0, 0, 0),
        Entry(18432, 4096, 0x0B), Entry(22528, 10240, 0x05), Entry(0, 0, 0), Entry(0, 0, 0),
        Entry(24576, 8192, 0x83), Entry(0, 0, 0), Entry(0, 0, 0), Entry(0, 0, 0),
    };
}

}  // namespace

// ---- Writes read back by the tools -------------------------------------------------------------

TEST(SetDriveLayout, MbrWithLogicalsIsReadBackBySfdiskAndMmls) {
    TempDir dir;
    std::string image = dir / "disk.img";
    MakeSfdiskImage(image, 64, "");
    std::vector<uint8_t> bootCode(440);
    // Multiplying by 3 modulo 256 repeats only after 256 bytes, so boot code that was shifted or
    // partly overwritten would not compare equal.
    for (size_t i = 0; i < bootCode.size(); ++i) bootCode[i] = uint8_t(i * 3 + 1);
    PatchBytes(image, 0, bootCode);

    ScopedDisks disks(image);
    HANDLE drive = OpenDrive(0);
    ASSERT_NE(drive, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(Control(drive, IOCTL_DISK_SET_DRIVE_LAYOUT, MbrInput(0xA1B2C3D4, MbrWithLogicals()))) << GetLastError();
    EXPECT_TRUE(Control(drive, IOCTL_DISK_UPDATE_PROPERTIES, {}));

    // The tools read the image in their own processes while the drive handle is still open, so the
    // write must already have reached the file by now.
    auto table = ReadSfdisk(image);
    EXPECT_EQ(table.label, "dos");
    EXPECT_EQ(table.id, "0xa1b2c3d4");
    struct Row {
        uint64_t start, size;
        const char* type;
        bool boot;
    };
    // Six rows remain of the sixteen entries: empty slots are not listed, nor are the links at
    // 16384 and 22528, which only chain the EBRs. Types are hex text without a leading zero.
    const Row expected[] = {{2048, 4096, "7", true},  {6144, 4096, "c", false},  {10240, kSectors64M - 10240, "5", false},
                            {12288, 4096, "7", false}, {18432, 4096, "b", false}, {24576, 8192, "83", false}};
    // Must stop the test on a mismatch, because the loop below indexes expected by the number of
    // rows that were read.
    ASSERT_EQ(table.rows.size(), std::size(expected));
    for (size_t i = 0; i < table.rows.size(); ++i) {
        EXPECT_EQ(table.rows[i].start, expected[i].start) << i;
        EXPECT_EQ(table.rows[i].size, expected[i].size) << i;
        EXPECT_EQ(table.rows[i].type, expected[i].type) << i;
        EXPECT_EQ(table.rows[i].bootable, expected[i].boot) << i;
    }
    int status = 0;
    std::string verify = RunCommand("sfdisk -V " + ShellQuote(image) + " 2>&1", &status);
    EXPECT_EQ(status, 0) << verify;
    std::vector<uint64_t> ebrs;
    ReadMmls(image, 512, &ebrs);
    // The first EBR stands at the start of the extended partition, the others at the starts of the
    // two links.
    EXPECT_EQ(ebrs, (std::vector<uint64_t>{10240, 16384, 22528}));

    // The first 440 bytes of the MBR hold boot code, ahead of the disk signature and the table.
    // Writing a layout must leave them as they were.
    std::vector<uint8_t> head(bootCode.size());
    FILE* f = std::fopen(image.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fread(head.data(), 1, head.size(), f), head.size());
    std::fclose(f);
    EXPECT_EQ(head, bootCode);

    // And the layer reads back what it wrote, entry for entry.
    std::vector<uint8_t> buffer;
    ASSERT_TRUE(GetLayoutEx(drive, &buffer));
    auto sent = MbrWithLogicals();
    // The layer returns empty slots and links too, so the count is 16 where sfdisk lists 6, and
    // the position of each entry is part of the check.
    ASSERT_EQ(AsLayoutEx(buffer)->PartitionCount, sent.size());
    for (size_t i = 0; i < sent.size(); ++i) {
        const auto& got = AsLayoutEx(buffer)->PartitionEntry[i];
        EXPECT_EQ(got.StartingOffset.QuadPart, sent[i].StartingOffset.QuadPart) << i;
        EXPECT_EQ(got.PartitionLength.QuadPart, sent[i].PartitionLength.QuadPart) << i;
        EXPECT_EQ(got.Mbr.PartitionType, sent[i].PartitionType) << i;
    }
    CloseHandle(drive);
}

// Returns an empty vector if the file cannot be opened and a shorter one after a partial read, so
// callers check for 512 bytes before they use offsets. The byte offset has to fit in a long:
// sector 16,000,000 of the large image below is at 8,192,000,000.
std::vector<uint8_t> ReadSectorOf(const std::string& path, uint64_t lba) {
    std::vector<uint8_t> sector(512);
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return {};
    std::fseek(f, long(lba * 512), SEEK_SET);
    size_t got = std::fread(sector.data(), 1, sector.size(), f);
    std::fclose(f);
    sector.resize(got);
    return sector;
}

// The tables the layer writes are byte for byte the ones sfdisk writes for the same layout, CHS
// fields included (capped beyond cylinder 1023 on this 10 GiB disk).
TEST(SetDriveLayout, TablesMatchSfdisksOwnBytes) {
    TempDir dir;
    std::string theirs = dir / "theirs.img", ours = dir / "ours.img";
    // With the usual 255 heads and 63 sectors a cylinder has 16,065 sectors. Sector 16,000,000 is
    // then in cylinder 995 and 17,000,000 in 1058, so the table has CHS values on both sides of
    // the cap.
    MakeSfdiskImage(theirs, 10240,
                    "label: dos\nlabel-id: 0x0BADCAFE\n2048,4096,7,*\n16000000,,5\n"
                    "16002048,4096,7\n17000000,4096,c\n17004096,4096,83\n");
    MakeSfdiskImage(ours, 10240, "");
    std::vector<uint64_t> ebrs;
    ReadMmls(theirs, 512, &ebrs);
    // One EBR per logical. The count is fixed here so that the comparison loop at the end cannot
    // pass by having nothing to compare.
    ASSERT_EQ(ebrs.size(), 3u);
    std::vector<uint8_t> layout;
    {
        // Attached read-only, so the reference image stays as sfdisk wrote it.
        ScopedDisks disks(theirs + "@ro");
        HANDLE drive = OpenDrive(0, GENERIC_READ);
        ASSERT_TRUE(GetLayoutEx(drive, &layout));
        CloseHandle(drive);
    }
    {
        ScopedDisks disks(ours);
        HANDLE drive = OpenDrive(0);
        // The buffer from the read is sent on unchanged: the get and the set use the same
        // structure, so a layout copies from one disk to another.
        ASSERT_TRUE(Control(drive, IOCTL_DISK_SET_DRIVE_LAYOUT_EX, layout)) << GetLastError();
        CloseHandle(drive);
    }
    auto mbrTheirs = ReadSectorOf(theirs, 0), mbrOurs = ReadSectorOf(ours, 0);
    ASSERT_EQ(mbrOurs.size(), 512u);
    // Starts at 440 to leave out the boot code, which need not agree. The range takes in the disk
    // signature at 440, the four entries from 446 and the closing 55 AA at 510.
    EXPECT_TRUE(std::equal(mbrOurs.begin() + 440, mbrOurs.end(), mbrTheirs.begin() + 440));
    for (uint64_t ebr : ebrs) {
        auto a = ReadSectorOf(theirs, ebr), b = ReadSectorOf(ours, ebr);
        ASSERT_EQ(b.size(), 512u);
        // In an EBR the comparison starts at the table itself, since the 446 bytes before it are
        // no part of the layout.
        EXPECT_TRUE(std::equal(b.begin() + 446, b.end(), a.begin() + 446)) << "EBR at " << ebr;
    }
}

TEST(SetDriveLayout, MbrOn4096ByteSectorsIsReadBackByMmls) {
    TempDir dir;
    std::string image = dir / "disk.img";
    MakeSfdiskImage(image, 64, "");
    // The suffix gives the disk 4096-byte sectors, so the 64 MiB image has 16,384 of them.
    ScopedDisks disks(image + "@4096");
    HANDLE drive = OpenDrive(0);
    // Entry counts in 512-byte units, eight to one of these sectors. at4k(256, 1024, ...)
    // therefore starts at byte 1,048,576 and is 4 MiB long.
    auto at4k = [](uint64_t start, uint64_t count, uint8_t type) { return Entry(start * 8, count * 8, type); };
    std::vector<PARTITION_INFORMATION> entries = {
        at4k(256, 1024, 0x07), at4k(2048, 8192, 0x05), Entry(0, 0, 0), Entry(0, 0, 0),
        at4k(2304, 1024, 0x0C), at4k(4096, 2048, 0x05), Entry(0, 0, 0), Entry(0, 0, 0),
        at4k(4352, 512, 0x07), Entry(0, 0, 0), Entry(0, 0, 0), Entry(0, 0, 0),
    };
    ASSERT_TRUE(Control(drive, IOCTL_DISK_SET_DRIVE_LAYOUT, MbrInput(0x4C4B, entries))) << GetLastError();
    std::vector<uint64_t> ebrs;
    auto rows = ReadMmls(image, 4096, &ebrs);
    // Reported in 4096-byte sectors. Values eight times as large would mean that the layer stored
    // 512-byte numbers in the table.
    EXPECT_EQ(ebrs, (std::vector<uint64_t>{2048, 4096}));
    ASSERT_EQ(rows.size(), 3u);
    // Table 0 is the MBR, and 1 and 2 are the EBRs in chain order. The second field of each row is
    // not compared.
    const MmlsRow expected[] = {{0, 0, 256, 1024}, {1, 0, 2304, 1024}, {2, 0, 4352, 512}};
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].table, expected[i].table) << i;
        EXPECT_EQ(rows[i].start, expected[i].start) << i;
        EXPECT_EQ(rows[i].length, expected[i].length) << i;
    }
    CloseHandle(drive);
}

TEST(SetDriveLayout, GptIsReadBackBySfdiskAndPassesSgdiskVerify) {
    TempDir dir;
    std::string image = dir / "disk.img";
    MakeSfdiskImage(image, 64, "label: dos\n2048,,7\n");  // an old MBR table to replace
    ScopedDisks disks(image);
    HANDLE drive = OpenDrive(0);
    GUID diskId = MakeGuid(0x0D15C1D0, 1);
    std::vector<PARTITION_INFORMATION_EX> entries = {
        GptEntry(2048, 8192, 512, kBasicData, MakeGuid(0xA0, 2), "Data"),
        GptEntry(10240, 16384, 512, kLinuxData, MakeGuid(0xB0, 3), "Linux root", uint64_t(1) << 60),
        GptEntry(40960, 2048, 512, kBasicData, MakeGuid(0xC0, 4), "Third"),
    };
    // In front lie the protective MBR, the header and 128 entries of 128 bytes, which fill 32
    // sectors: 1 + 1 + 32 = 34. The end holds the backup array and header, 33 sectors, so the last
    // usable sector is 131072 - 34 = 131038.
    ASSERT_TRUE(Control(drive, IOCTL_DISK_SET_DRIVE_LAYOUT_EX, GptInput(diskId, 34, kSectors64M - 34, 512, entries)))
        << GetLastError();

    int status = 0;
    std::string verify = RunCommand("sgdisk -v " + ShellQuote(image) + " 2>&1", &status);
    EXPECT_EQ(status, 0);
    // The message is checked as well as the exit status, and the full output is printed if it is
    // missing.
    EXPECT_NE(verify.find("No problems found"), std::string::npos) << verify;
    auto table = ReadSfdisk(image);
    EXPECT_EQ(table.label, "gpt");
    // A GUID is stored with its first three fields little-endian and the rest in byte order.
    // Comparing sfdisk's text would show a field written the wrong way round.
    EXPECT_EQ(table.id, GuidText(diskId));
    EXPECT_EQ(table.firstLba, 34u);
    EXPECT_EQ(table.lastLba, kSectors64M - 34);
    ASSERT_EQ(table.rows.size(), entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(table.rows[i].start * 512, uint64_t(entries[i].StartingOffset.QuadPart));
        EXPECT_EQ(table.rows[i].size * 512, uint64_t(entries[i].PartitionLength.QuadPart));
        EXPECT_EQ(table.rows[i].type, GuidText(entries[i].Gpt.PartitionType));
        EXPECT_EQ(table.rows[i].uuid, GuidText(entries[i].Gpt.PartitionId));
        EXPECT_EQ(table.rows[i].name, Utf16Name(entries[i].Gpt.Name, 36));
    }
    std::vector<uint8_t> buffer;
    ASSERT_TRUE(GetLayoutEx(drive, &buffer));
    // The attribute bit set on the second entry is read back through the layer, as the sfdisk rows
    // above are not checked for it.
    EXPECT_EQ(AsLayoutEx(buffer)->PartitionEntry[1].Gpt.Attributes, uint64_t(1) << 60);
    CloseHandle(drive);
}

TEST(SetDriveLayout, GptOn4096ByteSectorsIsReadBackByFdiskAndMmls) {
    TempDir dir;
    std::string image = dir / "disk.img";
    MakeSfdiskImage(image, 64, "");
    ScopedDisks disks(image + "@4096");
    HANDLE drive = OpenDrive(0);
    // One MiB is 256 sectors of 4096 bytes, so the disk has 16,384 sectors and the last usable one
    // is 16,378.
    const uint64_t sectors = 64 * 256;
    // 128 entries of 128 bytes fill 4 sectors of 4096 bytes: usable from 6 to the last - 5.
    std::vector<PARTITION_INFORMATION_EX> entries = {
        GptEntry(256, 1024, 4096, kBasicData, MakeGuid(0xA0, 5), "Small"),
        GptEntry(1280, 4096, 4096, kLinuxData, MakeGuid(0xB0, 6), "Big"),
    };
    ASSERT_TRUE(Control(drive, IOCTL_DISK_SET_DRIVE_LAYOUT_EX, GptInput(MakeGuid(7, 7), 6, sectors - 6, 4096, entries)))
        << GetLastError();
    // An image file does not tell its sector size, so both tools are given 4096. With 512 they
    // would look for the header at byte 512 and not at byte 4096.
    auto mmls = ReadMmls(image, 4096);
    ASSERT_EQ(mmls.size(), 2u);
    EXPECT_EQ(mmls[0].start, 256u);
    EXPECT_EQ(mmls[0].length, 1024u);
    EXPECT_EQ(mmls[1].start, 1280u);
    EXPECT_EQ(mmls[1].length, 4096u);
    std::string listing = RunCommand("fdisk -b 4096 -l " + ShellQuote(image) + " 2>&1");
    EXPECT_NE(listing.find("Disklabel type: gpt"), std::string::npos) << listing;
    // fdisk uses this word when one of the two GPT copies is damaged, even if it can still list
    // the partitions from the other one.
    EXPECT_EQ(listing.find("corrupt"), std::string::npos) << listing;
    EXPECT_NE(listing.find(GuidText(MakeGuid(7, 7))), std::string::npos) << listing;
    CloseHandle(drive);
}

TEST(CreateDisk, EmptyMbrAndEmptyGpt) {
    TempDir dir;
    std::string image = dir / "disk.img";
    // Starts with a primary and a logical, so creating the GPT has to replace a table with a chain
    // in it.
    MakeSfdiskImage(image, 64, "label: dos\n2048,4096,7\n,,5\n,4096,7\n");
    ScopedDisks disks(image);
    HANDLE drive = OpenDrive(0);

    CREATE_DISK gpt;
    std::memset(&gpt, 0, sizeof gpt);
    gpt.PartitionStyle = PARTITION_STYLE_GPT;
    gpt.Gpt.DiskId = MakeGuid(0x600D, 9);
    gpt.Gpt.MaxPartitionCount = 128;
    // Sized for the whole struct, and used again for the MBR request below, whose copy overwrites
    // every byte of the GPT one.
    std::vector<uint8_t> input(sizeof gpt);
    std::memcpy(input.data(), &gpt, sizeof gpt);
    ASSERT_TRUE(Control(drive, IOCTL_DISK_CREATE_DISK, input)) << GetLastError();
    std::string verify = RunCommand("sgdisk -v " + ShellQuote(image) + " 2>&1");
    EXPECT_NE(verify.find("No problems found"), std::string::npos) << verify;
    auto table = ReadSfdisk(image);
    EXPECT_EQ(table.label, "gpt");
    EXPECT_EQ(table.id, GuidText(gpt.Gpt.DiskId));
    EXPECT_TRUE(table.rows.empty());
    std::vector<uint8_t> buffer;
    ASSERT_TRUE(GetLayoutEx(drive, &buffer));
    EXPECT_EQ(AsLayoutEx(buffer)->PartitionStyle, DWORD(PARTITION_STYLE_GPT));
    // An empty GPT reports no entries at all, while the empty MBR further down reports its four
    // fixed slots.
    EXPECT_EQ(AsLayoutEx(buffer)->PartitionCount, 0u);
    EXPECT_EQ(AsLayoutEx(buffer)->Gpt.MaxPartitionCount, 128u);

    // Back to MBR: the GPT headers go, so no tool finds a GPT any more.
    CREATE_DISK mbr;
    std::memset(&mbr, 0, sizeof mbr);
    mbr.PartitionStyle = PARTITION_STYLE_MBR;
    mbr.Mbr.Signature = 0x5EED5EED;
    std::memcpy(input.data(), &mbr, sizeof mbr);
    ASSERT_TRUE(Control(drive, IOCTL_DISK_CREATE_DISK, input));
    // A GPT has a header at each end of the disk, and partition tools also look for the backup, so
    // the label is dos only if both are out of the way.
    table = ReadSfdisk(image);
    EXPECT_EQ(table.label, "dos");
    EXPECT_EQ(table.id, "0x5eed5eed");
    EXPECT_TRUE(table.rows.empty());
    ASSERT_TRUE(GetLayoutEx(drive, &buffer));
    EXPECT_EQ(AsLayoutEx(buffer)->PartitionStyle, DWORD(PARTITION_STYLE_MBR));
    EXPECT_EQ(AsLayoutEx(buffer)->PartitionCount, 4u);
    CloseHandle(drive);
}

TEST(DeleteDriveLayout, LeavesARawDisk) {
    TempDir dir;
    MakeSfdiskImage(dir / "mbr.img", 16, "label: dos\n2048,4096,7\n");
    MakeSgdiskImage(dir / "gpt.img", 16, "-n1:2048:+4M");
    for (const char* name : {"mbr.img", "gpt.img"}) {
        SCOPED_TRACE(name);
        // Each image is attached alone for one pass of the loop, so it is drive 0 both times.
        ScopedDisks disks(dir / name);
        HANDLE drive = OpenDrive(0);
        ASSERT_TRUE(Control(drive, IOCTL_DISK_DELETE_DRIVE_LAYOUT, {}));
        std::vector<uint8_t> buffer;
        ASSERT_TRUE(GetLayoutEx(drive, &buffer));
        EXPECT_EQ(AsLayoutEx(buffer)->PartitionStyle, DWORD(PARTITION_STYLE_RAW));
        // ReadSfdisk gives an empty label when sfdisk finds no table, so the outside tools agree
        // with the RAW style that the layer reports.
        EXPECT_EQ(ReadSfdisk(dir / name).label, "");
        EXPECT_EQ(ReadMmls(dir / name).size(), 0u);
        CloseHandle(drive);
    }
}

// The chain repair of the start-up scan: remove a broken extended entry from the four of the MBR,
// shift the rest up, and send the whole 204,800-byte buffer back.
TEST(SetDriveLayout, RepairOfABrokenExtendedEntry) {
    TempDir dir;
    std::string image = dir / "disk.img";
    MakeSfdiskImage(image, 64, "label: dos\n2048,4096,7\n6144,20480,5\n26624,4096,7\n30720,4096,c\n");
    // The last two bytes of sector 6144, at offset 3,145,728 + 510. The extended entry in the MBR
    // stays intact, but what it points to no longer reads as a table.
    PatchBytes(image, 6144 * 512 + 510, {0, 0});  // the first EBR loses its signature
    ScopedDisks disks(image);
    HANDLE drive = OpenDrive(0);
    std::vector<uint8_t> buffer;
    ASSERT_TRUE(GetLayoutEx(drive, &buffer));
    auto* layout = reinterpret_cast<DRIVE_LAYOUT_INFORMATION_EX*>(buffer.data());
    // Only the MBR's own four slots: without a signature the EBR adds no group of its own.
    ASSERT_EQ(layout->PartitionCount, 4u);
    // Slot 2 moves over the extended entry in slot 1, then slot 3 over slot 2. The order has to be
    // ascending, or slot 3 would overwrite slot 2 before it was copied.
    for (int q = 2; q <= 3; ++q) {
        auto& to = layout->PartitionEntry[q - 1];
        const auto& from = layout->PartitionEntry[q];
        to = from;
        // The copy brings its old number along, so it is lowered by one to fit the new slot.
        to.PartitionNumber = from.PartitionNumber - 1;
        to.RewritePartition = TRUE;
    }
    // After the shift slot 3 is still a copy of slot 2 and would list one partition twice.
    // Clearing it also clears the rewrite flag, which is why that is set again afterwards.
    std::memset(&layout->PartitionEntry[3], 0, sizeof layout->PartitionEntry[3]);
    layout->PartitionEntry[3].RewritePartition = TRUE;
    DWORD returned = 0;
    // The length passed is far more than four entries need, so the layer must go by PartitionCount
    // and accept the unused rest. The buffer must really hold 204,800 bytes.
    ASSERT_TRUE(DeviceIoControl(drive, IOCTL_DISK_SET_DRIVE_LAYOUT_EX, buffer.data(), 204800, nullptr, 0, &returned, nullptr))
        << GetLastError();
    auto table = ReadSfdisk(image);
    // sfdisk now finds three partitions. The one at 26624 has moved up to the second row, with no
    // extended entry before it.
    ASSERT_EQ(table.rows.size(), 3u);
    EXPECT_EQ(table.rows[0].start, 2048u);
    EXPECT_EQ(table.rows[1].start, 26624u);
    EXPECT_EQ(table.rows[2].start, 30720u);
    EXPECT_EQ(table.rows[2].type, "c");
    CloseHandle(drive);
}

// ---- Refusals ------------------------------------------------------------------------------------

struct WriteCall {
    const char* name;
    DWORD code;
    // A function and not the bytes, so each use builds a fresh input.
    std::function<std::vector<uint8_t>()> input;
};

// One request for each code that changes the layout. The two set requests describe layouts that
// fit a 64 MiB disk, so the refusals in the tests below come from the disk or the handle. A new
// layout-writing code belongs in this list to be covered by both tests.
std::vector<WriteCall> EveryLayoutWrite() {
    return {
        {"SET", IOCTL_DISK_SET_DRIVE_LAYOUT, [] { return MbrInput(1, MbrWithLogicals()); }},
        {"SET_EX", IOCTL_DISK_SET_DRIVE_LAYOUT_EX,
         [] { return GptInput(MakeGuid(1, 1), 34, kSectors64M - 34, 512, {GptEntry(2048, 2048, 512, kBasicData, MakeGuid(2, 2), "x")}); }},
        {"CREATE", IOCTL_DISK_CREATE_DISK,
         [] {
             // A zeroed request with only the style set. Its low byte comes first, so writing byte
             // 0 is enough.
             std::vector<uint8_t> input(sizeof(CREATE_DISK));
             input[0] = PARTITION_STYLE_GPT;
             return input;
         }},
        {"DELETE", IOCTL_DISK_DELETE_DRIVE_LAYOUT, [] { return std::vector<uint8_t>(); }},
    };
}

TEST(LayoutWrites, ReadOnlyEntryRefusesThemAndStaysIdentical) {
    TempDir dir;
    std::string image = dir / "disk.img";
    MakeSfdiskImage(image, 64, "label: dos\n2048,4096,7\n,,5\n,4096,7\n");
    // Taken before the disk is attached, so the comparison at the end also covers opening and
    // closing it.
    std::string before = testsupport::ImageDigest(image);
    ScopedDisks disks(image + "@ro");
    HANDLE drive = OpenDrive(0);
    ASSERT_NE(drive, INVALID_HANDLE_VALUE);
    DWORD returned = 0;
    EXPECT_FALSE(DeviceIoControl(drive, IOCTL_DISK_IS_WRITABLE, nullptr, 0, nullptr, 0, &returned, nullptr));
    // A read-only disk answers with write-protect, while a handle without write access on a
    // writable disk gets access denied in the next test. Callers can tell the two cases apart.
    EXPECT_EQ(GetLastError(), DWORD(ERROR_WRITE_PROTECT));
    for (const auto& call : EveryLayoutWrite()) {
        SCOPED_TRACE(call.name);
        EXPECT_FALSE(Control(drive, call.code, call.input()));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_WRITE_PROTECT));
    }
    CloseHandle(drive);
    EXPECT_EQ(testsupport::ImageDigest(image), before);
}

TEST(LayoutWrites, NeedAWritableDiskHandle) {
    TempDir dir;
    std::string image = dir / "disk.img";
    MakeSfdiskImage(image, 64, "label: dos\n2048,4096,7\n");
    std::string before = testsupport::ImageDigest(image);
    ScopedDisks disks(image);
    HANDLE reader = OpenDrive(0, GENERIC_READ);
    DWORD returned = 0;
    // The question is about the disk and not the handle, so a handle opened only for reading still
    // gets a yes.
    EXPECT_TRUE(DeviceIoControl(reader, IOCTL_DISK_IS_WRITABLE, nullptr, 0, nullptr, 0, &returned, nullptr));
    // Covers the bytes of the first partition: offset 2048 * 512, length 4096 * 512. It stands for
    // a volume, which has no layout, so the codes are refused as an invalid function and not for
    // lack of access.
    HANDLE volume = win32::layer::OpenDiskWindow(0, 2048 * 512, 4096 * 512, true, 'E');
    for (const auto& call : EveryLayoutWrite()) {
        SCOPED_TRACE(call.name);
        EXPECT_FALSE(Control(reader, call.code, call.input()));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
        EXPECT_FALSE(Control(volume, call.code, call.input()));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_FUNCTION));
    }
    CloseHandle(reader);
    CloseHandle(volume);
    EXPECT_EQ(testsupport::ImageDigest(image), before);
}

TEST(LayoutWrites, RequestsThatDoNotFitTheDiskAreRefusedWhole) {
    TempDir dir;
    std::string image = dir / "disk.img";
    MakeSfdiskImage(image, 64, "label: dos\n2048,4096,7\n,,5\n,4096,7\n");
    std::string before = testsupport::ImageDigest(image);
    ScopedDisks disks(image);
    HANDLE drive = OpenDrive(0);
    auto withLogicalBeforeItsEbr = MbrWithLogicals();
    // Index 8 is the first slot of the third group. An EBR stores the start of its logical as a
    // distance forward from itself, so 16000 cannot be expressed from 16384.
    withLogicalBeforeItsEbr[8] = Entry(16000, 100, 0x07);  // group 2's EBR is at 16384
    auto truncated = MbrInput(1, MbrWithLogicals());
    // Drops the last entry but leaves the count at 16: 488 bytes remain where the count calls for
    // 520.
    truncated.resize(truncated.size() - 32);
    auto exRaw = GptInput(MakeGuid(1, 1), 34, kSectors64M - 34, 512, {});
    // Byte 0 is the low byte of the style, so this changes a GPT request to RAW and leaves
    // everything else as it was.
    exRaw[0] = PARTITION_STYLE_RAW;
    struct Case {
        const char* name;
        DWORD code;
        std::vector<uint8_t> input;
    };
    // Each case breaks one rule. The first ends at 2048 + 131072 = 133120, past the disk's 131072
    // sectors. The overlap has partitions at 2048 to 6143 and from 4096. The last one ends at
    // sector 131061, beyond the last usable 131038.
    const Case cases[] = {
        {"primary past the end", IOCTL_DISK_SET_DRIVE_LAYOUT, MbrInput(1, {Entry(2048, kSectors64M, 7), Entry(0, 0, 0), Entry(0, 0, 0), Entry(0, 0, 0)})},
        {"unaligned start", IOCTL_DISK_SET_DRIVE_LAYOUT,
         [] {
             auto e = Entry(2048, 4096, 7);
             e.StartingOffset.QuadPart += 100;
             return MbrInput(1, {e});
         }()},
        {"logical before its EBR", IOCTL_DISK_SET_DRIVE_LAYOUT, MbrInput(1, withLogicalBeforeItsEbr)},
        {"count beyond the input", IOCTL_DISK_SET_DRIVE_LAYOUT, truncated},
        {"header only", IOCTL_DISK_SET_DRIVE_LAYOUT, std::vector<uint8_t>(4)},
        {"RAW style", IOCTL_DISK_SET_DRIVE_LAYOUT_EX, exRaw},
        {"GPT overlap", IOCTL_DISK_SET_DRIVE_LAYOUT_EX,
         GptInput(MakeGuid(1, 1), 34, kSectors64M - 34, 512,
                  {GptEntry(2048, 4096, 512, kBasicData, MakeGuid(2, 2), "a"), GptEntry(4096, 4096, 512, kBasicData, MakeGuid(3, 3), "b")})},
        {"GPT over the backup array", IOCTL_DISK_SET_DRIVE_LAYOUT_EX,
         GptInput(MakeGuid(1, 1), 34, kSectors64M - 34, 512, {GptEntry(2048, kSectors64M - 2048 - 10, 512, kBasicData, MakeGuid(2, 2), "a")})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(Control(drive, c.code, c.input));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    }
    CloseHandle(drive);
    // One digest after all the cases is enough: had any refused request written part of its table
    // first, the image would differ here.
    EXPECT_EQ(testsupport::ImageDigest(image), before);
}

// ---- Partition info, device numbers, locks ----------------------------------------------------------

TEST(PartitionInfo, VolumeAndDiskHandles) {
    TempDir dir;
    MakeSfdiskImage(dir / "blank.img", 8, "");
    MakeSfdiskImage(dir / "mbr.img", 64, "label: dos\n2048,4096,7,*\n,,5\n,4096,b\n,4096,7\n");
    MakeSgdiskImage(dir / "gpt.img", 16, "-n1:2048:+2M -t1:0700 -c1:First -n2:0:+2M -t2:8300 -c2:Second");
    // The position in the list is the disk number, so blank is 0, mbr is 1 and gpt is 2. The cases
    // below depend on this order.
    ScopedDisks disks(dir / "blank.img" + ":" + dir / "mbr.img" + ":" + dir / "gpt.img");
    auto mbr = ReadSfdisk(dir / "mbr.img");  // rows: primary, extended, logical, logical
    auto gpt = ReadSfdisk(dir / "gpt.img");
    struct Case {
        const char* name;
        int disk;
        uint64_t start, size;
        DWORD number;
        bool gpt;
        uint8_t type;
    };
    // Starts and sizes come from sfdisk, since the scripts above leave many of them for the tools
    // to choose. Numbers skip the extended partition: the primary is 1 and the logicals are 2 and
    // 3, though their rows are 2 and 3 as well as the extended one's 1.
    const Case cases[] = {
        {"primary", 1, mbr.rows[0].start, mbr.rows[0].size, 1, false, 0x07},
        {"second logical", 1, mbr.rows[3].start, mbr.rows[3].size, 3, false, 0x07},
        {"first logical", 1, mbr.rows[2].start, mbr.rows[2].size, 2, false, 0x0B},
        {"second GPT partition", 2, gpt.rows[1].start, gpt.rows[1].size, 2, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HANDLE volume = win32::layer::OpenDiskWindow(c.disk, c.start * 512, c.size * 512, false, 'F');
        PARTITION_INFORMATION_EX ex;
        DWORD returned = 0;
        ASSERT_TRUE(DeviceIoControl(volume, IOCTL_DISK_GET_PARTITION_INFO_EX, nullptr, 0, &ex, sizeof ex, &returned, nullptr));
        EXPECT_EQ(uint64_t(ex.StartingOffset.QuadPart), c.start * 512);
        EXPECT_EQ(uint64_t(ex.PartitionLength.QuadPart), c.size * 512);
        EXPECT_EQ(ex.PartitionNumber, c.number);
        EXPECT_EQ(ex.PartitionStyle, c.gpt ? PARTITION_STYLE_GPT : PARTITION_STYLE_MBR);
        PARTITION_INFORMATION plain{};
        BOOL answered = DeviceIoControl(volume, IOCTL_DISK_GET_PARTITION_INFO, nullptr, 0, &plain, sizeof plain, &returned, nullptr);
        // The older structure has room only for an MBR type byte, so it is answered for MBR
        // partitions and refused for GPT ones.
        EXPECT_EQ(answered, !c.gpt);
        if (c.gpt) {
            // Row 1 is fixed here because the table above has just one GPT case, the second
            // partition.
            EXPECT_EQ(GuidText(ex.Gpt.PartitionType), gpt.rows[1].type);
            EXPECT_EQ(Utf16Name(ex.Gpt.Name, 36), "Second");
        } else {
            EXPECT_EQ(plain.PartitionType, c.type);
            EXPECT_EQ(plain.PartitionNumber, c.number);
            // Counted from the start of the disk for logicals too, not from their EBR.
            EXPECT_EQ(plain.HiddenSectors, c.start);
            EXPECT_TRUE(plain.RecognizedPartition);
        }
        STORAGE_DEVICE_NUMBER number{};
        ASSERT_TRUE(DeviceIoControl(volume, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &number, sizeof number, &returned, nullptr));
        EXPECT_EQ(number.DeviceType, DWORD(FILE_DEVICE_DISK));
        EXPECT_EQ(number.DeviceNumber, DWORD(c.disk));
        EXPECT_EQ(number.PartitionNumber, c.number);
        GET_LENGTH_INFORMATION length{};
        ASSERT_TRUE(DeviceIoControl(volume, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &length, sizeof length, &returned, nullptr));
        // The length belongs to the partition behind the handle and not to the disk.
        EXPECT_EQ(uint64_t(length.Length.QuadPart), c.size * 512);
        std::vector<uint8_t> buffer;
        EXPECT_FALSE(GetLayoutEx(volume, &buffer));  // layouts belong to disk handles
        CloseHandle(volume);
    }
    // A disk handle is partition 0, the whole disk.
    for (int disk : {0, 1, 2}) {
        HANDLE drive = OpenDrive(disk, GENERIC_READ);
        PARTITION_INFORMATION_EX ex;
        DWORD returned = 0;
        ASSERT_TRUE(DeviceIoControl(drive, IOCTL_DISK_GET_PARTITION_INFO_EX, nullptr, 0, &ex, sizeof ex, &returned, nullptr));
        EXPECT_EQ(ex.StartingOffset.QuadPart, 0);
        // The image sizes in MiB turned into bytes, for example 8 << 20 = 8,388,608. A blank disk
        // has a length too, though its style is RAW.
        EXPECT_EQ(uint64_t(ex.PartitionLength.QuadPart), (disk == 0 ? 8u : disk == 1 ? 64u : 16u) << 20);
        EXPECT_EQ(ex.PartitionNumber, 0u);
        EXPECT_EQ(ex.PartitionStyle, disk == 0 ? PARTITION_STYLE_RAW : disk == 1 ? PARTITION_STYLE_MBR : PARTITION_STYLE_GPT);
        STORAGE_DEVICE_NUMBER number{};
        ASSERT_TRUE(DeviceIoControl(drive, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &number, sizeof number, &returned, nullptr));
        EXPECT_EQ(number.DeviceNumber, DWORD(disk));
        EXPECT_EQ(number.PartitionNumber, 0u);
        CloseHandle(drive);
    }
}

TEST(VolumeLocks, OneHolderAtATimeUntilUnlockOrClose) {
    TempDir dir;
    MakeSfdiskImage(dir / "disk.img", 16, "label: dos\n2048,4096,7\n");
    ScopedDisks disks(dir / "disk.img");
    auto open = [] { return win32::layer::OpenDiskWindow(0, 2048 * 512, 4096 * 512, true, 'E'); };
    // Two handles on the same range of the same disk. The lock belongs to the handle that took it,
    // so the second is a stranger to the first one's lock.
    HANDLE first = open(), second = open();
    DWORD returned = 0;
    auto control = [&](HANDLE h, DWORD code) { return DeviceIoControl(h, code, nullptr, 0, nullptr, 0, &returned, nullptr); };
    EXPECT_TRUE(control(first, FSCTL_LOCK_VOLUME));
    EXPECT_FALSE(control(second, FSCTL_LOCK_VOLUME));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    // While one handle holds the lock, another may not dismount the volume either.
    EXPECT_FALSE(control(second, FSCTL_DISMOUNT_VOLUME));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    // The holder may dismount and still keeps the lock, as its unlock below succeeds.
    EXPECT_TRUE(control(first, FSCTL_DISMOUNT_VOLUME));
    // Unlocking through a handle that does not hold the lock fails and leaves the real holder's
    // lock in place.
    EXPECT_FALSE(control(second, FSCTL_UNLOCK_VOLUME));
    EXPECT_EQ(GetLastError(), 158u);  // ERROR_NOT_LOCKED
    EXPECT_TRUE(control(first, FSCTL_UNLOCK_VOLUME));
    EXPECT_TRUE(control(second, FSCTL_LOCK_VOLUME));
    CloseHandle(second);  // closing drops the lock
    EXPECT_TRUE(control(first, FSCTL_LOCK_VOLUME));
    CloseHandle(first);
}

// Volume handles opened by drive letter on the shared fixture disk answer with their partition.
TEST(PartitionInfo, LettersOfTheFixtureDisk) {
    std::string image = FixturePath("disk_mbr.img");
    if (!FileExists(image)) GTEST_SKIP() << "disk_mbr fixture not built";
    // The GPT image comes first and is disk 0, the MBR image is disk 1. The style check at the end
    // of the loop relies on this.
    ScopedDisks disks(FixturePath("disk_gpt.img") + "@ro:" + image + "@ro");
    DWORD letters = GetLogicalDrives();
    int volumes = 0;
    for (char letter = 'C'; letter <= 'Z'; ++letter) {
        // Bit 0 of the mask stands for A, so C is bit 2. Letters without a volume are skipped.
        if (!(letters & (1u << (letter - 'A')))) continue;
        SCOPED_TRACE(std::string(1, letter));
        // The device form of the name, such as \\.\C: without a closing backslash, opens the
        // volume itself and not its root directory.
        std::string name = std::string("\\\\.\\") + letter + ":";
        HANDLE volume = CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(volume, INVALID_HANDLE_VALUE);
        PARTITION_INFORMATION_EX info;
        STORAGE_DEVICE_NUMBER number{};
        DWORD returned = 0;
        ASSERT_TRUE(DeviceIoControl(volume, IOCTL_DISK_GET_PARTITION_INFO_EX, nullptr, 0, &info, sizeof info, &returned, nullptr));
        ASSERT_TRUE(DeviceIoControl(volume, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &number, sizeof number, &returned, nullptr));
        EXPECT_EQ(number.PartitionNumber, info.PartitionNumber);
        // The partition the layer lists under that number on that disk is the one behind the letter.
        auto partitions = win32::layer::ListPartitions(int(number.DeviceNumber));
        // Number, offset and length must all agree in one listed partition. Matching on the number
        // alone would miss a letter tied to the wrong range.
        bool matched = false;
        for (const auto& p : partitions)
            matched |= p.partitionNumber == int(info.PartitionNumber) && p.offset == uint64_t(info.StartingOffset.QuadPart) &&
                       p.length == uint64_t(info.PartitionLength.QuadPart);
        EXPECT_TRUE(matched);
        EXPECT_EQ(info.PartitionStyle, number.DeviceNumber == 0 ? PARTITION_STYLE_GPT : PARTITION_STYLE_MBR);
        ++volumes;
        CloseHandle(volume);
    }
    // Also keeps the test from passing when no letters are handed out and the loop checks nothing.
    EXPECT_EQ(volumes, 7);  // two GPT volumes and five MBR volumes, all FAT or NTFS
}

// A layout write tells the mount manager, whose letters then follow the new table.
TEST(LayoutWrites, LettersFollowTheNewTable) {
    if (!FileExists(FixturePath("disk_mbr.img"))) GTEST_SKIP() << "disk_mbr fixture not built";
    TempDir dir;
    // The test deletes the table, so it works on a copy and leaves the shared fixture alone.
    std::string image = dir.CopyFixture("disk_mbr.img");
    ScopedDisks disks(image);
    // Each set bit of the mask is one drive letter, so the number of set bits is the number of
    // volumes.
    auto count = [] { return __builtin_popcount(GetLogicalDrives()); };
    EXPECT_EQ(count(), 5);
    HANDLE drive = OpenDrive(0);
    ASSERT_TRUE(Control(drive, IOCTL_DISK_DELETE_DRIVE_LAYOUT, {}));
    // Asked while the drive handle is still open: the letters must go with the write itself, not
    // when the handle is closed.
    EXPECT_EQ(count(), 0);
    CloseHandle(drive);
}
