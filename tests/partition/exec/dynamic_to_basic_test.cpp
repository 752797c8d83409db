// Dynamic disks made basic on copies of the LDM fixtures: each volume becomes a partition at its
// own sectors that the peer tools read, the disk leaves every LDM database while the other disks
// of its group keep theirs, damaged databases and volumes spread over several disks are refused
// untouched, and a failing step leaves the disks as it says.
#include "copy_fixture.h"

#include <fstream>
#include <sstream>

#include "disk/LdmReader.h"
#include "disk/MyPartition.h"
#include "disk/ldm_oracle.h"
#include "ondisk/LdmRecords.h"
#include "partition/exec/LdmRecordEdits.h"
#include "partition/exec/LdmScrub.h"

using namespace copytest;
using namespace tabletest;
using testsupport::ScopedDisks;

namespace {

// One volume's share of a disk as the fixture's info file describes it, with start and length in
// sectors.
struct Piece {
    uint64_t start, length;
    std::string fileSystem;
};

// Reads the keys piece.1, piece.2 and so on until a number is missing, so a gap in the numbering
// ends the list early. The third field of an entry is skipped; the fourth names the file system.
std::vector<Piece> PiecesOf(const std::string& fixture) {
    auto info = ldmtest::ReadInfo(fixture);
    std::vector<Piece> pieces;
    for (int n = 1; info.count("piece." + std::to_string(n)); ++n) {
        auto fields = ldmtest::Fields(info["piece." + std::to_string(n)]);
        pieces.push_back({std::stoull(fields[0]), std::stoull(fields[1]), fields[3]});
    }
    return pieces;
}

// The files of a fixture's manifest.
std::vector<std::string> ManifestFiles(const std::string& fixture) {
    // Each line holds a volume, a state and a path, parted by white space, and only the path is
    // kept. Blank lines and lines starting with # carry no file.
    std::ifstream in(testsupport::FixturePath(fixture + ".manifest"));
    std::vector<std::string> files;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string volume, state, path;
        fields >> volume >> state >> path;
        files.push_back(path);
    }
    return files;
}

// The groups `ldmtool scan` finds on the given images.
std::string LdmtoolScan(const std::vector<std::string>& images) {
    std::string command = "ldmtool";
    for (const auto& image : images) command += " -d " + ShellQuote(image);
    std::string out = RunCommand(command + " scan 2>/dev/null");
    // With blanks and line ends gone the JSON answer can be compared as plain text: [] when no
    // group is found, ["<guid>"] for one group.
    out.erase(std::remove_if(out.begin(), out.end(), [](char c) { return c == ' ' || c == '\n'; }), out.end());
    return out;
}

// Gives one line per partition, such as start:2048,size:32768,type:6, each ending in a line feed.
// The pattern takes a type of bare hex digits, so it suits MBR tables; a GPT type GUID has hyphens
// and would not match.
std::string SfdiskJsonParts(const std::string& image) {
    return RunCommand("sfdisk --json " + ShellQuote(image) +
                      " 2>/dev/null | tr -d ' \\n' | grep -o '\"start\":[0-9]*,\"size\":[0-9]*,\"type\":\"[0-9a-f]*\"'"
                      " | tr -d '\"'");
}

// Runs the conversion on private copies of the fixtures. A case calls UseDisks, then Queue, then
// Convert: Queue takes its sectors and style from what UseDisks set up, and a successful Convert
// changes the global disk style, so each case starts again with UseDisks.
class DynamicToBasicTest : public TableTest {
protected:
    void SetUp() override {
        TableTest::SetUp();
        g_bGptSupported = 1;
        g_bStopRequested = 0;
        g_nOsMajor = 6;
        ClearDisks();
        params_ = std::make_unique<ApplyThreadParams>();
        // CloseHandles closes whatever is not null here, so the entries need this empty state
        // before the first UseDisks.
        for (auto& entry : params_->lockedDisks) entry = {-1, nullptr};
        snapshot_ = std::make_unique<LayoutSnapshot>();
        record_ = std::make_unique<OperationRecord>();
        // The snapshot holds a plain pointer; the record stays owned by the fixture and is
        // refilled by Queue.
        snapshot_->record = record_.get();
    }
    void TearDown() override {
        CloseHandles();
        ClearDisks();
        TableTest::TearDown();
    }
    // Resets the global disk tables, which outlive a test, so that a case with one disk does not
    // still see the second disk of the case before. Zero means no geometry and no database; the
    // styles get all bits set instead of zero.
    void ClearDisks() {
        std::memset(g_DiskGeometry, 0, sizeof g_DiskGeometry);
        std::memset(g_DiskStyle, 0xFF, sizeof g_DiskStyle);
        std::memset(g_LdmDatabaseStart, 0, sizeof g_LdmDatabaseStart);
        std::memset(g_LdmDatabaseSize, 0, sizeof g_LdmDatabaseSize);
    }
    // Can be called repeatedly: a closed entry is emptied at once, so UseDisks and TearDown never
    // close the same handle twice.
    void CloseHandles() {
        for (auto& entry : params_->lockedDisks) {
            if (entry.handle) CloseHandle(entry.handle);
            entry = {-1, nullptr};
        }
    }
    // Copies of the fixtures on slots 0, 1, ... (options appended to each path, such as
    // "failwrite=S"), locked, with their databases read as the builder of the operation reads them.
    void UseDisks(const std::vector<std::string>& fixtures, const std::vector<std::string>& options = {}) {
        CloseHandles();
        // The old scope has to end before the new one is built. Assigning straight from
        // make_unique would construct the new scope first and destroy the old one afterwards,
        // undoing the new setting.
        disks_.reset();
        ClearDisks();
        fixtures_ = fixtures;
        paths_.clear();
        std::string list;
        for (size_t i = 0; i < fixtures.size(); ++i) {
            paths_.push_back(dir_.CopyFixture(fixtures[i] + ".img", fixtures[i] + ".img"));
            // Builds the disk list in slot order, with a colon between images and an @ before an
            // option, for example a.img@failwrite=59937:b.img. The options may be fewer than the
            // fixtures, and an empty one adds nothing.
            list += (i ? ":" : "") + paths_[i] + (i < options.size() && !options[i].empty() ? "@" + options[i] : "");
            auto info = ldmtest::ReadInfo(fixtures[i]);
            g_DiskGeometry[i] = {0, 255, 63, 512, ldmtest::InfoNumber(info, "total_sectors")};
            g_DiskStyle[i] = info["scheme"] == "ldm-gpt" ? kStyleDynamicGpt : kStyleDynamicMbr;
        }
        disks_ = std::make_unique<ScopedDisks>(list);
        for (size_t i = 0; i < fixtures.size(); ++i)
            params_->lockedDisks[i] = {static_cast<int32_t>(i), OpenPhysicalDrive(static_cast<int>(i))};
        // ClearDisks has zeroed the database places, and the tests use g_LdmDatabaseStart and
        // g_LdmDatabaseSize after this call. Geometry, style and handles are therefore set up
        // before it.
        ASSERT_EQ(ReadAllLdmDatabases(), 1);
        // The baseline for Unchanged. A test that alters an image itself afterwards has to renew
        // its entry, or its own change would count as one made by the conversion.
        befores_.clear();
        for (const auto& path : paths_) befores_.push_back(CopyOf(path));
    }
    // The operation as its builder records it: every volume piece of the disk, in start order.
    void Queue(int slot, std::vector<FoundPartition> extra = {}) {
        // Entries of an earlier case must go first, since a disk with fewer volumes would
        // otherwise keep the surplus ones.
        for (auto& found : record_->found) found = {};
        record_->nKind = 30;
        record_->nSourceDisk = record_->nTargetDisk = slot;
        record_->nBytesPerSector = 512;
        record_->nSourceStyle = g_DiskStyle[slot];
        size_t n = 0;
        for (const Piece& piece : PiecesOf(fixtures_[slot]))
            record_->found[n++] = {piece.start, piece.length, piece.fileSystem == "NTFS" ? 3 : piece.fileSystem == "FAT16" ? 1 : 0, 0};
        // Extra partitions follow the volumes, so with one volume on the disk the third extra is
        // the fourth partition.
        for (const FoundPartition& found : extra) record_->found[n++] = found;
        snapshot_->disks[slot].totalSectors = g_DiskGeometry[slot].totalSectors;
        snapshot_->disks[slot].listHead = &head_;
        // The list is a head with one blank node; the sectors to convert are in the record's found
        // entries, not in the list.
        head_.next = &node_;
    }
    int Convert() { return g_MyPartition.ConvertDynamicToBasic(params_.get(), snapshot_.get()); }
    // Compares the image with its baseline sector by sector; no changed sector at all may be
    // found.
    bool Unchanged(size_t i) { return ChangedSectors(befores_[i], paths_[i], 512).empty(); }

    std::unique_ptr<ScopedDisks> disks_;
    std::unique_ptr<ApplyThreadParams> params_;
    std::unique_ptr<LayoutSnapshot> snapshot_;
    std::unique_ptr<OperationRecord> record_;
    PartitionNode head_{}, node_{};
    std::vector<std::string> fixtures_, paths_, befores_;
};

}  // namespace

// Converts each disk separately, including either side of a pair, and checks the result with
// outside tools rather than with the program's own readers. The file listings are taken before the
// conversion because they are the reference for afterwards.
TEST_F(DynamicToBasicTest, EachSimpleVolumeDiskBecomesBasicWithItsVolumesInPlace) {
    struct Case {
        std::vector<std::string> fixtures;
        int slot;
        std::string table;  // sfdisk --json (MBR) or sgdisk -p (GPT) of the converted disk
    };
    // MBR rows give start and size, the GPT row gives first and last sector: 12288 to 77823 is
    // 77823 - 12288 + 1 = 65536 sectors.
    const Case cases[] = {
        {{"ldm_mbr"}, 0, "start:2048,size:32768,type:6\nstart:43008,size:49152,type:7\n"},
        {{"ldm_gpt"}, 0, "1 12288 77823 0700 Basic Data Partition\n"},
        {{"ldm_pair_a", "ldm_pair_b"}, 0, "start:2048,size:32768,type:6\n"},
        {{"ldm_pair_a", "ldm_pair_b"}, 1, "start:6144,size:40960,type:7\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixtures[c.slot]);
        UseDisks(c.fixtures);
        const std::string path = paths_[c.slot];
        std::vector<std::string> listings;
        for (const Piece& piece : PiecesOf(c.fixtures[c.slot])) listings.push_back(FlsListing(path, piece.start, 512));
        // The counter runs on across the cases, so the difference is what counts.
        const int restarts = win32::RestartRequestCount();
        Queue(c.slot);
        ASSERT_EQ(Convert(), 1) << g_strErrorDescription.Get();
        EXPECT_TRUE(g_strErrorDescription.Get().empty());
        EXPECT_EQ(win32::RestartRequestCount(), restarts + 1);
        ASSERT_FALSE(boxes_.calls().empty());
        // The rfind from position 0 is a test of the beginning only; the rest of the message is
        // left open. The conversion has already returned 1, so a refused restart does not make it
        // a failure.
        EXPECT_EQ(boxes_.calls().back().text.rfind("Shut down system access deny!", 0), 0u);

        // The new table holds each volume at its sectors, and each file system reads as before.
        const bool gpt = g_DiskStyle[c.slot] == kStyleBasicGpt;
        // The style after the conversion picks the tool. The lambda joins the sgdisk lines into
        // one string so that both branches have the same type; the next check makes sure the style
        // itself is the right one.
        EXPECT_EQ(gpt ? [&] {
            std::string all;
            for (const auto& line : SgdiskEntries(path)) all += line + "\n";
            return all;
        }()
                      : SfdiskJsonParts(path),
                  c.table);
        EXPECT_EQ(g_DiskStyle[c.slot], c.fixtures[c.slot] == "ldm_gpt" ? kStyleBasicGpt : kStyleBasicMbr);
        const auto pieces = PiecesOf(c.fixtures[c.slot]);
        for (size_t i = 0; i < pieces.size(); ++i) {
            EXPECT_EQ(FlsListing(path, pieces[i].start, 512), listings[i]) << pieces[i].start;
        }
        // This time the partitions are found through the new table and not through the known
        // sectors. The awk filter keeps mmls rows whose slot column starts with a digit, dropping
        // headings and metadata rows, and $3+0 turns a start such as 0000002048 into 2048 for fls.
        for (const std::string& file : ManifestFiles(c.fixtures[c.slot]))
            EXPECT_NE(RunCommand("for o in $(mmls " + ShellQuote(path) +
                                 " 2>/dev/null | awk '$2 ~ /^[0-9]/ {print $3+0}'); do fls -r -o $o " +
                                 ShellQuote(path) + " 2>/dev/null; done")
                          .find(file),
                      std::string::npos)
                << file;

        // The converted disk is no dynamic disk any more; the other disk of a group keeps its volume.
        EXPECT_EQ(LdmtoolScan({path}), "[]");
        if (c.fixtures.size() == 2) {
            // In a pair the slots are 0 and 1, so 1 - slot is the partner. Slot 0 holds Disk1 with
            // Volume1, slot 1 holds Disk2 with Volume2, and just the partner's names may be left.
            const int other = 1 - c.slot;
            const auto info = ldmtest::ReadInfo(c.fixtures[other]);
            const std::string group = info.at("group_guid");
            EXPECT_EQ(LdmtoolScan({paths_[other]}), "[\"" + group + "\"]");
            auto diskGroup = ldmtest::LdmtoolShow({paths_[other]}, "diskgroup", group, "");
            EXPECT_EQ(diskGroup.lists["disks"], std::vector<std::string>{other == 0 ? "Disk1" : "Disk2"});
            EXPECT_EQ(diskGroup.lists["volumes"], std::vector<std::string>{other == 0 ? "Volume1" : "Volume2"});
            const Piece kept = PiecesOf(c.fixtures[other])[0];
            EXPECT_NE(FlsListing(paths_[other], kept.start, 512).find(ManifestFiles(c.fixtures[other])[0]),
                      std::string::npos);
            // Its VMDB counts the records that are left: one volume, plex, partition and disk.
            const auto vmdb = BytesAt(paths_[other], (g_LdmDatabaseStart[other] + 17) * 512, 512);
            // The four kinds are counted in two sets, which makes eight numbers. Both sets have to
            // be brought down to 1, or the partner's database would contradict its own records.
            uint32_t counts[8];
            ldm::ReadVmdbCounts(vmdb.data(), counts);
            for (uint32_t count : counts) EXPECT_EQ(count, 1u);
        }
    }
}

// A refusal must come before the first write: besides the reason and the questions shown, each
// case checks that no image changed and no restart was requested.
TEST_F(DynamicToBasicTest, DamagedDatabasesAndSharedVolumesAreRefusedUntouched) {
    struct Case {
        const char* what;
        std::vector<std::string> fixtures;
        // A change of one image before the conversion: byte offset in disk `disk` and the new bytes.
        int disk;
        uint64_t offset;
        std::vector<uint8_t> bytes;
        std::vector<int> answers;  // to the questions, in order
        std::string reason;
        std::vector<std::string> messages;
    };
    // The pair's database starts at sector 98304 - 2048 = 96256 and its VMDB lies 17 sectors in,
    // at 96273, which is byte 49,291,776. For ldm_mbr the same sum gives sector 129041.
    const uint64_t pairVmdb = (98304 - 2048 + 17) * 512ull, mbrVmdb = (131072 - 2048 + 17) * 512ull;
    const std::string volumeQuestion = UiTextOrEmpty(229), pendingQuestion = UiTextOrEmpty(228);
    // Compared letter for letter with the message box, so the spelling here has to follow the
    // program's message exactly.
    const std::string countQuestion =
        "Detected one error in the dynamic disk.The number of the volume is not match.Continue might cauce data lose.Continue?";
    // The bytes 0, 0, 0, 3 are a big-endian 3 written over a volume count, while the pair and
    // ldm_mbr have two volumes each. In the name case, 12 * 128 bytes is three sectors past the
    // VMDB, and a name length of 0x7F = 127 starting at byte 0x1A cannot fit in a record of 128
    // bytes.
    const Case cases[] = {
        {"another group member announces other volume counts, Cancel", {"ldm_pair_a", "ldm_pair_b"}, 1,
         pairVmdb + 133, {0, 0, 0, 3}, {IDCANCEL}, "Check VMDB error.", {volumeQuestion}},
        {"both volume counts differ, OK then Cancel", {"ldm_pair_a", "ldm_pair_b"}, 1, pairVmdb + 133,
         {0, 0, 0, 3}, {IDOK, IDCANCEL}, "Check VMDB error.", {volumeQuestion}},
        {"a VMDB without its magic", {"ldm_pair_a", "ldm_pair_b"}, 1, pairVmdb, {'X'}, {}, "Check VMDB error.",
         {"Bad VMDB MAGIC on disk 1."}},
        {"records fewer than the VMDB announces", {"ldm_mbr"}, 0, mbrVmdb + 133, {0, 0, 0, 3}, {IDCANCEL},
         "Check VBLK error.", {countQuestion}},
        {"a partition record whose name runs past it", {"ldm_pair_a", "ldm_pair_b"}, 1, pairVmdb + 12 * 128 + 0x1A,
         {0x7F}, {}, "Check VBLK error.", {"LDM struct error."}},
        {"a spanned volume", {"ldm_span_a", "ldm_span_b"}, 0, 0, {}, {}, "The disk holds part of a volume that lies on other disks too.", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UseDisks(c.fixtures);
        // The change is made after UseDisks has read the databases, so the conversion notices it
        // only by reading the disks afresh. The spanned case has no bytes: its undamaged layout is
        // reason enough to refuse.
        if (!c.bytes.empty()) {
            // Both sets of counts change together in the second case.
            int fd = ::open(paths_[c.disk].c_str(), O_WRONLY);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::pwrite(fd, c.bytes.data(), c.bytes.size(), static_cast<off_t>(c.offset)),
                      static_cast<ssize_t>(c.bytes.size()));
            // Two prepared answers also mark the case in which the second set of counts is
            // changed, 28 bytes after the first: bytes 133 and 161 of the VMDB. The same mark adds
            // the second question to the expected messages below.
            if (c.answers.size() == 2) {
                ASSERT_EQ(::pwrite(fd, c.bytes.data(), c.bytes.size(), static_cast<off_t>(c.offset + 28)),
                          static_cast<ssize_t>(c.bytes.size()));
            }
            ::close(fd);
            // Renewed so that the test's own damage is not taken for a write by the conversion.
            befores_[c.disk] = CopyOf(paths_[c.disk]);
        }
        for (int answer : c.answers) boxes_.Answer(answer);
        // The recorded boxes pile up over the cases; those from this index on belong to this one.
        const size_t shown = boxes_.calls().size();
        const int restarts = win32::RestartRequestCount();
        // Slot 0 is converted even where the damage is on disk 1, which shows that the databases
        // of the other group members are checked too.
        Queue(0);
        EXPECT_EQ(Convert(), 0);
        EXPECT_EQ(g_strErrorDescription.Get(), c.reason + "\r\n");
        EXPECT_EQ(g_strErrorCaption.Get(), "Convert disk to basic error!");
        EXPECT_EQ(win32::RestartRequestCount(), restarts);
        std::vector<std::string> messages;
        for (size_t i = shown; i < boxes_.calls().size(); ++i) messages.push_back(boxes_.calls()[i].text);
        std::vector<std::string> wanted = c.messages;
        if (c.answers.size() == 2) wanted.push_back(pendingQuestion);
        EXPECT_EQ(messages, wanted);
        for (size_t i = 0; i < paths_.size(); ++i) EXPECT_TRUE(Unchanged(i)) << i;
        // The description is global and compared as a whole, so it must be empty before the next
        // case.
        g_strErrorDescription.Empty();
    }
}

// Makes a chosen sector fail on writing and checks the state left behind. Failures up to the table
// change leave the disk as it was; a failure while scrubbing comes after the disk has become
// basic, and that is not taken back.
TEST_F(DynamicToBasicTest, AFailingStepLeavesTheDisksAsItSays) {
    struct Case {
        const char* what;
        std::vector<std::string> fixtures;
        std::vector<std::string> options;
        std::vector<FoundPartition> extra;  // partitions listed beside the volumes
        bool lockConverted;
        std::string reason;
        bool convertedUnchanged;
    };
    // On ldm_pair_a the fourth partition is a logical one whose EBR lies 63 sectors before it.
    const std::vector<FoundPartition> fourPartitions = {{40000, 2048, 0, 0}, {50000, 2048, 0, 0}, {60000, 4096, 0, 0}};
    // The write at 59937 hits the EBR of the logical partition at 60000 (60000 - 63), after three
    // partitions have gone before it. Sector 1 is where a GPT disk keeps its primary header.
    // Sector 96275 is two past the pair's VMDB at 96273.
    const Case cases[] = {
        {"a creator fails", {"ldm_pair_a", "ldm_pair_b"}, {"failwrite=59937"}, fourPartitions, true,
         "There are some error occurred while creating partition on disk.", true},
        {"the layout delete fails", {"ldm_gpt"}, {"failwrite=1"}, {}, true, "Delete disk drive layout failed.", true},
        {"the disk is not locked", {"ldm_pair_a", "ldm_pair_b"}, {}, {}, false, "Check VMDB error.", true},
        // The partition record of disk A lies in sector 96,275: the disk is basic, its database
        // partly scrubbed, the other disk's database untouched.
        {"a scrub write fails", {"ldm_pair_a", "ldm_pair_b"}, {"failwrite=96275"}, {}, true,
         "Remove the disk from the dynamic disk database failed.", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UseDisks(c.fixtures, c.options);
        if (!c.lockConverted) {
            CloseHandle(params_->lockedDisks[0].handle);
            // Emptying the entry takes the disk out of the locked ones and also keeps CloseHandles
            // from closing the handle again.
            params_->lockedDisks[0] = {-1, nullptr};
        }
        const int restarts = win32::RestartRequestCount();
        Queue(0, c.extra);
        EXPECT_EQ(Convert(), 0);
        EXPECT_EQ(g_strErrorDescription.Get(), c.reason + "\r\n");
        EXPECT_EQ(win32::RestartRequestCount(), restarts);
        // Starts at 1 because the partner must stay untouched in each case; disk 0 is judged
        // separately by convertedUnchanged.
        for (size_t i = 1; i < paths_.size(); ++i) EXPECT_TRUE(Unchanged(i)) << i;
        const std::string group = ldmtest::ReadInfo(c.fixtures[0]).at("group_guid");
        if (c.convertedUnchanged) {
            EXPECT_TRUE(Unchanged(0));
            EXPECT_EQ(LdmtoolScan(paths_), "[\"" + group + "\"]");
            // The group still has the converted disk's volumes plus one for each other disk: 1 + 1
            // = 2 for the pair, 1 + 0 = 1 for ldm_gpt.
            EXPECT_EQ(ldmtest::LdmtoolShow(paths_, "diskgroup", group, "").lists["volumes"].size(), PiecesOf(c.fixtures[0]).size() + (paths_.size() - 1));
        } else {
            // Even with its records partly scrubbed the disk must be usable: the partition is in
            // the table, its files can be listed, and ldmtool sees no group on it, while the
            // partner still shows the group.
            EXPECT_EQ(SfdiskJsonParts(paths_[0]), "start:2048,size:32768,type:6\n");
            EXPECT_NE(FlsListing(paths_[0], 2048, 512).find("README.TXT"), std::string::npos);
            EXPECT_EQ(LdmtoolScan({paths_[0]}), "[]");
            EXPECT_EQ(LdmtoolScan({paths_[1]}), "[\"" + group + "\"]");
        }
        g_strErrorDescription.Empty();
    }
}

// A matcher's return value says whether the record could be read, and the changed flag says
// whether it belongs to the disk. A well-formed record of another disk therefore gives 1 with the
// flag at 0.
TEST(LdmRecordMatchers, DiskRecordsMatchOnlyTheWholeGuidOfTheDisk) {
    testsupport::ScopedMessageBoxes boxes;
    const std::string guid = "2d1b9063-6b1e-11eb-9f3a-525400a1b2c3";
    // Builds a disk record with id 3 and name Disk1, followed by the GUID as text or as 16 raw
    // bytes, depending on the type. A guidLength of 0 or more overwrites the length byte in front
    // of the text, so the record claims more text than it holds.
    auto diskRecord = [](uint8_t type, const std::string& guidText, int guidLength = -1) {
        std::vector<uint8_t> data;
        ldmtest::PutVarNumber(data, 3);
        ldmtest::PutString(data, "Disk1");
        if (type == ldm::kTypeDisk) {
            ldmtest::PutString(data, guidText);
            if (guidLength >= 0) data[data.size() - guidText.size() - 1] = static_cast<uint8_t>(guidLength);
        } else {
            std::string hex;
            for (char ch : guidText)
                if (ch != '-') hex += ch;
            // The digits go in as written, two to a byte, without the byte swapping a Windows GUID
            // structure has in its first three fields.
            for (size_t i = 0; i + 1 < hex.size(); i += 2) data.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        }
        return ldmtest::MakeSlot(type, data);
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> record;
        int (*matcher)(const uint8_t*, const char*, uint8_t*);
        int result;
        uint8_t changed;
        std::string message;
    };
    std::string upper = guid;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    // The empty text and the first eight characters are here because a comparison that stops at
    // the length of the record's text would accept both and so remove records of other disks.
    const Case cases[] = {
        {"the disk's own text record, case ignored", diskRecord(0x34, upper), ldm_parse_vblk_0x34, 1, 1, ""},
        {"an empty GUID text", diskRecord(0x34, ""), ldm_parse_vblk_0x34, 1, 0, ""},
        {"the beginning of the disk's GUID", diskRecord(0x34, guid.substr(0, 8)), ldm_parse_vblk_0x34, 1, 0, ""},
        {"another disk's text record", diskRecord(0x34, "f4e86d30-6b1e-11eb-9f3a-525400a1b2c3"), ldm_parse_vblk_0x34, 1, 0, ""},
        {"the disk's own byte record", diskRecord(0x44, guid), ldm_parse_vblk_0x44, 1, 1, ""},
        {"another disk's byte record", diskRecord(0x44, "f4e86d30-6b1e-11eb-9f3a-525400a1b2c3"), ldm_parse_vblk_0x44, 1, 0, ""},
        {"a record of another type", diskRecord(0x44, guid), ldm_parse_vblk_0x34, 0, 0, "Invalid LDM 0x34 format."},
        {"a GUID running past the record", diskRecord(0x34, guid, 120), ldm_parse_vblk_0x34, 0, 0, "LDM structure error."},
    };
    for (const Case& c : cases) {
        // Starts at 7, a value no case expects, so a matcher that leaves the flag unset is
        // noticed, also when it rejects the record.
        uint8_t changed = 7;
        const size_t shown = boxes.calls().size();
        EXPECT_EQ(c.matcher(c.record.data(), guid.c_str(), &changed), c.result) << c.what;
        EXPECT_EQ(changed, c.changed) << c.what;
        EXPECT_EQ(boxes.calls().size() > shown ? boxes.calls().back().text : "", c.message) << c.what;
    }
}

// Checks that a partition record is matched by its full 64-bit disk id and that the plex id of
// each match is collected in the table for later use.
TEST(LdmRecordMatchers, PartitionRecordsMatchTheWholeDiskIdAndGivePlexIds) {
    testsupport::ScopedMessageBoxes boxes;
    // Builds a partition record field by field, with the plex id and then the disk id last. A disk
    // id above 32 bits is given a width of 8 bytes.
    auto partition = [](uint64_t diskId, uint64_t plexId) {
        std::vector<uint8_t> data;
        ldmtest::PutVarNumber(data, 8);
        ldmtest::PutString(data, "Disk1-01");
        ldmtest::PutZeros(data, 12);
        ldmtest::PutFixed64(data, 1985);
        ldmtest::PutFixed64(data, 0);
        ldmtest::PutVarNumber(data, 40960);
        ldmtest::PutVarNumber(data, plexId);
        ldmtest::PutVarNumber(data, diskId, diskId > 0xFFFFFFFF ? 8 : -1);
        return ldmtest::MakeSlot(0x33, data);
    };
    // A zero marks a free place in the table, so it has to start zeroed.
    std::vector<uint64_t> plexes(ldm::kIdTableEntries, 0);
    uint8_t changed = 0;
    EXPECT_EQ(ldm_parse_vblk_0x33_b(partition(3, 6).data(), 3, plexes.data(), &changed), 1);
    EXPECT_EQ(changed, 1);
    // The lower 32 bits of 0x100000003 are 3, so an id cut to 32 bits would match by mistake. The
    // flag must also return to 0 after the match before it.
    EXPECT_EQ(ldm_parse_vblk_0x33_b(partition(0x100000003ull, 7).data(), 3, plexes.data(), &changed), 1);
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(ldm_parse_vblk_0x33_b(partition(3, 9).data(), 3, plexes.data(), &changed), 1);
    // Plex 7 came with the wrong disk id and is missing; 6 and 9 fill the places in order, and the
    // third is still free.
    EXPECT_EQ(std::vector<uint64_t>(plexes.begin(), plexes.begin() + 3), (std::vector<uint64_t>{6, 9, 0}));
    // A full table keeps what it holds.
    std::fill(plexes.begin(), plexes.end(), 1);
    // With each place taken, plex id 5 is dropped without an error or a message, and nothing is
    // overwritten.
    EXPECT_EQ(ldm_parse_vblk_0x33_b(partition(3, 5).data(), 3, plexes.data(), &changed), 1);
    EXPECT_EQ(std::count(plexes.begin(), plexes.end(), 5), 0);
    EXPECT_TRUE(boxes.calls().empty());
}

TEST_F(DynamicToBasicTest, ScrubPassesOverSectorsBeyondTheDiskAndCountsThem) {
    UseDisks({"ldm_mbr"});
    // The disk seen 100 sectors into its database: the rest is not read, yet counted.
    const uint64_t start = g_LdmDatabaseStart[0], length = g_LdmDatabaseSize[0];
    std::atomic<uint64_t> step{0}, overall{0};
    EXPECT_EQ(ldm_scrub_disk_records(params_->lockedDisks[0].handle, 0, 512, start + 100, start, length, 99,
                                     "00000000-0000-0000-0000-000000000000", &step, &overall),
              1);
    // The full database length counts three times plus a fixed amount, although reading stopped
    // after 100 sectors; a length of 2048 gives 6144 + 4194304 = 4200448. Progress thus reaches
    // the same total whether or not sectors were passed over.
    EXPECT_EQ(step.load(), 3 * length + 4194304);
    // Both counters began at 0 and must move in step.
    EXPECT_EQ(overall.load(), step.load());
    EXPECT_TRUE(Unchanged(0));
    // Without a handle each operation refuses with its message.
    const size_t shown = boxes_.calls().size();
    // Each of the three calls returns 0 and shows exactly one box, hence the count of shown + 3.
    EXPECT_EQ(ldm_scrub_disk_records(nullptr, 0, 512, start + 100, start, length, 3, "x", &step, &overall), 0);
    EXPECT_EQ(ldm_update_vmdb(nullptr, 0), 0);
    EXPECT_EQ(ldm_scrub_leftover_records(nullptr, 0, 512, start + 100, start, length, "x", &step, &overall), 0);
    ASSERT_EQ(boxes_.calls().size(), shown + 3);
    for (size_t i = shown; i < boxes_.calls().size(); ++i) EXPECT_EQ(boxes_.calls()[i].text, "Open device failed.");
}
