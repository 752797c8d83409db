// The NTFS Fast Scan (MFT read and tree build) timed side by side with `fls -r -d -p` on the same
// image, at two sizes, to show the ratio to the reference and that the cost grows linearly.
// usage: bench_ntfs_scan [WORKDIR]   (the two sizes are made in WORKDIR with
// tests/recovery/make_many_files_image.sh; the ntfs_20k fixture is timed too when it is built, found
// through KORVALUNE_FIXTURE_DIR or the build tree)
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/ProcessServices.h"
#include "recovery/RecoveryEngine.h"

namespace {

using Clock = std::chrono::steady_clock;

bool Exists(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

std::string MadeImage(int files, const std::string& workdir) {
    const std::string image = workdir + "/bench_many_" + std::to_string(files) + ".img";
    if (Exists(image)) return image;
    const std::string command = std::string(KORVALUNE_SOURCE_DIR) + "/tests/recovery/make_many_files_image.sh '" +
                                image + "' " + std::to_string(files);
    if (std::system(command.c_str()) != 0) return {};
    return image;
}

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// One Fast Scan as the scan command runs it; returns the seconds taken, or a negative value.
double TimeScan(const std::string& image, uint64_t* deletedShown) {
    ::setenv("KORVALUNE_DISKS", image.c_str(), 1);
    win32::ResetLayer();
    CRecoveryEngine engine;
    engine.Init();
    const auto start = Clock::now();
    engine.SetSource("\\\\.\\PHYSICALDRIVE0", "", 0, 0);
    if (engine.ReadNtfsBootSector() != 0) return -1;
    g_u64ScanDone = 0;
    g_bJobRunning = 1;
    g_bScanAborted = 0;
    engine.StartReadMft(&g_u64ScanDone, &g_bJobRunning);
    engine.WaitForWorker();
    if (g_bScanAborted) return -1;
    g_u64ScanTotal = engine.CountDeletedMftEntries();
    g_bJobRunning = 1;
    engine.StartBuildVirtualFileSystem(&g_u64ScanDone, &g_bJobRunning);
    engine.WaitForWorker();
    const double seconds = Seconds(start);
    *deletedShown = g_u64ScanDone;
    return seconds;
}

double TimeFls(const std::string& image) {
    const auto start = Clock::now();
    const std::string command = "fls -r -d -p '" + image + "' > /dev/null";
    if (std::system(command.c_str()) != 0) return -1;
    return Seconds(start);
}

template <class Run>
double Best(int runs, Run run) {
    double best = -1;
    for (int i = 0; i < runs; ++i) {
        const double t = run();
        if (t >= 0 && (best < 0 || t < best)) best = t;
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string workdir = argc > 1 ? argv[1] : "/tmp";
    static uint8_t block[kBlockBufferSize];
    g_pBlockBuffer = block;
    std::printf("%-22s %12s %12s %8s\n", "image", "scan (s)", "fls (s)", "ratio");
    auto row = [](const std::string& title, const std::string& image) {
        uint64_t progress = 0;
        const double scan = Best(5, [&] { return TimeScan(image, &progress); });
        const double fls = Best(5, [&] { return TimeFls(image); });
        if (scan < 0 || fls < 0) {
            std::fprintf(stderr, "scan or fls failed on %s\n", image.c_str());
            return -1.0;
        }
        std::printf("%-22s %12.4f %12.4f %8.2f\n", title.c_str(), scan, fls, scan / fls);
        return scan;
    };
    const char* fixtureDir = std::getenv("KORVALUNE_FIXTURE_DIR");
    const std::string fixture = std::string(fixtureDir ? fixtureDir : KORVALUNE_FIXTURE_DIR) + "/ntfs_20k.img";
    if (Exists(fixture)) row("ntfs_20k fixture", fixture);
    // Two sizes made the same way, so the per-file cost can be compared.
    const int sizes[] = {20000, 40000};
    double perFile[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
        const std::string image = MadeImage(sizes[i], workdir);
        if (image.empty()) {
            std::fprintf(stderr, "cannot make the %d-file image (needs ntfs-3g and FUSE)\n", sizes[i]);
            return 1;
        }
        const double scan = row("made, " + std::to_string(sizes[i]) + " files", image);
        if (scan < 0) return 1;
        perFile[i] = scan / sizes[i];
    }
    std::printf("scan time per file, %d vs %d files: %.2f (1.00 is linear)\n", sizes[1], sizes[0],
                perFile[1] / perFile[0]);
    return 0;
}
