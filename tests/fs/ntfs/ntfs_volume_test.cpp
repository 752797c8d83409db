// Mount, free clusters, attribute reads and the disk-scan checks on real mkntfs volumes, compared
// with ntfs-3g's ntfsinfo and ntfsresize and with The Sleuth Kit's icat on the same images.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "disk/DiskModel.h"
#include "base/ProcessServices.h"
#include "fs/ntfs/NtfsEngine.h"
#include "fs/ntfs/NtfsTool.h"
#include "fs/ntfs/image_file_support.h"
#include "fs/ntfs/tsk_oracle.h"
#include "support/support.h"

using namespace testsupport;

namespace {

// One row of the NtfsVolumes suite. image is a fixture name without ".img"; clusterSize is in
// bytes and has to be a multiple of 512, since the disk scan test divides by 512 to get sectors
// per cluster; label is the text the mount must put in volumeLabel.
struct VolumeCase {
    const char* image;
    uint32_t clusterSize;
    const char* label;
};

// The sizes run from one 512-byte sector per cluster to 128 (65536 / 512). A new row is picked up
// by every TEST_P of the suite without further changes.
const VolumeCase kVolumes[] = {
    {"ntfs_c512", 512, "KVC512"}, {"ntfs_c1k", 1024, "KVC1K"},     {"ntfs_c4k", 4096, "KVC4K"},
    {"ntfs_c8k", 8192, "KVC8K"},  {"ntfs_c64k", 65536, "KVC64K"},  {"ntfs_basic", 4096, "KVNTFS"},
    {"ntfs_20k", 4096, "KVNTFS20K"},
};

// The first number after a key in a tool's output ("Free Clusters: 3379", "resize at 2564096 bytes").
int64_t NumberAfter(const std::string& text, const std::string& key) {
    // The search for digits starts after the key and runs on over line ends, so a key without a
    // number on its own line picks up the next number below it. A missing key or number gives -1,
    // which the callers' ASSERT_GT(..., 0) turns into a failure that prints the tool's output.
    size_t at = text.find(key);
    if (at == std::string::npos) return -1;
    at = text.find_first_of("0123456789", at + key.size());
    return at == std::string::npos ? -1 : std::stoll(text.substr(at));
}

// What the disk scan records for a disk before it runs the size check.
void SetGeometry(int disk, uint32_t bytesPerSector, const std::string& image) {
    // The last value is the image's length in whole sectors of the given size: a 32 MiB image
    // counts 65,536 sectors at 512 bytes and 8,192 at 4,096.
    g_DiskGeometry[disk] = DiskGeometryEntry{0, 255, 63, bytesPerSector,
                                             std::filesystem::file_size(image) / bytesPerSector};
}

// n is the image's position in the list given to the live ScopedDisks, counted from 0. The caller
// owns the handle and has to close it; a failed open comes back as INVALID_HANDLE_VALUE, not as
// null.
HANDLE OpenDrive(int n) {
    std::string name = "\\\\.\\PHYSICALDRIVE" + std::to_string(n);
    return CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                       nullptr);
}

// Opens the image as disk 0 (read-only) for the scope.
class Disk {
public:
    explicit Disk(const std::string& path) : disks_(path + "@ro"), handle_(OpenDrive(0)) {}
    ~Disk() {
        // The destructor's body runs before the members are destroyed, so the handle is closed
        // while the disk behind it still exists. Volumes mounted on the handle have to be
        // unmounted before this point.
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    }
    // The handle stays owned by the Disk: callers borrow it and must not close it.
    HANDLE handle() const { return handle_; }

private:
    // Has to stay declared before handle_. Members are initialised in declaration order, and
    // OpenDrive(0) finds the image only once the disks are set up.
    ScopedDisks disks_;
    HANDLE handle_;
};

// Opens the inode and then the attribute, reads dataSize bytes in one call, and closes the two in
// reverse order. offset is the volume's byte offset on the disk and must be the one it was mounted
// with. A null name with length 0 selects the unnamed attribute. A failed open records a test
// failure and gives an empty vector, so an empty result alone does not tell failure from an empty
// attribute.
std::vector<uint8_t> ReadWholeAttribute(NtfsVolumeRecord* vol, uint64_t inode, int64_t offset, uint32_t type = AT_DATA,
                                        const uint16_t* name = nullptr, uint32_t nameLength = 0) {
    NtfsInode* ni = ntfs_open_inode(vol, inode, offset);
    EXPECT_NE(ni, nullptr) << "inode " << inode << " error " << ntfs_error_code;
    if (!ni) return {};
    NtfsAttr* na = ntfs_open_attr(ni, type, name, nameLength, offset);
    EXPECT_NE(na, nullptr) << "inode " << inode;
    std::vector<uint8_t> bytes;
    if (na) {
        // The extra byte keeps the buffer from being empty when dataSize is 0, so data() points at
        // real storage for the read. It is popped again before the bytes are compared.
        bytes.resize(static_cast<size_t>(na->dataSize) + 1);
        int64_t got = ntfs_read_attr(na, 0, na->dataSize, bytes.data(), offset);
        bytes.pop_back();
        EXPECT_EQ(got, na->dataSize) << "inode " << inode << " error " << ntfs_error_code;
        ntfs_close_attr(na);
    }
    EXPECT_EQ(ntfs_close_inode(ni, offset), 0);
    return bytes;
}

// icat's output goes to a file read in one piece: through a pipe, a system file of some megabytes is
// regrown and then copied byte by byte under the sanitizers.
std::vector<uint8_t> Icat(const std::string& image, const std::string& address) {
    // The directory has to live until the output has been read back, so it belongs to the function
    // and not to a narrower scope.
    TempDir dir;
    int status = 0;
    RunCommand("icat " + ShellQuote(image) + " " + address + " > " + ShellQuote(dir / "data"), &status);
    EXPECT_EQ(status, 0) << "icat " << address;
    return ReadWholeFile(dir / "data");
}

class NtfsVolumes : public ::testing::TestWithParam<VolumeCase> {
protected:
    void SetUp() override {
        // A null g_pszEngineMessage means the shared buffers have not been set up in this process.
        // Whichever test runs first does it and later ones skip it, which is why the tests outside
        // this fixture make the same check and each can run alone.
        if (!g_pszEngineMessage) InitSharedBuffers();
        image_ = FixturePath(std::string(GetParam().image) + ".img");
        // A fatal failure in SetUp keeps the test body from running, so a missing fixture is
        // reported once by its path instead of as a string of failed mounts.
        ASSERT_TRUE(FileExists(image_)) << image_;
    }
    std::string image_;
};

}  // namespace

TEST_P(NtfsVolumes, MountAgreesWithNtfsinfo) {
    // ntfsinfo reads the image file directly while the engine goes through the disk handle, so the
    // expected numbers do not depend on the code under test.
    std::string info = RunCommand("ntfsinfo -m " + ShellQuote(image_) + " 2>/dev/null");
    int64_t freeClusters = NumberAfter(info, "Free Clusters");
    int64_t clusters = NumberAfter(info, "Volume Size in Clusters");
    ASSERT_GT(freeClusters, 0) << info;

    Disk disk(image_);
    ASSERT_NE(disk.handle(), INVALID_HANDLE_VALUE);
    NtfsVolumeRecord* vol = ntfs_mount_volume(disk.handle(), 0);
    ASSERT_NE(vol, nullptr) << g_strEngineLog.Get();
    EXPECT_EQ(vol->clusterSize, GetParam().clusterSize);
    EXPECT_EQ(vol->clusterCount, clusters);
    EXPECT_EQ(vol->mftRecordSize, 1024u);
    EXPECT_EQ(vol->majorVersion, 3);
    EXPECT_EQ(vol->minorVersion, 1);
    EXPECT_STREQ(vol->volumeLabel, GetParam().label);
    // One entry for each of the 65,536 UTF-16 code units, so any unit can index the table
    // directly.
    EXPECT_EQ(vol->upcaseLength, 65536u);
    EXPECT_EQ(ntfs_count_free_clusters(vol, 0), freeClusters);
    ntfs_unmount_volume(vol, 0);
}

// The checks feed one another as in a scan: the used sectors from ReadFileSystemSize, turned into
// clusters, are an input of GetMinimumSize, whose result is then held against ntfsresize. A wrong
// used count therefore shows up in both comparisons.
TEST_P(NtfsVolumes, DiskScanChecksAgreeWithNtfsTools) {
    std::string info = RunCommand("ntfsinfo -m " + ShellQuote(image_) + " 2>/dev/null");
    int64_t freeClusters = NumberAfter(info, "Free Clusters");
    int64_t spc = GetParam().clusterSize / 512;
    int64_t partitionSectors = static_cast<int64_t>(std::filesystem::file_size(image_) / 512);

    Disk disk(image_);
    CNtfsTool tool;
    uint64_t fsSectors = 0;
    // The geometry entry has to be filled before the size check, which answers 0 for a disk whose
    // entry has a sector size of 0.
    SetGeometry(0, 512, image_);
    uint64_t used = tool.ReadFileSystemSize(disk.handle(), 0, 0, partitionSectors, static_cast<uint32_t>(spc), 512,
                                            &fsSectors);
    EXPECT_EQ(fsSectors, static_cast<uint64_t>(partitionSectors - 1));  // mkntfs keeps the last sector for the backup boot sector
    // Free space is counted in clusters and the result in sectors: 3,379 free clusters of 8
    // sectors take 27,032 sectors off the file system's size.
    EXPECT_EQ(used, fsSectors - static_cast<uint64_t>(freeClusters * spc));

    // Starts at 0 so that the 1 expected below can only come from the call. TestMount sets 1 for a
    // volume that mounts and 2 for one that does not.
    int status = 0;
    EXPECT_TRUE(tool.TestMount(disk.handle(), partitionSectors, partitionSectors, 0, static_cast<uint32_t>(spc), 512,
                               1, nullptr, nullptr, &status, 0));
    EXPECT_EQ(status, 1);

    status = 0;
    uint64_t minimum = 0;
    int64_t outSize = 0;
    // The division rounds down, because the file system's sector count need not be a multiple of
    // the cluster. With 65,535 sectors, 8 per cluster and 3,379 clusters free, used is 38,503 and
    // gives 4,812 clusters, with 7 sectors left over.
    uint64_t usedClusters = used / static_cast<uint64_t>(spc);
    int64_t clusters = tool.GetMinimumSize(disk.handle(), partitionSectors, partitionSectors, partitionSectors,
                                           usedClusters, static_cast<uint32_t>(spc), 512, 1, &minimum, &outSize,
                                           &status, 0);
    ASSERT_GT(clusters, 0) << g_strEngineLog.Get();
    EXPECT_EQ(status, 1);
    EXPECT_GE(static_cast<uint64_t>(minimum), used);
    // The same minimum comes back in two units: clusters as the return value and sectors in the
    // out value.
    EXPECT_EQ(static_cast<int64_t>(minimum), clusters * spc);

    std::string resize = RunCommand("ntfsresize --info --force --no-action " + ShellQuote(image_) + " 2>&1");
    int64_t resizeBytes = NumberAfter(resize, "You might resize at");
    ASSERT_GT(resizeBytes, 0) << resize;
    // Both keep the used clusters plus a small reserve; on these fresh volumes the two agree to the
    // byte. Allow one cluster either way for rounding.
    int64_t ours = static_cast<int64_t>(minimum) * 512;
    int64_t margin = GetParam().clusterSize;
    EXPECT_LE(std::llabs(ours - resizeBytes), margin) << "ours " << ours << " ntfsresize " << resizeBytes;
    std::printf("[ minimum ] %s: ours %lld bytes, ntfsresize %lld bytes\n", GetParam().image,
                static_cast<long long>(ours), static_cast<long long>(resizeBytes));
}

TEST_P(NtfsVolumes, SystemFileDataEqualsIcat) {
    Disk disk(image_);
    NtfsVolumeRecord* vol = ntfs_mount_volume(disk.handle(), 0);
    ASSERT_NE(vol, nullptr) << g_strEngineLog.Get();
    // $MFT, $LogFile, $AttrDef, $Bitmap, $UpCase: non-resident on every mkntfs volume.
    for (uint64_t inode : {0, 2, 4, 6, 10}) {
        auto ours = ReadWholeAttribute(vol, inode, 0);
        auto theirs = Icat(image_, std::to_string(inode));
        // The sizes are compared on their own so that a length difference is reported with both
        // numbers. The contents go through EXPECT_TRUE, which keeps a mismatch from printing the
        // vectors.
        EXPECT_EQ(ours.size(), theirs.size()) << "inode " << inode;
        EXPECT_TRUE(ours == theirs) << "inode " << inode;
    }
    ntfs_unmount_volume(vol, 0);
}

// The image name becomes the test's suffix, as in
// Sizes/NtfsVolumes.SystemFileDataEqualsIcat/ntfs_c4k. It has to be unique among the rows and made
// of letters, digits and underscores, or googletest rejects it.
INSTANTIATE_TEST_SUITE_P(Sizes, NtfsVolumes, ::testing::ValuesIn(kVolumes),
                         [](const auto& info) { return std::string(info.param.image); });

namespace {

uint64_t InodeOf(const std::string& image, const std::string& name) {
    // ifind prints the file's record number. Output that does not start with a number converts to
    // 0, which is also the number of $MFT, so a name that was not found has to be told apart by
    // its range.
    std::string out = RunCommand("ifind -n " + ShellQuote(name) + " " + ShellQuote(image));
    return std::strtoull(out.c_str(), nullptr, 10);
}

// Holds icat's answer so that the tool runs once per file, while the engine is compared with it
// under each sector size.
struct KnownFile {
    std::string name;
    uint64_t inode;
    std::vector<uint8_t> bytes;  // as icat reads them
};

// Each file whole and at odd ranges, compared with icat's bytes.
void ReadFilesAndRanges(HANDLE handle, const std::vector<KnownFile>& files) {
    // Mounts on the caller's handle and leaves it open. A failed ASSERT here returns from this
    // helper alone, so the caller still goes on to close the handle.
    NtfsVolumeRecord* vol = ntfs_mount_volume(handle, 0);
    ASSERT_NE(vol, nullptr) << g_strEngineLog.Get();
    for (const KnownFile& file : files) {
        const std::string& name = file.name;
        const uint64_t inode = file.inode;
        const std::vector<uint8_t>& theirs = file.bytes;
        EXPECT_TRUE(ReadWholeAttribute(vol, inode, 0) == theirs) << name;

        NtfsInode* ni = ntfs_open_inode(vol, inode, 0);
        ASSERT_NE(ni, nullptr);
        NtfsAttr* na = ntfs_open_attr(ni, AT_DATA, nullptr, 0, 0);
        ASSERT_NE(na, nullptr);
        // Odd positions and lengths, across cluster and run boundaries; nothing past the count is touched.
        for (int64_t pos : {int64_t{1}, int64_t{511}, int64_t{1023}, int64_t{4097}, na->dataSize - 3}) {
            // Short files drop the positions they do not reach. A file of 600 bytes is read at 1,
            // 511 and 597, with counts 599, 89 and 3; 1023 and 4097 are skipped. The check for a
            // negative position covers files under 3 bytes.
            if (pos < 0 || pos >= na->dataSize) continue;
            int64_t count = std::min<int64_t>(1500, na->dataSize - pos);
            // The 16 bytes of 0xA5 behind the requested range are a guard: a read that copies a
            // whole sector or cluster into the caller's buffer would overwrite them.
            std::vector<uint8_t> got(static_cast<size_t>(count) + 16, 0xA5);
            ASSERT_EQ(ntfs_read_attr(na, pos, count, got.data(), 0), count) << name << " at " << pos;
            EXPECT_TRUE(std::equal(got.begin(), got.begin() + count, theirs.begin() + pos)) << name << " at " << pos;
            EXPECT_TRUE(std::all_of(got.begin() + count, got.end(), [](uint8_t b) { return b == 0xA5; }));
        }
        uint8_t spare[16];
        EXPECT_EQ(ntfs_read_attr(na, na->dataSize, 10, spare, 0), 0);  // at the end: nothing
        ntfs_close_attr(na);
        ntfs_close_inode(ni, 0);
    }
    ntfs_unmount_volume(vol, 0);
}

}  // namespace

// On a disk of 4,096-byte sectors too, which refuses reads not aligned to its sectors.
TEST(NtfsFiles, FileDataAndUnalignedRangesEqualIcat) {
    if (!g_pszEngineMessage) InitSharedBuffers();
    std::string image = FixturePath("ntfs_c1k.img");
    std::vector<KnownFile> files;
    for (const char* name : {"counter.txt", "small.txt", "zeds.bin"}) {
        const uint64_t inode = InodeOf(image, name);
        // Records below 16 belong to NTFS's own system files, and a failed lookup gives 0, so this
        // catches both before icat is run on the wrong record.
        ASSERT_GE(inode, 16u) << name;
        files.push_back({name, inode, Icat(image, std::to_string(inode))});
    }
    for (const char* sectorOptions : {"@ro", "@4096,ro"}) {
        SCOPED_TRACE(sectorOptions);
        ScopedDisks disks(image + sectorOptions);
        HANDLE handle = OpenDrive(0);
        ReadFilesAndRanges(handle, files);
        // Closed by hand at the end of each pass, before disks goes out of scope and the next pass
        // sets up drive 0 with another sector size.
        CloseHandle(handle);
    }
}

TEST(NtfsFiles, MountsAtAPartitionOffset) {
    if (!g_pszEngineMessage) InitSharedBuffers();
    TempDir dir;
    // 1 MiB, which is sector 2048 on 512-byte sectors. The same byte offset goes to each engine
    // call on this volume, not just to the mount.
    constexpr int64_t kOffset = 1 << 20;
    const int64_t volumeBytes = imagefile::FileSize(FixturePath("ntfs_c4k.img"));
    // The disk ends exactly where the volume does and the space before it is left unwritten, so
    // offset 0 has no boot sector to find.
    imagefile::NewSparseFile(dir / "disk.img", kOffset + volumeBytes);
    imagefile::CopySparse(FixturePath("ntfs_c4k.img"), 0, dir / "disk.img", kOffset, volumeBytes);
    std::string info = RunCommand("ntfsinfo -m " + ShellQuote(FixturePath("ntfs_c4k.img")) + " 2>/dev/null");

    Disk d(dir / "disk.img");
    NtfsVolumeRecord* vol = ntfs_mount_volume(d.handle(), kOffset);
    ASSERT_NE(vol, nullptr) << g_strEngineLog.Get();
    EXPECT_EQ(ntfs_count_free_clusters(vol, kOffset), NumberAfter(info, "Free Clusters"));
    uint64_t inode = InodeOf(FixturePath("ntfs_c4k.img"), "counter.txt");
    EXPECT_TRUE(ReadWholeAttribute(vol, inode, kOffset) == Icat(FixturePath("ntfs_c4k.img"), std::to_string(inode)));
    ntfs_unmount_volume(vol, kOffset);

    CNtfsTool tool;
    int status = 0;
    EXPECT_TRUE(tool.TestMount(d.handle(), 0, 0, 0, 8, 512, 1, nullptr, nullptr, &status, kOffset));
    EXPECT_EQ(status, 1);
    // Nothing NTFS at offset 0: the size check answers the partition length and leaves the out value.
    SetGeometry(0, 512, dir / "disk.img");
    // 77 is a marker: finding it again after a call shows that the out value was left alone.
    uint64_t fsSectors = 77;
    EXPECT_EQ(tool.ReadFileSystemSize(d.handle(), 0, 0, 2048, 8, 512, &fsSectors), 2048u);
    EXPECT_EQ(fsSectors, 77u);
    // A partition past the disk's end, or a disk the model does not use, is not read.
    EXPECT_EQ(tool.ReadFileSystemSize(d.handle(), 0, int64_t{1} << 40, 2048, 8, 512, &fsSectors), 0u);
    // A sector size of 0 marks the disk as not in use. The entry has to be restored before the
    // next call that is expected to read the volume, which the SetGeometry below does.
    g_DiskGeometry[0].bytesPerSector = 0;
    EXPECT_EQ(tool.ReadFileSystemSize(d.handle(), 0, kOffset, 2048, 8, 512, &fsSectors), 0u);
    EXPECT_EQ(fsSectors, 77u);
    SetGeometry(0, 512, dir / "disk.img");
    EXPECT_GT(tool.ReadFileSystemSize(d.handle(), 0, kOffset, 32768, 8, 512, &fsSectors), 0u);
    // Cleared because the earlier successful TestMount left 1 here; the 2 expected below then
    // comes from this call.
    status = 0;
    EXPECT_FALSE(tool.TestMount(d.handle(), 0, 0, 0, 8, 512, 1, nullptr, nullptr, &status, 0));
    EXPECT_EQ(status, 2);
}

namespace {

struct ManifestFile {
    std::string path;
    size_t size;
    std::string sha256;
};

// Takes the manifest lines of exactly five tab-separated fields whose second is "live"; the third
// is the path, the fourth the size in decimal and the fifth the digest. Other lines are skipped
// without an error. A last line without a newline is still read.
std::vector<ManifestFile> LiveFiles(const std::string& manifest) {
    std::vector<ManifestFile> files;
    std::string text;
    for (uint8_t c : ReadWholeFile(manifest)) text.push_back(static_cast<char>(c));
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? text.size() : end + 1;
        std::vector<std::string> fields;
        size_t from = 0;
        // Collects the fields that end in a tab; the text after the last tab is added below the
        // loop. Four tabs thus give five fields, and an empty line gives one empty field and is
        // dropped by the count check.
        for (size_t tab; (tab = line.find('\t', from)) != std::string::npos; from = tab + 1)
            fields.push_back(line.substr(from, tab - from));
        fields.push_back(line.substr(from));
        if (fields.size() == 5 && fields[1] == "live") files.push_back({fields[2], std::stoul(fields[3]), fields[4]});
    }
    return files;
}

// Widens each character to one UTF-16 unit, which is correct for ASCII alone. That is enough for
// the stream names it is used on.
std::vector<uint16_t> Utf16(const std::string& ascii) { return std::vector<uint16_t>(ascii.begin(), ascii.end()); }

}  // namespace

// The fixture with a compressed file, a fragmented file and a file whose 40 named streams need an
// attribute list: every live file's data, and every stream, as the manifest and icat have them.
TEST(NtfsBasic, EveryLiveFileEqualsTheManifest) {
    if (!g_pszEngineMessage) InitSharedBuffers();
    std::string image = FixturePath("ntfs_basic.img");
    ASSERT_TRUE(FileExists(image));
    Disk disk(image);
    NtfsVolumeRecord* vol = ntfs_mount_volume(disk.handle(), 0);
    ASSERT_NE(vol, nullptr) << g_strEngineLog.Get();
    EXPECT_STREQ(vol->volumeLabel, "KVNTFS");
    auto files = LiveFiles(FixturePath("ntfs_basic.manifest"));
    // Without a lower bound, a manifest that yields no entries would let the loops below pass
    // without comparing anything.
    ASSERT_GT(files.size(), 10u);
    const auto names = tskoracle::AllocatedNames(image);
    std::vector<std::vector<uint8_t>> contents;
    for (const ManifestFile& f : files) {
        ASSERT_TRUE(names.count(f.path)) << f.path;
        const uint64_t inode = tskoracle::InodeOfAddress(names.at(f.path).address);
        ASSERT_GT(inode, 0u) << f.path;
        contents.push_back(ReadWholeAttribute(vol, inode, 0));
        EXPECT_EQ(contents.back().size(), f.size) << f.path;
    }
    ntfs_unmount_volume(vol, 0);
    // The digests are taken in one batch after the unmount. They are matched by index, so contents
    // must keep the order of files, one entry for each.
    const std::vector<std::string> sha256s = tskoracle::Digests("sha256sum", contents);
    for (size_t i = 0; i < files.size(); ++i) EXPECT_EQ(sha256s[i], files[i].sha256) << files[i].path;
}

TEST(NtfsBasic, NamedStreamsThroughTheAttributeListEqualIcat) {
    if (!g_pszEngineMessage) InitSharedBuffers();
    std::string image = FixturePath("ntfs_basic.img");
    uint64_t inode = InodeOf(image, "streams.dat");
    std::string istat = RunCommand("istat " + ShellQuote(image) + " " + std::to_string(inode));
    std::map<std::string, std::string> streamIds;  // name -> attribute id, from "$DATA (128-ID)   Name: sN"
    std::string unnamedId;                         // from "$DATA (128-ID)   Name: N/A"
    for (size_t at = 0; (at = istat.find("$DATA (128-", at)) != std::string::npos; ++at) {
        // 11 is the length of "$DATA (128-", so idStart is the first character of the id. A line
        // "$DATA (128-5)   Name: s7" stores "5" under "s7". The loop's ++at steps off the current
        // match so that the next search finds the following attribute.
        size_t idStart = at + 11, idEnd = istat.find(')', idStart);
        size_t nameAt = istat.find("Name: ", idEnd);
        if (idEnd == std::string::npos || nameAt == std::string::npos) break;
        size_t nameEnd = istat.find_first_of(" \t\n", nameAt + 6);
        std::string name = istat.substr(nameAt + 6, nameEnd - nameAt - 6);
        if (name.size() > 1 && name[0] == 's') streamIds[name] = istat.substr(idStart, idEnd - idStart);
        if (name == "N/A") unnamedId = istat.substr(idStart, idEnd - idStart);
    }
    ASSERT_EQ(streamIds.size(), 40u) << istat;
    ASSERT_FALSE(unnamedId.empty()) << istat;

    Disk disk(image);
    NtfsVolumeRecord* vol = ntfs_mount_volume(disk.handle(), 0);
    ASSERT_NE(vol, nullptr);
    NtfsInode* ni = ntfs_open_inode(vol, inode, 0);
    ASSERT_NE(ni, nullptr);
    EXPECT_TRUE(ni->state & NI_ATTR_LIST);
    // A list entry takes 26 bytes plus its name in UTF-16, rounded up to 8. A name of two or three
    // characters makes 30 or 32 bytes, so 32 either way: forty streams take 1,280 bytes and the
    // remaining 128 list the file's other attributes.
    EXPECT_EQ(ni->attrListSize, 1408u);
    ntfs_close_inode(ni, 0);
    // Each stream as The Sleuth Kit reads it, by its MD5 from one tsk_loaddb run (an icat per stream
    // costs seconds).
    std::vector<std::string> addresses;
    // Filled in step with addresses: entry i of one belongs to entry i of the other, with the
    // unnamed stream last.
    std::vector<std::vector<uint8_t>> ours;
    for (const auto& [name, id] : streamIds) {
        auto units = Utf16(name);
        ours.push_back(ReadWholeAttribute(vol, inode, 0, AT_DATA, units.data(), static_cast<uint32_t>(units.size())));
        // The Sleuth Kit's address form is inode-type-id, and 128 is the decimal type of $DATA:
        // stream id 5 of inode 64 is "64-128-5".
        addresses.push_back(std::to_string(inode) + "-128-" + id);
    }
    ours.push_back(ReadWholeAttribute(vol, inode, 0));
    addresses.push_back(std::to_string(inode) + "-128-" + unnamedId);
    ntfs_unmount_volume(vol, 0);
    const std::vector<std::string> md5s = tskoracle::Digests("md5sum", ours);
    const std::map<std::string, std::string> theirs = tskoracle::ReadDataStreamMd5s(image).byAddress;
    for (size_t i = 0; i < addresses.size(); ++i) {
        ASSERT_TRUE(theirs.count(addresses[i])) << addresses[i];
        EXPECT_EQ(md5s[i], theirs.at(addresses[i])) << addresses[i];
    }
}

TEST(NtfsBasic, CompressedFileRangesEqualIcat) {
    if (!g_pszEngineMessage) InitSharedBuffers();
    std::string image = FixturePath("ntfs_basic.img");
    uint64_t inode = InodeOf(image, "Compressed/compressible.txt");
    auto theirs = Icat(image, std::to_string(inode));
    Disk disk(image);
    NtfsVolumeRecord* vol = ntfs_mount_volume(disk.handle(), 0);
    ASSERT_NE(vol, nullptr);
    NtfsInode* ni = ntfs_open_inode(vol, inode, 0);
    ASSERT_NE(ni, nullptr);
    NtfsAttr* na = ntfs_open_attr(ni, AT_DATA, nullptr, 0, 0);
    ASSERT_NE(na, nullptr);
    EXPECT_TRUE(na->state & NA_COMPRESSED);
    // The unit is 16 clusters, 16 * 4096 bytes on this volume. The second range below, 65000 to
    // 66999, is chosen to cross its first boundary at 65536.
    EXPECT_EQ(na->compressionBlockSize, 65536u);
    // Inside one unit, across a unit boundary, and the last partial unit.
    for (auto [pos, count] : {std::pair<int64_t, int64_t>{5000, 100}, {65000, 2000}, {0, 300000}, {299990, 50}}) {
        std::vector<uint8_t> got(static_cast<size_t>(count));
        // A range that runs past the end is still requested in full, and the engine has to answer
        // with what is left: if dataSize is 300,000, the request for 50 bytes at 299,990 returns
        // 10.
        int64_t expect = std::min<int64_t>(count, na->dataSize - pos);
        ASSERT_EQ(ntfs_read_attr(na, pos, count, got.data(), 0), expect) << pos;
        EXPECT_TRUE(std::equal(got.begin(), got.begin() + expect, theirs.begin() + pos)) << pos;
    }
    ntfs_close_attr(na);
    ntfs_close_inode(ni, 0);
    ntfs_unmount_volume(vol, 0);
}

namespace {

// startSector and lengthSectors count sectors of sectorSize bytes, not of 512: start 256 on the
// 4,096-byte disk is byte 1,048,576, the same place as start 2048 on a 512-byte disk.
struct PartitionCase {
    const char* disk;
    uint32_t sectorSize;
    int64_t startSector, lengthSectors;
    const char* label;
};

}  // namespace

// NTFS partitions inside disk images, 512-byte and 4,096-byte sectors: the engine at the partition's
// byte offset agrees with ntfsinfo run on the partition cut out of the disk.
TEST(NtfsPartitions, MountAndChecksAtPartitionOffsets) {
    if (!g_pszEngineMessage) InitSharedBuffers();
    const PartitionCase cases[] = {
        {"disk_mbr", 512, 2048, 49152, "KVMBRNTFS1"},
        {"disk_mbr", 512, 135168, 32768, "KVMBRNTFS3"},
        {"disk_gpt4k", 4096, 256, 8192, "KV4KNTFS"},
    };
    for (const PartitionCase& c : cases) {
        std::string disk = FixturePath(std::string(c.disk) + ".img");
        TempDir dir;
        int status = 0;
        // Copies the partition into a file of its own, so that ntfsinfo finds the boot sector at
        // byte 0. skip and count are in units of bs, which is the disk's sector size.
        RunCommand("dd if=" + ShellQuote(disk) + " of=" + ShellQuote(dir / "part.img") + " bs=" +
                       std::to_string(c.sectorSize) + " skip=" + std::to_string(c.startSector) +
                       " count=" + std::to_string(c.lengthSectors) + " status=none",
                   &status);
        ASSERT_EQ(status, 0);
        std::string info = RunCommand("ntfsinfo -m " + ShellQuote(dir / "part.img") + " 2>/dev/null");
        int64_t freeClusters = NumberAfter(info, "Free Clusters");
        int64_t clusterSize = NumberAfter(info, "Cluster Size");
        ASSERT_GT(freeClusters, 0) << c.label << info;

        ScopedDisks disks(disk + "@" + std::to_string(c.sectorSize) + ",ro");
        HANDLE h = OpenDrive(0);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        int64_t offset = c.startSector * c.sectorSize;
        NtfsVolumeRecord* vol = ntfs_mount_volume(h, offset);
        ASSERT_NE(vol, nullptr) << c.label << g_strEngineLog.Get();
        EXPECT_STREQ(vol->volumeLabel, c.label);
        EXPECT_EQ(vol->sectorSize, c.sectorSize);
        EXPECT_EQ(ntfs_count_free_clusters(vol, offset), freeClusters) << c.label;
        ntfs_unmount_volume(vol, offset);

        CNtfsTool tool;
        uint64_t fsSectors = 0;
        // Sectors per cluster in the disk's own sectors: a 4,096-byte cluster is 8 sectors on a
        // 512-byte disk and 1 on a 4,096-byte disk. The free clusters are converted with it below,
        // so both sides of the comparison use the same unit.
        uint32_t spc = static_cast<uint32_t>(clusterSize / c.sectorSize);
        SetGeometry(0, c.sectorSize, disk);
        uint64_t used = tool.ReadFileSystemSize(h, 0, offset, c.lengthSectors, spc, c.sectorSize, &fsSectors);
        EXPECT_LE(fsSectors, static_cast<uint64_t>(c.lengthSectors)) << c.label;
        EXPECT_EQ(used, fsSectors - static_cast<uint64_t>(freeClusters) * spc) << c.label;
        status = 0;
        EXPECT_TRUE(tool.TestMount(h, 0, 0, 0, spc, c.sectorSize, 1, nullptr, nullptr, &status, offset));
        EXPECT_EQ(status, 1) << c.label;
        CloseHandle(h);
    }
}

// The size check trusts no record-size byte outside 256 to 4,096 bytes, and neither does the
// minimum check's pre-read of $MFT's record.
TEST(NtfsPartitions, ImpossibleRecordSizeByteIsRefused) {
    if (!g_pszEngineMessage) InitSharedBuffers();
    TempDir dir;
    std::string image = imagefile::CopyOf(dir, "ntfs_c4k.img");
    int64_t sectors = static_cast<int64_t>(std::filesystem::file_size(image) / 512);
    // The byte is signed: a positive value counts clusters per record, a negative one -n means 2^n
    // bytes. With 4,096-byte clusters 0x7F asks for 520,192 bytes and 0x40 for 262,144; 0xE1 is
    // -31 and asks for 2^31; 0 gives no size at all.
    for (uint8_t recordByte : {uint8_t{0x7F}, uint8_t{0x40}, uint8_t{0xE1}, uint8_t{0}}) {
        // Changes the boot sector of the private copy before the Disk opens it. Each pass
        // overwrites the byte of the pass before, so one copy serves all the values.
        imagefile::WriteAt(image, 0x40, {recordByte});
        Disk disk(image);
        CNtfsTool tool;
        uint64_t fsSectors = 0;
        SetGeometry(0, 512, image);
        EXPECT_EQ(tool.ReadFileSystemSize(disk.handle(), 0, 0, sectors, 8, 512, &fsSectors), 0u) << int(recordByte);
        int status = 0;
        uint64_t minimum = 0;
        int64_t outSize = 0;
        EXPECT_EQ(tool.GetMinimumSize(disk.handle(), sectors, sectors, sectors, 100, 8, 512, 1, &minimum, &outSize,
                                      &status, 0),
                  0)
            << int(recordByte);
        // Still 0: the refusal leaves the mount status unset, neither the 1 of a successful mount
        // nor the 2 of a failed one.
        EXPECT_EQ(status, 0);
        EXPECT_EQ(ntfs_precheck_boot_sector(disk.handle(), 0, sectors, 512, 8), 0);
    }
}

// The label comes out in the OEM code page (437): "Über" is 0x9A 'b' 'e' 'r'.
TEST(NtfsFiles, LabelInTheOemCodePage) {
    if (!g_pszEngineMessage) InitSharedBuffers();
    TempDir dir;
    std::string image = imagefile::CopyOf(dir, "ntfs_c4k.img");
    int status = 0;
    RunCommand("ntfslabel " + ShellQuote(image) + " 'Über' 2>&1", &status);
    ASSERT_EQ(status, 0);
    // Opened after ntfslabel has changed the copy, because the label compared below is the one the
    // mount picked up.
    Disk disk(image);
    NtfsVolumeRecord* vol = ntfs_mount_volume(disk.handle(), 0);
    ASSERT_NE(vol, nullptr) << g_strEngineLog.Get();
    // The literal is split because a hex escape takes every hex digit that follows: in one piece,
    // the 'b' and 'e' of "ber" would be read as part of \x9A.
    EXPECT_STREQ(vol->volumeLabel, "\x9A" "ber");
    ntfs_unmount_volume(vol, 0);
}

namespace {

// The $UpCase table a mount read, as little-endian bytes.
std::vector<uint8_t> UpcaseBytes(const NtfsVolumeRecord* vol) {
    // Two bytes per entry, low byte first, so 65,536 entries make 131,072 bytes; the entry 0x0062
    // becomes 62 00. This is the layout of $UpCase's data on disk, which lets the result be
    // compared with icat's output directly.
    std::vector<uint8_t> bytes(2 * size_t{vol->upcaseLength});
    for (uint32_t i = 0; i < vol->upcaseLength; ++i) {
        bytes[2 * i] = static_cast<uint8_t>(vol->upcase[i]);
        bytes[2 * i + 1] = static_cast<uint8_t>(vol->upcase[i] >> 8);
    }
    return bytes;
}

// Where $UpCase's data starts in the image (it is one run on a fresh volume).
int64_t UpcaseDataOffset(HANDLE disk) {
    NtfsVolumeRecord* vol = ntfs_mount_volume(disk, 0);
    // ASSERT_NE needs a function that returns void, so the failure is recorded here and the early
    // return follows by hand. The caller checks for the -1.
    EXPECT_NE(vol, nullptr) << g_strEngineLog.Get();
    if (!vol) return -1;
    NtfsInode* ni = ntfs_open_inode(vol, 10, 0);
    NtfsAttr* na = ni ? ntfs_open_attr(ni, AT_DATA, nullptr, 0, 0) : nullptr;
    int64_t offset = -1;
    // The runlist has to be mapped before its first run can be read. The result is a byte offset
    // from the volume's start: a first cluster of 10 with 4,096-byte clusters gives 40,960.
    if (na && ntfs_map_runlist_part(na, 0, 0) == 0 && na->runlist)
        offset = na->runlist[0].lcn * vol->clusterSize;
    ntfs_close_attr(na);
    ntfs_close_inode(ni, 0);
    ntfs_unmount_volume(vol, 0);
    return offset;
}

}  // namespace

// Volumes whose $UpCase holds the same table share one copy of it, kept while any of them is
// mounted; a volume with another table has its own, equal to its $UpCase, and one whose table is
// the default table uses the default table.
TEST(NtfsUpcase, VolumesWithTheSameTableShareItAndOthersKeepTheirOwn) {
    if (!g_pszEngineMessage) InitSharedBuffers();
    TempDir dir;
    // All three are copies of one fixture, so the position of $UpCase found in one holds for the
    // others.
    const std::string same = imagefile::CopyOf(dir, "ntfs_c4k.img", "same.img");
    const std::string other = imagefile::CopyOf(dir, "ntfs_c4k.img", "other.img");
    const std::string standard = imagefile::CopyOf(dir, "ntfs_c4k.img", "standard.img");
    int64_t upcaseAt = -1;
    {
        // The scope ends this Disk before the images are changed and set up again as three drives.
        Disk disk(same);
        upcaseAt = UpcaseDataOffset(disk.handle());
    }
    // Guards the writes below: with -1 they would land at a wrong place in the images.
    ASSERT_GT(upcaseAt, 0);
    // An entry is two bytes, so 'a' (97) sits at byte 194 of the table.
    imagefile::WriteAt(other, upcaseAt + 2 * 'a', {'b', 0});  // 'a' upcases to 'b' on this volume
    std::vector<uint8_t> defaultTable(2 * 65536);
    for (size_t i = 0; i < 65536; ++i) {
        defaultTable[2 * i] = static_cast<uint8_t>(ntfs_default_upcase()[i]);
        defaultTable[2 * i + 1] = static_cast<uint8_t>(ntfs_default_upcase()[i] >> 8);
    }
    imagefile::WriteAt(standard, upcaseAt, defaultTable);

    ScopedDisks disks(same + "@ro:" + other + "@ro:" + standard + "@ro");
    HANDLE drives[3] = {OpenDrive(0), OpenDrive(1), OpenDrive(2)};
    NtfsVolumeRecord* first = ntfs_mount_volume(drives[0], 0);
    // A second mount through the same handle gives a volume record of its own, and each record
    // needs its own unmount.
    NtfsVolumeRecord* second = ntfs_mount_volume(drives[0], 0);
    NtfsVolumeRecord* changed = ntfs_mount_volume(drives[1], 0);
    NtfsVolumeRecord* defaulted = ntfs_mount_volume(drives[2], 0);
    ASSERT_TRUE(first && second && changed && defaulted) << g_strEngineLog.Get();
    // Compares the pointers, not the contents: equal tables in separate copies would fail here.
    EXPECT_EQ(first->upcase, second->upcase);
    EXPECT_NE(changed->upcase, first->upcase);
    EXPECT_EQ(changed->upcase['a'], 'b');
    EXPECT_EQ(defaulted->upcase, ntfs_default_upcase());
    EXPECT_NE(first->upcase, ntfs_default_upcase());  // mkntfs writes a table of its own

    // The shared copy outlives the first volume; each table is its $UpCase byte for byte.
    ntfs_unmount_volume(first, 0);
    // Reads the table through second after first is gone, so a copy freed along with the first
    // volume would show here.
    EXPECT_TRUE(UpcaseBytes(second) == Icat(same, "10"));
    EXPECT_TRUE(UpcaseBytes(changed) == Icat(other, "10"));
    ntfs_unmount_volume(second, 0);
    ntfs_unmount_volume(changed, 0);
    ntfs_unmount_volume(defaulted, 0);
    // The handles go last, after every volume mounted on them has been unmounted.
    for (HANDLE h : drives) CloseHandle(h);
}
