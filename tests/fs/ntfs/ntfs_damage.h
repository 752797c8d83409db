// Damage done to an NTFS volume inside an image file, a few bytes at a time, for the tests that show
// the resize and the move refusing it: bits of $Bitmap changed, a record's attribute made longer than
// the record, a data run sent past the volume's end, a record written anew. The volume's layout is read from its own boot
// sector and records (fix-ups undone), independently of the engine under test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fs/ntfs/image_file_support.h"

namespace ntfsdamage {

inline uint64_t Le(const std::vector<uint8_t>& b, size_t at, int width) {
    uint64_t v = 0;
    for (int i = width; i-- > 0;) v = v << 8 | b.at(at + static_cast<size_t>(i));
    return v;
}

// The first run of a non-resident attribute, and where its mapping pairs start on disk.
struct FirstRun {
    int64_t lcn = -1, length = 0;
    int64_t pairsAt = -1;  // byte position in the image
};

class NtfsImage {
public:
    NtfsImage(std::string path, int64_t volumeOffset) : path_(std::move(path)), offset_(volumeOffset) {
        const std::vector<uint8_t> boot = imagefile::ReadAt(path_, offset_, 512);
        const int64_t sector = static_cast<int64_t>(Le(boot, 0x0B, 2));
        clusterSize_ = sector * boot.at(0x0D);
        mftAt_ = offset_ + static_cast<int64_t>(Le(boot, 0x30, 8)) * clusterSize_;
        const auto raw = static_cast<int8_t>(boot.at(0x40));
        recordSize_ = raw < 0 ? int64_t{1} << -raw : raw * clusterSize_;
        totalClusters_ = static_cast<int64_t>(Le(boot, 0x28, 8)) / boot.at(0x0D);
    }

    int64_t clusterSize() const { return clusterSize_; }
    int64_t totalClusters() const { return totalClusters_; }
    // Byte position of record n in the image ($MFT's first run holds the records the tests touch).
    int64_t RecordAt(int64_t n) const { return mftAt_ + n * recordSize_; }

    // Record n with its fix-ups undone.
    std::vector<uint8_t> Record(int64_t n) const {
        std::vector<uint8_t> r = imagefile::ReadAt(path_, RecordAt(n), static_cast<size_t>(recordSize_));
        const size_t usa = Le(r, 4, 2), count = Le(r, 6, 2);
        for (size_t i = 1; i < count && i * 512 <= r.size(); ++i) {
            r[i * 512 - 2] = r[usa + 2 * i];
            r[i * 512 - 1] = r[usa + 2 * i + 1];
        }
        return r;
    }
    // Writes record n, given with its fix-ups undone, with the update sequence number at its start
    // put over every stride's last two bytes.
    void PutRecord(int64_t n, std::vector<uint8_t> r) const {
        const size_t usa = Le(r, 4, 2), count = Le(r, 6, 2);
        for (size_t i = 1; i < count && i * 512 <= r.size(); ++i) {
            r[usa + 2 * i] = r[i * 512 - 2];
            r[usa + 2 * i + 1] = r[i * 512 - 1];
            r[i * 512 - 2] = r[usa];
            r[i * 512 - 1] = r[usa + 1];
        }
        imagefile::WriteAt(path_, RecordAt(n), r);
    }
    // Offset in record n of its first attribute of the type with no name; -1 when there is none.
    int64_t AttributeAt(int64_t n, uint32_t type) const {
        const std::vector<uint8_t> r = Record(n);
        for (size_t at = Le(r, 0x14, 2); at + 16 <= r.size();) {
            const uint64_t t = Le(r, at, 4), length = Le(r, at + 4, 4);
            if (t == 0xFFFFFFFF || length == 0) break;
            if (t == type && r.at(at + 9) == 0) return static_cast<int64_t>(at);
            at += length;
        }
        return -1;
    }
    // The first run of record n's unnamed attribute of the type.
    FirstRun RunOf(int64_t n, uint32_t type) const {
        FirstRun run;
        const int64_t attr = AttributeAt(n, type);
        EXPECT_GE(attr, 0) << "record " << n;
        if (attr < 0) return run;
        const std::vector<uint8_t> r = Record(n);
        const size_t pairs = static_cast<size_t>(attr) + Le(r, static_cast<size_t>(attr) + 0x20, 2);
        const int lengthBytes = r.at(pairs) & 0x0F, lcnBytes = r.at(pairs) >> 4;
        run.length = static_cast<int64_t>(Le(r, pairs + 1, lengthBytes));
        run.lcn = static_cast<int64_t>(Le(r, pairs + 1 + static_cast<size_t>(lengthBytes), lcnBytes));
        run.pairsAt = RecordAt(n) + static_cast<int64_t>(pairs);
        return run;
    }

    // Sets or clears $Bitmap's bits of clusters [first, first + count), first and count multiples of 8.
    void SetBitmapBytes(int64_t first, int64_t count, bool inUse) const {
        const FirstRun bitmap = RunOf(6, 0x80);
        const int64_t at = offset_ + bitmap.lcn * clusterSize_ + first / 8;
        imagefile::WriteAt(path_, at, std::vector<uint8_t>(static_cast<size_t>(count / 8), inUse ? 0xFF : 0x00));
    }
    // Makes the first attribute of record n claim more bytes than the record has.
    void StretchFirstAttribute(int64_t n) const {
        const std::vector<uint8_t> r = Record(n);
        const int64_t at = RecordAt(n) + static_cast<int64_t>(Le(r, 0x14, 2)) + 4;
        imagefile::WriteAt(path_, at, {0x00, 0x10, 0x00, 0x00});
    }
    // Gives the first run of record n's $DATA a length that reaches past the volume's last cluster.
    void SendRunPastTheEnd(int64_t n) const {
        const FirstRun run = RunOf(n, 0x80);
        const std::vector<uint8_t> header = imagefile::ReadAt(path_, run.pairsAt, 1);
        ASSERT_EQ(header.at(0) & 0x0F, 2) << "a run length of two bytes expected";
        const int64_t length = totalClusters_ + 64 - run.lcn;
        ASSERT_LT(length, 0x8000);
        imagefile::WriteAt(path_, run.pairsAt + 1,
                           {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8)});
    }

private:
    std::string path_;
    int64_t offset_;
    int64_t clusterSize_ = 0, mftAt_ = 0, recordSize_ = 0, totalClusters_ = 0;
};

}  // namespace ntfsdamage
