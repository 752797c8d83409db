// Directory entries of FAT volumes: short entries with their long names, the nodes made from them
// and the reading of a directory's clusters.
#include <algorithm>
#include <cstring>
#include <new>
#include <unordered_set>

#include "util/LetterCase.h"
#include "ondisk/FatDirectoryEntry.h"
#include "recovery/fat/FatScan.h"
#include "recovery/NodeNames.h"
#include "recovery/RawDeviceReader.h"
#include "recovery/RecoveryEngine.h"
#include "recovery/ScratchBlock.h"
#include "recovery/TextUtf8.h"

namespace {

using fat::kDeletedMark;
constexpr size_t kMaxLongParts = 20;  // 20 × 13 units hold the longest name

// Short names are stored in the OEM code page (437).
std::string OemToUtf8(const uint8_t* bytes, size_t count) {
    if (count == 0) return {};
    std::u16string units(count, u'\0');
    const int got = MultiByteToWideChar(CP_OEMCP, 0, reinterpret_cast<const char*>(bytes), static_cast<int>(count),
                                        units.data(), static_cast<int>(count));
    if (got <= 0) return std::string(reinterpret_cast<const char*>(bytes), count);
    units.resize(static_cast<size_t>(got));
    return Utf16ToUtf8(units);
}

size_t BlankTrimmedLength(const uint8_t* field, size_t width) {
    size_t n = width;
    while (n > 0 && field[n - 1] == ' ') --n;
    return n;
}

// The base name up to its first blank; a deleted entry's lost first character shows as "_", and
// 0x05 stands for a real first character 0xE5.
std::string ShortBaseName(const fat::ShortEntry& entry) {
    uint8_t base[8];
    std::memcpy(base, entry.name.data(), 8);
    size_t length = 0;
    while (length < 8 && base[length] != ' ') ++length;
    if (length == 0) return {};
    if (base[0] == kDeletedMark) {
        std::string name(1, '_');
        name += OemToUtf8(base + 1, length - 1);
        return name;
    }
    if (base[0] == fat::kEscapedE5) base[0] = kDeletedMark;
    return OemToUtf8(base, length);
}

bool LegalShortNameByte(uint8_t c) {
    if (c <= 0x20 || c == 0x7F || c == kDeletedMark) return false;
    if (c >= 'a' && c <= 'z') return false;
    return std::strchr("\"*+,./:;<=>?[\\]|", c) == nullptr;
}

CalendarTime DecodeDateTime(uint16_t date, uint16_t time) {
    CalendarTime t;
    t.year = ((date >> 9) & 0x7F) + 1980;
    t.month = (date >> 5) & 0x0F;
    t.day = date & 0x1F;
    t.hour = (time >> 11) & 0x1F;
    t.minute = (time >> 5) & 0x3F;
    t.second = (time & 0x1F) * 2;
    return t;
}

}  // namespace

uint8_t FatShortNameChecksum(const uint8_t* name11) { return fat::ShortNameChecksum(name11); }

// The long name gathered before `shortEntry`, or "" when it does not belong to it. Stale pieces
// (a name whose short entry was reused, entries left from an older name) fail the checks.
std::string FatEntryReader::TakeLongName(const fat::ShortEntry& shortEntry) {
    if (parts_.empty() || parts_.size() > kMaxLongParts) return {};
    const uint8_t checksum = parts_.front().checksum;
    for (const fat::LongEntry& part : parts_)
        if (part.checksum != checksum) return {};
    if (!shortEntry.IsDeleted()) {
        if (parts_.front().sequence != (fat::kLastLongPart | parts_.size())) return {};
        for (size_t i = 0; i < parts_.size(); ++i)
            if ((parts_[i].sequence & 0x1F) != parts_.size() - i) return {};
        if (fat::ShortNameChecksum(shortEntry.name.data()) != checksum) return {};
    } else {
        for (const fat::LongEntry& part : parts_)
            if (part.sequence != kDeletedMark) return {};
        // The first byte is gone; exactly one first byte gives the checksum, and it must be legal.
        std::array<uint8_t, fat::kShortNameBytes> name = shortEntry.name;
        bool legal = false;
        for (int c = 0; c < 256 && !legal; ++c) {
            name[0] = static_cast<uint8_t>(c);
            if (fat::ShortNameChecksum(name.data()) == checksum) legal = LegalShortNameByte(static_cast<uint8_t>(c));
        }
        if (!legal) return {};
    }
    std::u16string units;
    for (auto part = parts_.rbegin(); part != parts_.rend(); ++part) {
        for (char16_t unit : part->units) {
            if (unit == 0) return Utf16ToUtf8(units);
            if (unit != 0xFFFF) units.push_back(unit);
        }
    }
    return Utf16ToUtf8(units);
}

FatFeedResult FatEntryReader::Feed(const uint8_t* bytes, FatShortEntry* out) {
    const fat::DirEntryBytes raw(bytes, fat::kDirEntryBytes);
    if (fat::IsAllZero(raw)) return FatFeedResult::kEnd;
    if (fat::IsLongNameEntry(raw)) {
        const fat::LongEntry part = fat::ReadLongEntry(raw);
        // A live name starts here.
        if (part.sequence & fat::kLastLongPart && part.sequence != kDeletedMark) parts_.clear();
        if (parts_.size() <= kMaxLongParts) parts_.push_back(part);
        return FatFeedResult::kNothing;
    }
    const fat::ShortEntry entry = fat::ReadShortEntry(raw);
    if (entry.name[0] == '.') return FatFeedResult::kNothing;
    *out = FatShortEntry{};
    out->deleted = entry.IsDeleted();
    if (entry.name[0] == 0 || (entry.attributes & (fat::kAttrVolumeLabel | 0xC0))) out->kind = FatEntryKind::kOther;
    else out->kind = (entry.attributes & fat::kAttrDirectory) ? FatEntryKind::kFolder : FatEntryKind::kFile;
    std::string longName = out->kind == FatEntryKind::kOther ? std::string() : TakeLongName(entry);
    parts_.clear();
    const uint8_t* extension = entry.name.data() + 8;
    const size_t extensionLength = BlankTrimmedLength(extension, 3);
    out->extension = OemToUtf8(extension, extensionLength);
    if (!longName.empty()) {
        out->name = longName;
    } else {
        // Byte 12 marks a short name written in lower case (base 0x08, extension 0x10).
        out->name = ShortBaseName(entry);
        if (bytes[12] & 0x08) out->name = LowerText(out->name);
        if (out->kind == FatEntryKind::kFile && extensionLength > 0) {
            out->name += '.';
            out->name += (bytes[12] & 0x10) ? LowerText(out->extension) : out->extension;
        }
    }
    if (out->name.empty()) out->kind = FatEntryKind::kOther;
    out->firstCluster = entry.firstCluster;
    out->size = entry.size;
    out->created = DecodeDateTime(entry.createDate, entry.createTime);
    out->modified = DecodeDateTime(entry.writeDate, entry.writeTime);
    const CalendarTime accessed = DecodeDateTime(entry.accessDate, 0);
    out->accessed = {accessed.year, accessed.month, accessed.day};
    return FatFeedResult::kShortEntry;
}

FatNode* NewFatNode(const FatShortEntry& entry, bool withFolderDates) {
    FatNode* node = NewOrDie<FatNode>();
    const bool folder = entry.kind == FatEntryKind::kFolder;
    node->kind = folder ? kNodeFolder : kNodeFile;
    node->name = entry.name;
    node->extension = entry.extension;
    node->firstCluster = entry.firstCluster;
    node->size = folder ? 0 : entry.size;
    node->deleted = entry.deleted ? 1 : 0;
    if (!folder || withFolderDates) {
        node->created = entry.created;
        node->modified = entry.modified;
        node->accessed = entry.accessed;
    }
    return node;
}

void RenameRepeatedFolderNames(const std::vector<FatNode*>& nodes) {
    NodeNameSet taken;  // every name of the list: a new name repeats none of them
    for (const FatNode* node : nodes) taken.Add(node->name);
    NodeNameSet folders, files;
    int counter = 0;
    for (FatNode* node : nodes) {
        const bool folder = node->kind == kNodeFolder;
        if (folders.Contains(node->name) || (folder && files.Contains(node->name))) {
            do {
                node->name = "$Dir" + std::to_string(counter++);
            } while (!taken.Add(node->name));
        }
        (folder ? folders : files).Add(node->name);
    }
}

void AttachFatChildren(FatNode* folder, const std::vector<FatNode*>& nodes) {
    FatNode* previous = nullptr;
    for (FatNode* node : nodes) {
        node->parent = folder;
        node->previous = previous;
        node->next = nullptr;
        if (previous) previous->next = node;
        else folder->firstChild = node;
        previous = node;
    }
}

void FreeFatChildren(FatNode* root) {
    if (!root) return;
    FatNode* child = root->firstChild;
    root->firstChild = nullptr;
    std::vector<FatNode*> stack;
    if (child) stack.push_back(child);
    while (!stack.empty()) {
        FatNode* node = stack.back();
        stack.pop_back();
        if (node->next) stack.push_back(node->next);
        if (node->firstChild) stack.push_back(node->firstChild);
        delete node;
    }
    root->next = root->previous = root->parent = nullptr;
}

bool FatFolderStartsWithDots(const uint8_t* sector) {
    const auto entry = [sector](size_t i) {
        return fat::ReadShortEntry(fat::DirEntryBytes(sector + i * fat::kDirEntryBytes, fat::kDirEntryBytes));
    };
    return entry(0).name[0] == '.' && entry(1).name[0] == '.' && entry(1).name[1] == '.';
}

namespace {

bool AllZero(const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (bytes[i] != 0) return false;
    return true;
}

// A long-name part as writers leave it: a sequence number of 1 to 20 (the last part flagged), no
// type, no cluster.
bool SaneLongPart(const uint8_t* slot) {
    const uint8_t sequence = slot[fat::dirent::kLongSequence];
    const uint8_t number = sequence & 0x1F;
    return (sequence & ~(fat::kLastLongPart | 0x1F)) == 0 && number >= 1 && number <= kMaxLongParts &&
           slot[12] == 0 && slot[fat::dirent::kClusterLow] == 0 && slot[fat::dirent::kClusterLow + 1] == 0;
}

bool SaneShortEntry(const uint8_t* slot, const FatGeometry& g) {
    const fat::ShortEntry entry = fat::ReadShortEntry(fat::DirEntryBytes(slot, fat::kDirEntryBytes));
    const uint8_t attributes = entry.attributes;
    if (attributes & 0xC0) return false;
    const bool label = attributes & fat::kAttrVolumeLabel;
    if (label && (attributes & fat::kAttrDirectory)) return false;
    static constexpr uint8_t kDot[11] = {'.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    static constexpr uint8_t kDotDot[11] = {'.', '.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    const bool dots = std::memcmp(entry.name.data(), kDot, 11) == 0 || std::memcmp(entry.name.data(), kDotDot, 11) == 0;
    if (!dots) {
        if (entry.name[0] == ' ') return false;
        for (size_t i = 0; i < fat::kShortNameBytes; ++i) {
            const uint8_t c = entry.name[i];
            // Blanks pad the base and the extension; 0xE5 is a letter past the first byte, where
            // 0x05 stands for it; a label keeps the letter case it was given.
            if (c == ' ' || c == kDeletedMark || (i == 0 && c == fat::kEscapedE5) || (label && c >= 'a' && c <= 'z'))
                continue;
            if (!LegalShortNameByte(c)) return false;
        }
    }
    return entry.firstCluster == 0 || g.IsDataCluster(entry.firstCluster);
}

}  // namespace

bool FatClusterHoldsEntries(RawDeviceReader& device, uint8_t* buffer, const FatGeometry& g, uint64_t cluster,
                            FatClusterLook* look) {
    FatClusterLook seen;
    if (look) *look = seen;
    if (!g.IsDataCluster(cluster)) return false;
    for (uint64_t done = 0; done < g.clusterBytes;) {
        const uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(kFatWindowBytes, g.clusterBytes - done));
        if (device.Read(g.ClusterOffset(cluster) + done, piece, buffer) != piece) return false;
        for (uint32_t at = 0; at + fat::kDirEntryBytes <= piece; at += fat::kDirEntryBytes) {
            const uint8_t* slot = buffer + at;
            if (seen.ended || slot[0] == 0) {
                if (!AllZero(slot, fat::kDirEntryBytes)) return false;
                seen.ended = true;
            } else if (slot[0] != kDeletedMark && !(fat::IsLongNameEntry(fat::DirEntryBytes(slot, fat::kDirEntryBytes))
                                                        ? SaneLongPart(slot)
                                                        : SaneShortEntry(slot, g))) {
                return false;
            } else {
                seen.used = true;
                seen.live = seen.live || slot[0] != kDeletedMark;
            }
        }
        done += piece;
    }
    seen.entries = true;
    if (look) *look = seen;
    return true;
}

void DecodeDirectoryRange(RawDeviceReader& device, uint8_t* buffer, uint64_t offset, uint64_t bytes,
                          FatEntryReader& reader, const std::function<void(const FatShortEntry&)>& visit) {
    FatShortEntry entry;
    for (uint64_t done = 0; done < bytes;) {
        const uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(kFatWindowBytes, bytes - done));
        // What the device did not give reads as zeros and ends the range; only that part is cleared.
        const uint32_t got = device.Read(offset + done, piece, buffer);
        std::memset(buffer + got, 0, piece - got);
        for (uint32_t at = 0; at + 32 <= piece; at += 32) {
            const FatFeedResult result = reader.Feed(buffer + at, &entry);
            if (result == FatFeedResult::kEnd) return;
            if (result == FatFeedResult::kShortEntry) visit(entry);
        }
        done += piece;
    }
}

void DecodeFatRootDirectory(RawDeviceReader& device, uint8_t* buffer, const FatGeometry& g, bool fat16,
                            uint32_t rootCluster, const std::function<void(const FatShortEntry&)>& visit,
                            std::shared_ptr<FatScanFacts> facts) {
    FatEntryReader reader;
    if (fat16) {
        DecodeDirectoryRange(device, buffer, g.rootDirStart, g.rootDirBytes, reader, visit);
        return;
    }
    FatFolderReads(device, buffer, g, kFatKeptBytes, std::move(facts)).WalkRoot(rootCluster, visit);
}

void DecodeFatChain(RawDeviceReader& device, uint8_t* buffer, const FatGeometry& g, const ClusterLink* head,
                    FatEntryReader& reader, const std::function<void(const FatShortEntry&)>& visit) {
    for (const ClusterLink* link = head->next; link; link = link->next) {
        if (!g.IsDataCluster(link->cluster)) break;
        DecodeDirectoryRange(device, buffer, g.ClusterOffset(link->cluster), g.clusterBytes, reader, visit);
    }
}

int ReadFatFolder(const char* devicePath, const FatGeometry& g, uint32_t rootCluster, const FatNode* folder,
                  uint8_t checkState, const std::function<bool(const FatShortEntry&, bool)>& keep,
                  std::vector<FatNode*>* nodes, std::shared_ptr<FatScanFacts> facts) {
    ScratchBlock buffer(kFatWindowBytes);
    if (!buffer) return 0;
    if (!g.IsDataCluster(folder->firstCluster)) return 2;
    RawDeviceReader device;
    if (!device.Open(devicePath)) return -1;
    device.SetSectorSize(g.bytesPerSector);
    // A walk of this folder alone: nothing was read before it, so its whole chain is read.
    FatFolderReads reads(device, buffer.get(), g, kFatKeptBytes, std::move(facts));
    return ReadFatFolder(reads, rootCluster, folder, checkState, keep, nodes);
}

int ReadFatFolder(FatFolderReads& reads, uint32_t rootCluster, const FatNode* folder, uint8_t checkState,
                  const std::function<bool(const FatShortEntry&, bool)>& keep, std::vector<FatNode*>* nodes,
                  uint64_t* clusters) {
    if (clusters) *clusters = 0;
    const FatGeometry& g = reads.geometry();
    RawDeviceReader& device = reads.device();
    if (!g.IsDataCluster(folder->firstCluster)) return 2;
    uint8_t sector[512] = {};
    if (device.Read(g.ClusterOffset(folder->firstCluster), 512, sector) < 512) return -1;
    if (!FatFolderStartsWithDots(sector)) return 2;

    std::unordered_set<uint32_t> above;
    for (const FatNode* node = folder; node; node = node->parent) above.insert(node->firstCluster);
    if (rootCluster) above.insert(rootCluster);
    auto visit = [&](const FatShortEntry& entry, bool) {
        const bool folderEntry = entry.kind == FatEntryKind::kFolder;
        const bool deleted = entry.deleted || folder->deleted;
        if (!keep(entry, deleted)) return;
        if (folderEntry && (above.count(entry.firstCluster) || !g.IsDataCluster(entry.firstCluster))) return;
        FatNode* node = NewFatNode(entry, true);
        node->deleted = deleted ? 1 : 0;
        node->checkState = checkState;
        if (folderEntry) {
            uint8_t start[512] = {};
            device.Read(g.ClusterOffset(entry.firstCluster), 512, start);
            node->invalidFolder = FatFolderStartsWithDots(start) ? 0 : 1;
        }
        nodes->push_back(node);
    };
    if (rootCluster) reads.MarkStart(rootCluster);
    const FatFolderReads::Place place = reads.Read(folder->firstCluster, folder->deleted != 0, visit);
    if (clusters && place.shown) *clusters = place.clusters;
    return 2;
}
