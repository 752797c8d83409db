// A stop that comes while a writer copies a file leaves that output shorter than the file under
// its own name: the run records it (path, bytes written, size) for the window to name. Stops
// outside a file record nothing, and a write that fails inside a file is reported as a failure.
// One table over the three writers: NTFS (ntfs_basic, Full Scan), FAT32 and deep scan (the
// same made-up volume, whose files lie in contiguous clusters, so they are also the finds).
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>

#include "base/ProcessServices.h"
#include "recovery/SearchFilter.h"
#include "recovery/fat/FatFileData.h"
#include "recovery/scan_harness.h"
#include "recovery/writer_harness.h"
#include "support/support.h"

using namespace testsupport;
using namespace writerharness;

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kCutAt = 600000;  // past the first 409,600-byte piece of the large file
const std::string kLarge = "big.bin";

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// One writer over its source with some files ticked, the large file among them.
class WriterSource {
public:
    virtual ~WriterSource() = default;
    // False when the fixture or the tools to make it are missing.
    virtual bool Prepare() = 0;
    virtual void Start(const std::string& destination) = 0;
    // The writer's thread procedure, run here on the block the last start filled.
    virtual unsigned RunThread() = 0;

    // Runs the writer into a new folder below `work_`; its path ends with "/".
    std::string Recover(const std::string& folder) {
        const std::string destination = work_ / folder + "/";
        fs::create_directories(destination);
        RunWriter(engine_, total_, [&] { Start(destination); });
        return destination;
    }

    CRecoveryEngine engine_;
    std::map<std::string, std::string> sha_;  // the ticked files by output name (lower case)
    std::vector<std::string> order_;          // the ticked files' output names in the order written
    uint64_t total_ = 0;

protected:
    template <class Node>
    void ListOrder(Node* root) {
        WalkResultTree(root, [&](Node* node) {
            if (IsFileToRecover(node)) order_.push_back(Lower(SafeTargetComponent(node->name)));
            return true;
        });
    }

    TempDir work_;
};

// ntfs_basic at sector 2048 of a disk, Full Scan: its live files up to one piece and big.bin.
class NtfsSource : public WriterSource {
public:
    bool Prepare() override {
        const std::string image = FixturePath("ntfs_basic.img");
        const std::string disk = work_ / "disk.img";
        if (!FileExists(image) || !scanharness::WrapInDisk(image, disk, 2048)) return false;
        disks_ = std::make_unique<ScopedDisks>(disk + "@ro");
        engine_.Init();
        ResetSearchFilter();
        g_bSearchListedTypes = 0;
        if (scanharness::RunFullScan(engine_, "\\\\.\\PHYSICALDRIVE0", 2048 * 512, "Partition 1").bootResult != 0)
            return false;
        for (const ManifestEntry& entry : ReadManifest("ntfs_basic", "-"))
            if (entry.state == "live" && entry.size > 0 && (entry.size <= kBlockBufferSize || entry.path == kLarge))
                sha_[Lower(SafeTargetComponent(entry.path.substr(entry.path.rfind('/') + 1)))] = entry.sha256;
        total_ = TickFiles(engine_.m_pVfsRoot, [&](const VfsNode& node) {
            return !node.deleted && sha_.count(Lower(SafeTargetComponent(node.name)));
        });
        ListOrder(engine_.m_pVfsRoot);
        // A file the scan lists under another of its names (a hard link) is not looked for.
        std::erase_if(sha_, [&](const auto& file) {
            return std::find(order_.begin(), order_.end(), file.first) == order_.end();
        });
        return true;
    }
    void Start(const std::string& destination) override {
        engine_.StartRecoverLostNtfs(destination.c_str(), &g_szCurrentItem, &g_u64ScanDone, &g_bJobRunning);
    }
    unsigned RunThread() override { return RecoverLostNtfsThread(&engine_.m_NtfsRecoverParams); }

private:
    std::unique_ptr<ScopedDisks> disks_;
};

// A fresh FAT32 volume holding first.bin, big.bin and last.bin, copied in that order, so each lies
// in contiguous clusters; where each begins.
class MadeVolume {
public:
    struct File {
        std::string name;
        uint64_t offset = 0, size = 0;
    };

    bool Make(const TempDir& work) {
        image_ = work / "fat32.img";
        std::string copies;
        for (const auto& [name, size] : {std::pair<const char*, size_t>{"first.bin", 100000}, {"big.bin", 1000000},
                                         {"last.bin", 50000}}) {
            std::vector<uint8_t> bytes(size);
            uint32_t seed = static_cast<uint32_t>(size);
            for (uint8_t& byte : bytes) byte = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 16);
            WriteWholeFile(work / name, bytes);
            files_.push_back({name, 0, size});
            copies += "mcopy -i " + ShellQuote(image_) + " " + ShellQuote(work / name) + " ::; ";
        }
        int status = -1;
        RunCommand("set -e; mkfs.fat -C -F 32 -s 1 -S 512 -n KVSTOP " + ShellQuote(image_) + " 40960 >/dev/null; " +
                       copies,
                   &status);
        const std::vector<uint8_t> volume = ReadWholeFile(image_);
        if (status != 0 || volume.size() < 512) return false;
        ParseFatBootSector(&boot_, volume.data());
        for (File& file : files_) {
            const std::vector<uint8_t> head = ReadWholeFile(work / file.name);
            const auto at = std::search(volume.begin(), volume.end(), head.begin(), head.begin() + 1024);
            if (at == volume.end()) return false;
            file.offset = static_cast<uint64_t>(at - volume.begin());
            sha_[file.name] = Sha256OfFile(work / file.name);
        }
        return MakeFatGeometry(boot_, false, 0, &geometry_);
    }

    std::string image_;
    std::vector<File> files_;
    std::map<std::string, std::string> sha_;
    FatBootFields boot_;
    FatGeometry geometry_;
};

// A writer over the made volume, as a disk: its three files ticked, in the order copied.
class MadeVolumeSource : public WriterSource {
protected:
    bool OpenVolume() {
        if (!volume_.Make(work_)) return false;
        disks_ = std::make_unique<ScopedDisks>(volume_.image_ + "@ro");
        engine_.Init();
        engine_.SetSource("\\\\.\\PHYSICALDRIVE0", "", 0, 0);
        sha_ = volume_.sha_;
        return true;
    }
    // Links one ticked node per file below `parent`; `place` says where the node's bytes lie.
    template <class Node, class Place>
    void HangFiles(Node* parent, std::deque<Node>* nodes, Place place) {
        Node** link = &parent->firstChild;
        for (const MadeVolume::File& file : volume_.files_) {
            Node& node = nodes->emplace_back();
            node.kind = kNodeFile;
            node.name = file.name;
            node.size = static_cast<decltype(node.size)>(file.size);
            node.checkState = 1;
            node.parent = parent;
            place(node, file);
            *link = &node;
            link = &node.next;
            order_.push_back(file.name);
            total_ += file.size;
        }
    }

    MadeVolume volume_;

private:
    std::unique_ptr<ScopedDisks> disks_;
};

// The made volume's files as a FAT32 tree below "Volume".
class FatSource : public MadeVolumeSource {
public:
    ~FatSource() override { engine_.m_pFatRoot->firstChild = nullptr; }
    bool Prepare() override {
        if (!OpenVolume()) return false;
        engine_.m_FatBoot = volume_.boot_;
        folder_.kind = kNodeFolder;
        folder_.name = "Volume";
        folder_.parent = engine_.m_pFatRoot;
        engine_.m_pFatRoot->firstChild = &folder_;
        const FatGeometry& geometry = volume_.geometry_;
        HangFiles(&folder_, &nodes_, [&](FatNode& node, const MadeVolume::File& file) {
            node.firstCluster = (file.offset - geometry.dataStart) / geometry.clusterBytes + 2;
        });
        return true;
    }
    void Start(const std::string& destination) override {
        engine_.StartRecoverFat32(destination.c_str(), &g_szCurrentItem, &g_u64ScanDone, &g_bJobRunning);
    }
    unsigned RunThread() override { return RecoverFat32Thread(&engine_.m_FatRecoverParams); }

private:
    FatNode folder_;
    std::deque<FatNode> nodes_;
};

// The made volume's files as deep-scan finds of one type folder, read from the raw image.
class CarveSource : public MadeVolumeSource {
public:
    ~CarveSource() override { engine_.m_pCarveRoot->firstChild = nullptr; }
    bool Prepare() override {
        if (!OpenVolume()) return false;
        recovered_.name = "Recovered Files";
        recovered_.parent = engine_.m_pCarveRoot;
        engine_.m_pCarveRoot->firstChild = &recovered_;
        type_.name = "recovered_bin_files(0-3)";
        type_.parent = &recovered_;
        recovered_.firstChild = &type_;
        HangFiles(&type_, &finds_, [](CarveNode& find, const MadeVolume::File& file) { find.byteOffset = file.offset; });
        return true;
    }
    void Start(const std::string& destination) override {
        engine_.StartRecoverCarved(destination.c_str(), &g_szCurrentItem, &g_u64ScanDone, &g_bJobRunning);
    }
    unsigned RunThread() override { return RecoverCarvedThread(&engine_.m_CarveRecoverParams); }

private:
    CarveNode recovered_, type_;
    std::deque<CarveNode> finds_;
};

struct WriterCase {
    const char* title;
    std::unique_ptr<WriterSource> (*make)();
};

const WriterCase kWriters[] = {
    {"ntfs", [] { return std::unique_ptr<WriterSource>(new NtfsSource); }},
    {"fat32", [] { return std::unique_ptr<WriterSource>(new FatSource); }},
    {"deep_scan", [] { return std::unique_ptr<WriterSource>(new CarveSource); }},
};

// Output files below a folder by name (lower case), as paths relative to it.
std::map<std::string, std::string> OutputsByName(const std::string& folder) {
    std::map<std::string, std::string> outputs;
    for (const std::string& file : FilesBelow(folder)) outputs[Lower(file.substr(file.rfind('/') + 1))] = file;
    return outputs;
}

class WriterStop : public ::testing::TestWithParam<WriterCase> {
protected:
    void SetUp() override {
        source_ = GetParam().make();
        if (!source_->Prepare()) GTEST_SKIP() << "the source of " << GetParam().title << " could not be made";
        ASSERT_EQ(source_->order_.size(), source_->sha_.size());
        // The run without a stop gives every ticked file whole.
        ScopedMessageBoxes boxes;
        whole_ = source_->Recover("whole");
        EXPECT_TRUE(boxes.calls().empty()) << boxes.calls().front().text;
        EXPECT_TRUE(RecoverCutOutput().path.empty());
        wholeFiles_ = OutputsByName(whole_);
        for (const auto& [name, sha] : source_->sha_) {
            ASSERT_TRUE(wholeFiles_.count(name)) << name;
            EXPECT_EQ(Sha256OfFile(whole_ + wholeFiles_[name]), sha) << name;
        }
    }
    void TearDown() override { g_bStopRequested = 0; }

    // Every output of a folder but `except` is its file whole; the number of outputs.
    size_t ExpectWholeBut(const std::string& folder, const std::string& except) {
        const auto outputs = OutputsByName(folder);
        for (const auto& [name, relative] : outputs) {
            if (name == except) continue;
            if (!wholeFiles_.count(name)) {
                ADD_FAILURE() << "not ticked: " << relative;
                continue;
            }
            EXPECT_EQ(relative, wholeFiles_.at(name));
            EXPECT_EQ(Sha256OfFile(folder + relative), source_->sha_.at(name)) << name;
        }
        return outputs.size();
    }

    std::unique_ptr<WriterSource> source_;
    std::string whole_;
    std::map<std::string, std::string> wholeFiles_;
};

// A stop 600,000 bytes into big.bin: the run ends quietly, the output keeps those bytes, a prefix
// of the file, and is recorded as cut with its path and both sizes; every other output is whole.
// The next run, stopped before its first file, forgets the record.
TEST_P(WriterStop, AStopInsideAFileRecordsItsOutputAsCut) {
    ScopedMessageBoxes boxes;
    std::string cutFolder;
    {
        ScopedCopyStop stop([](const std::string& name) { return name == kLarge ? kCutAt : UINT64_MAX; },
                            RaiseStopRequest);
        cutFolder = source_->Recover("cut");
        ASSERT_TRUE(stop.Reached()) << "big.bin was not copied inside the kernel";
        EXPECT_EQ(stop.Length(), kCutAt);
    }
    EXPECT_TRUE(boxes.calls().empty()) << boxes.calls().front().text;
    EXPECT_EQ(g_bStopRequested.load(), 0) << "the writer did not take the stop";
    EXPECT_EQ(g_bJobRunning.load(), 0);
    const std::string cut = cutFolder + wholeFiles_[kLarge];
    const CutOutput recorded = RecoverCutOutput();
    EXPECT_EQ(recorded.path, cut);
    EXPECT_EQ(recorded.written, kCutAt);
    EXPECT_EQ(recorded.size, fs::file_size(whole_ + wholeFiles_[kLarge]));
    const std::vector<uint8_t> kept = ReadWholeFile(cut), file = ReadWholeFile(whole_ + wholeFiles_[kLarge]);
    ASSERT_EQ(kept.size(), kCutAt);
    EXPECT_TRUE(std::equal(kept.begin(), kept.end(), file.begin())) << "not a prefix of the file";
    const size_t position = std::find(source_->order_.begin(), source_->order_.end(), kLarge) - source_->order_.begin();
    EXPECT_EQ(ExpectWholeBut(cutFolder, kLarge), position + 1) << "the files before big.bin and big.bin itself";

    g_bStopRequested = 1;
    EXPECT_EQ(source_->RunThread(), 0u);
    EXPECT_TRUE(RecoverCutOutput().path.empty());
    EXPECT_EQ(g_bStopRequested.load(), 0);
    EXPECT_TRUE(boxes.calls().empty());
}

// A stop that comes as a file's last byte is copied is taken before the next file: no output is
// cut, none recorded, and the files after it are not begun.
TEST_P(WriterStop, AStopBetweenFilesRecordsNothing) {
    const std::vector<std::string>& order = source_->order_;
    std::map<std::string, uint64_t> ends;
    for (size_t i = 0; i + 1 < order.size(); ++i) ends[order[i]] = fs::file_size(whole_ + wholeFiles_[order[i]]);
    ScopedMessageBoxes boxes;
    std::string folder;
    {
        ScopedCopyStop stop([&](const std::string& name) { return ends.count(name) ? ends[name] : UINT64_MAX; },
                            RaiseStopRequest);
        folder = source_->Recover("between");
        ASSERT_TRUE(stop.Reached());
    }
    EXPECT_TRUE(boxes.calls().empty()) << boxes.calls().front().text;
    EXPECT_EQ(g_bStopRequested.load(), 0) << "the writer did not take the stop";
    EXPECT_TRUE(RecoverCutOutput().path.empty()) << RecoverCutOutput().path;
    EXPECT_LT(ExpectWholeBut(folder, ""), order.size());
}

// The output folder refuses big.bin past 600,000 bytes: that is a failure, reported as one, and
// no stop, so nothing is recorded as cut; the other files are whole.
TEST_P(WriterStop, AWriteFailingInsideAFileIsReportedAsAFailure) {
    ScopedMessageBoxes boxes;
    std::string folder;
    {
        ScopedFileSizeLimit full(kCutAt);
        folder = source_->Recover("refused");
    }
    EXPECT_EQ(g_u64RecoverFailedFiles.load(), 1u);
    ASSERT_EQ(boxes.calls().size(), 1u);
    EXPECT_EQ(boxes.calls()[0].text, "1 file could not be recovered completely: the output folder did not take them, "
                                     "for example \"" + folder + wholeFiles_[kLarge] +
                                         "\". Check the free space and the access rights of the output folder.");
    EXPECT_TRUE(RecoverCutOutput().path.empty());
    EXPECT_EQ(g_bJobRunning.load(), 0);
    EXPECT_EQ(ExpectWholeBut(folder, kLarge), source_->order_.size());
}

INSTANTIATE_TEST_SUITE_P(Writers, WriterStop, ::testing::ValuesIn(kWriters),
                         [](const ::testing::TestParamInfo<WriterCase>& info) { return std::string(info.param.title); });

}  // namespace
