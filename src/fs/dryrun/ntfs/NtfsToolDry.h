// The write-free NTFS tool object: the engine's tool object whose sector-by-sector transfers run with
// the device layer write-free, so its writer answers one sector and touches nothing.
#pragma once

#include <cstdint>

#include "fs/dryrun/ntfs/NtfsVolumeToolDry.h"
#include "fs/ntfs/NtfsExplorer.h"
#include "fs/ntfs/NtfsTool.h"

struct NtfsEntryStackCellDry;

// Its write-free format, check and label come from CNtfsVolumeToolDry.
class CNtfsToolDry : public CNtfsVolumeToolDry {
public:
    uint32_t ReadRawBySectors(HANDLE disk, int64_t position, void* buffer, int64_t length);
    uint32_t WriteRawBySectors(HANDLE disk, int64_t position, const void* data, int64_t length);
    // The used-size measurement and the name conversion of the engine's tool object (NtfsToolDryResize.cpp).
    uint64_t ReadFileSystemSize(HANDLE disk, int diskNumber, int64_t partitionOffset, int64_t partitionLength,
                                uint32_t sectorsPerCluster, uint32_t bytesPerSector, uint64_t* fsSectors);
    int ConvertToUnicodeAlloc(const char* text, uint16_t** out);
    // ---- Format helpers (NtfsToolDryFormatHelpers.cpp): memory only ------------------------------
    // A random version-4 object identifier: each byte the low byte of one rand(), then the version
    // and variant bits. Nothing for no buffer.
    static void GenerateGuid(uint8_t* guid);
    // A zero-filled block (released with ntfs_free_dry), or none for no bytes or no memory.
    static void* AllocZeroed(int64_t bytes);
    // Releases a converted name; the shared empty name and the unnamed marker (length 0) are kept.
    static void FreeUnicodeName(uint16_t* name, int length);

    // ---- Directory browser: the explorer's browser with the device layer write-free -------------
    // (NtfsToolDryBrowse.cpp; the calls that fill a tree control in fs/dryrun/view/). The disk is
    // opened read-only and the volume mounted for the length of one call; see CNtfsTool.
    int BuildRootTree(int disk, int64_t partitionOffset, const char* volumeText);
    int FillTreeControl(CTreeCtrl* tree);
    int BuildSelectedPath(CTreeCtrl* tree, TREEITEM_HANDLE* item);
    int FindSelectedNode();
    int ReadSelectedDirectory(int disk, int64_t partitionOffset, CTreeCtrl* tree, TREEITEM_HANDLE* item);
    // Frees the tree and the path; 0.
    int FreeTree();
    // The work stack of a tree walk (NtfsEntryStackCellDry below): push gives 2, or 0 with nothing
    // pushed when no cell can be had; pop takes the top entry into `entry` (nothing on an empty stack,
    // where only the bottom cell is left) and gives 2.
    static int PushEntry(NtfsEntryStackCellDry*& top, NtfsDirEntry* entry);
    static int PopEntry(NtfsEntryStackCellDry*& top, NtfsDirEntry*& entry);
    // One folder under a mounted volume: -1 without a volume, else 0.
    int64_t ReadDirectory(NtfsVolumeRecord* vol, int64_t partitionOffset, int64_t record, CTreeCtrl* tree,
                          TREEITEM_HANDLE* item);
    int64_t ReadRootDirectory(NtfsVolumeRecord* vol, int64_t partitionOffset, int64_t record);
    // The index blocks alone; -1 also when the bitmap or a block could not be read or a block was damaged.
    int64_t ReadDirectoryBlocks(NtfsVolumeRecord* vol, int64_t partitionOffset, NtfsAttr* allocation,
                                NtfsAttr* bitmap, uint32_t blockSize, CTreeCtrl* tree, TREEITEM_HANDLE* item);
    int64_t ReadRootDirectoryBlocks(NtfsVolumeRecord* vol, int64_t partitionOffset, NtfsAttr* allocation,
                                    NtfsAttr* bitmap, uint32_t blockSize);
    // The size text of the entries ("1.50 KB") copied without its terminator into `destination`,
    // which holds at least 64 zeroed bytes; 0.
    int FormatSizeText(double size, char* destination);
    // The index block size at byte 8 of an open $INDEX_ROOT's value; 0 when it cannot be read.
    uint32_t ReadIndexBlockSize(NtfsAttr* indexRoot, int64_t partitionOffset);
};

// The browser's records under the write-free engine's names: they are the explorer's.
using NtfsDirEntryDry = NtfsDirEntry;
using NtfsPathNodeDry = NtfsPathNode;

// One cell of the work stack; the bottom cell has no entry and no cell below.
struct NtfsEntryStackCellDry {
    NtfsDirEntryDry* entry = nullptr;
    NtfsEntryStackCellDry* below = nullptr;
    NtfsEntryStackCellDry* above = nullptr;
};
