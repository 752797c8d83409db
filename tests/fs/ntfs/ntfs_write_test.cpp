// The engine's write side on copies of a small mkntfs volume: each case writes through the engine,
// unmounts, and then ntfs-3g's ntfsresize (consistency and cluster accounting) and ntfsfix accept
// the volume, The Sleuth Kit's icat gives the expected bytes and the files no case touched keep theirs.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include "base/ProcessServices.h"
#include "fs/ntfs/NtfsEngine.h"
#include "fs/ntfs/image_file_support.h"
#include "fs/ntfs/tsk_oracle.h"
#include "ondisk/NtfsIndex.h"
#include "ondisk/NtfsSystemRecords.h"
#include "support/support.h"

using namespace testsupport;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes IcatInode(const std::string& image, uint64_t inode) {
    std::string out = RunCommand("icat " + ShellQuote(image) + " " + std::to_string(inode));
    return Bytes(out.begin(), out.end());
}

// What the tools read on the unchanged fixture, asked once per test program: every case's copy holds
// the same files until the case writes (its dirtied clusters are free ones).
struct FixtureFacts {
    std::map<std::string, std::string> addresses;  // path -> fls address of the file's data
    std::map<uint64_t, std::string> md5s;          // record -> MD5 of its unnamed data (tsk_loaddb)
    Bytes clusterBitmap;                           // $Bitmap's data
    std::map<uint64_t, Bytes> data;                // record -> unnamed data, as icat read it when asked

    uint64_t Inode(const std::string& path) const { return tskoracle::InodeOfAddress(addresses.at(path)); }
};

FixtureFacts& Fixture() {
    static FixtureFacts facts = [] {
        const std::string image = FixturePath("ntfs_write.img");
        FixtureFacts f;
        for (const auto& [path, listed] : tskoracle::AllocatedNames(image)) f.addresses[path] = listed.address;
        f.md5s = tskoracle::ReadDataStreamMd5s(image).unnamed;
        f.clusterBitmap = IcatInode(image, 6);
        return f;
    }();
    return facts;
}

// A file's unnamed data on the unchanged fixture.
const Bytes& FixtureData(uint64_t inode) {
    std::map<uint64_t, Bytes>& data = Fixture().data;
    if (!data.count(inode)) data[inode] = IcatInode(FixturePath("ntfs_write.img"), inode);
    return data[inode];
}

// ntfsresize's consistency and cluster accounting check and ntfsfix's check, both read-only.
::testing::AssertionResult WrittenVolumeIsConsistent(const std::string& image) {
    int resize = 0, fix = 0;
    std::string resizeOut = RunCommand("ntfsresize --info -f " + ShellQuote(image) + " 2>&1", &resize);
    std::string fixOut = RunCommand("ntfsfix -n " + ShellQuote(image) + " 2>&1", &fix);
    if (resize == 0 && fix == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "ntfsresize " << resize << ":\n" << resizeOut << "\nntfsfix " << fix
                                         << ":\n" << fixOut;
}

Bytes WritePattern(size_t size, uint8_t seed) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 13 + i / 251);
    return bytes;
}

// Fills every free cluster of a 4 KiB-cluster image with junk, so that a cluster the engine takes
// reads as zeros only where the engine zeroed it.
void DirtyFreeClusters(const std::string& image) {
    const Bytes& bitmap = Fixture().clusterBitmap;
    std::FILE* f = std::fopen(image.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    const Bytes junk(4096, 0xA5);
    const int64_t clusters = static_cast<int64_t>(std::filesystem::file_size(image) / 4096) - 1;
    for (int64_t c = 0; c < clusters && c / 8 < static_cast<int64_t>(bitmap.size()); ++c) {
        if (bitmap[static_cast<size_t>(c / 8)] & (1u << (c % 8))) continue;
        std::fseek(f, static_cast<long>(c * 4096), SEEK_SET);
        std::fwrite(junk.data(), 1, junk.size(), f);
    }
    std::fclose(f);
}

// A fresh copy of ntfs_write, its free clusters dirtied, mounted writable as disk 0 (optional extra
// disk options).
class WritableVolume {
public:
    explicit WritableVolume(const std::string& options = "")
        : path_(dir_ / "ntfs_write.img") {
        imagefile::CopyImage(FixturePath("ntfs_write.img"), path_);
        DirtyFreeClusters(path_);
        disks_ = std::make_unique<ScopedDisks>(path_ + options);
        handle_ = CreateFileA("\\\\.\\PHYSICALDRIVE0", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
        vol_ = ntfs_mount_volume(handle_, 0);
    }
    ~WritableVolume() { Unmount(); }
    // Mounts the same copy again, after an Unmount and the checks of the tools.
    void Remount(const std::string& options = "") {
        disks_ = std::make_unique<ScopedDisks>(path_ + options);
        handle_ = CreateFileA("\\\\.\\PHYSICALDRIVE0", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
        vol_ = ntfs_mount_volume(handle_, 0);
    }
    // What the unmount answered (0 when nothing was mounted).
    int Unmount() {
        const int unmounted = vol_ ? ntfs_unmount_volume(vol_, 0) : 0;
        vol_ = nullptr;
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
        disks_.reset();
        return unmounted;
    }
    NtfsVolumeRecord* vol() { return vol_; }
    uint64_t inode(const std::string& path) const { return Fixture().Inode(path); }
    const std::string& path() const { return path_; }
    // The files no case touches read as on the fixture, by their MD5 from one tsk_loaddb run.
    void ExpectUntouchedKept() {
        const std::map<uint64_t, std::string> md5s = tskoracle::ReadDataStreamMd5s(path_).unnamed;
        for (const char* name : kUntouched) {
            const uint64_t inode = Fixture().Inode(name);
            ASSERT_TRUE(md5s.count(inode)) << name;
            EXPECT_EQ(md5s.at(inode), Fixture().md5s.at(inode)) << name;
        }
    }
    static constexpr const char* kUntouched[] = {"keep.bin", "keep.txt", "filler 1.bin", "filler 7.bin"};

private:
    TempDir dir_;
    std::string path_;
    std::unique_ptr<ScopedDisks> disks_;
    HANDLE handle_ = INVALID_HANDLE_VALUE;
    NtfsVolumeRecord* vol_ = nullptr;
};

// Opens a file's unnamed data, runs the step, closes both (writing the inode back).
int WithData(NtfsVolumeRecord* vol, uint64_t inode, const std::function<int(NtfsAttr*)>& step) {
    NtfsInode* ni = ntfs_open_inode(vol, inode, 0);
    if (!ni) return -100;
    NtfsAttr* na = ntfs_open_attr(ni, AT_DATA, nullptr, 0, 0);
    if (!na) {
        ntfs_close_inode(ni, 0);
        return -101;
    }
    int result = step(na);
    int32_t error = ntfs_error_code;
    ntfs_close_attr(na);
    if (ntfs_close_inode(ni, 0) != 0) {
        // A write-back that failed keeps the inode open for another try: the test drops it instead.
        error = ntfs_error_code;
        ntfs_release_inode_struct(ni);
        ntfs_error_code = error;
        return -102;
    }
    ntfs_error_code = error;
    return result;
}

int Write(NtfsAttr* na, int64_t pos, const Bytes& data) {
    return ntfs_pwrite_attr(na, pos, static_cast<int64_t>(data.size()), data.data(), 0) ==
                   static_cast<int64_t>(data.size())
               ? 0
               : -1;
}

void Overlay(Bytes& file, int64_t pos, const Bytes& data) {
    if (file.size() < pos + data.size()) file.resize(static_cast<size_t>(pos) + data.size(), 0);
    std::copy(data.begin(), data.end(), file.begin() + pos);
}

// A file's unnamed data as runs of (first cluster, length), a hole as cluster -1; neighbouring runs
// that continue each other are joined, since the tools and the engine may split them differently.
using ClusterRuns = std::vector<std::pair<int64_t, int64_t>>;

void AppendRun(ClusterRuns& runs, int64_t lcn, int64_t length) {
    if (!runs.empty()) {
        auto& [lastLcn, lastLength] = runs.back();
        if ((lcn < 0 && lastLcn < 0) || (lcn >= 0 && lastLcn >= 0 && lastLcn + lastLength == lcn)) {
            lastLength += length;
            return;
        }
    }
    runs.emplace_back(lcn < 0 ? -1 : lcn, length);
}

// The runs istat -r lists under the file's unnamed $DATA attribute.
ClusterRuns IstatDataRuns(const std::string& image, uint64_t inode) {
    ClusterRuns runs;
    std::istringstream lines(RunCommand("istat -r " + ShellQuote(image) + " " + std::to_string(inode)));
    bool inData = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("Type: ", 0) == 0) {
            inData = line.find("$DATA (128-") != std::string::npos && line.find("Name: N/A") != std::string::npos;
            continue;
        }
        const std::string start = "  Starting address: ";
        if (!inData || line.rfind(start, 0) != 0) continue;
        const size_t comma = line.find(", length: ");
        const std::string address = line.substr(start.size(), comma - start.size());
        const int64_t length = std::stoll(line.substr(comma + 10));
        AppendRun(runs, address == "X" ? -1 : std::stoll(address), length);
    }
    return runs;
}

// The runs of the same attribute as the engine maps them from a read-only mount.
ClusterRuns EngineDataRuns(const std::string& image, uint64_t inode) {
    ClusterRuns runs;
    ScopedDisks disks(image + "@ro");
    HANDLE h = CreateFileA("\\\\.\\PHYSICALDRIVE0", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    NtfsVolumeRecord* vol = ntfs_mount_volume(h, 0);
    EXPECT_NE(vol, nullptr);
    if (!vol) return runs;
    NtfsInode* ni = ntfs_open_inode(vol, inode, 0);
    NtfsAttr* na = ni ? ntfs_open_attr(ni, AT_DATA, nullptr, 0, 0) : nullptr;
    EXPECT_NE(na, nullptr);
    if (na && (na->state & NA_NON_RESIDENT)) {
        EXPECT_EQ(ntfs_attr_map_whole_runlist(na, 0), 0) << ntfs_error_code;
        for (const RunlistElement* rl = na->runlist; rl && rl->length > 0; ++rl) {
            if (rl->lcn < LCN_SPARSE_HOLE) break;
            AppendRun(runs, rl->lcn, rl->length);
        }
    }
    if (na) ntfs_close_attr(na);
    if (ni) ntfs_close_inode(ni, 0);
    ntfs_unmount_volume(vol, 0);
    CloseHandle(h);
    return runs;
}

// After the unmount of a written volume: the tools accept it, icat gives the file's expected bytes and
// istat the runs the engine maps, and the files no case touched keep theirs.
void ExpectWrittenFile(WritableVolume& volume, uint64_t inode, const Bytes& expected) {
    EXPECT_TRUE(WrittenVolumeIsConsistent(volume.path()));
    const Bytes after = IcatInode(volume.path(), inode);
    EXPECT_EQ(after.size(), expected.size());
    EXPECT_TRUE(after == expected) << "icat differs";
    EXPECT_EQ(IstatDataRuns(volume.path(), inode), EngineDataRuns(volume.path(), inode));
    volume.ExpectUntouchedKept();
}

struct WriteCase {
    const char* name;
    const char* file;
    std::function<int(NtfsAttr*)> step;
    std::function<void(Bytes&)> expect;  // the file's bytes before, changed into the bytes after
};

}  // namespace

TEST(NtfsWrite, DataWritesAndResizesKeepTheVolumeConsistent) {
    const Bytes piece = WritePattern(5000, 1), tail = WritePattern(3000, 2), dot = {0x5A}, grow = WritePattern(5000, 3);
    const WriteCase cases[] = {
        {"in place", "plain.bin", [&](NtfsAttr* na) { return Write(na, 1000, piece); },
         [&](Bytes& f) { Overlay(f, 1000, piece); }},
        {"past the end", "plain.bin", [&](NtfsAttr* na) { return Write(na, 50000, tail); },
         [&](Bytes& f) { Overlay(f, 50000, tail); }},
        {"unaligned pieces", "plain.bin",
         [&](NtfsAttr* na) { return Write(na, 4095, dot) | Write(na, 4097, dot) | Write(na, 39999, dot); },
         [&](Bytes& f) { Overlay(f, 4095, dot), Overlay(f, 4097, dot), Overlay(f, 39999, dot); }},
        {"into a sparse hole", "sparse.bin", [&](NtfsAttr* na) { return Write(na, 100001, dot) | Write(na, 150000, piece); },
         [&](Bytes& f) { Overlay(f, 100001, dot), Overlay(f, 150000, piece); }},
        {"resident grows non-resident and shrinks back", "resident.txt",
         [&](NtfsAttr* na) {
             if (Write(na, 200, grow) != 0 || !(na->state & NA_NON_RESIDENT)) return -1;
             return ntfs_truncate_attr(na, 150, 0);
         },
         [&](Bytes& f) { f.resize(150); }},
        {"fragmented to half", "fragmented.bin", [](NtfsAttr* na) { return ntfs_truncate_attr(na, 20000, 0); },
         [](Bytes& f) { f.resize(20000); }},
        {"fragmented to nothing", "fragmented.bin", [](NtfsAttr* na) { return ntfs_truncate_attr(na, 0, 0); },
         [](Bytes& f) { f.clear(); }},
        {"fragmented grown by a hole", "fragmented.bin", [](NtfsAttr* na) { return ntfs_truncate_attr(na, 300000, 0); },
         [](Bytes& f) { f.resize(300000, 0); }},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        WritableVolume volume;
        ASSERT_NE(volume.vol(), nullptr);
        Bytes expected = FixtureData(volume.inode(c.file));
        c.expect(expected);
        g_strEngineLog.Empty();
        EXPECT_EQ(WithData(volume.vol(), volume.inode(c.file), c.step), 0)
            << "error " << ntfs_error_code << "\n" << g_strEngineLog.Get();
        volume.Unmount();
        ExpectWrittenFile(volume, volume.inode(c.file), expected);
    }
}

// A file grown by a hole and then written one cluster in every other one has so many runs that their
// mapping pairs no longer fit in its base record: they move into extent records behind an attribute
// list, and the tools read the same bytes and runs as the engine.
TEST(NtfsWrite, MappingPairsThatOutgrowTheBaseRecordMoveIntoExtents) {
    WritableVolume volume;
    ASSERT_NE(volume.vol(), nullptr);
    const uint64_t inode = volume.inode("plain.bin");
    Bytes expected = FixtureData(inode);
    const int64_t firstPiece = 40960, stride = 8192, pieces = 250;
    expected.resize(static_cast<size_t>(firstPiece + stride * pieces), 0);
    bool hasList = false;
    g_strEngineLog.Empty();
    ASSERT_EQ(WithData(volume.vol(), inode,
                       [&](NtfsAttr* na) {
                           if (ntfs_truncate_attr(na, static_cast<int64_t>(expected.size()), 0) != 0) return -1;
                           for (int64_t i = 0; i < pieces; ++i) {
                               const Bytes piece = WritePattern(16, static_cast<uint8_t>(i));
                               if (Write(na, firstPiece + i * stride, piece) != 0) return -2;
                               Overlay(expected, firstPiece + i * stride, piece);
                           }
                           hasList = (na->inode->state & NI_ATTR_LIST) != 0;
                           return 0;
                       }),
              0)
        << "error " << ntfs_error_code << "\n" << g_strEngineLog.Get();
    EXPECT_TRUE(hasList);
    volume.Unmount();
    EXPECT_NE(RunCommand("istat " + ShellQuote(volume.path()) + " " + std::to_string(inode)).find("$ATTRIBUTE_LIST"),
              std::string::npos);
    EXPECT_GE(IstatDataRuns(volume.path(), inode).size(), static_cast<size_t>(2 * pieces));
    ExpectWrittenFile(volume, inode, expected);
}

// Named streams added until the base record spills into extent records behind an attribute list,
// then removed again, which takes the list away with the last one.
TEST(NtfsWrite, NamedAttributesSpillIntoExtentsAndGoAgain) {
    WritableVolume volume;
    ASSERT_NE(volume.vol(), nullptr);
    const uint64_t inode = volume.inode("keep.txt");
    const Bytes before = FixtureData(inode);
    NtfsInode* ni = ntfs_open_inode(volume.vol(), inode, 0);
    ASSERT_NE(ni, nullptr);
    const Bytes value = WritePattern(120, 9);
    std::vector<std::u16string> names;
    for (int i = 0; i < 30; ++i) {
        std::u16string name = u"stream" + std::u16string(1, static_cast<char16_t>(u'A' + i));
        names.push_back(name);
        int added = ntfs_add_resident_record(ni, AT_DATA, reinterpret_cast<const uint16_t*>(name.data()),
                                             static_cast<uint8_t>(name.size()), value.data(),
                                             static_cast<uint32_t>(value.size()), 0, 0);
        // A full record refuses the gap with -15, or with -2 when the gap would end past the record.
        if (added < 0 && (ntfs_error_code == NTFS_ENOSPC || ntfs_error_code == NTFS_EINVAL)) {
            // The record is full: give the file a list and move attributes out to make room.
            if (!(ni->state & NI_ATTR_LIST)) {
                ASSERT_EQ(ntfs_add_attrlist(ni, 0), 0) << ntfs_error_code;
            }
            ASSERT_EQ(ntfs_free_record_space(ni, 200, 0), 0) << ntfs_error_code;
            added = ntfs_add_resident_record(ni, AT_DATA, reinterpret_cast<const uint16_t*>(name.data()),
                                             static_cast<uint8_t>(name.size()), value.data(),
                                             static_cast<uint32_t>(value.size()), 0, 0);
        }
        ASSERT_GE(added, 0) << i << " error " << ntfs_error_code << "\n" << g_strEngineLog.Get();
    }
    EXPECT_TRUE(ni->state & NI_ATTR_LIST);
    EXPECT_GT(ni->extentCount, 0);
    ASSERT_EQ(ntfs_close_inode(ni, 0), 0);
    volume.Unmount();
    EXPECT_TRUE(WrittenVolumeIsConsistent(volume.path()));
    std::string streams = RunCommand("istat " + ShellQuote(volume.path()) + " " + std::to_string(inode));
    EXPECT_NE(streams.find("$ATTRIBUTE_LIST"), std::string::npos);
    EXPECT_NE(streams.find("streamZ"), std::string::npos) << streams;
    EXPECT_EQ(IcatInode(volume.path(), inode), before);

    volume.Remount();
    ASSERT_NE(volume.vol(), nullptr);
    ni = ntfs_open_inode(volume.vol(), inode, 0);
    ASSERT_NE(ni, nullptr);
    NtfsSearchContext* ctx = ntfs_new_search_ctx(ni, nullptr);
    for (const std::u16string& name : names) {
        ntfs_init_search_ctx(ctx, ni, nullptr);
        ASSERT_EQ(ntfs_lookup_attr(AT_DATA, reinterpret_cast<const uint16_t*>(name.data()),
                                   static_cast<uint32_t>(name.size()), 0, 0, nullptr, 0, ctx, 0),
                  0);
        ASSERT_EQ(ntfs_remove_attr_record(ctx, 0), 0) << ntfs_error_code << "\n" << g_strEngineLog.Get();
    }
    ntfs_free(ctx);
    ASSERT_EQ(ntfs_close_inode(ni, 0), 0);
    volume.Unmount();
    EXPECT_TRUE(WrittenVolumeIsConsistent(volume.path()));
    streams = RunCommand("istat " + ShellQuote(volume.path()) + " " + std::to_string(inode));
    EXPECT_EQ(streams.find("stream"), std::string::npos) << streams;
    EXPECT_EQ(IcatInode(volume.path(), inode), before);
    volume.ExpectUntouchedKept();
}

// MFT records handed out until $MFT's data and its bitmap grow, then freed again.
TEST(NtfsWrite, MftGrowsForNewRecordsAndTakesThemBack) {
    WritableVolume volume;
    ASSERT_NE(volume.vol(), nullptr);
    NtfsVolumeRecord* vol = volume.vol();
    const int64_t dataBefore = vol->mftData->allocatedSize, bitmapBefore = vol->mftBitmap->initializedSize;
    std::vector<NtfsInode*> records;
    while (static_cast<int64_t>(records.size()) < 120) {
        NtfsInode* ni = ntfs_allocate_mft_record(vol, nullptr, 0);
        ASSERT_NE(ni, nullptr) << records.size() << " error " << ntfs_error_code;
        records.push_back(ni);
    }
    EXPECT_GT(vol->mftData->allocatedSize, dataBefore);
    EXPECT_GT(vol->mftBitmap->initializedSize, bitmapBefore);
    for (NtfsInode* ni : records) ASSERT_EQ(ntfs_free_mft_record(vol, ni, 0), 0) << ntfs_error_code;
    volume.Unmount();
    EXPECT_TRUE(WrittenVolumeIsConsistent(volume.path()));
    volume.ExpectUntouchedKept();
}

// A file with two hard links in two folders: its flags, sizes and times reach both directory
// entries, times with their sub-second part.
TEST(NtfsWrite, WriteBackUpdatesEveryDirectoryEntryOfTheFile) {
    WritableVolume volume;
    ASSERT_NE(volume.vol(), nullptr);
    const uint64_t inode = volume.inode("Docs/linked.txt");
    ASSERT_EQ(inode, volume.inode("Other/linked again.txt"));
    const int64_t times[4] = {133000000001234567LL, 133100000007654321LL, 133200000000000001LL, 133300000009999999LL};
    const Bytes more = WritePattern(7000, 4);
    ASSERT_EQ(WithData(volume.vol(), inode, [&](NtfsAttr* na) {
                  NtfsInode* ni = na->inode;
                  ni->creationTime = times[0];
                  ni->lastDataChangeTime = times[1];
                  ni->lastMftChangeTime = times[2];
                  ni->lastAccessTime = times[3];
                  ni->fileAttributes |= 0x1;  // read-only
                  return Write(na, 900, more);
              }),
              0);
    volume.Unmount();
    EXPECT_TRUE(WrittenVolumeIsConsistent(volume.path()));
    // Both entries, read back through the index of each folder.
    ScopedDisks disks(volume.path() + "@ro");
    HANDLE h = CreateFileA("\\\\.\\PHYSICALDRIVE0", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    NtfsVolumeRecord* vol = ntfs_mount_volume(h, 0);
    ASSERT_NE(vol, nullptr);
    NtfsInode* file = ntfs_open_inode(vol, inode, 0);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->creationTime, times[0]);
    EXPECT_EQ(file->lastAccessTime, times[3]);
    int entries = 0;
    NtfsSearchContext* ctx = ntfs_new_search_ctx(file, nullptr);
    while (ntfs_lookup_attr(AT_FILE_NAME, nullptr, 0, 0, 0, nullptr, 0, ctx, 0) == 0) {
        const uint8_t* value = ctx->attr + le::U16(ctx->attr + 20);
        Bytes key(value, value + le::U32(ctx->attr + 16));
        NtfsInode* folder = ntfs_open_inode(vol, MREF(le::U64(value)), 0);
        ASSERT_NE(folder, nullptr);
        NtfsIndexContext* ictx = ntfs_get_index_ctx(folder, NTFS_I30, 4);
        ASSERT_EQ(ntfs_lookup_index_entry(key.data(), static_cast<int>(key.size()), ictx, 0), 0);
        const uint8_t* k = ictx->keyData;
        for (int t = 0; t < 4; ++t) EXPECT_EQ(ntfs_les64(k + 8 + 8 * t), times[t]) << "time " << t;
        EXPECT_EQ(ntfs_les64(k + 0x30), 900 + 7000);
        EXPECT_EQ(ntfs_les64(k + 0x28), 8192);
        EXPECT_TRUE(le::U32(k + 0x38) & 0x1);
        ntfs_put_index_ctx(ictx, 0);
        ntfs_close_inode(folder, 0);
        ++entries;
    }
    ntfs_free(ctx);
    EXPECT_EQ(entries, 2);
    ntfs_close_inode(file, 0);
    ntfs_unmount_volume(vol, 0);
    CloseHandle(h);
}

namespace {

// Disk sectors of the ntfs_write volume that the failure cases break, read from a mount of the fixture.
struct Layout {
    int64_t plainData;       // plain.bin's byte 1000
    int64_t clusterBitmap;   // the first sector of $Bitmap's data
    int64_t fragmentedMft;   // fragmented.bin's MFT record
    int64_t mftBitmap;       // the first sector of $MFT's bitmap
    int64_t freeMft;         // the MFT record the next allocation takes
    uint64_t freeMftRecord;  // its number
};

// The first sector of a record's copy in $MFT, or in $MFTMirr when mirror.
int64_t MftRecordSector(NtfsVolumeRecord* vol, uint64_t record, bool mirror = false) {
    const int64_t recordPos = static_cast<int64_t>(record) * vol->mftRecordSize;
    const RunlistElement* runs = (mirror ? vol->mirrorData : vol->mftData)->runlist;
    const int64_t lcn = ntfs_runlist_vcn_to_lcn(runs, recordPos / vol->clusterSize);
    return (lcn * vol->clusterSize + recordPos % vol->clusterSize) / 512;
}

Layout ReadLayout() {
    Layout layout{};
    ScopedDisks disks(FixturePath("ntfs_write.img") + "@ro");
    HANDLE h = CreateFileA("\\\\.\\PHYSICALDRIVE0", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    NtfsVolumeRecord* vol = ntfs_mount_volume(h, 0);
    EXPECT_NE(vol, nullptr);
    if (!vol) return layout;
    NtfsInode* ni = ntfs_open_inode(vol, Fixture().Inode("plain.bin"), 0);
    NtfsAttr* na = ntfs_open_attr(ni, AT_DATA, nullptr, 0, 0);
    RunlistElement* run = ntfs_find_run_for_vcn(na, 0, 0);
    layout.plainData = (run->lcn * vol->clusterSize + 1000) / 512;
    ntfs_close_attr(na);
    ntfs_close_inode(ni, 0);
    layout.clusterBitmap = vol->bitmapData->runlist[0].lcn * vol->clusterSize / 512;
    layout.fragmentedMft = MftRecordSector(vol, Fixture().Inode("fragmented.bin"));
    layout.mftBitmap = ntfs_find_run_for_vcn(vol->mftBitmap, 0, 0)->lcn * vol->clusterSize / 512;
    layout.freeMftRecord = static_cast<uint64_t>(ntfs_find_free_mft_record(vol, nullptr, 0));
    layout.freeMft = MftRecordSector(vol, layout.freeMftRecord);
    ntfs_unmount_volume(vol, 0);
    CloseHandle(h);
    return layout;
}

}  // namespace

// Writes that fail at chosen sectors: each operation fails with its error and never reports success;
// the volume stays consistent, except where the failure falls between two writes that belong
// together (a record written back after its clusters were freed), which the tools then name.
TEST(NtfsWrite, FailedWritesFailTheOperationAndLeaveAKnownState) {
    const Layout layout = ReadLayout();
    const Bytes piece = WritePattern(5000, 7);
    const struct {
        const char* name;
        int64_t sector;
        const char* file;
        std::function<int(NtfsAttr*)> step;
        int32_t error;
        bool consistentAfter;
    } cases[] = {
        {"data sector", layout.plainData, "plain.bin", [&](NtfsAttr* na) { return Write(na, 1000, piece); }, NTFS_EIO,
         true},
        {"cluster bitmap while a hole is filled", layout.clusterBitmap, "sparse.bin",
         [&](NtfsAttr* na) { return Write(na, 100000, piece); }, NTFS_EIO, true},
        {"MFT record after its clusters were freed", layout.fragmentedMft, "fragmented.bin",
         [](NtfsAttr* na) { return ntfs_truncate_attr(na, 0, 0); }, NTFS_EIO, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WritableVolume volume("@failwrite=" + std::to_string(c.sector));
        ASSERT_NE(volume.vol(), nullptr);
        const Bytes before = FixtureData(volume.inode(c.file));
        ntfs_error_code = 0;
        const int result = WithData(volume.vol(), volume.inode(c.file), c.step);
        EXPECT_NE(result, 0);
        EXPECT_EQ(ntfs_error_code, c.error);
        volume.Unmount();
        if (c.consistentAfter) {
            EXPECT_TRUE(WrittenVolumeIsConsistent(volume.path()));
            EXPECT_EQ(IcatInode(volume.path(), volume.inode(c.file)), before);
        } else {
            // The clusters are free in $Bitmap while the old record still names them.
            int status = 0;
            std::string out = RunCommand("ntfsresize --info -f " + ShellQuote(volume.path()) + " 2>&1", &status);
            EXPECT_NE(status, 0) << out;
            EXPECT_NE(out.find("accounting"), std::string::npos) << out;
        }
        volume.ExpectUntouchedKept();
    }
}

// The state a failure between a record's write and its bitmap bit leaves: the bit in $MFT's bitmap
// says `bitSet`, the record on disk is not in use, and the tools' checks pass with their closing lines.
void ExpectMftState(const std::string& image, uint64_t record, bool bitSet) {
    const std::string mftBitmap = RunCommand("icat " + ShellQuote(image) + " 0-176");
    ASSERT_GT(mftBitmap.size(), record / 8);
    EXPECT_EQ((static_cast<uint8_t>(mftBitmap[record / 8]) >> (record % 8)) & 1u, bitSet ? 1u : 0u);
    const std::string entry = RunCommand("istat " + ShellQuote(image) + " " + std::to_string(record));
    EXPECT_NE(entry.find("\nNot Allocated File\n"), std::string::npos) << entry;
    EXPECT_TRUE(WrittenVolumeIsConsistent(image));
    EXPECT_NE(RunCommand("ntfsfix -n " + ShellQuote(image) + " 2>&1").find(
                  "Processing of $MFT and $MFTMirr completed successfully."),
              std::string::npos);
}

// A record fresh from the allocator with the standard information every write-back updates.
NtfsInode* AllocateFileRecord(NtfsVolumeRecord* vol) {
    NtfsInode* ni = ntfs_allocate_mft_record(vol, nullptr, 0);
    const Bytes standardInfo(48, 0);
    if (ni && ntfs_add_resident_record(ni, AT_STANDARD_INFORMATION, nullptr, 0, standardInfo.data(),
                                       static_cast<uint32_t>(standardInfo.size()), 0, 0) < 0) {
        ADD_FAILURE() << "standard information not added: " << ntfs_error_code;
    }
    return ni;
}

// MFT record allocation sets the record's bitmap bit before the record is written; freeing writes the
// record before it clears the bit. A failure between the two leaves a set bit over a record that is
// not in use, which the tools accept (the record is only lost for reuse); a failure of the first write
// leaves nothing changed.
TEST(NtfsWrite, FailedMftRecordWritesLeaveTheBitmapAheadOfTheRecord) {
    const Layout layout = ReadLayout();
    {
        SCOPED_TRACE("allocation, bitmap bit");
        WritableVolume volume("@failwrite=" + std::to_string(layout.mftBitmap));
        ASSERT_NE(volume.vol(), nullptr);
        g_strEngineLog.Empty();
        ntfs_error_code = 0;
        EXPECT_EQ(ntfs_allocate_mft_record(volume.vol(), nullptr, 0), nullptr);
        EXPECT_EQ(ntfs_error_code, NTFS_EIO);
        EXPECT_NE(std::string(g_strEngineLog.Get()).find("Failed to allocate bit in mft bitmap."), std::string::npos);
        volume.Unmount();
        // Nothing was written: the bit is clear over the free record.
        ExpectMftState(volume.path(), layout.freeMftRecord, false);
        volume.ExpectUntouchedKept();
    }
    {
        SCOPED_TRACE("allocation, record");
        WritableVolume volume("@failwrite=" + std::to_string(layout.freeMft));
        ASSERT_NE(volume.vol(), nullptr);
        NtfsInode* ni = AllocateFileRecord(volume.vol());
        ASSERT_NE(ni, nullptr) << ntfs_error_code;
        ntfs_error_code = 0;
        EXPECT_NE(ntfs_close_inode(ni, 0), 0);
        EXPECT_EQ(ntfs_error_code, NTFS_EIO);
        ntfs_release_inode_struct(ni);
        volume.Unmount();
        // The bit is set, the record never reached the disk.
        ExpectMftState(volume.path(), layout.freeMftRecord, true);
        volume.ExpectUntouchedKept();
    }
    {
        SCOPED_TRACE("freeing, bitmap bit");
        WritableVolume volume;
        ASSERT_NE(volume.vol(), nullptr);
        NtfsInode* ni = AllocateFileRecord(volume.vol());
        ASSERT_NE(ni, nullptr) << ntfs_error_code;
        const uint64_t record = ni->recordNumber;
        ASSERT_EQ(ntfs_close_inode(ni, 0), 0);
        volume.Unmount();
        volume.Remount("@failwrite=" + std::to_string(layout.mftBitmap));
        ASSERT_NE(volume.vol(), nullptr);
        ni = ntfs_open_inode(volume.vol(), record, 0);
        ASSERT_NE(ni, nullptr);
        ntfs_error_code = 0;
        EXPECT_NE(ntfs_free_mft_record(volume.vol(), ni, 0), 0);
        EXPECT_EQ(ntfs_error_code, NTFS_EIO);
        // The failed free keeps the inode open; dropping it unwritten leaves the freed record on disk.
        ntfs_release_inode_struct(ni);
        volume.Unmount();
        // The record is written back as free, its bit is still set.
        ExpectMftState(volume.path(), record, true);
        volume.ExpectUntouchedKept();
    }
}

// A record's write goes out as one call of two sectors; a disk that refuses the second one has
// taken the first. Each copy the call did not write whole gets its old bytes back (only the sector
// that changed is written), so the record reads as it was and a put-back of the kept bytes finds
// nothing to write. Where the first sector refuses its old bytes back, the call answers so.
TEST(NtfsWrite, RecordWritesRefusedInPartLeaveEachCopyWrittenOrAsItWas) {
    uint64_t fragmented = 0;
    int64_t mftSector = 0, mirrorSector = 0, fragmentedSector = 0;
    {
        WritableVolume probe;
        ASSERT_NE(probe.vol(), nullptr);
        fragmented = probe.inode("fragmented.bin");
        mftSector = MftRecordSector(probe.vol(), ntfs::kVolumeRecord);
        mirrorSector = MftRecordSector(probe.vol(), ntfs::kVolumeRecord, true);
        fragmentedSector = MftRecordSector(probe.vol(), fragmented);
    }
    const struct {
        const char* name;
        std::string options;
        uint64_t record;
        bool mftWritten;    // $MFT's copy holds the new record afterwards
        bool leftChanged;   // a copy stays torn: kNtfsNotGivenBack
    } cases[] = {
        {"a record of $MFT alone", "@failwrite=" + std::to_string(fragmentedSector + 1), fragmented, false, false},
        {"$Volume in $MFT", "@failwrite=" + std::to_string(mftSector + 1), ntfs::kVolumeRecord, false, false},
        {"$Volume in $MFTMirr", "@failwrite=" + std::to_string(mirrorSector + 1), ntfs::kVolumeRecord, true, false},
        {"$Volume in $MFTMirr, its first sector taking one write only",
         "@failwrite=" + std::to_string(mirrorSector + 1) + ",failrewrite=" + std::to_string(mirrorSector),
         ntfs::kVolumeRecord, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WritableVolume volume(c.options);
        NtfsVolumeRecord* vol = volume.vol();
        ASSERT_NE(vol, nullptr);
        const int64_t mftAt = MftRecordSector(vol, c.record) * 512;
        const bool mirrored = c.record < static_cast<uint64_t>(vol->mirrorRecordCount);
        const int64_t mirrorAt = mirrored ? MftRecordSector(vol, c.record, true) * 512 : -1;
        const Bytes mftBefore = imagefile::ReadAt(volume.path(), mftAt, vol->mftRecordSize);
        const Bytes mirrorBefore = mirrored ? imagefile::ReadAt(volume.path(), mirrorAt, vol->mftRecordSize) : Bytes();
        Bytes kept(vol->mftRecordSize);
        ASSERT_EQ(ntfs_read_mft_record(vol, c.record, kept.data(), 0), 0);
        Bytes record = kept;
        g_strEngineLog.Empty();
        int64_t inMft = -1;
        EXPECT_EQ(ntfs_write_mft_records_counted(vol, c.record, 1, record.data(), 0, &inMft),
                  c.leftChanged ? kNtfsNotGivenBack : -1);
        EXPECT_EQ(inMft, c.mftWritten ? 1 : 0);
        // What the failure left is said by the operation that made the write, once, at its end.
        EXPECT_EQ(g_strEngineLog.Get().find("Write back the old file system's structures failed."),
                  std::string::npos)
            << g_strEngineLog.Get();
        // The write's new update sequence number reached both sectors of a copy written whole.
        const Bytes mftAfter = imagefile::ReadAt(volume.path(), mftAt, vol->mftRecordSize);
        EXPECT_EQ(mftAfter != mftBefore, c.mftWritten);
        if (mirrored && !c.leftChanged) {
            EXPECT_EQ(imagefile::ReadAt(volume.path(), mirrorAt, vol->mftRecordSize), mirrorBefore);
        }
        if (c.leftChanged) {
            // The torn sector refuses the kept bytes once more.
            EXPECT_EQ(ntfs_write_mft_record_as_read(vol, c.record, kept.data(), 0, &inMft), -1);
            continue;
        }
        // The kept record put back: only $MFT's sectors the write changed are written.
        const uint64_t writesBefore = ntfs_disk_write_count();
        EXPECT_EQ(ntfs_write_mft_record_as_read(vol, c.record, kept.data(), 0, &inMft), 0);
        EXPECT_EQ(inMft, 1);
        EXPECT_EQ(ntfs_disk_write_count() - writesBefore, c.mftWritten ? 1u : 0u);
        EXPECT_EQ(imagefile::ReadAt(volume.path(), mftAt, vol->mftRecordSize), mftBefore);
        volume.Unmount();
        EXPECT_TRUE(WrittenVolumeIsConsistent(volume.path()));
        volume.ExpectUntouchedKept();
    }
}

// A give-back writes only the sectors that hold other bytes, and tries every one of them: a sector
// the disk refuses costs only itself, the sectors after it (in its run of differing sectors or in a
// later run) still take their bytes, and a sector that took the bytes before its neighbour refused
// them is not asked again. Six sectors from sector 16 of a plain disk; per sector, 'x' marks one
// whose bytes the give-back changes, or that holds them afterwards.
TEST(NtfsWriteWhereChanged, EverySectorThatDiffersIsTried) {
    const struct {
        const char* name;
        const char* differs;
        std::string options;
        const char* landed;
        bool whole;
    } cases[] = {
        {"every sector accepted", "xx.xx.", "", "xx.xx.", true},
        {"a refused sector inside a run", "xxxxxx", "@failwrite=17", "x.xxxx", false},
        {"runs after a refused run", "x.x.x.", "@failwrite=16", "..x.x.", false},
        // The run's one write is refused whole; sector 16 then takes its bytes alone, its one write.
        {"a sector that takes one write", "xxxx..", "@failwrite=17,failrewrite=16", "x.xx..", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir / "disk.img";
        const Bytes old = WritePattern(64 * 512, 1), fresh = WritePattern(64 * 512, 2);
        WriteWholeFile(path, old);
        Bytes wanted(old.begin() + 16 * 512, old.begin() + 22 * 512);
        for (size_t i = 0; i < 6; ++i)
            if (c.differs[i] == 'x')
                std::copy_n(fresh.begin() + (16 + i) * 512, 512, wanted.begin() + static_cast<int64_t>(i) * 512);
        {
            ScopedDisks disks(path + c.options);
            HANDLE h = CreateFileA("\\\\.\\PHYSICALDRIVE0", GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
            ASSERT_NE(h, INVALID_HANDLE_VALUE);
            EXPECT_EQ(ntfs_write_raw_where_changed(h, 16 * 512, 6 * 512, wanted.data(), 0), c.whole);
            CloseHandle(h);
        }
        const Bytes after = ReadWholeFile(path);
        for (size_t i = 0; i < 6; ++i) {
            const Bytes& expected = c.landed[i] == 'x' ? fresh : old;
            EXPECT_TRUE(std::equal(after.begin() + (16 + i) * 512, after.begin() + (17 + i) * 512,
                                   expected.begin() + (16 + i) * 512))
                << "sector " << 16 + i;
        }
    }
}

// The same through an attribute of three fragments, the first sector of the first refusing the
// write: every other sector of the file takes its bytes, the fragments after the refused one too.
TEST(NtfsWriteWhereChanged, TheFragmentsAfterARefusedOneTakeTheirBytes) {
    int64_t firstSector = 0;
    uint64_t inode = 0;
    {
        WritableVolume probe;
        ASSERT_NE(probe.vol(), nullptr);
        inode = probe.inode("fragmented.bin");
        ASSERT_EQ(WithData(probe.vol(), inode,
                           [&](NtfsAttr* na) {
                               const RunlistElement* run = ntfs_find_run_for_vcn(na, 0, 0);
                               if (!run || run->lcn < 0 || run[1].length == 0) return -1;
                               firstSector = run->lcn * probe.vol()->clusterSize / 512;
                               return 0;
                           }),
                  0);
    }
    const Bytes before = FixtureData(inode);
    Bytes flipped = before;
    for (uint8_t& byte : flipped) byte = static_cast<uint8_t>(~byte);
    WritableVolume volume("@failwrite=" + std::to_string(firstSector));
    ASSERT_NE(volume.vol(), nullptr);
    EXPECT_EQ(WithData(volume.vol(), inode,
                       [&](NtfsAttr* na) {
                           return ntfs_write_attr_where_changed(na, 0, static_cast<int64_t>(flipped.size()),
                                                                flipped.data(), 0)
                                      ? 0
                                      : -1;
                       }),
              -1);
    volume.Unmount();
    Bytes expected = flipped;
    std::copy_n(before.begin(), 512, expected.begin());
    EXPECT_TRUE(IcatInode(volume.path(), inode) == expected);
}

// A write-back that fails and leaves its record torn (the record's second sector refuses the write,
// its first took it and refuses its old bytes back) is answered so (kNtfsNotGivenBack) by every call
// it passes through: the close of the inode, the free of its record, a write into its resident
// value. When the first sector takes its old bytes back, each answers a plain failure (-1).
TEST(NtfsWrite, ARecordLeftTornIsAnsweredSoByEveryCallItPassesThrough) {
    int64_t recordSector = 0;
    uint64_t inode = 0;
    {
        WritableVolume probe;
        ASSERT_NE(probe.vol(), nullptr);
        inode = probe.inode("resident.txt");
        recordSector = MftRecordSector(probe.vol(), inode);
    }
    // Each step ends with the inode closed or dropped.
    const struct {
        const char* name;
        std::function<int(NtfsVolumeRecord*)> step;
    } cases[] = {
        {"close",
         [&](NtfsVolumeRecord* vol) {
             NtfsInode* ni = ntfs_open_inode(vol, inode, 0);
             if (!ni) return -100;
             ntfs_mark_inode_dirty(ni);
             const int closed = ntfs_close_inode(ni, 0);
             if (closed != 0) ntfs_release_inode_struct(ni);
             return closed;
         }},
        {"free",
         [&](NtfsVolumeRecord* vol) {
             NtfsInode* ni = ntfs_open_inode(vol, inode, 0);
             if (!ni) return -100;
             const int freed = ntfs_free_mft_record(vol, ni, 0);
             if (freed != 0) ntfs_release_inode_struct(ni);
             return freed;
         }},
        {"resident value",
         [&](NtfsVolumeRecord* vol) {
             return WithData(vol, inode, [](NtfsAttr* na) {
                 static const uint8_t text[] = {'t', 'o', 'r', 'n'};
                 return static_cast<int>(ntfs_pwrite_attr(na, 0, std::min<int64_t>(na->dataSize, 4), text, 0));
             });
         }},
        // The value taken as a bitmap: a run of its bits is written through the same record.
        {"bitmap run", [&](NtfsVolumeRecord* vol) {
             return WithData(vol, inode, [](NtfsAttr* na) { return ntfs_write_bitmap_run(na, 0, 8, 1, 0); });
         }},
        // Every attribute removed, the last removal frees the emptied record.
        {"last attribute removed",
         [&](NtfsVolumeRecord* vol) {
             NtfsInode* ni = ntfs_open_inode(vol, inode, 0);
             if (!ni) return -100;
             NtfsSearchContext* ctx = ntfs_new_search_ctx(ni, nullptr);
             int removed = -101;
             for (int left = 16; left > 0 && ntfs_attr_find(0, nullptr, 0, 0, nullptr, 0, ctx) == 0; --left) {
                 removed = ntfs_remove_attr_record(ctx, 0);
                 if (removed != 0) break;
                 ntfs_init_search_ctx(ctx, ni, nullptr);
             }
             ntfs_free(ctx);
             if (removed != 0) ntfs_release_inode_struct(ni);
             return removed;
         }},
    };
    for (const auto& c : cases) {
        for (const bool torn : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (torn ? ", left torn" : ", given back"));
            WritableVolume volume("@failwrite=" + std::to_string(recordSector + 1) +
                                  (torn ? ",failrewrite=" + std::to_string(recordSector) : ""));
            ASSERT_NE(volume.vol(), nullptr);
            EXPECT_EQ(c.step(volume.vol()), torn ? kNtfsNotGivenBack : -1) << g_strEngineLog.Get();
        }
    }
}

namespace {

// The first disk sector of the index block that holds the entry naming `inode` in its folder's
// $I30 (the first folder its $FILE_NAME values name), or -1 when the entry lies in the index root.
int64_t EntryBlockSector(NtfsVolumeRecord* vol, uint64_t inode) {
    NtfsInode* file = ntfs_open_inode(vol, inode, 0);
    if (!file) return -2;
    NtfsSearchContext* ctx = ntfs_new_search_ctx(file, nullptr);
    Bytes key;
    if (ntfs_lookup_attr(AT_FILE_NAME, nullptr, 0, 0, 0, nullptr, 0, ctx, 0) == 0) {
        const uint8_t* value = ctx->attr + le::U16(ctx->attr + 20);
        key.assign(value, value + le::U32(ctx->attr + 16));
    }
    ntfs_free(ctx);
    ntfs_close_inode(file, 0);
    if (key.empty()) return -2;
    NtfsInode* folder = ntfs_open_inode(vol, MREF(le::U64(key.data())), 0);
    if (!folder) return -2;
    NtfsIndexContext* ictx = ntfs_get_index_ctx(folder, NTFS_I30, 4);
    int64_t sector = -2;
    if (ntfs_lookup_index_entry(key.data(), static_cast<int>(key.size()), ictx, 0) == 0) {
        sector = -1;
        if (!ictx->inRoot) {
            const int64_t pos = ictx->blockVcn * ictx->vcnSize;
            const int64_t lcn = ntfs_runlist_vcn_to_lcn(ictx->allocation->runlist, pos / vol->clusterSize);
            sector = (lcn * vol->clusterSize + pos % vol->clusterSize) / 512;
        }
    }
    ntfs_put_index_ctx(ictx, 0);
    ntfs_close_inode(folder, 0);
    return sector;
}

// The disk options under which the write of an index block at `sector` is refused in its second
// sector after its first took it, and, when torn, the first refuses its old bytes back.
std::string BlockRefusedInPart(int64_t sector, bool torn) {
    return "@failwrite=" + std::to_string(sector + 1) + (torn ? ",failrewrite=" + std::to_string(sector) : "");
}

Bytes ImageBytes(const std::string& image, int64_t at, size_t count) {
    Bytes bytes(count);
    std::FILE* f = std::fopen(image.c_str(), "rb");
    if (!f) return {};
    std::fseek(f, static_cast<long>(at), SEEK_SET);
    bytes.resize(std::fread(bytes.data(), 1, count, f));
    std::fclose(f);
    return bytes;
}

}  // namespace

// A file's write-back updates its directory entry in an index block of its folder, written as one
// write of the block's sectors. A disk that refuses the block's second sector has taken its first:
// the block gets its first sector back and reads as it was, or, where that sector refuses its old
// bytes, stays torn. The write-back fails, and so do its sync and the close that runs it: -1, or
// kNtfsNotGivenBack for the torn block. The file name stays dirty for another try.
TEST(NtfsWrite, AnIndexBlockWriteThatFailsFailsTheWriteBack) {
    int64_t block = 0;
    uint64_t inode = 0;
    {
        WritableVolume probe;
        ASSERT_NE(probe.vol(), nullptr);
        inode = probe.inode("plain.bin");
        block = EntryBlockSector(probe.vol(), inode);
    }
    ASSERT_GE(block, 0) << "plain.bin's entry is expected in an index block of the root folder";
    const Bytes blockBefore = ImageBytes(FixturePath("ntfs_write.img"), block * 512, 4096);
    const struct {
        const char* name;
        bool close;  // the close runs the write-back, else ntfs_sync_inode
    } steps[] = {{"sync", false}, {"close", true}};
    for (const auto& step : steps) {
        for (const bool torn : {false, true}) {
            SCOPED_TRACE(std::string(step.name) + (torn ? ", left torn" : ", given back"));
            WritableVolume volume(BlockRefusedInPart(block, torn));
            ASSERT_NE(volume.vol(), nullptr);
            NtfsInode* ni = ntfs_open_inode(volume.vol(), inode, 0);
            ASSERT_NE(ni, nullptr);
            // A new size for the entry, as a write past the end makes it.
            ni->dataSize += 1;
            ni->state |= NI_DIRTY | NI_FILE_NAME_DIRTY;
            g_strEngineLog.Empty();
            const int result = step.close ? ntfs_close_inode(ni, 0) : ntfs_sync_inode(ni, 0);
            EXPECT_EQ(result, torn ? kNtfsNotGivenBack : -1) << g_strEngineLog.Get();
            EXPECT_NE(g_strEngineLog.Get().find("Failed to write out index block."), std::string::npos);
            EXPECT_TRUE(ni->state & NI_FILE_NAME_DIRTY);
            if (step.close) ntfs_drop_inode(ni);
            else EXPECT_EQ(ntfs_close_inode(ni, 0), 0);
            volume.Unmount();
            EXPECT_EQ(ImageBytes(volume.path(), block * 512, 4096) == blockBefore, !torn);
        }
    }
}

// $Bitmap's directory entry (what a change of $Bitmap's size updates) lies in an index block of the
// root folder. The unmount writes $Bitmap back when it is dirty and then closes it; when that write
// leaves the block torn, the unmount says so, although the close finds nothing left to write. When
// the block gets its old bytes back the unmount answers a failure, and without a fault it answers 0.
TEST(NtfsWrite, TheUnmountAnswersForTheIndexBlockItsWriteBackLeft) {
    int64_t block = 0;
    {
        WritableVolume probe;
        ASSERT_NE(probe.vol(), nullptr);
        block = EntryBlockSector(probe.vol(), ntfs::kBitmapRecord);
    }
    ASSERT_GE(block, 0) << "$Bitmap's entry is expected in an index block of the root folder";
    const struct {
        const char* name;
        std::string options;
        int unmounted;
    } cases[] = {
        {"written", "", 0},
        {"given back", BlockRefusedInPart(block, false), -1},
        {"left torn", BlockRefusedInPart(block, true), kNtfsNotGivenBack},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WritableVolume volume(c.options);
        ASSERT_NE(volume.vol(), nullptr);
        NtfsInode* bitmap = volume.vol()->bitmapInode;
        bitmap->dataSize += 8;
        bitmap->state |= NI_DIRTY | NI_FILE_NAME_DIRTY;
        g_strEngineLog.Empty();
        EXPECT_EQ(volume.Unmount(), c.unmounted) << g_strEngineLog.Get();
    }
}

// The bit-run writer on a plain file used as a bitmap: runs that start and end inside a byte, fill one
// byte, or cross the writer's 8 KiB windows set or clear exactly their bits and keep every other one.
TEST(NtfsWrite, BitmapRunsChangeExactlyTheirBits) {
    WritableVolume volume;
    ASSERT_NE(volume.vol(), nullptr);
    const uint64_t inode = volume.inode("plain.bin");
    Bytes expected = FixtureData(inode);
    const struct {
        int64_t start, count;
        int value;
    } runs[] = {
        {3, 10, 1},                 // bits 3-7 of byte 0 and 0-4 of byte 1
        {17, 5, 0},                 // inside one byte
        {24, 8, 1},                 // exactly one byte
        {0, 100000, 0},             // a whole window, then 4,308 bytes
        {65530, 20, 1},             // across the first window's end from inside a byte
        {7, 8192 * 8 + 3, 1},       // partial first byte, a full window, partial last byte
        {1, 2 * 8192 * 8 + 101, 0}, // two windows and a partial byte at both ends
        {319990, 10, 1},            // the file's last bits
    };
    ASSERT_EQ(WithData(volume.vol(), inode,
                       [&](NtfsAttr* na) {
                           for (const auto& run : runs) {
                               if (ntfs_write_bitmap_run(na, run.start, run.count, run.value, 0) != 0) return -1;
                               for (int64_t bit = run.start; bit < run.start + run.count; ++bit) {
                                   uint8_t& byte = expected[static_cast<size_t>(bit / 8)];
                                   const uint8_t mask = static_cast<uint8_t>(1u << (bit % 8));
                                   byte = run.value ? (byte | mask) : (byte & ~mask);
                               }
                               Bytes now(expected.size());
                               if (ntfs_read_attr(na, 0, static_cast<int64_t>(now.size()), now.data(), 0) !=
                                   static_cast<int64_t>(now.size())) {
                                   return -2;
                               }
                               EXPECT_TRUE(now == expected) << "after the run from bit " << run.start;
                           }
                           return 0;
                       }),
              0)
        << ntfs_error_code << "\n" << g_strEngineLog.Get();
    volume.Unmount();
    EXPECT_TRUE(WrittenVolumeIsConsistent(volume.path()));
    EXPECT_TRUE(IcatInode(volume.path(), inode) == expected);
    volume.ExpectUntouchedKept();
}

namespace {

// The first clear bit of the cluster bitmap in [from, to), or -1.
int64_t FirstFreeCluster(NtfsVolumeRecord* vol, int64_t from, int64_t to) {
    Bytes bitmap(static_cast<size_t>((vol->clusterCount + 7) / 8));
    if (ntfs_read_attr(vol->bitmapData, 0, static_cast<int64_t>(bitmap.size()), bitmap.data(), 0) !=
        static_cast<int64_t>(bitmap.size())) {
        return -2;
    }
    for (int64_t c = from; c < to; ++c) {
        if (!(bitmap[static_cast<size_t>(c / 8)] & (1u << (c % 8)))) return c;
    }
    return -1;
}

}  // namespace

// Which zone the cluster allocator takes from: a data request that asks inside the MFT zone starts
// after it, an MFT request stays in it, and a data request with nothing free outside the MFT zone
// halves the zone and takes from the half given up. The clusters go back afterwards.
TEST(NtfsWrite, ClusterAllocatorKeepsToItsZones) {
    WritableVolume volume;
    ASSERT_NE(volume.vol(), nullptr);
    NtfsVolumeRecord* vol = volume.vol();
    ASSERT_GT(vol->mftZoneEnd, vol->mftZoneStart);
    const int64_t firstFree = FirstFreeCluster(vol, 0, vol->clusterCount);
    ASSERT_GE(firstFree, 0);
    const struct {
        const char* name;
        int zoneKind;
        std::function<int64_t()> setUp;  // shapes the zones, gives the start LCN asked for
        std::function<int64_t()> expectedLcn;
    } cases[] = {
        {"data request inside the MFT zone", 1, [&] { return vol->mftZoneStart + 1; },
         [&] { return FirstFreeCluster(vol, vol->mftZoneEnd, vol->clusterCount); }},
        {"MFT request", 0, [&] { return int64_t{-1}; },
         [&] { return FirstFreeCluster(vol, vol->mftZonePos, vol->mftZoneEnd); }},
        {"data request with only the MFT zone free", 1,
         [&] {
             // Everything before the first free cluster is in use: make the rest the MFT zone.
             vol->mftZoneStart = vol->mftZonePos = firstFree;
             vol->mftZoneEnd = vol->clusterCount;
             vol->dataZone1Pos = vol->clusterCount;
             vol->dataZone2Pos = 0;
             return int64_t{-1};
         },
         [&] { return FirstFreeCluster(vol, firstFree + (vol->clusterCount - firstFree) / 2, vol->clusterCount); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int64_t startLcn = c.setUp();
        const int64_t expected = c.expectedLcn();
        ASSERT_GE(expected, 0);
        RunlistElement* rl = ntfs_allocate_clusters(vol, 0, 1, startLcn, c.zoneKind, 0);
        ASSERT_NE(rl, nullptr) << ntfs_error_code << "\n" << g_strEngineLog.Get();
        EXPECT_EQ(rl[0].lcn, expected);
        EXPECT_EQ(rl[0].length, 1);
        EXPECT_EQ(rl[1].length, 0);
        EXPECT_EQ(ntfs_free_runlist_clusters(vol, rl, 0), 0);
        ntfs_free(rl);
    }
    EXPECT_EQ(vol->mftZoneEnd, firstFree + (vol->clusterCount - firstFree) / 2);
    volume.Unmount();
    EXPECT_TRUE(WrittenVolumeIsConsistent(volume.path()));
    volume.ExpectUntouchedKept();
}

// The device layer's write-free mode: the engine's writes are answered as done and nothing reaches
// the disk; the mode belongs to the thread that set it.
TEST(NtfsWrite, WriteFreeModeAnswersWritesAndTouchesNothing) {
    WritableVolume volume;
    ASSERT_NE(volume.vol(), nullptr);
    const uint64_t inode = volume.inode("plain.bin");
    const Bytes before = FixtureData(inode);
    const std::string imageBefore = volume.path() + ".before";
    imagefile::CopyImage(volume.path(), imageBefore);
    ntfs_set_write_free(true);
    bool otherThread = true;
    std::thread([&] { otherThread = ntfs_write_free(); }).join();
    EXPECT_FALSE(otherThread);
    const Bytes piece = WritePattern(9000, 5);
    EXPECT_EQ(WithData(volume.vol(), inode, [&](NtfsAttr* na) { return Write(na, 100, piece) | Write(na, 60000, piece); }),
              0);
    ntfs_set_write_free(false);
    EXPECT_TRUE(imagefile::SameContent(volume.path(), imageBefore));
    EXPECT_EQ(IcatInode(volume.path(), inode), before);
}
