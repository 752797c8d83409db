// One lost-partition search of one disk image, as the partition-recovery wizard starts it on the
// whole disk after the start-up disk scan, then exit: the bench driver times this whole process, as
// it times reading the same image and TestDisk's search of it.
// usage: bench_search_once quick|full IMAGE
// The drive letters the start-up scan gives are kept in IMAGE.registry, not in the user's store.
// Prints "listed N read R" (R: the bytes the process read, from /proc/self/io), then one line
// "row FIRST LAST FILESYSTEM STATE LABEL" for each row found; exit code 0 when the search ran to
// its end.
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/ProcessServices.h"
#include "disk/DiskScan.h"
#include "disk/MyPartition.h"
#include "disk/PartitionSearch.h"
#include "once_support.h"

int main(int argc, char** argv) {
    const bool quick = argc == 3 && std::strcmp(argv[1], "quick") == 0;
    if (argc != 3 || (!quick && std::strcmp(argv[1], "full") != 0)) {
        std::fprintf(stderr, "usage: bench_search_once quick|full IMAGE\n");
        return 2;
    }
    // The system's facts, as the application reads them at its start: a GPT disk's table is read only
    // where the system supports GPT.
    DetectOsVersion();
    if (benchonce::ScanDiskImage(argv[2]) < 0 || !g_bScanFinished) return 1;

    // The wizard's whole disk: from sector 0 to the count of sectors.
    const uint64_t total = g_MyPartition.GetDiskTotalSectors(0);
    FoundPartitionList list;
    std::atomic<uint8_t> finished{0}, active{0}, searching{0};
    std::atomic<uint64_t> done{0}, current{0};
    auto start = quick ? &CMyPartition::StartLostPartitionSearch : &CMyPartition::StartLostPartitionSearch2;
    (g_MyPartition.*start)(&list, &finished, 0, &done, &current, 0, total, &active, &searching);
    g_MyPartition.JoinSearchThread();

    const std::vector<FoundPartitionRow> rows = list.Rows();
    std::printf("listed %zu read %" PRIu64 "\n", rows.size(), benchonce::BytesRead());
    for (const FoundPartitionRow& row : rows)
        std::printf("row %" PRIu64 " %" PRIu64 " %s %s %s\n", row.first, row.last, row.fileSystem.c_str(),
                    row.state.c_str(), row.label.c_str());
    return finished && searching == 0 ? 0 : 1;
}
