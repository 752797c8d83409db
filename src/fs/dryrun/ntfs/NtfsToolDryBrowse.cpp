// The write-free directory browser: the explorer's browser entered with the device layer
// write-free, so it reads what the explorer reads and can never write.
#include <cstring>
#include <new>

#include "util/ByteOrder.h"
#include "base/SizeText.h"
#include "fs/dryrun/ntfs/NtfsToolDry.h"
#include "fs/dryrun/ntfs/WriteFreeScope.h"
#include "fs/ntfs/NtfsEngine.h"

int CNtfsToolDry::BuildRootTree(int disk, int64_t partitionOffset, const char* volumeText) {
    WriteFreeScope scope;
    return CNtfsTool::BuildRootTree(disk, partitionOffset, volumeText);
}

// No scope is opened here or in FreeTree: neither is given a disk or a volume to work on.
int CNtfsToolDry::FindSelectedNode() { return CNtfsTool::FindSelectedNode(); }

int CNtfsToolDry::FreeTree() {
    CNtfsTool::FreeTree();
    return 0;
}

int64_t CNtfsToolDry::ReadRootDirectory(NtfsVolumeRecord* vol, int64_t partitionOffset, int64_t record) {
    WriteFreeScope scope;
    return CNtfsTool::ReadRootDirectory(vol, partitionOffset, record);
}

int64_t CNtfsToolDry::ReadRootDirectoryBlocks(NtfsVolumeRecord* vol, int64_t partitionOffset, NtfsAttr* allocation,
                                              NtfsAttr* bitmap, uint32_t blockSize) {
    WriteFreeScope scope;
    return CNtfsTool::ReadRootDirectoryBlocks(vol, partitionOffset, allocation, bitmap, blockSize);
}

// The leading :: picks the free function; without it the name would mean this two-argument method.
int CNtfsToolDry::FormatSizeText(double size, char* destination) {
    const std::string text = ::FormatSizeText(size);
    std::memcpy(destination, text.data(), text.size());
    return 0;
}

uint32_t CNtfsToolDry::ReadIndexBlockSize(NtfsAttr* indexRoot, int64_t partitionOffset) {
    if (!indexRoot) return 0;
    WriteFreeScope scope;
    uint8_t size[4] = {};
    // Only a full read of four bytes counts, so a short read also gives 0. The bytes are
    // little-endian: 00 10 00 00 gives 4096.
    return ntfs_read_attr(indexRoot, 8, 4, size, partitionOffset) == 4 ? le::U32(size) : 0;
}

// `top` moves only once the cell exists, so a failed push leaves the stack as it was.
int CNtfsToolDry::PushEntry(NtfsEntryStackCellDry*& top, NtfsDirEntry* entry) {
    auto* cell = new (std::nothrow) NtfsEntryStackCellDry{entry, top, nullptr};
    if (!cell) return 0;
    if (top) top->above = cell;
    top = cell;
    return 2;
}

// The result is 2 in both cases, so a caller learns that the stack is empty from `top->below`, not
// from the return value. The cell is deleted, but the entry it held is not.
int CNtfsToolDry::PopEntry(NtfsEntryStackCellDry*& top, NtfsDirEntry*& entry) {
    if (!top || !top->below) return 2;
    NtfsEntryStackCellDry* popped = top;
    entry = popped->entry;
    top = popped->below;
    top->above = nullptr;
    delete popped;
    return 2;
}
