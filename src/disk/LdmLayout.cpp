#include "disk/LdmLayout.h"

#include <cstring>
#include <memory>

#include "disk/DiskScan.h"

namespace ldm {

using scan::kLayoutBufferSize;

const GUID kLdmMetadataPartitionType = {0x5808C8AA, 0x7E8F, 0x42E0, {0x85, 0xD2, 0xE1, 0xE9, 0x04, 0x34, 0xCF, 0xB3}};
const GUID kLdmDataPartitionType = {0xAF9B60A0, 0x1431, 0x4F62, {0xBC, 0x68, 0x33, 0x11, 0x71, 0x4A, 0x69, 0xAD}};

namespace {

// The thread's layout buffer, aligned for the layout records the system writes into it. One buffer
// is reused: a fresh zero-filled 200 KiB per query cost more than the query. The system writes
// every byte it returns; the header and first entry, read even when no entry came back, start zeroed.
void* LayoutBuffer(size_t headerAndFirstEntry) {
    thread_local std::unique_ptr<uint64_t[]> words{new uint64_t[kLayoutBufferSize / 8]};
    std::memset(words.get(), 0, headerAndFirstEntry);
    return words.get();
}

// How many entries of a layout answer lie inside the bytes the system returned.
DWORD EntriesWithin(DWORD count, DWORD returned, size_t header, size_t entrySize) {
    if (returned < header) return 0;
    DWORD fit = static_cast<DWORD>((returned - header) / entrySize);
    return count < fit ? count : fit;
}

}  // namespace

std::optional<uint64_t> QueryFirstPartitionStart(HANDLE disk, uint32_t bytesPerSector) {
    if (!IsUsableSectorSize(bytesPerSector)) return std::nullopt;
    DWORD returned = 0;
    void* extended = LayoutBuffer(sizeof(DRIVE_LAYOUT_INFORMATION_EX));
    if (DeviceIoControl(disk, IOCTL_DISK_GET_DRIVE_LAYOUT_EX, nullptr, 0, extended, kLayoutBufferSize, &returned,
                        nullptr)) {
        auto* layout = static_cast<DRIVE_LAYOUT_INFORMATION_EX*>(extended);
        return static_cast<uint64_t>(layout->PartitionEntry[0].StartingOffset.QuadPart) / bytesPerSector;
    }
    void* older = LayoutBuffer(sizeof(DRIVE_LAYOUT_INFORMATION));
    if (DeviceIoControl(disk, IOCTL_DISK_GET_DRIVE_LAYOUT, nullptr, 0, older, kLayoutBufferSize, &returned,
                        nullptr)) {
        auto* layout = static_cast<DRIVE_LAYOUT_INFORMATION*>(older);
        return static_cast<uint64_t>(layout->PartitionEntry[0].StartingOffset.QuadPart) / bytesPerSector;
    }
    return std::nullopt;
}

std::optional<std::vector<GptLdmEntry>> QueryGptLdmEntries(HANDLE disk, uint32_t bytesPerSector) {
    if (!IsUsableSectorSize(bytesPerSector)) return std::nullopt;
    void* buffer = LayoutBuffer(sizeof(DRIVE_LAYOUT_INFORMATION_EX));
    DWORD returned = 0;
    if (!DeviceIoControl(disk, IOCTL_DISK_GET_DRIVE_LAYOUT_EX, nullptr, 0, buffer, kLayoutBufferSize, &returned,
                         nullptr))
        return std::nullopt;
    auto* layout = static_cast<DRIVE_LAYOUT_INFORMATION_EX*>(buffer);
    DWORD count = EntriesWithin(layout->PartitionCount, returned, offsetof(DRIVE_LAYOUT_INFORMATION_EX, PartitionEntry),
                                sizeof(PARTITION_INFORMATION_EX));
    std::vector<GptLdmEntry> entries;
    for (DWORD i = 0; i < count; ++i) {
        const PARTITION_INFORMATION_EX& entry = layout->PartitionEntry[i];
        if (entry.PartitionStyle != PARTITION_STYLE_GPT) continue;
        bool metadata = entry.Gpt.PartitionType == kLdmMetadataPartitionType;
        if (!metadata && !(entry.Gpt.PartitionType == kLdmDataPartitionType)) continue;
        entries.push_back({metadata, static_cast<uint64_t>(entry.StartingOffset.QuadPart) / bytesPerSector,
                           static_cast<uint64_t>(entry.PartitionLength.QuadPart) / bytesPerSector});
    }
    return entries;
}

}  // namespace ldm
