// Byte-built MFT records and a disk-free volume for the engine's table tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "base/ProcessServices.h"
#include "fs/ntfs/NtfsEngine.h"

namespace ntfstest {

// Lays out little-endian NTFS fields in byte vectors, so a test can hand the engine records of
// exact content. A RecordBuilder begins as an empty, already closed record; each attribute call
// writes over the end marker, moves the append position on and closes the record again, so the
// bytes can be taken after any call. Sector protection goes on last, because it replaces bytes
// that attributes may cover. The fakes then wrap such bytes in the engine's volume and inode
// structures by pointer.
inline void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) { le::Put16(b.data() + at, v); }
// Writes the low byte first whatever the host's byte order: 0x13F becomes 3F 01 00 00.
inline void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void Put64(std::vector<uint8_t>& b, size_t at, uint64_t v) {
    for (int i = 0; i < 8; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A FILE record of the given size: attributes are appended in the order given, then the end marker.
class RecordBuilder {
public:
    explicit RecordBuilder(uint32_t size = 1024, uint16_t sequence = 1) : bytes_(size, 0) {
        std::memcpy(bytes_.data(), "FILE", 4);
        Put16(bytes_, 4, 0x30);
        // One entry for the sequence number itself and one per 512-byte stride: 3 for a 1024-byte
        // record.
        Put16(bytes_, 6, static_cast<uint16_t>(size / 512 + 1));
        Put16(bytes_, 16, sequence);
        Put16(bytes_, 18, 1);
        // Attributes start at the first multiple of 8 past the update sequence array: for 1024
        // bytes, 0x30 + 6 rounds up to 0x38.
        next_ = (0x30 + 2 * (size / 512 + 1) + 7) & ~7u;
        Put16(bytes_, 20, static_cast<uint16_t>(next_));
        Put16(bytes_, 22, 1);
        Put32(bytes_, 28, size);
        Close();
    }

    // Returns the attribute's offset in the record.
    size_t Resident(uint32_t type, const std::vector<uint8_t>& value, const std::u16string& name = u"",
                    uint16_t instance = 0xFFFF) {
        size_t at = next_;
        size_t nameOffset = 0x18, valueOffset = (nameOffset + 2 * name.size() + 7) & ~size_t{7};
        // Rounding to 8 keeps the next attribute aligned: an unnamed 48-byte value starts at 0x18
        // and gives a length of 72. The caller has to keep the sum of attributes and end marker
        // within the record size.
        size_t length = (valueOffset + value.size() + 7) & ~size_t{7};
        Header(at, type, length, false, name, nameOffset, instance);
        Put32(bytes_, at + 16, static_cast<uint32_t>(value.size()));
        Put16(bytes_, at + 20, static_cast<uint16_t>(valueOffset));
        std::memcpy(bytes_.data() + at + valueOffset, value.data(), value.size());
        next_ += length;
        Close();
        return at;
    }

    size_t NonResident(uint32_t type, int64_t lowestVcn, int64_t highestVcn, const std::vector<uint8_t>& pairs,
                       int64_t allocated, int64_t dataSize, int64_t initialized, const std::u16string& name = u"",
                       uint16_t flags = 0, uint8_t compressionUnit = 0, uint16_t instance = 0xFFFF) {
        size_t at = next_;
        // A compressed attribute's header is 8 bytes longer, for the size written at offset 64
        // below; otherwise that offset already belongs to the name or the pairs.
        size_t nameOffset = flags & ATTR_COMPRESSION_MASK ? 0x48 : 0x40;
        size_t pairsOffset = (nameOffset + 2 * name.size() + 7) & ~size_t{7};
        // Padding stays zero, so it can end the mapping pairs: 7 bytes of pairs from 0x40 give a
        // length of 72 and one zero after them. Pairs that fill a multiple of 8 must bring their
        // own terminator.
        size_t length = (pairsOffset + pairs.size() + 7) & ~size_t{7};
        Header(at, type, length, true, name, nameOffset, instance);
        Put16(bytes_, at + 12, flags);
        Put64(bytes_, at + 16, static_cast<uint64_t>(lowestVcn));
        Put64(bytes_, at + 24, static_cast<uint64_t>(highestVcn));
        Put16(bytes_, at + 32, static_cast<uint16_t>(pairsOffset));
        bytes_[at + 34] = compressionUnit;
        Put64(bytes_, at + 40, static_cast<uint64_t>(allocated));
        Put64(bytes_, at + 48, static_cast<uint64_t>(dataSize));
        Put64(bytes_, at + 56, static_cast<uint64_t>(initialized));
        if (flags & ATTR_COMPRESSION_MASK) Put64(bytes_, at + 64, static_cast<uint64_t>(allocated));
        std::memcpy(bytes_.data() + at + pairsOffset, pairs.data(), pairs.size());
        next_ += length;
        Close();
        return at;
    }

    // Appends an attribute record as it is (taken from another record).
    size_t Raw(const uint8_t* attribute) {
        size_t at = next_;
        // The length comes from the copied attribute itself, and its instance number is kept
        // without moving the counter on.
        uint32_t length = le::U32(attribute + 4);
        std::memcpy(bytes_.data() + at, attribute, length);
        next_ += length;
        Close();
        return at;
    }

    // Puts the update sequence number at every 512-byte stride end, keeping the bytes in the array.
    void Protect(uint16_t usn) {
        size_t usa = 0x30;
        Put16(bytes_, usa, usn);
        for (size_t k = 0; k < bytes_.size() / 512; ++k) {
            size_t end = (k + 1) * 512 - 2;
            // The stride's own bytes are saved before the number replaces them, for 1024 bytes
            // those at 510 and 1022. A second call would save the number instead and lose them.
            bytes_[usa + 2 * (k + 1)] = bytes_[end];
            bytes_[usa + 2 * (k + 1) + 1] = bytes_[end + 1];
            Put16(bytes_, end, usn);
        }
    }

    std::vector<uint8_t>& bytes() { return bytes_; }

private:
    void Header(size_t at, uint32_t type, size_t length, bool nonResident, const std::u16string& name,
                size_t nameOffset, uint16_t instance) {
        Put32(bytes_, at, type);
        Put32(bytes_, at + 4, static_cast<uint32_t>(length));
        bytes_[at + 8] = nonResident ? 1 : 0;
        bytes_[at + 9] = static_cast<uint8_t>(name.size());
        Put16(bytes_, at + 10, static_cast<uint16_t>(nameOffset));
        // 0xFFFF asks for the next free-running number; an explicit instance leaves the counter
        // where it was.
        Put16(bytes_, at + 14, instance == 0xFFFF ? instanceCounter_++ : instance);
        for (size_t i = 0; i < name.size(); ++i) Put16(bytes_, at + nameOffset + 2 * i, name[i]);
    }
    void Close() {
        Put32(bytes_, next_, AT_END);
        // The used size counts 8 bytes for the end marker, though only its 4-byte type is written.
        Put32(bytes_, 24, static_cast<uint32_t>(next_ + 8));
    }

    std::vector<uint8_t> bytes_;
    size_t next_;
    uint16_t instanceCounter_ = 0;
};

// A volume record that needs no disk: 4 KiB clusters, 1 KiB records, the default upcase table.
struct FakeVolume {
    NtfsVolumeRecord vol{};
    std::vector<uint16_t> upcase = std::vector<uint16_t>(65536);
    FakeVolume() {
        if (!g_pszEngineMessage) InitSharedBuffers();
        vol.clusterSize = 4096;
        vol.clusterSizeBits = 12;
        vol.mftRecordSize = 1024;
        vol.sectorSize = 512;
        vol.noAccessTime = 1;
        // The size is in bytes: 65536 entries of two bytes each.
        ntfs_generate_upcase(upcase.data(), 131072);
        // Points into this object's own vector, so a copy of the struct would still refer to the
        // original's table.
        vol.upcase = upcase.data();
        vol.upcaseLength = 65536;
    }
};

// An inode over a byte-built record (not owned by the inode's release functions).
struct FakeInode {
    NtfsInode ni{};
    FakeInode(FakeVolume& fv, std::vector<uint8_t>& record, uint64_t number = 40) {
        ni.volume = &fv.vol;
        // Borrowed: the vector must outlive the inode and not reallocate.
        ni.record = record.data();
        ni.recordNumber = number;
    }
};

inline std::vector<uint8_t> ListEntry(uint32_t type, int64_t lowestVcn, uint64_t ref, uint16_t instance,
                                      const std::u16string& name = u"", int lengthOverride = -1) {
    size_t length = (26 + 2 * name.size() + 7) & ~size_t{7};
    std::vector<uint8_t> e(length, 0);
    Put32(e, 0, type);
    // An override of 0 or more falsifies only the stored length; the vector keeps its real size,
    // 32 bytes for an unnamed entry.
    Put16(e, 4, static_cast<uint16_t>(lengthOverride >= 0 ? lengthOverride : static_cast<int>(length)));
    e[6] = static_cast<uint8_t>(name.size());
    e[7] = 26;
    Put64(e, 8, static_cast<uint64_t>(lowestVcn));
    Put64(e, 16, ref);
    Put16(e, 24, instance);
    for (size_t i = 0; i < name.size(); ++i) Put16(e, 26 + 2 * i, name[i]);
    return e;
}

}  // namespace ntfstest
