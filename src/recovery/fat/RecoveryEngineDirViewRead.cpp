// The explorer's reading of a FAT32 or FAT16 volume that lies at a byte offset of a physical disk:
// the boot sector (or the copy its caller chose) and root directory when it opens, one folder per
// click. Live and deleted entries become nodes; only the file list leaves the deleted ones out.
#include <cstdio>
#include <cstring>
#include <vector>

#include "ondisk/FatBootSector.h"
#include "recovery/fat/FatScan.h"
#include "recovery/RawDeviceReader.h"
#include "recovery/RecoveryEngine.h"
#include "recovery/ScratchBlock.h"

// Builds the folder tree of one FAT volume on a physical disk, a level at a time. A root build
// replaces the old tree, keeps the device path, offset, FAT width and parsed boot fields in the
// engine, and hangs the root directory's entries under a partition node. Loading a folder later
// opens no boot sector again: it recomputes the geometry from those kept fields, so a root build
// has to come first. Both steps share one set of scan facts about the FAT.
int CRecoveryEngine::DirViewFreeTree() {
    FreeFatChildren(m_pFatRoot);
    m_pFatCurrent = nullptr;
    m_pFatCurrentParent = nullptr;
    return 0;
}

// Returns 2 when the root directory was decoded, 1 when the boot sector could not be read or gives
// no valid geometry, -1 when the device does not open and 0 without a buffer. At 0 the previous
// tree is untouched; at -1 and 1 the tree already holds the new partition node, without children.
static int BuildDirViewRoot(CRecoveryEngine& engine, int disk, int64_t byteOffset, const char* label, bool fat16,
                            const uint8_t* bootSector) {
    ScratchBlock buffer(kFatWindowBytes);
    if (!buffer) return 0;
    std::snprintf(engine.m_szExplorerDevice, sizeof engine.m_szExplorerDevice, "\\\\.\\PHYSICALDRIVE%d", disk);
    engine.m_i64ExplorerOffset = byteOffset;
    engine.m_bExplorerFat16 = fat16;
    engine.m_ExplorerBoot = FatBootFields{};
    // The facts describe one volume's FAT, so those of the volume shown before must not reach this
    // one.
    engine.m_ExplorerFatFacts.reset();
    if (!engine.m_pFatRoot) engine.Init();
    // Has to run before firstChild is overwritten below, which is the link to the old nodes.
    engine.DirViewFreeTree();
    FatNode* partition = NewOrDie<FatNode>();
    partition->name = label ? label : "";
    partition->parent = engine.m_pFatRoot;
    engine.m_pFatRoot->firstChild = partition;

    RawDeviceReader device;
    if (!OpenOrShowFailure(device, engine.m_szExplorerDevice)) return -1;
    uint8_t sector[4096] = {};
    bool read = byteOffset >= 0;
    if (bootSector) {
        std::memcpy(sector, bootSector, fat::kBootSectorBytes);
    } else {
        // The disk's own sector size is not known here: the boot sector is read in the first size
        // the disk gives whole.
        read = false;
        // Tries 512, 1024, 2048 and 4096 bytes; a short read moves on to the next size, and a
        // negative offset reads nothing.
        for (uint32_t size = 512; size <= sizeof sector && !read && byteOffset >= 0; size *= 2) {
            device.SetSectorSize(size);
            read = device.Read(static_cast<uint64_t>(byteOffset), size, sector) == size;
        }
    }
    if (!read) return 1;
    if (fat16) ParseFat16BootSector(&engine.m_ExplorerBoot, sector);
    else ParseFatBootSector(&engine.m_ExplorerBoot, sector);
    const FatGeometry g = fat16 ? Fat16Geometry(engine.m_ExplorerBoot, static_cast<uint64_t>(byteOffset))
                                : Fat32Geometry(engine.m_ExplorerBoot, static_cast<uint64_t>(byteOffset));
    if (!g.valid) return 1;
    // Made before the root is decoded, so that what this pass gathers also serves the folders
    // opened later.
    engine.m_ExplorerFatFacts = std::make_shared<FatScanFacts>(g);
    device.SetSectorSize(g.bytesPerSector);
    std::vector<FatNode*> nodes;
    DecodeFatRootDirectory(device, buffer.get(), g, fat16, engine.m_ExplorerBoot.rootCluster,
                           [&](const FatShortEntry& entry) {
                               if (entry.kind == FatEntryKind::kOther) return;
                               nodes.push_back(NewFatNode(entry, false));
                           },
                           engine.m_ExplorerFatFacts);
    RenameRepeatedFolderNames(nodes);
    AttachFatChildren(partition, nodes);
    return 2;
}

int CRecoveryEngine::DirViewBuildFat32Root(int disk, int64_t byteOffset, const char* label, const uint8_t* bootSector) {
    return BuildDirViewRoot(*this, disk, byteOffset, label, false, bootSector);
}

int CRecoveryEngine::DirViewBuildFat16Root(int disk, int64_t byteOffset, const char* label, const uint8_t* bootSector) {
    return BuildDirViewRoot(*this, disk, byteOffset, label, true, bootSector);
}

// Returns 2 also when there is nothing to do: no folder selected, or one whose children are
// already attached. A folder that turned out empty has no first child and is read again on each
// call.
int CRecoveryEngine::DirViewLoadCurrentFolder(uint8_t checkState) {
    FatNode* folder = m_pFatCurrent;
    if (!folder || folder->kind != kNodeFolder || folder->firstChild || m_i64ExplorerOffset < 0) return 2;
    const uint64_t start = static_cast<uint64_t>(m_i64ExplorerOffset);
    const FatGeometry g = m_bExplorerFat16 ? Fat16Geometry(m_ExplorerBoot, start) : Fat32Geometry(m_ExplorerBoot, start);
    std::vector<FatNode*> nodes;
    // FAT16 keeps its root in a fixed region, not in clusters, so it has no root cluster to pass.
    const uint32_t rootCluster = m_bExplorerFat16 ? 0 : m_ExplorerBoot.rootCluster;
    if (!m_ExplorerFatFacts) m_ExplorerFatFacts = std::make_shared<FatScanFacts>(g);
    const int result = ReadFatFolder(m_szExplorerDevice, g, rootCluster, folder, checkState,
                                     [](const FatShortEntry& entry, bool) { return entry.kind != FatEntryKind::kOther; },
                                     &nodes, m_ExplorerFatFacts);
    if (result == -1) ShowOpenDeviceFailedBox();
    if (result != 2) return result;
    RenameRepeatedFolderNames(nodes);
    AttachFatChildren(folder, nodes);
    return 2;
}
