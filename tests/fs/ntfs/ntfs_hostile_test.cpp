// Damaged records and attribute lists on a real volume: seeded byte changes in a file's MFT record
// (kept well-protected, so the damage reaches the parsers) and in its attribute list's cluster.
// Every read must end with data or a clean error; the sanitizers catch any stray access.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "base/ProcessServices.h"
#include "fs/ntfs/NtfsEngine.h"
#include "fs/ntfs/image_file_support.h"
#include "fs/ntfs/tsk_oracle.h"
#include "support/support.h"

using namespace testsupport;

namespace {

HANDLE OpenHostileDrive() {
    return CreateFileA("\\\\.\\PHYSICALDRIVE0", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, 0, nullptr);
}

void Protect(std::vector<uint8_t>& record, uint16_t usn) {
    uint16_t usa = le::U16(record.data() + 4);
    for (size_t k = 0; k < record.size() / 512; ++k) {
        size_t end = (k + 1) * 512 - 2;
        record[usa + 2 * (k + 1)] = record[end];
        record[usa + 2 * (k + 1) + 1] = record[end + 1];
        le::Put16(record.data() + end, usn);
    }
    le::Put16(record.data() + usa, usn);
}

// Opens the inode and reads every attribute it has, by enumeration of types, into `buffer` (one for
// every call: a fresh MiB each time costs more under the sanitizers than the reads).
void ReadEverything(NtfsVolumeRecord* vol, uint64_t inode, std::vector<uint8_t>& buffer) {
    NtfsInode* ni = ntfs_open_inode(vol, inode, 0);
    if (!ni) return;
    for (uint32_t type : {AT_STANDARD_INFORMATION, AT_FILE_NAME, AT_DATA, AT_INDEX_ROOT}) {
        NtfsAttr* na = ntfs_open_attr(ni, type, nullptr, 0, 0);
        if (!na) continue;
        int64_t want = std::min<int64_t>(na->dataSize, static_cast<int64_t>(buffer.size()));
        if (want > 0) ntfs_read_attr(na, 0, want, buffer.data(), 0);
        ntfs_close_attr(na);
    }
    const uint16_t s7[] = {'s', '7', 0};
    NtfsAttr* named = ntfs_open_attr(ni, AT_DATA, s7, 2, 0);
    if (named) {
        if (named->dataSize > 0 && named->dataSize <= static_cast<int64_t>(buffer.size()))
            ntfs_read_attr(named, 0, named->dataSize, buffer.data(), 0);
        ntfs_close_attr(named);
    }
    ntfs_close_inode(ni, 0);
}

}  // namespace

TEST(NtfsHostile, MutatedRecordsAndListsEndCleanly) {
    if (!g_pszEngineMessage) InitSharedBuffers();
    TempDir dir;
    std::string image = imagefile::CopyOf(dir, "ntfs_basic.img");
    const auto names = tskoracle::AllocatedNames(image);
    const auto inodeOf = [&](const char* name) {
        return static_cast<int64_t>(tskoracle::InodeOfAddress(names.at(name).address));
    };
    const int64_t streams = inodeOf("streams.dat"), compressed = inodeOf("Compressed/compressible.txt"),
                  fragmented = inodeOf("fragmented.bin");
    std::vector<uint8_t> buffer(1 << 20);

    ScopedDisks disks(image);
    HANDLE h = OpenHostileDrive();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    NtfsVolumeRecord* vol = ntfs_mount_volume(h, 0);
    ASSERT_NE(vol, nullptr) << g_strEngineLog.Get();
    int64_t mftPos = vol->mftLcn * vol->clusterSize;  // the first records lie in $MFT's first run
    int fd = ::open(image.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);

    // The attribute list's cluster of streams.dat, found through the engine itself.
    NtfsInode* ni = ntfs_open_inode(vol, static_cast<uint64_t>(streams), 0);
    ASSERT_NE(ni, nullptr);
    NtfsAttr* list = ntfs_open_attr(ni, AT_ATTRIBUTE_LIST, nullptr, 0, 0);
    ASSERT_NE(list, nullptr);
    RunlistElement* run = ntfs_find_run_for_vcn(list, 0, 0);
    ASSERT_NE(run, nullptr);
    int64_t listPos = run->lcn * vol->clusterSize;
    ntfs_close_attr(list);
    ntfs_close_inode(ni, 0);

    std::mt19937 random(20240102);
    for (int64_t inode : {streams, compressed, fragmented}) {
        std::vector<uint8_t> original(1024);
        ASSERT_EQ(::pread(fd, original.data(), 1024, mftPos + inode * 1024), 1024);
        std::vector<uint8_t> plain = original;
        ASSERT_EQ(ntfs_fixup_after_read(plain.data(), 1024), 0);
        for (int round = 0; round < 80; ++round) {
            std::vector<uint8_t> damaged = plain;
            int changes = 1 + static_cast<int>(random() % 4);
            uint32_t used = std::min<uint32_t>(le::U32(plain.data() + 24), 1024);
            for (int i = 0; i < changes; ++i) damaged[16 + random() % (used - 16)] = static_cast<uint8_t>(random());
            Protect(damaged, 0x1234);
            ASSERT_EQ(::pwrite(fd, damaged.data(), 1024, mftPos + inode * 1024), 1024);
            ReadEverything(vol, static_cast<uint64_t>(inode), buffer);
        }
        ASSERT_EQ(::pwrite(fd, original.data(), 1024, mftPos + inode * 1024), 1024);
    }

    std::vector<uint8_t> listBytes(4096);
    ASSERT_EQ(::pread(fd, listBytes.data(), 4096, listPos), 4096);
    for (int round = 0; round < 120; ++round) {
        std::vector<uint8_t> damaged = listBytes;
        for (int i = 0; i < 1 + static_cast<int>(random() % 3); ++i)
            damaged[random() % 1408] = static_cast<uint8_t>(round % 3 == 0 ? 0 : random());
        ASSERT_EQ(::pwrite(fd, damaged.data(), 4096, listPos), 4096);
        ReadEverything(vol, static_cast<uint64_t>(streams), buffer);
    }
    ASSERT_EQ(::pwrite(fd, listBytes.data(), 4096, listPos), 4096);
    ::close(fd);
    ntfs_unmount_volume(vol, 0);
    CloseHandle(h);
}

