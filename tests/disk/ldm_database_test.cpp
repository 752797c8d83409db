// The private-header checks and the database lookups on the dynamic-disk fixtures, compared
// with what ldmtool reads from the same images, and on copies broken in one place.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "disk/LdmDatabase.h"
#include "disk/LdmLayout.h"
#include "base/ProcessServices.h"
#include "ldm_oracle.h"

using namespace ldmtest;
using namespace testsupport;

namespace {

// The caller owns the returned handle and has to close it. A failed open comes back as
// INVALID_HANDLE_VALUE.
HANDLE OpenDrive(int n) {
    std::string name = "\\\\.\\PHYSICALDRIVE" + std::to_string(n);
    return CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING, 0, nullptr);
}

// Receives what a header check delivers. Everything starts as zero or empty text, so a test can
// tell which fields were filled before a check failed.
struct HeaderValues {
    uint64_t logicalStart = 0, logicalSize = 0, dbStart = 0, dbSize = 0, reserved1 = 0, reserved2 = 0;
    char diskId[64] = {}, hostId[64] = {}, groupId[64] = {}, groupName[32] = {};
    // The result points into this object, which must stay alive and in place while the check runs.
    ldm::PrivateHeaderOutputs Outputs() {
        return {&logicalStart, &logicalSize, &dbStart, &dbSize, &reserved1, &reserved2,
                diskId,        hostId,       groupId,  groupName};
    }
};

// The LDM partitions of a dynamic GPT fixture, as its partition table gives them.
std::vector<ldm::GptLdmEntry> GptEntriesOf(const std::map<std::string, std::string>& info) {
    // The metadata entry comes first and the data entry second. GptLayoutProblems picks them by
    // index and depends on this order.
    uint64_t dbStart = InfoNumber(info, "db_start"), dbSize = InfoNumber(info, "db_size");
    uint64_t dataStart = InfoNumber(info, "logical_start"), dataSize = InfoNumber(info, "logical_size");
    return {{true, dbStart, dbSize}, {false, dataStart, dataSize}};
}

// One fixture opened as disk 0.
class LdmDisk {
public:
    // The facts come from the named fixture even when path supplies another image. A patched copy
    // is thus checked against the values of the intact one.
    explicit LdmDisk(const std::string& image, const std::string& path = "")
        : info_(ldmtest::ReadInfo(image)), disks_(path.empty() ? FixturePath(image + ".img") : path) {
        // The disks are already installed here, because members are initialized before the
        // constructor body runs. Opening drive 0 depends on that.
        handle_ = OpenDrive(0);
        view_ = {handle_, 512, InfoNumber(info_, "total_sectors")};
    }
    // The body runs before the members are destroyed, so the handle is closed while the disk is
    // still installed. Copies of the view share this handle and must not be used afterwards.
    ~LdmDisk() { CloseHandle(handle_); }
    const ldm::DiskView& view() const { return view_; }
    ldm::DiskView& view() { return view_; }
    const std::map<std::string, std::string>& info() const { return info_; }

    // The scheme recorded for the fixture picks the check. The GPT one gets the list of LDM
    // entries, the MBR one just the logical start from the table. The total is passed apart from
    // the view, so changing the view's geometry does not change it.
    int ReadHeader(HeaderValues& values, bool messages = true) {
        uint64_t total = InfoNumber(info_, "total_sectors");
        if (info_.at("scheme") == "ldm-gpt")
            return ldm::CheckPrivateHeaderGpt(view_, total, messages, GptEntriesOf(info_), values.Outputs());
        return ldm::CheckPrivateHeaderMbr(view_, total, messages, InfoNumber(info_, "logical_start"),
                                          values.Outputs());
    }

private:
    // The declaration order matters: info_ and disks_ must be set up before the handle is opened.
    std::map<std::string, std::string> info_;
    ScopedDisks disks_;
    HANDLE handle_;
    ldm::DiskView view_;
};

// What ldmtool sees of a fixture's disk record.
LdmtoolObject LdmtoolDisk(const std::string& image, const std::string& group, const std::string& name) {
    return LdmtoolShow({FixturePath(image + ".img")}, "disk", group, name);
}

TEST(LdmDatabase, HeadersAgreeWithLdmtool) {
    struct Case {
        const char* image;
        const char* diskName;
    };
    const Case cases[] = {{"ldm_mbr", "Disk1"}, {"ldm_gpt", "Disk1"}, {"ldm_span_a", "Disk1"}, {"ldm_span_b", "Disk2"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.image);
        ScopedMessageBoxes boxes;
        LdmDisk disk(c.image);
        HeaderValues h;
        // The rest needs the delivered values: groupId, for instance, is the key for the ldmtool
        // query below.
        ASSERT_EQ(disk.ReadHeader(h), 1);
        EXPECT_TRUE(boxes.calls().empty());
        auto oracle = LdmtoolDisk(c.image, h.groupId, c.diskName);
        ASSERT_TRUE(oracle.found) << "ldmtool does not accept the fixture";
        EXPECT_EQ(oracle.fields["guid"], std::string(h.diskId));
        EXPECT_EQ(FieldNumber(oracle, "data-start"), h.logicalStart);
        EXPECT_EQ(FieldNumber(oracle, "data-size"), h.logicalSize);
        EXPECT_EQ(FieldNumber(oracle, "metadata-start"), h.dbStart);
        EXPECT_EQ(FieldNumber(oracle, "metadata-size"), h.dbSize);
        // The two reserved values are not compared with ldmtool. They only have to be nonzero,
        // since the check rejects a header where one of them is 0.
        EXPECT_NE(h.reserved1, 0u);
        EXPECT_NE(h.reserved2, 0u);
    }
}

// Follows the chain of records from the header: the disk GUID gives an object id, that id and the
// start sector give a partition record, its plexId leads to the plex, and the plex gives the
// volume whose letter is looked up.
TEST(LdmDatabase, LookupsFindDiskPlexAndLetter) {
    struct Case {
        const char* image;
        int piece;
        char letter;  // 0: no hint
    };
    const Case cases[] = {{"ldm_mbr", 1, 'F'}, {"ldm_mbr", 2, 0}, {"ldm_gpt", 1, 'g'},
                          {"ldm_span_a", 1, 'S'}, {"ldm_span_b", 1, 'S'}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.image) + " piece " + std::to_string(c.piece));
        ScopedMessageBoxes boxes;
        LdmDisk disk(c.image);
        HeaderValues h;
        ASSERT_EQ(disk.ReadHeader(h, false), 1);
        uint64_t diskObject = 0;
        // Partition records name their disk by this numeric object id, not by the GUID text from
        // the header.
        ASSERT_EQ(ldm::FindDiskRecord(disk.view(), h.dbStart, h.dbSize, h.diskId, &diskObject), 1);

        // The piece's partition record on this disk leads to its plex and volume.
        auto piece = Fields(disk.info().at("piece." + std::to_string(c.piece)));
        std::optional<ldm::PartitionRecord> part;
        ldm::WalkDatabase(disk.view(), h.dbStart, h.dbSize, [&](ldm::VblkSlot slot) {
            auto record = ldm::IsVblk(slot) ? ldm::ParsePartitionRecord(slot) : std::nullopt;
            // A record's start counts from the logical start, while the fixture lists the sector
            // on the disk. With a logical start of 2048, a record start of 100 would match a piece
            // at sector 2148.
            if (record && record->diskId == diskObject && record->start + h.logicalStart == std::stoull(piece[0]))
                part = record;
            // Returning false ends the walk, so it stops at the first matching record.
            return !part;
        });
        ASSERT_TRUE(part);
        EXPECT_EQ(part->size, std::stoull(piece[1]));
        int plexType = -1;
        uint64_t volumeId = 0;
        uint8_t found = 0;
        // The return value and found answer different questions: 1 says the lookup ran without
        // failure, and found says whether a plex matched.
        ASSERT_EQ(ldm::FindPlexRecord(disk.view(), h.dbStart, h.dbSize, part->plexId, &plexType, &volumeId, &found), 1);
        ASSERT_EQ(found, 1);
        EXPECT_EQ(plexType, 2);
        // The marker must survive when the volume has no hint, as for piece 2 of ldm_mbr, because
        // the lookup still returns 1 then.
        char letter = '?';
        ASSERT_EQ(ldm::FindVolumeLetter(disk.view(), volumeId, h.dbStart, h.dbSize, &letter), 1);
        EXPECT_EQ(letter, c.letter ? c.letter : '?');

        auto oracle = LdmtoolShow({FixturePath(c.image + std::string(".img"))}, "partition", h.groupId, part->name);
        if (std::string(c.image).rfind("ldm_span", 0) == 0)  // ldmtool needs both disks of a span
            oracle = LdmtoolShow({FixturePath("ldm_span_a.img"), FixturePath("ldm_span_b.img")}, "partition",
                                 h.groupId, part->name);
        ASSERT_TRUE(oracle.found);
        // Both sides count from the logical start, so nothing is added here, unlike in the search
        // above.
        EXPECT_EQ(FieldNumber(oracle, "start"), part->start);
        EXPECT_EQ(FieldNumber(oracle, "size"), part->size);
        EXPECT_TRUE(boxes.calls().empty());
    }
}

TEST(LdmDatabase, LookupsWithoutAMatch) {
    ScopedMessageBoxes boxes;
    LdmDisk disk("ldm_mbr");
    HeaderValues h;
    ASSERT_EQ(disk.ReadHeader(h), 1);
    uint64_t id = 77;
    int type = -1;
    uint64_t volume = 0;
    uint8_t found = 9;
    char letter = '?';
    char otherDisk[64] = "00000000-6b1e-11eb-9f3a-525400a1b2c3";
    // The lookups report a miss differently. The disk lookup returns 0 and leaves the id alone,
    // while the plex and letter lookups return 1, with found set to 0 or the letter left
    // unchanged.
    EXPECT_EQ(ldm::FindDiskRecord(disk.view(), h.dbStart, h.dbSize, otherDisk, &id), 0);
    EXPECT_EQ(id, 77u);
    EXPECT_EQ(ldm::FindPlexRecord(disk.view(), h.dbStart, h.dbSize, 999, &type, &volume, &found), 1);
    EXPECT_EQ(found, 0);
    EXPECT_EQ(ldm::FindVolumeLetter(disk.view(), 999, h.dbStart, h.dbSize, &letter), 1);
    EXPECT_EQ(letter, '?');
    // A database of 0 sectors ends every lookup at once.
    EXPECT_EQ(ldm::FindDiskRecord(disk.view(), h.dbStart, 0, h.diskId, &id), 0);
    EXPECT_EQ(ldm::FindPlexRecord(disk.view(), h.dbStart, 0, 6, &type, &volume, &found), 1);
    EXPECT_EQ(found, 0);
    EXPECT_TRUE(boxes.calls().empty());
}

TEST(LdmDatabase, DatabaseOutsideTheDisk) {
    ScopedMessageBoxes boxes;
    LdmDisk disk("ldm_mbr");
    HeaderValues h;
    ASSERT_EQ(disk.ReadHeader(h), 1);
    uint64_t id = 0;
    int type = 0;
    uint64_t volume = 0;
    uint8_t found = 0;
    char letter = 0;

    // Sectors above the model's total end the walk without a message.
    ldm::DiskView small = disk.view();
    // Only the first ten sectors of the database are now inside the disk. Looking for plex 999
    // gives 0 here, whereas a complete walk without a match gives 1.
    small.geometrySectors = h.dbStart + 10;
    EXPECT_EQ(ldm::FindDiskRecord(small, h.dbStart, h.dbSize, h.diskId, &id), 0);
    EXPECT_EQ(ldm::FindPlexRecord(small, h.dbStart, h.dbSize, 999, &type, &volume, &found), 0);
    EXPECT_TRUE(boxes.calls().empty());

    // A model that believes the disk larger than the image: the read past its end fails.
    ldm::DiskView large = disk.view();
    // The fixture has 131,072 sectors and its database fills 129,024 to 131,071. The geometry now
    // claims 137,216, so a range starting at 131,072 passes the bounds but has no data behind it.
    large.geometrySectors = h.dbStart + 4 * h.dbSize;
    EXPECT_EQ(ldm::FindPlexRecord(large, h.dbStart + h.dbSize, h.dbSize, 6, &type, &volume, &found), 0);
    EXPECT_EQ(ldm::FindVolumeLetter(large, 4, h.dbStart + h.dbSize, h.dbSize, &letter), 0);
    // Each failed lookup shows one message, and the two wordings differ, so their order follows
    // the calls.
    ASSERT_EQ(boxes.calls().size(), 2u);
    EXPECT_EQ(boxes.calls()[0].text, "Read disk failed.");
    EXPECT_EQ(boxes.calls()[1].text, "Read disk error.");
}

// A copy of a fixture with bytes replaced at a byte offset.
std::string PatchedCopy(const TempDir& dir, const std::string& image, uint64_t offset,
                        const std::vector<uint8_t>& bytes) {
    std::string path = dir.CopyFixture(image + ".img");
    // Opening for both input and output keeps the existing content. Output alone would empty the
    // file before the patch is written.
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(offset));
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

std::vector<uint8_t> Be64(uint64_t v) {
    std::vector<uint8_t> out;
    PutFixed64(out, v);
    return out;
}

TEST(LdmDatabase, BrokenPrivateHeaders) {
    struct Case {
        const char* what;
        const char* image;
        uint64_t offset;  // byte offset in the header
        std::vector<uint8_t> bytes;
        const char* message;
    };
    const uint64_t mbrHeader = 3072;
    // The metadata partition starts at sector 34 and has 2,048 sectors, so its last one is 2,081,
    // at byte 1,065,472.
    const uint64_t gptHeader = (34 + 2047) * 512ull;
    // Each row breaks one field and names the message it must give. A zero reserved value shares
    // its text with a database start past the disk, and the GPT logical start uses the same MBR
    // wording as the MBR check.
    const Case cases[] = {
        {"magic", "ldm_mbr", 0, {'p'}, "Invalid PRIVHEAD MAGIC."},
        {"logical start differs from the table", "ldm_mbr", 0x11B, Be64(63),
         "The logical disk starting offset is different between the PRIVHEAD and the MBR boot sector."},
        {"database start past the disk", "ldm_mbr", 0x12B, Be64(1ull << 40),
         "Invalid LDM data base starting offset,larger than disk size."},
        {"reserved value zero", "ldm_mbr", 0x28, Be64(0), "Invalid LDM data base starting offset,larger than disk size."},
        {"gpt logical start differs", "ldm_gpt", 0x11B, Be64(2048),
         "The logical disk starting offset is different between the PRIVHEAD and the MBR boot sector."},
        {"gpt database start differs", "ldm_gpt", 0x12B, Be64(40),
         "The logical disk starting offset is different between the PRIVHEAD and the GPT boot sector."},
        {"gpt magic", "ldm_gpt", 3, {'v'}, "Invalid PRIVHEAD MAGIC."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        uint64_t base = std::string(c.image) == "ldm_gpt" ? gptHeader : mbrHeader;
        std::string path = PatchedCopy(dir, c.image, base + c.offset, c.bytes);
        // The flag may change only the reporting: both runs must fail and leave the texts empty.
        // The message boxes are created anew for each run, so the counts do not add up.
        for (bool messages : {true, false}) {
            ScopedMessageBoxes boxes;
            LdmDisk disk(c.image, path);
            HeaderValues h;
            EXPECT_EQ(disk.ReadHeader(h, messages), 0);
            EXPECT_EQ(h.diskId[0], 0) << "texts are copied only after every check";
            if (messages) {
                ASSERT_EQ(boxes.calls().size(), 1u);
                EXPECT_EQ(boxes.calls()[0].text, c.message);
            } else {
                EXPECT_TRUE(boxes.calls().empty());
            }
        }
    }
}

TEST(LdmDatabase, ReservedValueFailsAfterTheSectorFieldsWereDelivered) {
    TempDir dir;
    // This zeroes the first reserved value, at 0x20. The table in BrokenPrivateHeaders covers the
    // second, at 0x28.
    std::string path = PatchedCopy(dir, "ldm_mbr", 3072 + 0x20, Be64(0));
    ScopedMessageBoxes boxes;
    LdmDisk disk("ldm_mbr", path);
    HeaderValues h;
    EXPECT_EQ(disk.ReadHeader(h, false), 0);
    // Filled numbers are no proof of success, so callers have to look at the return value.
    EXPECT_EQ(h.logicalStart, 2048u);
    EXPECT_EQ(h.dbStart, 129024u);
    EXPECT_EQ(h.dbSize, 2048u);
    EXPECT_EQ(h.reserved1, 0u);
}

TEST(LdmDatabase, GptLayoutProblems) {
    ScopedMessageBoxes boxes;
    LdmDisk disk("ldm_gpt");
    uint64_t total = InfoNumber(disk.info(), "total_sectors");
    auto entries = GptEntriesOf(disk.info());
    HeaderValues h;
    // No entry list at all is a different case from a list that lacks one kind of entry, and has
    // its own message.
    EXPECT_EQ(ldm::CheckPrivateHeaderGpt(disk.view(), total, true, std::nullopt, h.Outputs()), 0);
    EXPECT_EQ(ldm::CheckPrivateHeaderGpt(disk.view(), total, true, std::vector{entries[1]}, h.Outputs()), 0);
    EXPECT_EQ(ldm::CheckPrivateHeaderGpt(disk.view(), total, true, std::vector{entries[0]}, h.Outputs()), 0);
    // With two metadata entries the later one counts: here one that ends past the disk.
    auto twice = entries;
    // This entry covers the sectors from total to total + 3, all beyond the last valid sector,
    // total - 1.
    twice.push_back({true, total, 4});
    EXPECT_EQ(ldm::CheckPrivateHeaderGpt(disk.view(), total, true, twice, h.Outputs()), 0);
    // The start of the later entry is delivered although the check fails.
    EXPECT_EQ(h.dbStart, total);
    std::vector<std::string> texts;
    for (const auto& call : boxes.calls()) texts.push_back(call.text);
    EXPECT_EQ(texts, (std::vector<std::string>{
                         "This windows operating system DOES NOT support GPT partition style.",
                         "Error!Missing LDM meta data record in GPT partition table.",
                         "Error!Missing LDM data record in GPT partition table.",
                         "Invalid PRIVHEAD starting offset,larger than disk size."}));
}

TEST(LdmDatabase, MbrHeaderOnFourKibibyteSectors) {
    // The header stays at byte 3,072, inside sector 0 of a 4,096-byte-sector disk.
    ScopedMessageBoxes boxes;
    ScopedDisks disks(FixturePath("ldm_mbr.img") + "@4096");
    HANDLE handle = OpenDrive(0);
    // The view counts 4,096-byte sectors, 131,072 / 8 = 16,384 of them, while the total and
    // logical start passed to the check remain in 512-byte units. Both describe the same 64 MiB.
    ldm::DiskView view{handle, 4096, 131072 / 8};
    HeaderValues h;
    EXPECT_EQ(ldm::CheckPrivateHeaderMbr(view, 131072, true, 2048, h.Outputs()), 1);
    EXPECT_EQ(std::string(h.diskId), ldmtest::ReadInfo("ldm_mbr").at("disk_guid"));
    EXPECT_TRUE(boxes.calls().empty());
    CloseHandle(handle);
}

TEST(LdmDatabase, WalkIsBoundedByTheDatabaseSize) {
    LdmDisk disk("ldm_mbr");
    HeaderValues h;
    ASSERT_EQ(disk.ReadHeader(h), 1);
    uint64_t slots = 0;
    // The comma expression counts the slot and then returns true, so the callback never ends the
    // walk itself.
    EXPECT_EQ(ldm::WalkDatabase(disk.view(), h.dbStart, h.dbSize, [&](ldm::VblkSlot) { return ++slots, true; }),
              ldm::WalkEnd::Finished);
    // Each 512-byte sector holds four slots, so the 2,048 sectors of this database give 8,192.
    EXPECT_EQ(slots, h.dbSize * 4);
}

TEST(LdmDatabase, PartitionTableFactsFromTheDriveLayout) {
    {
        // The inner block removes the first fixture before the second one is installed as disk 0.
        LdmDisk disk("ldm_mbr");
        EXPECT_EQ(ldm::QueryFirstPartitionStart(disk.view().handle, 512), std::optional<uint64_t>(2048));
    }
    LdmDisk disk("ldm_gpt");
    auto entries = ldm::QueryGptLdmEntries(disk.view().handle, 512);
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 2u);
    EXPECT_TRUE((*entries)[0].metadata);
    EXPECT_EQ((*entries)[0].start, 34u);
    EXPECT_EQ((*entries)[0].length, 2048u);
    EXPECT_FALSE((*entries)[1].metadata);
    EXPECT_EQ((*entries)[1].start, 4096u);
    // The header check on what the layout gives agrees with the fixture.
    ScopedMessageBoxes boxes;
    HeaderValues h;
    // The optional returned by the query goes straight into the check, which also accepts an empty
    // one.
    EXPECT_EQ(ldm::CheckPrivateHeaderGpt(disk.view(), 131072, true, entries, h.Outputs()), 1);
    EXPECT_EQ(h.logicalStart, 4096u);
    EXPECT_TRUE(boxes.calls().empty());
}

// One walk's answers for many lookups must be those of a walk per lookup: found or not, a read
// failure before or after the records, a database outside the disk, and the messages each gives.
TEST(LdmDatabase, ScopedAnswersMatchAWalkPerLookup) {
    LdmDisk disk("ldm_mbr");
    HeaderValues h;
    ASSERT_EQ(disk.ReadHeader(h, false), 1);
    // Id 999 matches no plex or volume in this fixture, so misses are covered as well as hits.
    std::vector<uint64_t> ids = {0, 999};
    ldm::WalkDatabase(disk.view(), h.dbStart, h.dbSize, [&](ldm::VblkSlot slot) {
        if (!ldm::IsVblk(slot)) return true;
        // Ids of every kind of record are collected, so the plex and letter lookups are also asked
        // for objects of the wrong kind.
        if (auto head = ldm::ReadRecordHead(slot)) ids.push_back(head->objectId);
        return true;
    });
    // Guards against a walk that found next to nothing, which would leave little to compare.
    ASSERT_GT(ids.size(), 4u);

    struct Range {
        ldm::DiskView view;
        uint64_t start, size;
    };
    ldm::DiskView small = disk.view(), large = disk.view();
    small.geometrySectors = h.dbStart + 10;
    large.geometrySectors = h.dbStart + 4 * h.dbSize;
    // The last range runs from 129,024 to 133,119. It passes the real end at 131,072 but stays
    // below the claimed 137,216, so its records are read before the failure comes.
    const Range ranges[] = {{disk.view(), h.dbStart, h.dbSize},
                            {disk.view(), h.dbStart, 0},
                            {small, h.dbStart, h.dbSize},
                            {large, h.dbStart + h.dbSize, h.dbSize},  // fails before any record
                            {large, h.dbStart, 2 * h.dbSize}};        // fails after every record
    // Turns all results of one run into texts, so that two runs can be compared as a whole. The
    // messages are added at the end, which makes their number and order part of the comparison.
    auto lookups = [&](const Range& r) {
        ScopedMessageBoxes boxes;
        std::vector<std::string> answers;
        for (uint64_t id : ids) {
            // The outputs are reset for each id, so a value the lookup did not write shows up as
            // its marker.
            int type = -1;
            uint64_t volume = 0;
            uint8_t found = 9;
            char letter = '?';
            int plex = ldm::FindPlexRecord(r.view, r.start, r.size, id, &type, &volume, &found);
            int named = ldm::FindVolumeLetter(r.view, id, r.start, r.size, &letter);
            answers.push_back(std::to_string(plex) + " " + std::to_string(type) + " " + std::to_string(volume) + " " +
                              std::to_string(found) + " " + std::to_string(named) + " " + letter);
        }
        for (const auto& call : boxes.calls()) answers.push_back(call.text);
        return answers;
    };
    for (const Range& r : ranges) {
        SCOPED_TRACE(std::to_string(r.start) + "+" + std::to_string(r.size));
        // This run has to come before the scope exists, as it is the reference with one walk per
        // lookup. The scope ends with each iteration, so the next range starts without it too.
        auto separate = lookups(r);
        ldm::DatabaseAnswersScope scope(r.view, r.start, r.size);
        EXPECT_EQ(lookups(r), separate);
    }
}

}  // namespace
