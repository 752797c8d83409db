// The start-up disk scan of one disk image, as the application starts it before its window shows,
// then exit: the bench driver times this whole process, as it times mmls reading the same disk.
// usage: bench_disk_scan_once IMAGE
// The drive letters the scan gives are kept in IMAGE.registry, not in the user's store. Prints
// "partitions P errors E minimum M" (E: partitions carrying an error, M: the smallest size in
// sectors of the first NTFS partition); exit code 0 when the scan ran to its end.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/ProcessServices.h"
#include "disk/DiskScan.h"
#include "disk/MyPartition.h"
#include "once_support.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_disk_scan_once IMAGE\n");
        return 2;
    }
    const int64_t code = benchonce::ScanDiskImage(argv[1]);
    if (code < 0) return 1;
    int partitions = 0, errors = 0;
    unsigned long long minimum = 0;
    const LayoutSnapshot* snapshot = g_MyPartition.HeadSnapshot();
    const PartitionNode* head = snapshot ? snapshot->disks[0].listHead : nullptr;
    for (const PartitionNode* node = head ? head->next : nullptr; node; node = node->next) {
        if (node->kind != kKindPrimary && node->kind != kKindLogical && node->kind != kKindGptData) continue;
        ++partitions;
        errors += node->hasError != 0;
        if (minimum == 0 && std::strcmp(node->fileSystem, "NTFS") == 0) minimum = node->minSize;
    }
    std::printf("partitions %d errors %d minimum %llu\n", partitions, errors, minimum);
    return code == 1 && g_bScanFinished ? 0 : 1;
}
