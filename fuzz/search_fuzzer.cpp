// The lost-partition search: the disk model's start-up scan of the input disk, then the Quick Scan
// of the whole layout and the Full Scan, each run to its end through the disk model's starters.
// Whatever the disk holds, each search's list must be well formed (first <= last, length = last -
// first + 1, every row inside the disk, rows strictly ascending by first sector and then by last,
// so no two of the same sectors) and the image unchanged; a breach aborts, so libFuzzer reports it with the input.
// Target bits: bit 0 a Specified Range for the Full Scan (else the whole disk, as the wizard
// passes it); bits 1-3 the range's first sector at n/8 of the disk; bits 4-6 its last sector
// (m+1)/8 of the way from there to the disk's last sector.
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "base/ProcessServices.h"
#include "base/UiText.h"
#include "disk/DiskScan.h"
#include "disk/MyPartition.h"
#include "disk/PartitionSearch.h"
#include "fuzz_image.h"

namespace {

using Starter = int (CMyPartition::*)(FoundPartitionList*, std::atomic<uint8_t>*, int, std::atomic<uint64_t>*,
                                      std::atomic<uint64_t>*, uint64_t, uint64_t, std::atomic<uint8_t>*,
                                      std::atomic<uint8_t>*);

void PrepareOnce() {
    static bool done = [] {
        fuzzimage::PrepareEnginesOnce();
        InitUiTextTable(0);
        return true;
    }();
    (void)done;
}

// For one input: the start-up scan's questions are declined (its repair of a broken chain of
// extended partitions writes the table only when the user agrees), an exit the scan asks for ends
// its worker only (fuzz_threads.cpp and the layer's threads catch it; the application would have
// ended there, so the input is done), and a disk that does not open is tried again at once, not
// after a second each time.
struct InputScope {
    InputScope() {
        fuzzimage::DeclineQuestions(true);
        win32::SetExitHandler([](UINT code) { throw win32::ProcessExit{code}; });
        SetSearchRetryWait([](DWORD) {});
    }
    ~InputScope() {
        SetSearchRetryWait({});
        win32::SetExitHandler(nullptr);
        fuzzimage::DeclineQuestions(false);
    }
};

// The start-up scan as the application runs it before its window shows; false when it did not
// reach its end.
bool ScanDisks() {
    g_MyPartition.FreeModel();
    g_MyPartition.Init();
    g_bGptSupported = 1;
    g_bScanFinished = 0;
    g_nScanState = 1;
    g_nSystemDirDisk = g_nSystemDisk = g_nProgramDisk = -1;
    g_MyPartition.StartDiskScan();
    WaitForSingleObject(g_hScanThread, INFINITE);
    CloseHandle(g_hScanThread);
    g_hScanThread = nullptr;
    return g_bScanFinished != 0;
}

[[noreturn]] void Breach(const char* search, const char* what, size_t row, const FoundPartitionRow& r) {
    std::fprintf(stderr, "%s: row %zu (%s %" PRIu64 "-%" PRIu64 " length %" PRIu64 ") %s\n", search, row,
                 r.fileSystem.c_str(), r.first, r.last, r.length, what);
    std::abort();
}

// One search of disk 0 to its end, then the checks of its list.
void Search(const char* name, Starter start, uint64_t first, uint64_t last, uint64_t diskSectors) {
    FoundPartitionList list;
    std::atomic<uint8_t> finished{0}, active{0}, searching{0};
    std::atomic<uint64_t> done{0}, current{0};
    (g_MyPartition.*start)(&list, &finished, 0, &done, &current, first, last, &active, &searching);
    g_MyPartition.JoinSearchThread();
    if (!finished) {
        std::fprintf(stderr, "%s: the search returned without raising its finished flag\n", name);
        std::abort();
    }
    const std::vector<FoundPartitionRow> rows = list.Rows();
    for (size_t i = 0; i < rows.size(); ++i) {
        const FoundPartitionRow& row = rows[i];
        if (row.first > row.last) Breach(name, "starts after it ends", i, row);
        if (row.length != row.last - row.first + 1) Breach(name, "has a length other than its sectors", i, row);
        if (row.last >= diskSectors) Breach(name, "reaches past the disk's last sector", i, row);
        if (i > 0 && (rows[i - 1].first > row.first || (rows[i - 1].first == row.first && rows[i - 1].last >= row.last)))
            Breach(name, "does not come after the row before it", i, row);
    }
}

}  // namespace

KORVALUNE_FUZZ_TARGET(search) {
    fuzzimage::Image image;
    if (!fuzzimage::Load(data, size, &image)) return 0;
    PrepareOnce();
    InputScope scope;
    const uint64_t digest = fuzzimage::ImageDigest();

    if (ScanDisks()) {
        const uint64_t total = g_MyPartition.GetDiskTotalSectors(0);
        // The wizard's whole disk runs from sector 0 to the count of sectors; its range dialog gives
        // a first and a last sector below the count, the last one past sector 0.
        uint64_t first = 0, last = total;
        if ((image.targetBits & 1) && total > 1) {
            first = total * (image.targetBits >> 1 & 7) / 8;
            last = first + (total - 1 - first) * ((image.targetBits >> 4 & 7) + 1) / 8;
            if (last == 0) last = 1;
        }
        Search("Quick Scan", &CMyPartition::StartLostPartitionSearch, 0, total, total);
        Search("Full Scan", &CMyPartition::StartLostPartitionSearch2, first, last, total);
    }
    g_MyPartition.FreeModel();

    if (fuzzimage::ImageDigest() != digest) {
        std::fprintf(stderr, "the image changed\n");
        std::abort();
    }
    return 0;
}
