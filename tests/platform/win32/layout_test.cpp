// The layout reader and the drive-layout answers against the partitioning tools' own view of the
// same images (sfdisk, sgdisk, fdisk, mmls), and its bounds on damaged tables.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "layout_support.h"
#include "platform/win32/layer_internal.h"
#include "support/support.h"

using namespace testsupport;
using namespace layouttest;
using win32::layer::ListPartitions;

namespace {

// Two primaries at 2048 and 6144, a container at 10240 taking the rest, and three logicals inside
// it, the last filling what remains. Omitted starts and sizes are left for sfdisk to choose.
const char* kMbrWithLogicals =
    "label: dos\nlabel-id: 0x12345678\n2048,4096,7,*\n,4096,c\n,,5\n,4096,83\n,4096,7\n,,b\n";

// These are the hex types sfdisk prints for extended partitions. A GPT type is a long GUID and
// matches neither, so VolumesOf keeps every GPT row.
bool IsContainerText(const std::string& type) { return type == "5" || type == "f"; }

// Windows counts every partition but extended containers, primaries first, then logicals in chain order.
std::vector<SfdiskRow> VolumesOf(const SfdiskTable& table) {
    std::vector<SfdiskRow> volumes;
    for (const auto& row : table.rows)
        if (!IsContainerText(row.type)) volumes.push_back(row);
    return volumes;
}

// No leading zero and no prefix, so 0x07 becomes 7 and 0x83 becomes 83, as in SfdiskRow::type.
std::string HexType(uint8_t type) {
    char text[8];
    std::snprintf(text, sizeof text, "%x", type);
    return text;
}

// Puts one disk list in force and opens its first disk. Members are built in declaration order, so
// scope must stay above handle: opened earlier, drive 0 would come from the previous list. On the
// way out the destructor body closes the handle before scope is destroyed and the old list
// returns. The open may fail, which leaves INVALID_HANDLE_VALUE for the test to notice.
struct Drive {
    explicit Drive(const std::string& disks) : scope(disks), handle(OpenDrive(0)) {}
    ~Drive() {
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
    ScopedDisks scope;
    HANDLE handle;
};

std::vector<PARTITION_INFORMATION_EX> EntriesOf(const std::vector<uint8_t>& buffer) {
    const auto* layout = AsLayoutEx(buffer);
    return {layout->PartitionEntry, layout->PartitionEntry + layout->PartitionCount};
}

// Every numbered entry, in number order, must be the next volume sfdisk lists.
void ExpectNumberedLikeSfdisk(const std::vector<PARTITION_INFORMATION_EX>& entries, const SfdiskTable& table,
                              uint64_t bps) {
    auto volumes = VolumesOf(table);
    size_t seen = 0;
    for (const auto& e : entries) {
        // Number 0 marks containers, links and unused slots, which have no volume to compare.
        if (e.PartitionNumber == 0) continue;
        ASSERT_LT(seen, volumes.size());
        EXPECT_EQ(e.PartitionNumber, seen + 1);
        EXPECT_EQ(uint64_t(e.StartingOffset.QuadPart), volumes[seen].start * bps);
        EXPECT_EQ(uint64_t(e.PartitionLength.QuadPart), volumes[seen].size * bps);
        ++seen;
    }
    // Catches volumes that got no numbered entry, which the loop cannot see.
    EXPECT_EQ(seen, volumes.size());
}

}  // namespace

// ---- MBR ---------------------------------------------------------------------------------------

TEST(DriveLayout, MbrWithLogicalsComesInGroupsOfFourLikeTheTools) {
    TempDir dir;
    std::string image = dir / "mbr.img";
    MakeSfdiskImage(image, 64, kMbrWithLogicals);
    Drive drive(image);
    ASSERT_NE(drive.handle, INVALID_HANDLE_VALUE);
    std::vector<uint8_t> buffer;
    ASSERT_TRUE(GetLayoutEx(drive.handle, &buffer));
    auto table = ReadSfdisk(image);
    std::vector<uint64_t> ebrs;
    auto mmls = ReadMmls(image, 512, &ebrs);
    const auto* layout = AsLayoutEx(buffer);
    auto entries = EntriesOf(buffer);

    EXPECT_EQ(layout->PartitionStyle, DWORD(PARTITION_STYLE_MBR));
    EXPECT_EQ(std::to_string(layout->Mbr.Signature), std::to_string(std::stoul(table.id, nullptr, 16)));
    // Fatal checks, because the code below indexes entries from the EBR count: three EBRs give 4 *
    // (1 + 3) = 16 slots.
    ASSERT_EQ(ebrs.size(), 3u);
    ASSERT_EQ(entries.size(), 4 * (1 + ebrs.size()));

    // Every entry mmls shows sits at its table (0 = MBR, n = nth EBR) and slot.
    for (const auto& row : mmls) {
        // The first slot of the second EBR, table 2 and entry 0, is at index 8.
        const auto& e = entries[size_t(4 * row.table + row.entry)];
        EXPECT_EQ(uint64_t(e.StartingOffset.QuadPart), row.start * 512) << row.table << ":" << row.entry;
        EXPECT_EQ(uint64_t(e.PartitionLength.QuadPart), row.length * 512) << row.table << ":" << row.entry;
    }
    // Primaries by their node number, logicals in the first slot of their EBR with the start
    // counted from that EBR; links in the second slot, unnumbered; the last EBR has no link.
    for (size_t k = 0; k < ebrs.size(); ++k) {
        const auto& logical = entries[4 * (k + 1)];
        EXPECT_NE(logical.PartitionNumber, 0u);
        // With the first EBR at 10240 and its logical at 12288, HiddenSectors is 2048, while
        // StartingOffset counts from the start of the disk.
        EXPECT_EQ(logical.Mbr.HiddenSectors, uint64_t(logical.StartingOffset.QuadPart) / 512 - ebrs[k]);
        const auto& link = entries[4 * (k + 1) + 1];
        if (k + 1 < ebrs.size()) {
            EXPECT_EQ(link.Mbr.PartitionType, PARTITION_EXTENDED);
            // On disk a link counts from the start of the extended partition; the answer must
            // already give the absolute byte offset.
            EXPECT_EQ(uint64_t(link.StartingOffset.QuadPart), ebrs[k + 1] * 512);
            EXPECT_EQ(link.PartitionNumber, 0u);
        } else {
            EXPECT_EQ(link.Mbr.PartitionType, 0);
        }
        EXPECT_EQ(entries[4 * (k + 1) + 2].Mbr.PartitionType, 0);
        EXPECT_EQ(entries[4 * (k + 1) + 3].Mbr.PartitionType, 0);
    }
    // Types, boot flags and primary hidden sectors as sfdisk reads them.
    size_t logicalIndex = 0;
    for (const auto& row : table.rows) {
        // sfdisk lists the three primary slots first and the logicals after them. A row starting
        // beyond the container in slot 2 is a logical; the container itself starts at that very
        // sector, so it is not.
        bool logical = row.start > uint64_t(entries[2].StartingOffset.QuadPart) / 512 && !IsContainerText(row.type);
        // logicalIndex steps through 1, 2, 3 and so picks slots 4, 8 and 12, the first of each EBR
        // group; a primary's row index is its MBR slot.
        const auto& e = logical ? entries[4 * (++logicalIndex)] : entries[&row - table.rows.data()];
        EXPECT_EQ(HexType(e.Mbr.PartitionType), row.type);
        EXPECT_EQ(bool(e.Mbr.BootIndicator), row.bootable);
        if (!logical) {
            EXPECT_EQ(e.Mbr.HiddenSectors, row.start);
        }
    }
    EXPECT_TRUE(entries[0].Mbr.RecognizedPartition);   // 0x07
    EXPECT_FALSE(entries[2].Mbr.RecognizedPartition);  // the container
    EXPECT_FALSE(entries[4].Mbr.RecognizedPartition);  // 0x83
    ExpectNumberedLikeSfdisk(entries, table, 512);

    // The MBR form gives the same entries in the same order.
    std::vector<uint8_t> plain(204800);
    DWORD returned = 0;
    ASSERT_TRUE(DeviceIoControl(drive.handle, IOCTL_DISK_GET_DRIVE_LAYOUT, nullptr, 0, plain.data(), DWORD(plain.size()),
                                &returned, nullptr));
    const auto* mbr = reinterpret_cast<const DRIVE_LAYOUT_INFORMATION*>(plain.data());
    ASSERT_EQ(mbr->PartitionCount, entries.size());
    // Two 4-byte header fields and 32 bytes an entry: 8 + 32 * 16 = 520.
    EXPECT_EQ(returned, 8 + 32 * entries.size());
    EXPECT_EQ(mbr->Signature, layout->Mbr.Signature);
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(mbr->PartitionEntry[i].StartingOffset.QuadPart, entries[i].StartingOffset.QuadPart);
        EXPECT_EQ(mbr->PartitionEntry[i].PartitionNumber, entries[i].PartitionNumber);
        EXPECT_EQ(mbr->PartitionEntry[i].PartitionType, entries[i].Mbr.PartitionType);
        EXPECT_EQ(mbr->PartitionEntry[i].HiddenSectors, entries[i].Mbr.HiddenSectors);
    }
}

// A blank disk and a disk with an empty MBR must stay distinct: the first is RAW with no entries,
// the second is MBR with its signature and four unused slots. Each Drive has a block of its own,
// so its list is undone before the next disk is attached.
TEST(DriveLayout, BlankDisksAndEmptyTables) {
    TempDir dir;
    MakeSfdiskImage(dir / "raw.img", 8, "");
    MakeSfdiskImage(dir / "empty.img", 8, "label: dos\nlabel-id: 0xCAFEF00D\n");
    {
        Drive drive(dir / "raw.img");
        std::vector<uint8_t> buffer;
        ASSERT_TRUE(GetLayoutEx(drive.handle, &buffer));
        EXPECT_EQ(AsLayoutEx(buffer)->PartitionStyle, DWORD(PARTITION_STYLE_RAW));
        EXPECT_EQ(AsLayoutEx(buffer)->PartitionCount, 0u);
        EXPECT_EQ(AsLayoutEx(buffer)->Mbr.Signature, 0u);
        DRIVE_LAYOUT_INFORMATION plain{};
        DWORD returned = 0;
        ASSERT_TRUE(DeviceIoControl(drive.handle, IOCTL_DISK_GET_DRIVE_LAYOUT, nullptr, 0, &plain, sizeof plain, &returned, nullptr));
        EXPECT_EQ(plain.PartitionCount, 0u);
        EXPECT_EQ(plain.Signature, 0u);
    }
    {
        Drive drive(dir / "empty.img");
        std::vector<uint8_t> buffer;
        ASSERT_TRUE(GetLayoutEx(drive.handle, &buffer));
        EXPECT_EQ(AsLayoutEx(buffer)->PartitionStyle, DWORD(PARTITION_STYLE_MBR));
        EXPECT_EQ(AsLayoutEx(buffer)->Mbr.Signature, 0xCAFEF00Du);
        ASSERT_EQ(AsLayoutEx(buffer)->PartitionCount, 4u);
        for (const auto& e : EntriesOf(buffer)) {
            EXPECT_EQ(e.PartitionNumber, 0u);
            EXPECT_EQ(e.Mbr.PartitionType, 0);
            EXPECT_EQ(e.StartingOffset.QuadPart, 0);
        }
    }
}

TEST(DriveLayout, SmallBuffersGetInsufficientBuffer) {
    TempDir dir;
    MakeSfdiskImage(dir / "mbr.img", 64, kMbrWithLogicals);
    Drive drive(dir / "mbr.img");
    std::vector<uint8_t> buffer(48 + 144 * 15);  // one entry short of the 16
    // Starts nonzero so that the 0 checked below must have been written by the failing call.
    DWORD returned = 7;
    EXPECT_FALSE(DeviceIoControl(drive.handle, IOCTL_DISK_GET_DRIVE_LAYOUT_EX, nullptr, 0, buffer.data(),
                                 DWORD(buffer.size()), &returned, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(returned, 0u);
    // Here 488 bytes are offered and 520 needed; the geometry call below gets 20 of the 24 bytes
    // it needs.
    EXPECT_FALSE(DeviceIoControl(drive.handle, IOCTL_DISK_GET_DRIVE_LAYOUT, nullptr, 0, buffer.data(), 8 + 32 * 15,
                                 &returned, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    DISK_GEOMETRY geometry{};
    EXPECT_FALSE(DeviceIoControl(drive.handle, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &geometry, 20, &returned, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
}

// ---- GPT -----------------------------------------------------------------------------------------

TEST(DriveLayout, GptMatchesSfdiskAndSgdisk) {
    TempDir dir;
    std::string image = dir / "gpt.img";
    // The disk GUID and the GUID of partition 3 are fixed, the other partition GUIDs are chosen by
    // sgdisk. Bit 60 is set on partition 2 alone, which the attribute checks at the end rely on.
    MakeSgdiskImage(image, 64,
                    "-U 11111111-2222-3333-4444-555555555555 "
                    "-n1:2048:+4M -t1:0700 -c1:Data -n2:0:+8M -t2:8300 -A2:set:60 -c2:Linux "
                    "-n3:0:+1M -t3:ef00 -u3:AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE");
    Drive drive(image);
    std::vector<uint8_t> buffer;
    ASSERT_TRUE(GetLayoutEx(drive.handle, &buffer));
    auto table = ReadSfdisk(image);
    const auto* layout = AsLayoutEx(buffer);
    auto entries = EntriesOf(buffer);
    ASSERT_EQ(table.label, "gpt");
    EXPECT_EQ(layout->PartitionStyle, DWORD(PARTITION_STYLE_GPT));
    EXPECT_EQ(GuidText(layout->Gpt.DiskId), table.id);
    EXPECT_EQ(uint64_t(layout->Gpt.StartingUsableOffset.QuadPart), table.firstLba * 512);
    // lastLba is itself usable, hence the + 1: a range from 34 to 40 has 7 sectors.
    EXPECT_EQ(uint64_t(layout->Gpt.UsableLength.QuadPart), (table.lastLba - table.firstLba + 1) * 512);
    // SfdiskTable does not carry the size of the entry array, so it is looked up in sgdisk's
    // printed text.
    EXPECT_NE(RunCommand("sgdisk -p " + ShellQuote(image)).find("holds up to " + std::to_string(layout->Gpt.MaxPartitionCount) + " entries"),
              std::string::npos);
    ASSERT_EQ(entries.size(), table.rows.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        const auto& e = entries[i];
        EXPECT_EQ(e.PartitionStyle, PARTITION_STYLE_GPT);
        EXPECT_EQ(e.PartitionNumber, i + 1);
        EXPECT_EQ(uint64_t(e.StartingOffset.QuadPart), table.rows[i].start * 512);
        EXPECT_EQ(uint64_t(e.PartitionLength.QuadPart), table.rows[i].size * 512);
        EXPECT_EQ(GuidText(e.Gpt.PartitionType), table.rows[i].type);
        EXPECT_EQ(GuidText(e.Gpt.PartitionId), table.rows[i].uuid);
        EXPECT_EQ(Utf16Name(e.Gpt.Name, 36), table.rows[i].name);
    }
    EXPECT_EQ(entries[1].Gpt.Attributes, uint64_t(1) << 60);
    EXPECT_EQ(entries[0].Gpt.Attributes, 0u);

    // GPT answers only the EX form.
    std::vector<uint8_t> plain(204800);
    DWORD returned = 0;
    EXPECT_FALSE(DeviceIoControl(drive.handle, IOCTL_DISK_GET_DRIVE_LAYOUT, nullptr, 0, plain.data(), DWORD(plain.size()),
                                 &returned, nullptr));
}

TEST(DriveLayout, GptOn4096ByteSectorsUsesItsOwnSectorSize) {
    TempDir dir;
    std::string image = dir / "gpt4k.img";
    // g starts a new GPT, each n adds a partition by number, start and size with blank lines
    // taking the default, and w writes the table. The third partition takes the remaining space.
    MakeFdiskImage4k(image, 64, "g\nn\n1\n\n+4M\nn\n2\n\n+16M\nn\n3\n\n\nw\n");
    Drive drive(image + "@4096");
    std::vector<uint8_t> buffer;
    ASSERT_TRUE(GetLayoutEx(drive.handle, &buffer));
    auto mmls = ReadMmls(image, 4096);
    auto entries = EntriesOf(buffer);
    EXPECT_EQ(AsLayoutEx(buffer)->PartitionStyle, DWORD(PARTITION_STYLE_GPT));
    ASSERT_EQ(entries.size(), mmls.size());
    ASSERT_EQ(entries.size(), 3u);
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(uint64_t(entries[i].StartingOffset.QuadPart), mmls[i].start * 4096);
        EXPECT_EQ(uint64_t(entries[i].PartitionLength.QuadPart), mmls[i].length * 4096);
    }
    std::string listing = RunCommand("fdisk -b 4096 -l " + ShellQuote(image));
    EXPECT_NE(listing.find("Disk identifier: " + GuidText(AsLayoutEx(buffer)->Gpt.DiskId)), std::string::npos) << listing;

    // Read as 512-byte sectors the same image holds no GPT at LBA 1: it is not taken for one.
    Drive small(image);
    // The header written at LBA 1 lies at byte 4096, but a 512-byte reader looks for it at byte
    // 512. small's disk list took effect after drive's, so its handle refers to the image without
    // the size suffix.
    ASSERT_TRUE(GetLayoutEx(small.handle, &buffer));
    EXPECT_NE(AsLayoutEx(buffer)->PartitionStyle, DWORD(PARTITION_STYLE_GPT));
}

// A damaged primary header falls back to the backup; hostile header fields are refused.
TEST(DriveLayout, GptHeaderDamage) {
    TempDir dir;
    std::string pristine = dir / "pristine.img";
    MakeSgdiskImage(pristine, 16, "-n1:2048:+4M -t1:0700 -n2:0:+4M -t2:0700");
    // A MiB has 2048 sectors of 512 bytes, so the 16 MiB image ends at sector 32767, where the
    // backup header lies.
    const uint64_t last = 16 * 2048 - 1;
    struct Case {
        const char* name;
        std::function<void(const std::string&)> damage;
        size_t partitions;  // expected used entries; ~0 when the disk must not read as GPT
    };
    // Byte 512 is the primary header and byte 1024 its entry array. Cases that damage only these
    // expect 2 partitions, because the intact backup still describes both.
    const Case cases[] = {
        {"primary CRC", [](const std::string& p) { PatchBytes(p, 512 + 16, {0, 0, 0, 0}); }, 2},
        {"primary array CRC", [](const std::string& p) { PatchBytes(p, 1024, {0x42}); }, 2},
        {"primary huge entry count",
         [](const std::string& p) {
             // The header CRC is recomputed after the patch; with a stale one the header would be
             // refused for that alone, as in the first case.
             PatchLe32(p, 512 + 80, 1000000);
             FixGptCrcs(p, 1);
         },
         2},
        {"primary odd entry size",
         [](const std::string& p) {
             PatchLe32(p, 512 + 84, 130);
             FixGptCrcs(p, 1);
         },
         2},
        {"both headers bad",
         [last](const std::string& p) {
             PatchBytes(p, 512, {'X'});
             PatchBytes(p, last * 512, {'X'});
         },
         size_t(-1)},
        {"entry past the disk end",
         [last](const std::string& p) {
             // The second entry starts 128 bytes into the array and its last LBA is 40 bytes into
             // the entry: 1024 + 128 + 40 = 1192. The backup array takes the 32 sectors before the
             // backup header, 128 entries of 128 bytes. Both copies get matching CRCs, so the
             // table is accepted and only this entry is dropped.
             PatchLe64(p, 1024 + 128 + 40, last + 100);  // second entry's last LBA, in both arrays
             PatchLe64(p, (last - 32) * 512 + 128 + 40, last + 100);
             FixGptCrcs(p, 1);
             FixGptCrcs(p, last);
         },
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string image = dir / "damaged.img";
        RunCommand("cp --sparse=always " + ShellQuote(pristine) + " " + ShellQuote(image));
        c.damage(image);
        Drive drive(image);
        std::vector<uint8_t> buffer;
        ASSERT_TRUE(GetLayoutEx(drive.handle, &buffer));
        if (c.partitions == size_t(-1)) {
            // Without a usable GPT, the protective MBR in sector 0 decides the style.
            EXPECT_EQ(AsLayoutEx(buffer)->PartitionStyle, DWORD(PARTITION_STYLE_MBR));
            EXPECT_TRUE(ListPartitions(0).empty());  // the protective entry is no volume
            continue;
        }
        EXPECT_EQ(AsLayoutEx(buffer)->PartitionStyle, DWORD(PARTITION_STYLE_GPT));
        EXPECT_EQ(AsLayoutEx(buffer)->PartitionCount, c.partitions);
        EXPECT_EQ(ListPartitions(0).size(), c.partitions);
    }
}

// ---- Damaged EBR chains end cleanly ---------------------------------------------------------------

TEST(DriveLayout, DamagedExtendedChainsEndCleanly) {
    TempDir dir;
    std::string pristine = dir / "pristine.img";
    // Extended partition at 10240 with three logicals; EBRs at 10240, 16384, 22528 (see mmls).
    MakeSfdiskImage(pristine, 64, kMbrWithLogicals);
    std::vector<uint64_t> ebrs;
    ReadMmls(pristine, 512, &ebrs);
    ASSERT_EQ(ebrs.size(), 3u);
    const uint64_t ext = ebrs[0];
    // The table begins at byte 446 of the EBR, its second slot 16 bytes on, and the start field 8
    // bytes into that slot, so the link of the EBR at 10240 is at 10240 * 512 + 470. The value
    // there counts sectors from ext, not from the start of the disk.
    auto linkField = [](uint64_t ebr) { return ebr * 512 + 446 + 16 + 8; };
    struct Case {
        const char* name;
        std::function<void(const std::string&)> damage;
        // EBRs the reader should still take slots from; one it reaches a second time adds nothing.
        size_t ebrsRead;
    };
    // A link value of 0 names the first EBR, and ebrs[1] - ext = 16384 - 10240 = 6144 the second.
    // An EBR without its 0x55AA signature does not count as read, so that damage leaves 0 in the
    // first and 1 in the second. The last case moves the third MBR slot, the container itself.
    const Case cases[] = {
        {"first EBR links to itself", [&](const std::string& p) { PatchLe32(p, linkField(ebrs[0]), 0); }, 1},
        {"second EBR links to itself",
         [&](const std::string& p) { PatchLe32(p, linkField(ebrs[1]), uint32_t(ebrs[1] - ext)); }, 2},
        {"two EBRs link to each other",
         [&](const std::string& p) { PatchLe32(p, linkField(ebrs[2]), uint32_t(ebrs[1] - ext)); }, 3},
        {"link back to the first EBR",
         [&](const std::string& p) {
             // The last EBR has no link, so one is made: type 5 in byte 4 of the second slot, then
             // start 0, which is the first EBR, and a nonzero length.
             PatchBytes(p, ebrs[2] * 512 + 446 + 16, {0, 0, 0, 0, 5, 0, 0, 0});
             PatchLe32(p, linkField(ebrs[2]), 0);
             PatchLe32(p, linkField(ebrs[2]) + 4, 100);
         },
         3},
        {"link past the disk end", [&](const std::string& p) { PatchLe32(p, linkField(ebrs[0]), 0xFFFFFF00u); }, 1},
        {"first EBR without 0x55AA", [&](const std::string& p) { PatchBytes(p, ebrs[0] * 512 + 510, {0, 0}); }, 0},
        {"second EBR without 0x55AA", [&](const std::string& p) { PatchBytes(p, ebrs[1] * 512 + 510, {0, 0}); }, 1},
        {"extended start past the disk end", [&](const std::string& p) { PatchLe32(p, 446 + 2 * 16 + 8, 0xFFFFFFF0u); }, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string image = dir / "damaged.img";
        RunCommand("cp --sparse=always " + ShellQuote(pristine) + " " + ShellQuote(image));
        c.damage(image);
        Drive drive(image);
        std::vector<uint8_t> buffer;
        ASSERT_TRUE(GetLayoutEx(drive.handle, &buffer));
        auto entries = EntriesOf(buffer);
        // The MBR's four slots remain even when no EBR can be read; two EBRs give 4 * (1 + 2) =
        // 12.
        EXPECT_EQ(entries.size(), 4 * (1 + c.ebrsRead));
        // Two primaries plus one logical per EBR read, numbered in order.
        int numbered = 0;
        for (const auto& e : entries)
            if (e.PartitionNumber) {
                EXPECT_EQ(e.PartitionNumber, DWORD(++numbered));
            }
        EXPECT_EQ(numbered, int(2 + c.ebrsRead));
        EXPECT_EQ(ListPartitions(0).size(), 2 + c.ebrsRead);
    }
}

// A chain far longer than any real one is cut off, and its answer still fits the buffer size the
// callers use.
TEST(DriveLayout, OverlongExtendedChainIsBounded) {
    TempDir dir;
    std::string image = dir / "long.img";
    // One container from sector 2048 to the end. The 1,000 pairs of EBR and logical take sectors
    // 2048 to 4047, so the chain fits the 32768-sector image and cannot end for lack of space.
    MakeSfdiskImage(image, 16, "label: dos\n2048,,5\n");
    // 1,000 EBRs two sectors apart, each with a one-sector logical and a link to the next.
    RunPython("import struct,sys\n"
              "f=open(sys.argv[1],'r+b')\n"
              "ext=2048\n"
              "for i in range(1000):\n"
              "  s=bytearray(512)\n"
              "  struct.pack_into('<4xB3xII',s,446,0x07,1,1)\n"
              "  if i<999: struct.pack_into('<4xB3xII',s,462,0x05,2*(i+1),2)\n"
              "  s[510:512]=b'\\x55\\xaa'\n"
              "  f.seek((ext+2*i)*512); f.write(s)\n",
              ShellQuote(image));
    Drive drive(image);
    std::vector<uint8_t> buffer;
    ASSERT_TRUE(GetLayoutEx(drive.handle, &buffer));
    auto count = AsLayoutEx(buffer)->PartitionCount;
    // Each EBR read adds four slots to the MBR's four, so this asks for at least 100 EBRs: the
    // cut-off may not come too early.
    EXPECT_GT(count, 4u * 100);
    EXPECT_LT(count / 4 - 1, 1000u);  // EBRs read
    // Holds up to 354 EBRs in whole groups of four: 4 * 355 = 1420 slots take 204528 bytes.
    EXPECT_LE(48 + 144 * count, 204800u);
    // The only primary is the container, so each volume is one EBR's logical.
    EXPECT_EQ(ListPartitions(0).size(), count / 4 - 1);
}

// ---- Geometry and ListPartitions -------------------------------------------------------------

TEST(DriveGeometry, CylindersOf255HeadsBy63Sectors) {
    TempDir dir;
    struct Case {
        uint64_t mib;
        uint32_t bps;
    };
    for (const Case c : {Case{64, 512}, Case{700, 512}, Case{64, 4096}, Case{1, 512}}) {
        SCOPED_TRACE(std::to_string(c.mib) + " MiB / " + std::to_string(c.bps));
        std::string image = dir / "disk.img";
        MakeSfdiskImage(image, c.mib, "");
        Drive drive(image + "@" + std::to_string(c.bps));
        uint64_t size = c.mib << 20;
        DISK_GEOMETRY_EX ex{};
        DWORD returned = 0;
        ASSERT_TRUE(DeviceIoControl(drive.handle, IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, nullptr, 0, &ex, sizeof ex, &returned, nullptr));
        EXPECT_EQ(returned, 40u);
        EXPECT_EQ(uint64_t(ex.DiskSize.QuadPart), size);
        // Rounds down, leaving a partial cylinder out: 64 MiB at 512 bytes is 67108864 / 8225280 =
        // 8 cylinders, at 4096 bytes 1, and 1 MiB gives 0. DiskSize is exact, so it cannot be
        // rebuilt from the cylinders.
        EXPECT_EQ(uint64_t(ex.Geometry.Cylinders.QuadPart), size / (255 * 63 * uint64_t(c.bps)));
        EXPECT_EQ(ex.Geometry.TracksPerCylinder, 255u);
        EXPECT_EQ(ex.Geometry.SectorsPerTrack, 63u);
        EXPECT_EQ(ex.Geometry.BytesPerSector, c.bps);
        EXPECT_EQ(ex.Geometry.MediaType, FixedMedia);
        DISK_GEOMETRY plain{};
        ASSERT_TRUE(DeviceIoControl(drive.handle, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &plain, sizeof plain, &returned, nullptr));
        EXPECT_EQ(returned, 24u);
        EXPECT_EQ(plain.Cylinders.QuadPart, ex.Geometry.Cylinders.QuadPart);
        GET_LENGTH_INFORMATION length{};
        ASSERT_TRUE(DeviceIoControl(drive.handle, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &length, sizeof length, &returned, nullptr));
        EXPECT_EQ(uint64_t(length.Length.QuadPart), size);
    }
}

TEST(ListPartitions, MatchesSfdiskOnMbrAndGpt) {
    TempDir dir;
    MakeSfdiskImage(dir / "mbr.img", 64, kMbrWithLogicals);
    MakeSgdiskImage(dir / "gpt.img", 64, "-n1:2048:+4M -t1:0700 -n2:0:+8M -t2:8300 -n3:0:0 -t3:0700");
    for (const char* name : {"mbr.img", "gpt.img"}) {
        SCOPED_TRACE(name);
        ScopedDisks disks(dir / name);
        auto volumes = VolumesOf(ReadSfdisk(dir / name));
        auto records = ListPartitions(0);
        ASSERT_EQ(records.size(), volumes.size());
        for (size_t i = 0; i < records.size(); ++i) {
            EXPECT_EQ(records[i].partitionNumber, static_cast<int>(i + 1));
            EXPECT_EQ(records[i].offset, volumes[i].start * 512);
            EXPECT_EQ(records[i].length, volumes[i].size * 512);
            EXPECT_FALSE(records[i].container);
        }
    }
}

TEST(ListPartitions, BlankAndMissingDisksListNothing) {
    TempDir dir;
    MakeSfdiskImage(dir / "raw.img", 8, "");
    MakeSfdiskImage(dir / "empty.img", 8, "label: dos\n");
    // Colons separate the disks, which makes raw.img index 0 and empty.img index 1. Indexes 2 and
    // -1 name no disk and must give an empty list as well.
    ScopedDisks disks(dir / "raw.img" + ":" + dir / "empty.img");
    EXPECT_TRUE(ListPartitions(0).empty());
    EXPECT_TRUE(ListPartitions(1).empty());
    EXPECT_TRUE(ListPartitions(2).empty());
    EXPECT_TRUE(ListPartitions(-1).empty());
}

// ---- The shared fixture images ----------------------------------------------------------------------

namespace {

// start and length count sectors of the fixture's own size; type is hex for MBR and a GUID for
// GPT.
struct InfoPart {
    uint64_t start, length;
    std::string type;
};

// The part.N lines of a fixture's .info file, in N order.
std::vector<InfoPart> InfoParts(const std::string& infoPath) {
    std::vector<InfoPart> parts;
    // A missing file reads as no lines; the caller's size check then fails wherever volumes are
    // expected.
    std::ifstream in(infoPath);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("part.", 0) != 0) continue;
        // A line such as part.1=2048,4096,7 is cut after the equals sign and then at its commas.
        std::stringstream fields(line.substr(line.find('=') + 1));
        std::string start, length, type;
        std::getline(fields, start, ',');
        std::getline(fields, length, ',');
        std::getline(fields, type, ',');
        parts.push_back({std::stoull(start), std::stoull(length), type});
    }
    return parts;
}

}  // namespace

TEST(DriveLayout, FixtureImagesAsTheirInfoDescribesThem) {
    struct Case {
        const char* name;
        uint32_t bps;
        DWORD style;
        size_t volumes;  // how many of the info's partitions the table still reaches
    };
    const Case cases[] = {
        {"disk_mbr", 512, PARTITION_STYLE_MBR, 5},
        {"disk_gpt", 512, PARTITION_STYLE_GPT, 2},
        {"disk_gpt4k", 4096, PARTITION_STYLE_GPT, 2},
        {"disk_wiped", 512, PARTITION_STYLE_MBR, 0},
        {"disk_ebr_selfloop", 512, PARTITION_STYLE_MBR, 2},  // the primary and the first logical
        {"disk_ebr_cycle", 512, PARTITION_STYLE_MBR, 3},     // both logicals, once each
        {"disk_ebr_pastend", 512, PARTITION_STYLE_MBR, 2},
        {"disk_ebr_nosig", 512, PARTITION_STYLE_MBR, 1},
    };
    int found = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string image = FixturePath(std::string(c.name) + ".img");
        if (!FileExists(image)) continue;
        ++found;
        auto parts = InfoParts(FixturePath(std::string(c.name) + ".info"));
        // Guards the indexing of parts below; more info lines than volumes are fine, because a
        // damaged table reaches only some of them.
        ASSERT_GE(parts.size(), c.volumes);
        {
            // The number after the @ sets the sector size; ro goes with it because the fixture is
            // shared with other tests. The block undoes the list before the next image.
            Drive drive(image + "@" + std::to_string(c.bps) + ",ro");
            std::vector<uint8_t> buffer;
            ASSERT_TRUE(GetLayoutEx(drive.handle, &buffer));
            EXPECT_EQ(AsLayoutEx(buffer)->PartitionStyle, c.style);
            // Leaves out containers, links and empty slots, so that index i means the same volume
            // in numbered, records and parts.
            std::vector<PARTITION_INFORMATION_EX> numbered;
            for (const auto& e : EntriesOf(buffer))
                if (e.PartitionNumber) numbered.push_back(e);
            auto records = ListPartitions(0);
            ASSERT_EQ(numbered.size(), c.volumes);
            ASSERT_EQ(records.size(), c.volumes);
            for (size_t i = 0; i < c.volumes; ++i) {
                EXPECT_EQ(numbered[i].PartitionNumber, i + 1);
                EXPECT_EQ(uint64_t(numbered[i].StartingOffset.QuadPart), parts[i].start * c.bps);
                EXPECT_EQ(uint64_t(numbered[i].PartitionLength.QuadPart), parts[i].length * c.bps);
                if (c.style == PARTITION_STYLE_GPT) {
                    EXPECT_EQ(GuidText(numbered[i].Gpt.PartitionType), parts[i].type);
                } else {
                    // Parsed as hex, so 7, 07 and 0x07 all compare equal.
                    EXPECT_EQ(std::stoul(parts[i].type, nullptr, 16), numbered[i].Mbr.PartitionType);
                }
                EXPECT_EQ(records[i].offset, parts[i].start * c.bps);
                EXPECT_EQ(records[i].partitionNumber, int(i + 1));
            }
        }
    }
    // A missing image is passed over on its own above; only when none exists is the test marked
    // skipped, since it would otherwise pass without having checked anything.
    if (found == 0) GTEST_SKIP() << "no disk fixture images built";
}
