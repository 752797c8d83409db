// The NTFS boot-sector reader on a hand-made sector (512-byte sectors, 8 per cluster, 1,024-byte
// records, 4,096-byte index records), and cases that break one field.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "util/ByteOrder.h"
#include "ondisk/NtfsBootSector.h"

namespace {

std::vector<uint8_t> BootSectorBytes() {
    std::vector<uint8_t> s(512, 0);
    std::memcpy(s.data() + 3, "NTFS    ", 8);
    le::Put16(s.data() + 11, 512);
    s[13] = 8;
    s[21] = 0xF8;
    le::Put64(s.data() + 40, 32767);
    le::Put64(s.data() + 48, 4);
    le::Put64(s.data() + 56, 2047);
    le::Put32(s.data() + 64, 0xF6);  // 2^10 bytes
    le::Put32(s.data() + 68, 1);     // one cluster
    le::Put64(s.data() + 72, 0x1122334455667788);
    le::Put16(s.data() + 510, 0xAA55);
    return s;
}

}  // namespace

TEST(NtfsBootSector, FieldsAndRecordSizes) {
    auto s = BootSectorBytes();
    le::Put32(s.data() + 80, ntfs::BootSectorChecksum(s.data()));
    const ntfs::BootSector b = ntfs::ReadBootSector(s.data());
    EXPECT_EQ(std::memcmp(b.oemId, "NTFS    ", 8), 0);
    EXPECT_EQ(b.bytesPerSector, 512);
    EXPECT_EQ(b.sectorsPerCluster, 8);
    EXPECT_EQ(b.mediaDescriptor, 0xF8);
    EXPECT_EQ(b.totalSectors, 32767u);
    EXPECT_EQ(b.mftLcn, 4u);
    EXPECT_EQ(b.mftMirrLcn, 2047u);
    EXPECT_EQ(b.serialNumber, 0x1122334455667788u);
    EXPECT_EQ(b.signature, 0xAA55);
    EXPECT_EQ(b.checksum, ntfs::BootSectorChecksum(s.data()));
    EXPECT_EQ(b.BytesPerCluster(), 4096u);
    EXPECT_EQ(ntfs::RecordBytes(b.RecordSizeCode(), b.BytesPerCluster()), 1024u);
    EXPECT_EQ(ntfs::RecordBytes(b.IndexRecordSizeCode(), b.BytesPerCluster()), 4096u);

    // The size codes: 2^-code bytes up to 2^31, else clusters, counted by the byte or the whole field.
    struct Case {
        int8_t code;
        uint64_t clusters;
        uint64_t bytes;
    };
    const Case sizes[] = {{-9, 0, 512}, {-31, 0, uint64_t{1} << 31}, {-32, 0, 0}, {-128, 0, 0}, {2, 2, 8192},
                          {2, 0x102, 0x102 * 4096}, {0, 0, 0}};
    for (const Case& c : sizes) EXPECT_EQ(ntfs::RecordBytes(c.code, c.clusters, 4096), c.bytes) << int{c.code};
}

TEST(NtfsBootSector, EachBrokenFieldIsSeen) {
    struct Case {
        const char* what;
        size_t at;
        uint8_t value;
        bool ntfsId, fatFieldsZero;
    };
    const Case cases[] = {
        {"as made", 0, 0, true, true},
        {"lower-case id", 3, 'n', true, true},
        {"id NTFX", 6, 'X', false, true},
        {"id cut by a zero", 5, 0, false, true},
        {"reserved sectors", 14, 1, true, false},
        {"FAT count", 16, 2, true, false},
        {"root entries", 18, 1, true, false},
        {"16-bit sector count", 19, 1, true, false},
        {"sectors per FAT", 23, 1, true, false},
        {"32-bit sector count", 35, 1, true, false},
    };
    for (const Case& c : cases) {
        auto s = BootSectorBytes();
        if (c.at) s[c.at] = c.value;
        EXPECT_EQ(ntfs::HasNtfsOemId(s.data()), c.ntfsId) << c.what;
        EXPECT_EQ(ntfs::FatFieldsAreZero(s.data()), c.fatFieldsZero) << c.what;
        // A changed byte before the checksum field no longer sums to the one taken from the original.
        if (c.at) {
            EXPECT_NE(ntfs::BootSectorChecksum(s.data()), ntfs::BootSectorChecksum(BootSectorBytes().data())) << c.what;
        }
    }
}

// The cluster byte: up to 0x80 the count of sectors itself, above it 2^(256 - byte) sectors, as
// formats write clusters above 64 KiB; a cluster is sane up to 2 MiB, on 512- and 4,096-byte sectors.
TEST(NtfsBootSector, TheClusterByteAbove0x80IsAPowerOfTwo) {
    struct Case {
        uint8_t code;
        uint16_t bytesPerSector;
        uint32_t sectors;
        uint64_t bytes;
        bool sane;
    };
    const Case cases[] = {
        {0x01, 512, 1, 512, true},
        {0x08, 512, 8, 4096, true},
        {0x80, 512, 128, 65536, true},
        {0xF8, 512, 256, 128 * 1024, true},
        {0xF7, 512, 512, 256 * 1024, true},
        {0xF6, 512, 1024, 512 * 1024, true},
        {0xF4, 512, 4096, 2 * 1024 * 1024, true},
        {0xF7, 4096, 512, 2 * 1024 * 1024, true},
        {0xF3, 512, 8192, 4 * 1024 * 1024, false},
        {0xF6, 4096, 1024, 4 * 1024 * 1024, false},
        {0xE1, 512, 1u << 31, uint64_t{512} << 31, false},
        {0xE0, 512, 0, 0, false},
        {0x81, 512, 0, 0, false},
        {0x00, 512, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "byte 0x" << std::hex << int{c.code} << std::dec << ", sectors of "
                                        << c.bytesPerSector);
        EXPECT_EQ(ntfs::DecodeSectorsPerCluster(c.code), c.sectors);
        auto s = BootSectorBytes();
        le::Put16(s.data() + 11, c.bytesPerSector);
        s[13] = c.code;
        const ntfs::BootSector b = ntfs::ReadBootSector(s.data());
        EXPECT_EQ(b.sectorsPerCluster, c.sectors);
        EXPECT_EQ(b.BytesPerCluster(), c.bytes);
        EXPECT_EQ(b.ClusterSizeIsSane(), c.sane);
    }
}
