// The recovery engine: the source being scanned, its parsed boot sector, the volume table, the
// roots of the result trees, the children index of the NTFS scan, the parameter blocks of the
// workers and the release slots through which old trees are freed on background threads.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "base/SharedText.h"
#include "disk/ModelSupport.h"
#include "platform/win32/win32.h"
#include "ondisk/VolumeBoot.h"
#include "recovery/RecoveryTypes.h"

struct ClusterLink;
class RawDeviceReader;
struct FatGeometry;
class FatScanFacts;
class CTreeCtrl;
class CListCtrl;
class CImageList;
struct TREEITEM_HANDLE;

// Release-slot groups, in slot order.
enum ReleaseKind { kReleaseVfs = 0, kReleaseFat = 1, kReleaseCarve = 2, kReleaseIndex = 3 };
constexpr int kReleaseKinds = 4;
constexpr int kReleaseSlotsPerKind = 6;

// Arms the session manager's boot-time list with the boot-time helper's name, replacing what it
// held; "Open key failed." when the key does not open. Nothing in the program arms it.
void SetBootExecute();

class CRecoveryEngine {
public:
    CRecoveryEngine() = default;
    ~CRecoveryEngine();
    CRecoveryEngine(const CRecoveryEngine&) = delete;
    CRecoveryEngine& operator=(const CRecoveryEngine&) = delete;

    // ---- Life, resets and release ----
    int Init();
    int Cleanup();
    int ResetForNewScan();
    bool CanStartScan() const;
    int FreeReleaseSlots();
    bool NoReleasePending() const;
    bool HasScanResults() const;
    // Waits until the last worker started by this engine has returned. Every starter calls it, so a
    // job never starts while a cancelled worker still unwinds; the scan commands call it before
    // they read a tree after a Cancel.
    void WaitForWorker();

    // ---- Source and file system ----
    int ClearSource();
    // The source: a device, and for a Full Scan the range where the lost volume lies (its first byte
    // and its length in sectors of `sectorBytes`; 0 sectors: the length is not known).
    int SetSource(const char* devicePath, const std::string& displayText, uint64_t startByte, uint64_t sectors,
                  uint32_t sectorBytes = 512);
    // The sectors from the source's start that bound the reads of the volume's runs past its count,
    // where they are not those its boot sector is found over (SetSource's): a volume read through
    // the row Partition Recovery lists is read within the range the user chose.
    void SetSourceReadSectors(uint64_t sectors) { m_u64SourceReadSectors = sectors; }
    int GetDevicePath(char* out260) const;
    int SetFileSystemName(const std::string& name);
    std::string GetFileSystemName() const { return m_strFileSystem; }
    int ClearBootFields();
    // Empties the session manager's "BootExecute" (an empty REG_MULTI_SZ), so a boot-time helper
    // armed by an earlier run does not start again. Failures are ignored.
    static void ClearBootExecute();

    // ---- Volume table ----
    int ClearVolumeTable();
    int FillVolumeRecord(int index, const char* devicePath, const char* rootPath);
    int ResetVolumeCount();
    int IncVolumeCount();
    int GetVolumeCount() const { return m_nVolumeCount; }
    int GetVolumeTotalSize(int index, uint64_t* out) const;
    int GetVolumeFreeSize(int index, uint64_t* out) const;
    int GetVolumeRoot(int index, char* out3) const;
    int GetVolumeFileSystem(int index, char* out9) const;
    int GetVolumeLabel(int index, char* out256) const;
    int SetScanMode(int mode);
    int GetScanMode() const { return m_nScanMode; }
    uint8_t IsVfsCurrentChecked() const { return m_pVfsCurrent ? m_pVfsCurrent->checkState : 0; }
    uint8_t IsFatCurrentChecked() const { return m_pFatCurrent ? m_pFatCurrent->checkState : 0; }
    uint8_t IsCarveCurrentChecked() const { return m_pCarveCurrent ? m_pCarveCurrent->checkState : 0; }

    // ---- NTFS scan ----
    // Boot-sector readers, NTFS and FAT alike: 0 usable, 1 nothing read, -1 unusable geometry,
    // kBootOpenFailed when the source does not open ("Open device failed." shown; the scan ends
    // failed, the process goes on).
    static constexpr int kBootOpenFailed = -2;
    int ReadNtfsBootSector();
    // The lost-volume readers (NTFS, FAT32) read the boot sector at m_u64SourceStart or, where that
    // one is not usable there, the copy the volume keeps of it (see ReadLostBootBlock):
    // LostBootReadFromCopy() then says so.
    int ReadLostNtfsBootSector();
    int StartReadMft(std::atomic<uint64_t>* doneCounter, std::atomic<uint8_t>* busyFlag);
    int StartReadMft2(std::atomic<uint64_t>* doneCounter, std::atomic<uint8_t>* busyFlag);
    // Whether the last read ended failed because the volume's master file table could not be found
    // ("The master file table of this volume cannot be read." shown); valid once the worker returned.
    bool MftUnreadable() const { return m_NtfsScanParams.mftUnreadable != 0; }
    uint64_t CountDeletedMftEntries() const;
    uint64_t CountMftEntries() const;
    int StartBuildVirtualFileSystem(std::atomic<uint64_t>* doneCounter, std::atomic<uint8_t>* busyFlag);
    int StartBuildVirtualFileSystem2(std::atomic<uint64_t>* doneCounter, std::atomic<uint8_t>* busyFlag);

    // ---- Deep scan ----
    int SetTypeSelection(const int32_t* flags45);
    int StartDeepScan(uint64_t startSector, uint64_t sectorCount, std::atomic<uint64_t>* doneCounter,
                      std::atomic<uint8_t>* busyFlag, std::atomic<uint8_t>* failedFlag);
    uint64_t CountCarveRootChildren() const;
    int GetCurrentPartitionName(char* out256) const;

    // ---- FAT scans (FAT32 and FAT16) ----
    // Boot sectors: as the NTFS ones (0, 1, -1 or kBootOpenFailed).
    int ReadFat32BootSector();
    int ReadLostFat32BootSector();
    int ReadFat16BootSector();
    int ReadLostFat16BootSector();  // FAT16 keeps no copy: the range's first sector only

    // ---- A lost volume's boot sector ----
    enum LostFileSystem { kLostUnknown, kLostNtfs, kLostFat32, kLostFat16 };
    // The file system of the volume at m_u64SourceStart, by the signature of the boot sector it is
    // read through ("NTFS    " at byte 3, "FAT32   " at 82, "FAT16   " at 54, in that order): its
    // own, or the copy it keeps where its own is not usable. kLostUnknown when neither is known.
    LostFileSystem ProbeLostFileSystem();
    // Whether the last lost-volume boot-sector read took the copy.
    bool LostBootReadFromCopy() const { return m_bLostBootFromCopy; }
    // Whether the last lost-volume boot-sector read found an NTFS volume at the range's start whose
    // own boot sector is damaged or gone (its signature with broken fields, or only its MFT records)
    // and no copy of it in the range (none where the volume puts it, or another volume's at the
    // range's end), where the lost-partition search lists it by a copy on the disk past the range:
    // the volume may be longer or shorter than the range.
    bool LostBootDamagedWithoutCopy() const { return m_bLostBootDamaged; }
    // The same volume where no copy of its boot sector leads back to its start: nothing lists it.
    bool LostBootDamagedUnlisted() const { return m_bLostBootUnlisted; }
    int FatNextClusterInWindow(const uint8_t* window, uint64_t windowFirst, uint64_t cluster, uint64_t* next) const;
    int Fat16NextClusterInWindow(const uint8_t* window, uint64_t windowFirst, uint64_t cluster, uint64_t* next) const;
    // Chains of the engine's own volume (source start 0).
    int Fat32GetClusterChain(ClusterLink* head, uint64_t firstCluster);
    int Fat16GetClusterChain(ClusterLink* head, uint64_t firstCluster);
    uint64_t GetFatTableBytes() const;
    // Fast Scan: the root directory level, on the calling thread.
    int BuildFat32Tree();
    int BuildFat16Tree();
    // Fast Scan: reads a folder of the tree when the folder tree opens it (FAT32 or FAT16 by the
    // file-system name), its chain cut where it runs into the root directory's; the new nodes get
    // checkState. 0 when the buffer cannot be had, -1 when the device cannot be opened or the
    // folder's first sector cannot be read, else 2.
    int LoadFastFatChildren(FatNode* folder, uint8_t checkState);
    // A ticked folder of a Fast Scan that was never opened is recovered whole, with files the scan
    // has not read yet. The number of such folders at or below `top`:
    uint64_t CountUnreadTickedFastFatFolders(const FatNode* top) const;
    // Reads each of them (and the folders found in them) in one load, their entries made ticked;
    // the files made ticked are added to *files and *bytes. Chains that run into clusters read
    // before (the root directory's, a folder's at or below `top` read earlier, or one read in the
    // load) are cut there, so the load adds a shared tail at most once, and not at all when a
    // folder at or below `top` read earlier shows it. Each load cuts only against those: folders
    // read in different loads (each opened alone, or ticked one at a time) may each show their
    // own copy of one tail, and a later tick over them ticks every copy. The totals count every
    // copy, as Save Files writes them. done and found (either may be null) count the folders
    // read and those found still to read. At most `limit` folders are read.
    void LoadTickedFastFatFolders(FatNode* top, uint64_t* files, uint64_t* bytes, std::atomic<uint64_t>* done = nullptr,
                                  std::atomic<uint64_t>* found = nullptr, size_t limit = 1000000);
    // The same on the engine's worker thread, which lowers *busyFlag when it ends; what it made
    // ticked is in m_FatTickedRead once WaitForWorker has returned. Always 0 (a failed start says
    // why and lowers the flag).
    int StartLoadTickedFastFatFolders(FatNode* top, std::atomic<uint64_t>* doneCounter,
                                      std::atomic<uint64_t>* foundCounter, std::atomic<uint8_t>* busyFlag);
    // Full Scan of a file system found at m_u64SourceStart of the source disk, on a worker thread.
    int StartBuildLostFat32Tree(std::atomic<uint64_t>* doneCounter, std::atomic<uint8_t>* busyFlag);
    int StartBuildLostFat16Tree(std::atomic<uint64_t>* doneCounter, std::atomic<uint8_t>* busyFlag);

    // ---- Partition explorer: a FAT32 or FAT16 volume at a byte offset of a physical disk ----
    // On the explorer's own engine, on the user-interface thread; every call only reads. The
    // partition node (named by label) replaces any earlier tree, with the root directory's entries
    // below it. The volume is read through bootSector (at least 512 bytes: its boot sector's copy
    // where its own is damaged), null: through its own first sector; its folders are read from
    // byteOffset either way. 2; 1 when the boot sector cannot be read or gives no volume; 0 when
    // the buffer cannot be had; -1 after "Open device failed." when the disk does not open (the
    // partition node then stays without children, as with 1).
    int DirViewBuildFat32Root(int disk, int64_t byteOffset, const char* label, const uint8_t* bootSector = nullptr);
    int DirViewBuildFat16Root(int disk, int64_t byteOffset, const char* label, const uint8_t* bootSector = nullptr);
    // Reads the current FAT node's folder once (see ReadFatFolder), every entry kept. 2 read (or
    // nothing to read), 0 no buffer, -1 after "Open device failed." when the disk cannot be read.
    int DirViewLoadCurrentFolder(uint8_t checkState);
    // The same, then the folder's shown subfolders below item, each with a placeholder child (GUI
    // library, recovery/view).
    int DirViewExpandFat32(int disk, int64_t byteOffset, CTreeCtrl* tree, TREEITEM_HANDLE* item, uint8_t checkState);
    int DirViewExpandFat16(int disk, int64_t byteOffset, CTreeCtrl* tree, TREEITEM_HANDLE* item, uint8_t checkState);
    // The path list of item: the root item's text first. 2; 99 for a null item (the list empty).
    int GetTreeItemPath(CTreeCtrl* tree, TREEITEM_HANDLE* item);
    // The live files of the current FAT node into the explorer's list, last first. 2.
    int FillDirViewList(CListCtrl* list, CImageList* images);
    // Frees the whole tree below the FAT root. 0.
    int DirViewFreeTree();

    // ---- Result trees in a tree control ----
    // Their code lies in recovery/view and is part of the GUI library.
    // Fills: the top node and its first level of folders, each with a placeholder child. 2.
    int FillFatTreeRoot(CTreeCtrl* tree);
    int FillLostFatTreeRoot(CTreeCtrl* tree);
    int FillDirViewTreeRoot(CTreeCtrl* tree);
    int FillVfsTreeRoot(CTreeCtrl* tree);
    int FillLostVfsTreeRoot(CTreeCtrl* tree);
    int FillCarveTreeRoot(CTreeCtrl* tree);
    // Lookups of the path list (m_pPathList, top item first): every component must name a node of
    // its level, case-insensitively and whole. 0 found (the node becomes current), 1 not found, 99
    // an empty NTFS or deep-scan tree (an empty FAT tree gives 1).
    int FindFatNodeByPath(int32_t* kind);
    int FindVfsNodeByPath(int32_t* kind);
    int FindCarveNodeByPath();
    // Whether a file among the current node's siblings (the children of its parent) is ticked:
    // 1 or 0.
    int FatParentHasCheckedFile();
    int VfsParentHasCheckedFile();
    // The tick state of everything below the current node: *state 1 nothing ticked (also an
    // empty folder), 3 everything ticked, 2 a mix. 0.
    int GetFatSubtreeCheckState(int* state);
    int GetVfsSubtreeCheckState(int* state);
    // Ticks (checked 1) or unticks the current node of the kind and everything below it, keeps the
    // ticked totals (g_u64CheckedFileCount and *totalBytes) and the items' state images. 0 when
    // there is no current node, else 2.
    int PropagateFatCheck(uint8_t checked, uint64_t* totalBytes, CTreeCtrl* tree, TREEITEM_HANDLE* item);
    int PropagateVfsCheck(uint8_t checked, uint64_t* totalBytes, CTreeCtrl* tree, TREEITEM_HANDLE* item);
    int PropagateCarveCheck(uint8_t checked, uint64_t* totalBytes, CTreeCtrl* tree, TREEITEM_HANDLE* item);

    // ---- Recovery writers and previews ----
    // Starters: check the destination (the output folder, ending with "/"), fill the family's block
    // and start its writer. Always 0; a refused or failed start shows why and clears *busyFlag.
    int StartRecoverNtfs(const char* destination, SharedText* currentItem, std::atomic<uint64_t>* doneCounter,
                         std::atomic<uint8_t>* busyFlag);
    int StartRecoverLostNtfs(const char* destination, SharedText* currentItem, std::atomic<uint64_t>* doneCounter,
                             std::atomic<uint8_t>* busyFlag);
    int StartRecoverFat32(const char* destination, SharedText* currentItem, std::atomic<uint64_t>* doneCounter,
                          std::atomic<uint8_t>* busyFlag);
    int StartRecoverFat16(const char* destination, SharedText* currentItem, std::atomic<uint64_t>* doneCounter,
                          std::atomic<uint8_t>* busyFlag);
    int StartRecoverLostFat32(const char* destination, SharedText* currentItem, std::atomic<uint64_t>* doneCounter,
                              std::atomic<uint8_t>* busyFlag);
    int StartRecoverLostFat16(const char* destination, SharedText* currentItem, std::atomic<uint64_t>* doneCounter,
                              std::atomic<uint8_t>* busyFlag);
    int StartRecoverCarved(const char* destination, SharedText* currentItem, std::atomic<uint64_t>* doneCounter,
                           std::atomic<uint8_t>* busyFlag);
    int RequestStop();
    // Copy one file into targetPath (see PreviewTargetPath); 0 when nothing could be set up, else 2.
    int PreviewNtfsFile(std::string targetPath, uint64_t recordNumber, uint64_t size);
    int PreviewLostNtfsFile(std::string targetPath, uint64_t recordNumber, uint64_t size);
    // FAT previews of a node of the scan's tree: the runs its writer takes, the FAT chain from
    // firstCluster, or its contiguous clusters when the node is deleted.
    int PreviewFat32File(std::string targetPath, uint64_t firstCluster, uint64_t size, bool deleted);
    int PreviewLostFat32File(std::string targetPath, uint64_t firstCluster, uint64_t size, bool deleted);
    int PreviewFat16File(std::string targetPath, uint64_t firstCluster, uint64_t size, bool deleted);
    int PreviewLostFat16File(std::string targetPath, uint64_t firstCluster, uint64_t size, bool deleted);
    // A find of a deep scan: its bytes from the device, up to the device's end.
    int PreviewCarvedFile(std::string targetPath, uint64_t byteOffset, uint64_t size);

    // ---- Disk table and spare accessors ----
    int BuildDiskTable();
    int GetTableDiskCount() const { return m_nTableDiskCount; }
    int GetTablePartitionCount(int disk) const;
    int SumTablePartitionCounts() const;
    uint64_t GetTableDiskBytes(int disk) const;
    uint64_t GetTablePartitionBytes(int disk, int partition) const;
    int GetTablePartition(int disk, int partition, int* diskOut, char* text256, char* fs9, uint64_t* position,
                          uint64_t* bytes) const;
    int GetTablePartitionEx(uint8_t* lettered, int disk, int partition, int* diskOut, char* label256, char* fs9,
                            uint64_t* position, uint64_t* bytes) const;
    int SetTableDisk(int index);
    int SetTablePartition(int index);
    int SetTag(const char* tag19);
    int GetTag(char* out19) const;
    int SetValuePair(int32_t a, int32_t b);
    int32_t GetPairA() const { return m_nPairA; }
    int32_t GetPairB() const { return m_nPairB; }
    int SetTableMark();
    uint8_t GetTableMark() const { return m_bTableMark; }
    uint64_t GetValueA() const { return m_u64ValueA; }
    uint64_t GetValueB() const { return m_u64ValueB; }
    int64_t CountFatClusters() const;

    // ---- Members (public: the scanners read and write them directly) ----
    FatNode* m_pFatCurrentParent = nullptr;
    VfsNode* m_pVfsCurrentParent = nullptr;
    FatBootFields m_FatBoot;
    FatBootFields m_ExplorerBoot;
    char m_szExplorerDevice[32] = {};  // the explorer's disk, "\\.\PHYSICALDRIVE%d"
    int64_t m_i64ExplorerOffset = 0;
    bool m_bExplorerFat16 = false;
    // What the Fast Scan of a FAT volume and the explorer's reading of one learn of its FAT copies
    // once, for every folder they read (made with the root).
    std::shared_ptr<FatScanFacts> m_FastFatFacts;
    std::shared_ptr<FatScanFacts> m_ExplorerFatFacts;
    NtfsBootFields m_NtfsBoot;
    int32_t m_nPairA = 0, m_nPairB = 0;
    LostFatScanParams m_LostFatParams;
    char m_szTag[20] = {};
    int32_t m_nTablePartition = 0, m_nTableDisk = 0;
    char m_szDevicePath[520] = {};
    char m_szSourceText[520] = {};
    uint64_t m_u64SourceStart = 0;
    uint64_t m_u64SourceSectors = 0;
    uint64_t m_u64SourceReadSectors = 0;    // the range the runs are read within
    uint32_t m_u32SourceSectorBytes = 512;  // the unit of m_u64SourceSectors and m_u64SourceReadSectors
    bool m_bLostBootFromCopy = false;
    bool m_bLostBootDamaged = false;
    bool m_bLostBootUnlisted = false;
    std::string m_strFileSystem;
    CarveNode* m_pCarveRoot = nullptr;
    CarveNode* m_pCarveCurrent = nullptr;
    VolumeRecord m_Volumes[26];
    uint8_t m_bTableMark = 0;
    int32_t m_nScanMode = 0;
    DiskTableEntry m_DiskTable[26];
    HANDLE m_hWorker = nullptr;
    uint64_t m_u64FatVolumeBytes = 0;
    uint64_t m_u64FatTableOffset = 0;
    uint64_t m_u64FatAreaOffset = 0;
    int32_t m_nVolumeCount = 0;
    MftExtent* m_pMftExtents = nullptr;
    int32_t m_nTableDiskCount = 0;
    NtfsScanParams m_NtfsScanParams;
    NtfsRecoverParams m_NtfsRecoverParams;
    FatRecoverParams m_FatRecoverParams;
    FatTickedReadParams m_FatTickedRead;
    DeepScanParams m_DeepScanParams;
    int32_t m_DeepTypeFlags[45] = {};
    int32_t m_DeepTypeCounts[42] = {};
    uint64_t m_u64ValueA = 0, m_u64ValueB = 0;
    PathComponent* m_pPathList = nullptr;
    FatNode* m_pFatCurrent = nullptr;
    FatNode* m_pFatRoot = nullptr;
    VfsNode* m_pVfsCurrent = nullptr;
    VfsNode* m_pVfsRoot = nullptr;
    CarveRecoverParams m_CarveRecoverParams;
    // Old roots being freed: groups NTFS tree, FAT tree, deep-scan tree, children index. A slot is
    // claimed on the user-interface thread and emptied by its release thread as its last act.
    std::atomic<void*> m_ReleaseSlots[kReleaseKinds][kReleaseSlotsPerKind] = {};
    // The release thread of each slot, kept until it has been waited for, so a slot's content is
    // never deleted under a thread still walking it.
    HANDLE m_hReleaseThreads[kReleaseKinds][kReleaseSlotsPerKind] = {};
    MftChildrenIndex* m_pMftIndex = nullptr;

private:
    void ClearCurrentNodes();
    void EmptyPathAndExtentLists();
    int FirstFreeSlot(int kind);
    void ReapReleaseThread(int kind, int slot);
    void HandOver(int kind, bool installFreshRoot);
    void AwaitPreviousWorker(std::atomic<uint64_t>* doneCounter, std::atomic<uint8_t>* busyFlag);
    // Starts a worker on its parameter block (the stop flag cleared); a failed start says why and
    // lowers the busy flag. 0.
    int StartWorker(unsigned(__stdcall* procedure)(void*), void* block, std::atomic<uint8_t>* busyFlag);
    // The NTFS scan's phases, on m_NtfsScanParams.
    int StartNtfsWorker(unsigned(__stdcall* procedure)(void*));
    void FillNtfsScanParams(std::atomic<uint64_t>* doneCounter, std::atomic<uint8_t>* busyFlag);
    // The boot sector of the lost volume at m_u64SourceStart into *block: the range's first sector,
    // or where that one is not usable there (no boot sector the scans know, fields the readers
    // cannot take, or its structure elsewhere) the copy of a volume of the kind wanted (kLostUnknown:
    // any) in the range that leads back to the range's start and whose structure lies there, also
    // where the volume's own MFT records put it. ReadBootBlock's results; 0 when a copy was taken.
    int ReadLostBootBlock(LostFileSystem wanted, std::vector<uint8_t>* block);
    // FAT scans
    int ReadFatBootAt(uint64_t offset, bool fat16);
    int TakeFatBootSector(const uint8_t* sector, bool fat16);
    FatGeometry FastFatGeometry() const;
    uint32_t FastFatRootCluster() const;  // FAT16: none, 0
    std::shared_ptr<FatScanFacts> FastFatFacts();
    int BuildFastFatTree(bool fat16);
    int StartBuildLostFatTree(std::atomic<uint64_t>* doneCounter, std::atomic<uint8_t>* busyFlag, bool fat16);

    // Recovery starts: the destination refused (message shown, busy flag cleared) or the thread run.
    // The start of a writer up to its own fields: the previous worker awaited, the destination
    // checked (false when refused) and what every writer's parameter block shares filled: output
    // folder, source device, progress.
    template <class Block>
    bool BeginRecoverBlock(Block& block, const char* destination, SharedText* currentItem,
                           std::atomic<uint64_t>* doneCounter, std::atomic<uint8_t>* busyFlag) {
        AwaitPreviousWorker(doneCounter, busyFlag);
        std::string folder;
        if (!AcceptRecoveryDestination(destination, busyFlag, &folder)) return false;
        block.currentItem = currentItem;
        std::memset(block.targetFolder, 0, sizeof block.targetFolder);
        std::memcpy(block.targetFolder, folder.c_str(), std::min(folder.size(), sizeof block.targetFolder - 1));
        std::memset(block.devicePath, 0, sizeof block.devicePath);
        std::memcpy(block.devicePath, m_szDevicePath, std::min(sizeof block.devicePath, sizeof m_szDevicePath) - 1);
        block.doneCounter = doneCounter;
        block.busyFlag = busyFlag;
        return true;
    }
    // The normalised destination in *folder when a writer may use it; else false, the refusal shown
    // and the busy flag cleared.
    bool AcceptRecoveryDestination(const char* destination, std::atomic<uint8_t>* busyFlag, std::string* folder);
    // rangeBytes: the scan's sectors from volumeStart on, which bound the reads of runs past the
    // volume's count (UINT64_MAX: to the end of the device, a volume's own).
    int StartNtfsRecovery(const char* destination, SharedText* currentItem, std::atomic<uint64_t>* doneCounter,
                          std::atomic<uint8_t>* busyFlag, uint64_t volumeStart, uint64_t rangeBytes,
                          unsigned(__stdcall* procedure)(void*));
    int PreviewNtfsAt(const std::string& targetPath, uint64_t recordNumber, uint64_t size, uint64_t volumeStart,
                      uint64_t rangeBytes);
    // The bytes of the Full Scan's range that its reads keep within (0 where they do not fit 64 bits).
    uint64_t SourceRangeBytes() const {
        return m_u64SourceReadSectors <= UINT64_MAX / m_u32SourceSectorBytes
                   ? m_u64SourceReadSectors * m_u32SourceSectorBytes
                   : 0;
    }
    int StartFatRecovery(const char* destination, SharedText* currentItem, std::atomic<uint64_t>* doneCounter,
                         std::atomic<uint8_t>* busyFlag, bool fat16, uint64_t volumeStart,
                         unsigned(__stdcall* procedure)(void*));
    int PreviewFatAt(const std::string& targetPath, uint64_t firstCluster, uint64_t size, bool deleted, bool fat16,
                     uint64_t volumeStart);
};

// ---- Fatal reports shared by the engine's code ----
[[noreturn]] void FatalOutOfMemoryBox();
// A new object, or the fatal memory report when there is no room for it.
template <class T, class... Args>
T* NewOrDie(Args&&... args) {
    T* object = new (std::nothrow) T(std::forward<Args>(args)...);
    if (!object) FatalOutOfMemoryBox();
    return object;
}
[[noreturn]] void ReportThreadStartFailure(DWORD error);
// A tree node that cannot be allocated: "Not enough memorys,..." shown, then the end of the
// process with exit code 999.
[[noreturn]] void FatalNodeOutOfMemory();
// The start failure texts of the worker starters (ShowThreadStartFailure) are the disk model's.
// The system message box "Not enough memorys,..." (empty caption, warning icon).
void ShowNotEnoughMemoryBox();
// The system message box "Open device failed." (warning icon, empty caption unless one is given).
// A source that does not open ends only the scan or read that needed it: the window and its
// results stay.
void ShowOpenDeviceFailedBox(const char* caption = "");
// Opens the source for reading; false, the box above shown, when it does not open.
bool OpenOrShowFailure(RawDeviceReader& device, const char* devicePath);

// ---- Worker ends ----
// The end of a worker that a stop request ended: the request cleared, the busy flag lowered. 0.
unsigned EndStoppedWorker(std::atomic<uint8_t>* busyFlag);

// ---- Release threads ----
unsigned __stdcall ReleaseVfsTreeThread(void* slot);
unsigned __stdcall ReleaseFatTreeThread(void* slot);
unsigned __stdcall ReleaseCarveTreeThread(void* slot);
unsigned __stdcall ReleaseMftIndexThread(void* slot);
unsigned __stdcall ReleaseVfsTreeThread2(void* slot);
unsigned __stdcall ReleaseFatTreeThread2(void* slot);
unsigned __stdcall ReleaseCarveTreeThread2(void* slot);
unsigned __stdcall ReleaseMftIndexThread2(void* slot);

// Frees every node below root and then root itself, with the explicit stack.
void FreeVfsTree(VfsNode* root);
void FreeFatTree(FatNode* root);
void FreeCarveTree(CarveNode* root);
// Frees every chain of the index and the index itself.
void FreeMftIndex(MftChildrenIndex* index);

// ---- NTFS boot sector, $MFT location and file runs ----
namespace ntfs {
struct BootSector;
}
// Bytes per file record from the boot sector's signed byte at 64 (0 when impossible).
uint32_t NtfsBytesPerFileRecord(const uint8_t* bootSector, uint32_t clustersPerFileRecord, uint32_t sectorsPerCluster,
                                uint32_t bytesPerSector);
// Takes the boot sector's geometry (all but clustersPerIndexBlock, whose rule is the caller's).
void FillNtfsBootFields(NtfsBootFields* boot, const ntfs::BootSector& sector);
// Applies the update sequence of a FILE or INDX record of `size` bytes in place; false when the
// sequence array does not fit the record or a sector's check value does not match.
bool NtfsApplyFixups(uint8_t* record, uint32_t size);
// Decodes a run list that starts at `offset` inside `record` (bounded by `limit`), appending one
// MftExtent per run after `tail`; returns the new tail, or null when the list runs out of bounds.
// `end` receives whether a terminating zero header was met.
MftExtent* NtfsDecodeRunList(const uint8_t* record, uint32_t offset, uint32_t limit, MftExtent* tail, bool* end);
// The run of the $MFT list (behind its head cell) that holds the record, or null.
const MftExtent* FindRecordExtent(const MftExtent* head, uint64_t recordNumber);
// Where a record of that run lies on the device, for a volume that starts at `volumeStart`.
uint64_t MftRecordOffset(const MftExtent& run, uint64_t recordNumber, const NtfsBootFields& boot,
                         uint64_t volumeStart);
// The $MFT's run list into params->extents, from $MFT's first record or $MFTMirr's copy of it: 1
// read, 0 unusable (cut where it leaves the volume, or empty when neither record reads), -1 after a
// message ("Open device failed.", no memory).
int NtfsReadMftRuns(NtfsScanParams* params);
int NtfsReadMftRuns2(NtfsScanParams* params);
// Whether a Full Scan of the NTFS volume at byte `partitionStart` over `rangeBytes` (0: no range
// past the sectors its boot sector counts), read through `bootSector` (null: the volume's own),
// stops at its master file table ("The master file table of this volume cannot be read."): the boot
// sector's geometry usable, and neither $MFT's first record nor $MFTMirr's copy of it giving runs
// that hold a record where the scan reads. False where the scan would stop before, or the device
// does not open; nothing is shown.
bool NtfsFullScanFindsNoMft(const char* devicePath, uint64_t partitionStart, const uint8_t* bootSector,
                            uint64_t rangeBytes);
int NtfsReadFileRuns(const char* devicePath, MftExtent* runHead, uint64_t recordNumber, uint8_t* nonResident,
                     MftExtent* mftExtents, NtfsBootFields boot, uint32_t* dataOffset);
int NtfsReadFileRunsAt(const char* devicePath, uint64_t fsOffset, MftExtent* runHead, uint64_t recordNumber,
                       uint8_t* nonResident, MftExtent* mftExtents, NtfsBootFields boot, uint32_t* dataOffset);
int NtfsReadFileRunsAtTimed(const char* devicePath, uint64_t fsOffset, MftExtent* runHead, uint64_t recordNumber,
                            uint8_t* nonResident, MftExtent* mftExtents, NtfsBootFields boot, uint32_t* dataOffset);
uint8_t NtfsIsIndexLost(uint64_t byteOffset, const char* devicePath);

// ---- Recovery writer threads ----
unsigned __stdcall RecoverNtfsThread(void* params);
unsigned __stdcall RecoverLostNtfsThread(void* params);
unsigned __stdcall RecoverFat32Thread(void* params);
unsigned __stdcall RecoverFat16Thread(void* params);
unsigned __stdcall RecoverLostFat32Thread(void* params);
unsigned __stdcall RecoverLostFat16Thread(void* params);
unsigned __stdcall RecoverCarvedThread(void* params);

// ---- Master-file-table reader ----
unsigned __stdcall NtfsReadMftThread(void* params);
unsigned __stdcall NtfsReadMftThread2(void* params);
uint32_t MftRecordCount(NtfsScanParams* params);

// ---- Virtual file system ----
unsigned __stdcall BuildVirtualFileSystemThread(void* params);
unsigned __stdcall BuildVirtualFileSystemThread2(void* params);
int NtfsBuildVolumeTree(MftChildrenIndex* index, VfsNode* root, const char* devicePath);
int NtfsBuildVolumeTree2(MftChildrenIndex* index, VfsNode* root, const char* sourceText);
int NtfsAttachChildren(VfsNode* node, MftChildrenIndex* index, uint8_t checkState, std::atomic<uint64_t>* done);
int NtfsGroupOrphans(VfsNode* lostFiles, MftChildrenIndex* index, uint8_t checkState, std::atomic<uint64_t>* done);

// ---- Spare helpers ----
// The first 4,096 bytes at `offset` of the source, for the boot-sector readers: 0 when at least
// 512 of them were read, 1 when fewer, kBootOpenFailed when the source does not open ("Open device
// failed." shown).
int ReadBootBlock(const char* devicePath, uint64_t offset, std::vector<uint8_t>* block);
// The copy of its boot sector that a volume starting at byte `start` is read through over a range of
// `rangeBytes` (0: not known), by the rule every reader of a found volume shares, where its own is
// not usable there: one sector of the open device into *sector (resized to at least `minBytes`,
// zeros past the sector), true. False where the volume is read through its own boot sector, or the
// copy chosen is not of `kind` (none: any kind; else only a copy of that kind is looked for).
// *chosen (when given) gets the choice. `look` as ChooseBootSector's.
bool ReadBootCopy(RawDeviceReader& device, uint64_t start, uint64_t rangeBytes, uint32_t sectorBytes,
                  volumeboot::Kind kind, size_t minBytes, std::vector<uint8_t>* sector,
                  volumeboot::Choice* chosen = nullptr,
                  volumeboot::CopyLook look = volumeboot::CopyLook::kCopyPlaces);
// Fills the record from a boot sector of at least 512 bytes; `fat16Extension` reads the label,
// serial, type text and boot code from their FAT12/16 places (FAT32 ones otherwise).
int ParseFatBootSector(FatBootFields* record, const uint8_t* sector, bool fat16Extension = false);
int ParseNtfsBootSector(NtfsBootFields* record, const uint8_t* sector);
int DecimalStringValue(const std::string& text);
int IntStackPush(IntStackCell** top, int32_t value);
int IntStackPop(IntStackCell** top, int32_t* value);

// The process-wide 409,600-byte block buffer the master-file-table readers read into; the main
// frame allocates it.
constexpr uint32_t kBlockBufferSize = 409600;
extern uint8_t* g_pBlockBuffer;
