// Recovery throughput: one large file recovered by the NTFS writer from an image, timed side by
// side with `cp` of the same bytes, printing the ratio.
// usage: bench_recover [WORKDIR [MIB]]   (the image is made in WORKDIR with mkntfs and ntfscp)
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/ProcessServices.h"
#include "recovery/RecoveryEngine.h"
#include "recovery/RecoveryTarget.h"
#include "recovery/SearchFilter.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

bool Run(const std::string& command) { return std::system(command.c_str()) == 0; }

// An NTFS image holding big.bin, a copy of `source`.
bool MakeImage(const std::string& image, const std::string& source, int mib) {
    const std::string size = std::to_string(mib + mib / 4 + 16);
    return Run("rm -f '" + image + "' && truncate -s " + size + "M '" + image + "' && mkntfs -F -Q -q '" + image +
               "' 2>/dev/null && ntfscp -q '" + image + "' '" + source + "' big.bin");
}

// A Full Scan of the image (every file listed), every file ticked, the writer timed.
double TimeRecover(const std::string& image, const std::string& out) {
    ::setenv("KORVALUNE_DISKS", image.c_str(), 1);
    win32::ResetLayer();
    CRecoveryEngine engine;
    engine.Init();
    engine.SetSource("\\\\.\\PHYSICALDRIVE0", "bench", 0, 0);
    ResetSearchFilter();
    g_bSearchListedTypes = 0;  // list every file, not only the search filter's types
    if (engine.ReadLostNtfsBootSector() != 0) return -1;
    g_u64ScanDone = 0;
    g_bJobRunning = 1;
    engine.StartReadMft2(&g_u64ScanDone, &g_bJobRunning);
    engine.WaitForWorker();
    g_bJobRunning = 1;
    engine.StartBuildVirtualFileSystem2(&g_u64ScanDone, &g_bJobRunning);
    engine.WaitForWorker();
    uint64_t total = 0;
    WalkResultTree(engine.m_pVfsRoot, [&total](VfsNode* node) {
        if (node->kind == kNodeFile && node->name == "big.bin") {
            node->checkState = 1;
            total += node->size;
        }
        return true;
    });
    if (total == 0 || !Run("rm -rf '" + out + "' && mkdir -p '" + out + "'")) return -1;
    g_u64ScanDone = 0;
    g_u64ScanTotal = total;
    g_bJobRunning = 1;
    const auto start = Clock::now();
    engine.StartRecoverLostNtfs(out.c_str(), &g_szCurrentItem, &g_u64ScanDone, &g_bJobRunning);
    engine.WaitForWorker();
    const double seconds = Seconds(start);
    return g_u64ScanDone == total && g_u64RecoverFailedFiles == 0 ? seconds : -1;
}

double TimeCp(const std::string& source, const std::string& target) {
    const auto start = Clock::now();
    if (!Run("cp '" + source + "' '" + target + "'")) return -1;
    return Seconds(start);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string workdir = argc > 1 ? argv[1] : "/tmp";
    const int mib = argc > 2 ? std::atoi(argv[2]) : 256;
    static uint8_t block[kBlockBufferSize];
    g_pBlockBuffer = block;
    const std::string source = workdir + "/bench_recover_source.bin";
    const std::string image = workdir + "/bench_recover.img";
    if (!Run("head -c " + std::to_string(mib) + "M /dev/urandom > '" + source + "'") || !MakeImage(image, source, mib)) {
        std::fprintf(stderr, "cannot make the image (needs mkntfs and ntfscp)\n");
        return 1;
    }
    double best = -1, bestCp = -1;
    for (int i = 0; i < 3; ++i) {
        const double t = TimeRecover(image, workdir + "/bench_recover_out/");
        const double c = TimeCp(source, workdir + "/bench_recover_cp.bin");
        if (t < 0 || c < 0) {
            std::fprintf(stderr, "recovery or cp failed\n");
            return 1;
        }
        if (best < 0 || t < best) best = t;
        if (bestCp < 0 || c < bestCp) bestCp = c;
    }
    std::printf("%-10s %12s %12s %8s\n", "MiB", "recover (s)", "cp (s)", "ratio");
    std::printf("%-10d %12.4f %12.4f %8.2f\n", mib, best, bestCp, best / bestCp);
    Run("rm -rf '" + workdir + "/bench_recover_out' '" + workdir + "/bench_recover_cp.bin'");
    return 0;
}
