// Partition copy, disk copy, disk image and one wipe pass of 1 GiB beside dd moving the same bytes
// (`dd bs=4M conv=notrunc`, and `dd if=/dev/zero` for the wipe). Each round runs both sides once in
// turn; prints the medians and the ratio ours / dd. Usage: bench_copies [WORKDIR [ROUNDS]] (default
// /tmp/korvalune_bench/copies, 3 rounds); needs dd.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/DiskGeometry.h"
#include "base/DiskPath.h"
#include "base/ProcessServices.h"
#include "disk/DiskModel.h"
#include "partition/exec/ApplyParams.h"
#include "partition/exec/ImageFiles.h"
#include "partition/exec/SectorCopies.h"
#include "partition/exec/WipeMethods.h"
#include "platform/win32/win32.h"

namespace {

constexpr uint64_t kMiB = 1 << 20;
// 1026 MiB in all, or 2101248 sectors of 512 bytes.
constexpr uint64_t kDisk = 1024 * kMiB + 2 * kMiB;  // a 1 GiB partition at 1 MiB, and room after it
// Both counts are in 512-byte sectors: 2048 of them reach the 1 MiB mark and 2097152 make 1 GiB,
// so the partition ends at 1025 MiB, 1 MiB before the end of the disk.
constexpr uint64_t kPartitionStart = 2048, kPartitionSectors = 1024 * kMiB / 512;

// Goes through the shell, which the && and > in the callers' strings need. The status is not
// looked at by the callers; dd's error text still reaches stderr, as status=none silences only its
// statistics.
int Run(const std::string& command) { return std::system(command.c_str()); }

double Seconds(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Sorts its own copy, so the caller's order stays. `values` must not be empty. An even count gives
// the upper of the two middle values: 1, 2, 3, 4 gives 3.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Opens the two disks of the layer (source, destination) for one timed run.
struct Disks {
    // The variable must name both files before the drives are opened. Drive 0 is then the source
    // and drive 1 the destination, the numbers main's lambdas rely on.
    Disks(const std::string& source, const std::string& destination) {
        setenv("KORVALUNE_DISKS", (source + ":" + destination).c_str(), 1);
        for (int i = 0; i < 2; ++i) {
            handle[i] = OpenPhysicalDrive(i);
            g_DiskGeometry[i] = DiskGeometryEntry{0, 255, 63, 512, kDisk / 512};
        }
    }
    // Each lambda in main holds its Disks as a local, so closing the handles falls inside our
    // measured time, just as opening them does.
    ~Disks() {
        for (HANDLE h : handle) CloseHandle(h);
    }
    HANDLE handle[2]{};
};

// Times `ours` and then `dd` in every round, so both lists end with `rounds` values. A failed run
// of ours is reported but its time stays in the median, so a ratio printed below such a message
// means little.
void Compare(const char* what, int rounds, const std::function<bool()>& ours, const std::string& dd) {
    std::vector<double> mine, theirs;
    for (int round = 0; round < rounds; ++round) {
        bool ok = true;
        mine.push_back(Seconds([&] { ok = ours(); }));
        if (!ok) std::printf("  %s: our run failed: %s\n", what, g_strErrorDescription.Get().c_str());
        theirs.push_back(Seconds([&] { Run(dd); }));
    }
    const double a = Median(mine), b = Median(theirs);
    std::printf("%-16s ours %7.3f s  dd %7.3f s  ours/dd %.2f\n", what, a, b, a / b);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string work = argc > 1 ? argv[1] : "/tmp/korvalune_bench/copies";
    // Text that is not a number makes atoi return 0; max lifts that, and a negative count, to one
    // round, because Median needs at least one value.
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    InitSharedBuffers();
    std::filesystem::create_directories(work);
    const std::string source = work + "/source.img", destination = work + "/destination.img";
    // The random source is kept between runs of the benchmark and made again only when it is
    // absent or its size is not exactly kDisk.
    if (!std::filesystem::exists(source) || std::filesystem::file_size(source) != kDisk) {
        std::printf("Filling %s with 1 GiB of random data ...\n", source.c_str());
        // The count rounds down, 1026 / 4 = 256 blocks or 1 GiB, and truncate then extends the
        // file by 2 MiB of zeros. Writing to .tmp and renaming last means an interrupted fill
        // never passes for a finished source.
        Run("dd if=/dev/urandom of=" + source + ".tmp bs=4M count=" + std::to_string(kDisk / (4 * kMiB)) +
            " status=none && truncate -s " + std::to_string(kDisk) + " " + source + ".tmp && mv " + source + ".tmp " +
            source);
    }
    Run("truncate -s " + std::to_string(kDisk) + " " + destination);
    // Brings the source into the page cache, so that our side, which goes first, does not pay for
    // disk reads that dd is then spared.
    Run("cat " + source + " > /dev/null");
    const std::string ddCopy = "dd if=" + source + " of=" + destination + " bs=4M conv=notrunc status=none";

    // The byte flags let dd start at 1048576 and copy 1073741824 bytes while still moving 4 MiB
    // blocks; without them skip and seek would count whole 4 MiB blocks and could not express a 1
    // MiB offset.
    Compare("partition copy", rounds, [&] {
        Disks disks(source, destination);
        int32_t status = 0;
        return CopyPartitionSectors(disks.handle[0], disks.handle[1], 0, 1, &status, kPartitionStart, kPartitionStart,
                                    kPartitionSectors, &g_u64StepDone, &g_u64OverallDone, 512) == 1;
    }, "dd if=" + source + " of=" + destination + " bs=4M iflag=skip_bytes,count_bytes oflag=seek_bytes skip=" +
                std::to_string(kPartitionStart * 512) + " seek=" + std::to_string(kPartitionStart * 512) +
                " count=" + std::to_string(kPartitionSectors * 512) + " conv=notrunc status=none");

    Compare("disk copy", rounds, [&] {
        Disks disks(source, destination);
        auto head = std::make_unique<LayoutSnapshot>();
        auto snapshot = std::make_unique<LayoutSnapshot>();
        auto record = std::make_unique<OperationRecord>();
        // The snapshot gets a plain pointer; the record stays owned by the unique_ptr here and
        // must outlive the copy.
        snapshot->record = record.get();
        record->nSourceDisk = 0;
        record->nTargetDisk = 1;
        head->disks[0].sizeBytes = head->disks[1].sizeBytes = kDisk;
        ApplyThreadParams params{};
        uint8_t running = 1;
        int32_t result = 0;
        params.chainHead = head.get();
        params.running = &running;
        params.result = &result;
        // Every slot is first marked with disk -1, because the zeroes left by params{} would read
        // as disk 0, which is the source here.
        for (auto& locked : params.lockedDisks) locked = {-1, nullptr};
        params.lockedDisks[0] = {0, disks.handle[0]};
        params.lockedDisks[1] = {1, disks.handle[1]};
        return CopyDiskToDisk(&params, snapshot.get()) == 1;
    }, ddCopy);

    const std::string image = work + "/image.vhd";
    // Both sides write a new file in the work folder instead of the destination disk, and both
    // cover the whole disk, not just the partition.
    Compare("disk image", rounds, [&] {
        Disks disks(source, destination);
        int32_t status = 0;
        return CopyDiskToVhdFiles(disks.handle[0], image.c_str(), 0, &status, kDisk / 512, &g_u64StepDone,
                                  &g_u64OverallDone, 512) == 1;
    }, "dd if=" + source + " of=" + work + "/image.dd bs=4M status=none");

    Compare("wipe, one pass", rounds, [&] {
        Disks disks(source, destination);
        return WipeSectors(disks.handle[1], 1, 0, kWipeSimpleZero, kDisk, &g_u64StepDone, &g_u64OverallDone) == 1;
    }, "dd if=/dev/zero of=" + destination + " bs=4M count=" + std::to_string(kDisk / (4 * kMiB)) +
                " conv=notrunc status=none");
    // The limits are only printed for the reader; the exit code stays 0 whatever the ratios are.
    std::printf("Wanted: copies and the wipe within 1.2 x dd, the image within 1.3 x.\n");
    return 0;
}
