// usage: bench_window_scan NTFS_VOLUME_IMAGE [RUNS]
// The Fast Scan through the recovery window (offscreen): the volume is put into a disk image with
// one MBR partition, the window's Fast Scan button is clicked, the volume chosen, and the time is
// taken from OK in the chooser to the filled folder tree. In the same process and on the same
// volume, the engine's own scan (boot sector, MFT reader, tree builder) is timed alone. Runs
// alternate; medians and the ratio are printed. The window's share is what it adds to the scan.
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/RecoveryWindowState.h"
#include "app/SplitterWnd.h"
#include "app/ViewDaraRecoveryTopButton.h"
#include "app/ViewDaraRecoveryTree.h"
#include "dialogs/DriveDataRecovery.h"
#include "offscreen_window.h"
#include "recovery/RecoveryEngine.h"

namespace {

using bench::Clock;
using bench::Median;
using bench::Seconds;

// The volume behind 1 MiB holding an MBR with one NTFS partition at sector 2048.
bool MakeDisk(const std::string& volume, const std::string& disk) {
    namespace fs = std::filesystem;
    std::error_code error;
    const uint64_t bytes = fs::file_size(volume, error);
    if (error || bytes < 512) return false;
    std::vector<uint8_t> mbr(512, 0);
    const uint32_t start = 2048, sectors = static_cast<uint32_t>(bytes / 512);
    uint8_t* entry = mbr.data() + 446;
    entry[4] = 0x07;
    for (int i = 0; i < 4; ++i) {
        entry[8 + i] = static_cast<uint8_t>(start >> (8 * i));
        entry[12 + i] = static_cast<uint8_t>(sectors >> (8 * i));
    }
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    std::ofstream out(disk, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(mbr.data()), 512);
    out.seekp(1 << 20);
    std::ifstream in(volume, std::ios::binary);
    std::vector<char> block(1 << 20);
    while (in.read(block.data(), std::streamsize(block.size())) || in.gcount() > 0) out.write(block.data(), in.gcount());
    return bool(out);
}

// The engine's scan alone, as the command runs it without the window.
double HeadlessScan(CRecoveryEngine& engine) {
    const auto start = Clock::now();
    engine.ClearSource();
    engine.SetSource("\\\\.\\C:", "", 0, 0);
    engine.SetFileSystemName("NTFS");
    if (engine.ReadNtfsBootSector() != 0) return -1;
    g_u64ScanDone = 0;
    g_bJobRunning = 1;
    g_bScanAborted = 0;
    engine.StartReadMft(&g_u64ScanDone, &g_bJobRunning);
    engine.WaitForWorker();
    g_u64ScanTotal = engine.CountDeletedMftEntries();
    g_bJobRunning = 1;
    engine.StartBuildVirtualFileSystem(&g_u64ScanDone, &g_bJobRunning);
    engine.WaitForWorker();
    return Seconds(Clock::now() - start);
}

// One Fast Scan through the window: from OK in the chooser to the filled tree.
double WindowScan(CMainFrame& frame) {
    CSplitterWnd_3* middle = frame.Splitter()->m_pMiddle;
    Clock::time_point okClicked{};
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* chooser = dynamic_cast<CDLGDriveDataRecovery*>(QApplication::activeModalWidget());
        if (!chooser || chooser->property("chosen").toBool()) return;
        chooser->setProperty("chosen", true);
        QTest::qWait(1);  // the list is filled on the first show
        okClicked = Clock::now();
        QTest::mouseClick(chooser->OkButton(), Qt::LeftButton);
    });
    poll.start(1);
    QTest::mouseClick(middle->m_pTopButton->Button(IDC_FAST_SCAN), Qt::LeftButton);
    const auto filled = Clock::now();
    poll.stop();
    if (!middle->m_pTree->m_treeCtrl.GetRootItem()) return -1;
    return Seconds(filled - okClicked);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_window_scan NTFS_VOLUME_IMAGE [RUNS]\n");
        return 2;
    }
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const std::string disk = (std::filesystem::temp_directory_path() / "korvalune_window_scan.img").string();
    if (!MakeDisk(argv[1], disk)) {
        std::fprintf(stderr, "cannot make the disk image from %s\n", argv[1]);
        return 1;
    }
    ::setenv("KORVALUNE_DISKS", (disk + "@ro").c_str(), 1);
    bench::OffscreenWindow app(argc, argv);
    CMainFrame& frame = app.Frame();

    std::vector<double> window, headless;
    for (int run = 0; run <= runs; ++run) {
        // Each side starts on empty trees ("Start new scan?" is then not asked), the releases done.
        const auto release = [] {
            g_RecoveryEngine.ResetForNewScan();
            while (!g_RecoveryEngine.NoReleasePending()) QTest::qWait(5);
        };
        release();
        const double w = WindowScan(frame);
        release();
        const double h = HeadlessScan(g_RecoveryEngine);
        if (w < 0 || h < 0) {
            std::fprintf(stderr, "a scan failed (window %.3f, headless %.3f)\n", w, h);
            return 1;
        }
        if (run == 0) continue;  // warms the page cache
        window.push_back(w);
        headless.push_back(h);
    }
    const double mw = Median(window), mh = Median(headless);
    std::printf("side                 median s\n");
    std::printf("window Fast Scan     %8.3f\n", mw);
    std::printf("engine scan alone    %8.3f\n", mh);
    std::printf("window/engine        %8.2f   (the window adds %.0f%% of the scan's own time)\n", mw / mh,
                100.0 * (mw - mh) / mh);
    g_RecoveryEngine.Cleanup();
    while (!g_RecoveryEngine.NoReleasePending()) QTest::qWait(5);
    std::filesystem::remove(disk);
    std::fflush(stdout);
    std::_Exit(0);  // the frame's close would end the process with its own code
}
