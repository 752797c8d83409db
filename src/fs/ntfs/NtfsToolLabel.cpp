// CNtfsTool's label change: the resident $VOLUME_NAME of $Volume rewritten in its FILE record, or
// added where it belongs when the volume has none; the tool's text conversion to UTF-16.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "base/ProcessServices.h"
#include "fs/ntfs/NtfsEngine.h"
#include "fs/ntfs/NtfsResize.h"
#include "fs/ntfs/NtfsTool.h"

namespace {

constexpr uint32_t kMaxLabelBytes = 256;  // 128 UTF-16 units

// The label as UTF-16 units, at most 128 of them; a pair cut in two by the limit loses its lead unit.
std::vector<uint16_t> LabelUnits(const char* label) {
    const int bytes = static_cast<int>(std::strlen(label));
    std::vector<uint16_t> units;
    if (bytes == 0) return units;
    const int count = MultiByteToWideChar(CP_THREAD_ACP, 0, label, bytes, nullptr, 0);
    if (count <= 0) return units;
    std::vector<char16_t> wide(static_cast<size_t>(count));
    MultiByteToWideChar(CP_THREAD_ACP, 0, label, bytes, wide.data(), count);
    units.assign(wide.begin(), wide.end());
    if (units.size() > kMaxLabelBytes / 2) {
        units.resize(kMaxLabelBytes / 2);
        if (units.back() >= 0xD800 && units.back() < 0xDC00) units.pop_back();
    }
    return units;
}

}  // namespace

int CNtfsTool::ResizeResidentValue(uint8_t* record, uint8_t* attr, uint32_t newValueLength) {
    const uint32_t valueOffset = le::U16(attr + 20);
    const uint32_t newLength = (valueOffset + newValueLength + 7) & ~7u;
    const uint32_t oldLength = le::U32(attr + 4);
    const uint32_t inUse = le::U32(record + 24), allocated = le::U32(record + 28);
    const uint64_t newInUse = static_cast<uint64_t>(inUse) - oldLength + newLength;
    const uint64_t attrEnd = static_cast<uint64_t>(attr - record) + oldLength;
    if (newInUse > allocated || attrEnd > inUse) return -1;
    std::memmove(attr + newLength, attr + oldLength, inUse - attrEnd);
    le::Put32(record + 24, static_cast<uint32_t>(newInUse));
    le::Put32(attr + 4, newLength);
    le::Put32(attr + 16, newValueLength);
    return 0;
}

int CNtfsTool::WriteVolumeLabel(NtfsVolumeRecord* vol, const char* label, int64_t partitionOffset) {
    const std::vector<uint16_t> units = LabelUnits(label ? label : "");
    NtfsSearchContext* ctx = ntfs_new_search_ctx(vol->volumeInode, nullptr);
    if (!ctx) {
        ReportEngineMessage("Failed to get attribute search context.");
        return 0;
    }
    int result = 0;
    const auto valueLength = static_cast<uint32_t>(units.size() * 2);
    const bool found =
        ntfs_lookup_attr(AT_VOLUME_NAME, NTFS_EMPTY_NAME, 0, 0, 0, nullptr, 0, ctx, partitionOffset) == 0;
    uint8_t* record = ctx->record;
    uint8_t* attr = ctx->attr;
    if (found && attr[8]) {
        ReportEngineMessage("Error: Attribute $VOLUME_NAME must be resident.\n");
    } else if (!found && ntfs_error_code != NTFS_ENOENT) {
        ReportEngineMessage("Lookup of $VOLUME_NAME attribute failed.");
    } else if (found && ResizeResidentValue(record, attr, valueLength) != 0) {
        ReportEngineMessage("Error resizing resident attribute.\n");
    } else {
        bool ready = true;
        if (!found) {
            const uint32_t length = (valueLength + 31) & ~7u;
            const uint32_t inUse = le::U32(record + 24);
            const auto at = static_cast<uint32_t>(attr - record);
            if (static_cast<uint64_t>(inUse) + length > le::U32(record + 28) || at > inUse) {
                ReportEngineMessage("Error adding resident attribute.\n");
                ready = false;
            } else {
                std::memmove(attr + length, attr, inUse - at);
                le::Put32(record + 24, inUse + length);
                std::memset(attr, 0, 24);
                le::Put32(attr, AT_VOLUME_NAME);
                le::Put32(attr + 4, length);
                le::Put16(attr + 10, 24);
                const uint16_t instance = le::U16(record + 40);
                le::Put16(attr + 14, instance);
                le::Put16(record + 40, static_cast<uint16_t>(instance + 1));
                le::Put32(attr + 16, valueLength);
                le::Put16(attr + 20, 24);
            }
        }
        if (ready) {
            uint8_t* value = attr + le::U16(attr + 20);
            for (size_t i = 0; i < units.size(); ++i) le::Put16(value + 2 * i, units[i]);
            // The slack up to the attribute's aligned end is cleared, so no old label bytes remain.
            std::memset(value + valueLength, 0, le::U32(attr + 4) - le::U16(attr + 20) - valueLength);
            ntfs_mark_inode_dirty(vol->volumeInode);
            const int synced = ntfs_sync_inode(vol->volumeInode, partitionOffset);
            if (synced != 0) ReportEngineMessage("Error writing MFT Record to disk.\n");
            result = synced == 0 ? 1 : synced == kNtfsNotGivenBack ? kNtfsNotGivenBack : 0;
        }
    }
    ntfs_free(ctx);
    return result;
}

int CNtfsTool::ChangeLabel(HANDLE disk, int64_t partitionOffset, const char* label) {
    NtfsVolumeRecord* vol = ntfs_mount_volume(disk, partitionOffset);
    if (!vol) {
        ReportEngineMessage("Couldn't open the volume.");
        return 0;
    }
    const int result = WriteVolumeLabel(vol, label, partitionOffset);
    // The unmount writes $Volume's record, still dirty after a failed write, once more: when that
    // lands the record is whole again. Said last, after the unmount's own report of a failure.
    const int unmounted = ntfs_unmount_volume(vol, partitionOffset);
    if ((result == kNtfsNotGivenBack && unmounted != 0) || unmounted == kNtfsNotGivenBack) ReportNotGivenBack();
    return result == 1 ? 1 : 0;
}

int CNtfsTool::ConvertToUnicode(const char* text, uint16_t** out) {
    uint16_t* units = nullptr;
    const int count = out ? ntfs_mbs_to_unicode(text, &units, 0) : -1;
    if (count < 0) {
        errno = NTFS_EINVAL;  // what the formatter reads after a failed conversion
        return -1;
    }
    *out = units;
    return count;
}
