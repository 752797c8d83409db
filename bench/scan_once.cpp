// One engine job on one image, then exit: the bench driver times this whole process, start-up and
// teardown included, as it times the reference tools.
// usage: bench_scan_once ntfs-fast IMAGE            NTFS Fast Scan (boot sector, MFT, tree)
//        bench_scan_once deep IMAGE                 deep scan of the whole image, every type, finds listed
//        bench_scan_once deep-finds IMAGE           the same, printing "find OFFSET SIZE FOLDER" for each
//        bench_scan_once deep-write IMAGE OUTDIR    the same, then every find written by the deep-scan writer
//        bench_scan_once deep-head IMAGE SECTORS    deep scan of the image's first SECTORS sectors, every type
//        bench_scan_once recover-ntfs IMAGE OUTDIR  NTFS Full Scan, every file ticked and written
//        bench_scan_once recover-deleted IMAGE OUTDIR  NTFS Fast Scan, every deleted file ticked and written
//        bench_scan_once fat-full IMAGE             FAT32 Full Scan at byte 0, the range dialog's type list
//        bench_scan_once fat-full-all IMAGE         the same, every file listed
//        bench_scan_once fat-fast-tick IMAGE OUTDIR FAT32 Fast Scan at byte 0, the volume ticked (its
//                                                   folders never opened read), every ticked file written
//        bench_scan_once fat-fast-open IMAGE        FAT32 Fast Scan at byte 0, then every folder opened in
//                                                   turn as a click in the folder tree opens it
// Prints "listed N written M bytes B largest L read R" so the driver can check the work was done (L:
// the largest item listed, R: the bytes the process read, from /proc/self/io); exit code 0 when the
// job ran to its end.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/ProcessServices.h"
#include "bench_files.h"
#include "once_support.h"
#include "recovery/carve/DeepScanTypes.h"
#include "recovery/RecoveryEngine.h"
#include "recovery/RecoveryTarget.h"
#include "recovery/SearchFilter.h"
#include "recovery/writer_harness.h"

namespace {

struct Counts {
    uint64_t listed = 0, written = 0, bytes = 0;
    uint64_t largest = 0;  // the size of the largest item listed: a deep scan skips the bytes of its finds
    bool ok = false;
    void List(uint64_t size) {
        ++listed;
        largest = std::max(largest, size);
    }
};

// The writers take a folder path ending with '/'.
std::string AsFolder(std::string path) { return path.empty() || path.back() == '/' ? path : path + "/"; }

Counts NtfsFastScan(CRecoveryEngine& engine) {
    Counts counts;
    engine.SetSource("\\\\.\\PHYSICALDRIVE0", "", 0, 0);
    if (engine.ReadNtfsBootSector() != 0) return counts;
    g_u64ScanDone = 0;
    g_bJobRunning = 1;
    g_bScanAborted = 0;
    engine.StartReadMft(&g_u64ScanDone, &g_bJobRunning);
    engine.WaitForWorker();
    if (g_bScanAborted) return counts;
    g_u64ScanTotal = engine.CountDeletedMftEntries();
    g_bJobRunning = 1;
    engine.StartBuildVirtualFileSystem(&g_u64ScanDone, &g_bJobRunning);
    engine.WaitForWorker();
    WalkResultTree(engine.m_pVfsRoot, [&counts](VfsNode* node) {
        if (node->kind == kNodeFile) counts.List(node->size);
        return true;
    });
    counts.ok = true;
    return counts;
}

// The deep scan of the image's first `sectors` sectors (0: all of them).
Counts DeepScan(CRecoveryEngine& engine, const std::string& image, bool printFinds = false, uint64_t head = 0) {
    Counts counts;
    int32_t flags[kCarveFlagCount] = {};
    for (int code = 1; code <= kCarveTypeCount; ++code) flags[code] = 1;
    engine.SetTypeSelection(flags);
    const uint64_t imageSectors = bench::FileSize(image) / 512;
    const uint64_t sectors = head != 0 ? std::min(head, imageSectors) : imageSectors;
    engine.SetSource("\\\\.\\PHYSICALDRIVE0", "", 0, imageSectors);
    std::atomic<uint8_t> failed{0};
    g_bJobRunning = 1;
    g_u64ScanDone = 0;
    g_u64ScanTotal = sectors;
    engine.StartDeepScan(0, sectors, &g_u64ScanDone, &g_bJobRunning, &failed);
    engine.WaitForWorker();
    const CarveNode* recovered = engine.m_pCarveRoot ? engine.m_pCarveRoot->firstChild : nullptr;
    for (const CarveNode* folder = recovered ? recovered->firstChild : nullptr; folder; folder = folder->next)
        for (const CarveNode* find = folder->firstChild; find; find = find->next) {
            counts.List(find->size);
            if (printFinds)
                std::printf("find %llu %llu %s\n", static_cast<unsigned long long>(find->byteOffset),
                            static_cast<unsigned long long>(find->size), folder->name.c_str());
        }
    counts.ok = !failed && g_u64ScanDone == sectors;
    return counts;
}

// Every find ticked and written, as the recover command does after a deep scan.
Counts DeepScanAndWrite(CRecoveryEngine& engine, const std::string& image, const std::string& out) {
    Counts counts = DeepScan(engine, image);
    if (!counts.ok) return counts;
    CarveNode* recovered = engine.m_pCarveRoot->firstChild;
    uint64_t total = 0;
    for (CarveNode* folder = recovered ? recovered->firstChild : nullptr; folder; folder = folder->next)
        for (CarveNode* find = folder->firstChild; find; find = find->next) {
            find->checkState = 1;
            total += find->size;
            counts.written += find->size != 0;  // the writer makes no file for an empty find
        }
    writerharness::RunWriter(engine, total, [&] {
        engine.StartRecoverCarved(out.c_str(), &g_szCurrentItem, &g_u64ScanDone, &g_bJobRunning);
    });
    counts.bytes = g_u64ScanDone;
    counts.ok = g_u64ScanDone == total && g_u64RecoverFailedFiles == 0;
    return counts;
}

// A Full Scan listing every file, every file ticked, the NTFS writer.
Counts RecoverNtfs(CRecoveryEngine& engine, const std::string& out) {
    Counts counts;
    engine.SetSource("\\\\.\\PHYSICALDRIVE0", "bench", 0, 0);
    ResetSearchFilter();
    g_bSearchListedTypes = 0;  // list every file, not only the search filter's types
    if (engine.ReadLostNtfsBootSector() != 0) return counts;
    g_u64ScanDone = 0;
    g_bJobRunning = 1;
    engine.StartReadMft2(&g_u64ScanDone, &g_bJobRunning);
    engine.WaitForWorker();
    g_bJobRunning = 1;
    engine.StartBuildVirtualFileSystem2(&g_u64ScanDone, &g_bJobRunning);
    engine.WaitForWorker();
    const uint64_t total = writerharness::TickFiles(engine.m_pVfsRoot, [&counts](const VfsNode& node) {
        counts.List(node.size);
        return true;
    });
    writerharness::RunWriter(engine, total, [&] {
        engine.StartRecoverLostNtfs(out.c_str(), &g_szCurrentItem, &g_u64ScanDone, &g_bJobRunning);
    });
    counts.written = counts.listed - g_u64RecoverFailedFiles;
    counts.bytes = g_u64ScanDone;
    counts.ok = g_u64ScanDone == total && g_u64RecoverFailedFiles == 0;
    return counts;
}

// A Fast Scan, every deleted file ticked, the NTFS writer: the recover command after a Fast Scan.
Counts RecoverDeletedNtfs(CRecoveryEngine& engine, const std::string& out) {
    Counts counts = NtfsFastScan(engine);
    if (!counts.ok) return counts;
    const uint64_t total = writerharness::TickFiles(engine.m_pVfsRoot, [](const VfsNode&) { return true; });
    writerharness::RunWriter(engine, total, [&] {
        engine.StartRecoverNtfs(out.c_str(), &g_szCurrentItem, &g_u64ScanDone, &g_bJobRunning);
    });
    counts.written = counts.listed - g_u64RecoverFailedFiles;
    counts.bytes = g_u64ScanDone;
    counts.ok = g_u64ScanDone == total && g_u64RecoverFailedFiles == 0;
    return counts;
}

// The Full Scan of the FAT32 file system at the image's start, as the scan command runs it after
// the range dialog: its type list, or every file.
Counts FatFullScan(CRecoveryEngine& engine, const std::string& image, bool everyFile) {
    Counts counts;
    const uint64_t sectors = bench::FileSize(image) / 512;
    engine.SetSource("\\\\.\\PHYSICALDRIVE0", "bench", 0, sectors);
    engine.SetFileSystemName("FAT32");
    if (engine.ReadLostFat32BootSector() != 0) return counts;
    ResetSearchFilter();
    ResetSearchExtensions();
    if (everyFile) g_bSearchListedTypes = 0;
    g_u64ScanTotal = sectors;
    g_u64ScanDone = 0;
    g_bJobRunning = 1;
    engine.StartBuildLostFat32Tree(&g_u64ScanDone, &g_bJobRunning);
    engine.WaitForWorker();
    WalkResultTree(engine.m_pFatRoot, [&counts](FatNode* node) {
        if (node->kind == kNodeFile) counts.List(node->size);
        return true;
    });
    counts.ok = g_u64ScanDone == sectors;
    return counts;
}

// The Fast Scan of the FAT32 volume at the image's start, the volume's box ticked as the folder
// tree ticks it, the folders never opened read as the recover command reads them, and every
// ticked file written by the FAT writer. Listed: the files ticked.
Counts FatFastScanTickAndWrite(CRecoveryEngine& engine, const std::string& out) {
    Counts counts;
    engine.SetSource("\\\\.\\PHYSICALDRIVE0", "", 0, 0);
    engine.SetFileSystemName("FAT32");
    if (engine.ReadFat32BootSector() != 0 || engine.BuildFat32Tree() != 2) return counts;
    FatNode* volume = engine.m_pFatRoot->firstChild;
    uint64_t files = 0, total = 0;
    WalkResultTree(volume, [&](FatNode* node) {
        node->checkState = 1;
        if (node->kind == kNodeFile) ++files, total += node->size;
        return true;
    });
    engine.LoadTickedFastFatFolders(volume, &files, &total);
    WalkResultTree(volume, [&counts](FatNode* node) {
        if (node->kind == kNodeFile && node->checkState) counts.List(node->size);
        return true;
    });
    writerharness::RunWriter(engine, total, [&] {
        engine.StartRecoverFat32(out.c_str(), &g_szCurrentItem, &g_u64ScanDone, &g_bJobRunning);
    });
    counts.written = counts.listed - g_u64RecoverFailedFiles;
    counts.bytes = g_u64ScanDone;
    counts.ok = counts.listed == files && g_u64ScanDone == total && g_u64RecoverFailedFiles == 0;
    return counts;
}

// The Fast Scan of the FAT32 volume at the image's start, then each folder opened on its own, as
// the folder tree opens one at a click, in preorder: every folder a click reads, the deepest too.
// Listed: the files and folders the tree then holds.
Counts FatFastScanOpenEveryFolder(CRecoveryEngine& engine) {
    Counts counts;
    engine.SetSource("\\\\.\\PHYSICALDRIVE0", "", 0, 0);
    engine.SetFileSystemName("FAT32");
    if (engine.ReadFat32BootSector() != 0 || engine.BuildFat32Tree() != 2) return counts;
    FatNode* volume = engine.m_pFatRoot->firstChild;
    bool opened = true;
    WalkResultTree(volume, [&](FatNode* node) {
        if (node != volume && node->kind == kNodeFolder) opened = engine.LoadFastFatChildren(node, 0) == 2 && opened;
        if (node != volume) counts.List(node->size);
        return true;
    });
    counts.ok = opened;
    return counts;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: bench_scan_once ntfs-fast IMAGE | deep IMAGE | deep-finds IMAGE | deep-write IMAGE OUTDIR | "
                 "deep-head IMAGE SECTORS | recover-ntfs IMAGE OUTDIR | recover-deleted IMAGE OUTDIR | fat-full IMAGE | "
                 "fat-full-all IMAGE | fat-fast-tick IMAGE OUTDIR | fat-fast-open IMAGE\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return Usage();
    const std::string mode = argv[1], image = argv[2];
    const bool writes =
        mode == "deep-write" || mode == "recover-ntfs" || mode == "recover-deleted" || mode == "fat-fast-tick";
    const bool third = writes || mode == "deep-head";
    if (third != (argc == 4) || argc > 4) return Usage();
    const std::string out = writes ? AsFolder(argv[3]) : "";
    ::setenv("KORVALUNE_DISKS", (image + "@ro").c_str(), 1);
    static uint8_t block[kBlockBufferSize];
    g_pBlockBuffer = block;
    CRecoveryEngine engine;
    engine.Init();
    Counts counts;
    if (mode == "ntfs-fast")
        counts = NtfsFastScan(engine);
    else if (mode == "deep" || mode == "deep-finds")
        counts = DeepScan(engine, image, mode == "deep-finds");
    else if (mode == "deep-head")
        counts = DeepScan(engine, image, false, std::strtoull(argv[3], nullptr, 10));
    else if (mode == "deep-write")
        counts = DeepScanAndWrite(engine, image, out);
    else if (mode == "recover-ntfs")
        counts = RecoverNtfs(engine, out);
    else if (mode == "recover-deleted")
        counts = RecoverDeletedNtfs(engine, out);
    else if (mode == "fat-full" || mode == "fat-full-all")
        counts = FatFullScan(engine, image, mode == "fat-full-all");
    else if (mode == "fat-fast-tick")
        counts = FatFastScanTickAndWrite(engine, out);
    else if (mode == "fat-fast-open")
        counts = FatFastScanOpenEveryFolder(engine);
    else
        return Usage();
    std::printf("listed %llu written %llu bytes %llu largest %llu read %llu\n",
                static_cast<unsigned long long>(counts.listed), static_cast<unsigned long long>(counts.written),
                static_cast<unsigned long long>(counts.bytes), static_cast<unsigned long long>(counts.largest),
                static_cast<unsigned long long>(benchonce::BytesRead()));
    return counts.ok ? 0 : 1;
}
