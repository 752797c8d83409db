// Resize and move of a large NTFS volume beside the reference tools: a shrink that relocates most of
// the used data against ntfsresize on a copy of the same image, and a move against dd copying the
// same bytes. Prints both times and the ratio. Usage: bench_ntfs_resize [WORKDIR] (default
// /tmp/korvalune_bench/resize); needs mkntfs, ntfsresize, dd, and the fixture tool ntfs_fixture.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/DiskGeometry.h"
#include "base/ProcessServices.h"
#include "fs/ntfs/NtfsResize.h"
#include "platform/win32/win32.h"

namespace {

constexpr int64_t kMiB = 1 << 20;
constexpr int64_t kVolume = 1536 * kMiB, kShrinkTo = 760 * kMiB, kLead = kMiB, kMoveBy = 64 * kMiB;

int Run(const std::string& command) {
    std::printf("+ %s\n", command.c_str());
    return std::system(command.c_str());
}

double Seconds(const std::chrono::steady_clock::time_point& since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// A 1.5 GiB volume whose 520 MiB of files lie above 800 MiB: ballast first, files after it, ballast
// deleted.
bool MakeImage(const std::string& work, const std::string& image) {
    if (std::filesystem::exists(image)) return true;
    std::filesystem::create_directories(work);
    const std::string tmp = image + ".tmp";
    std::filesystem::remove(tmp);
    if (Run("truncate -s " + std::to_string(kVolume) + " " + tmp) != 0) return false;
    if (Run("mkntfs -F -Q -q -s 512 -c 4096 -p 0 -H 255 -S 63 " + tmp + " > /dev/null") != 0) return false;
    std::string script = "write|ballast.bin|random|1|" + std::to_string(800 * kMiB) + "\n";
    for (int i = 0; i < 13; ++i)
        script += "write|data " + std::to_string(i) + ".bin|random|" + std::to_string(10 + i) + "|" +
                  std::to_string(40 * kMiB) + "\n";
    script += "delete|ballast.bin\n";
    const std::string scriptFile = work + "/fill.script";
    std::FILE* f = std::fopen(scriptFile.c_str(), "w");
    if (!f) return false;
    std::fputs(script.c_str(), f);
    std::fclose(f);
    const char* tool = std::getenv("KORVALUNE_NTFS_FIXTURE");
    const std::string fixtureTool = tool ? tool : KORVALUNE_NTFS_FIXTURE_TOOL;
    if (Run(fixtureTool + " " + tmp + " /dev/null < " + scriptFile) != 0) return false;
    std::filesystem::rename(tmp, image);
    return true;
}

// The volume placed at kLead inside a disk file with room for the move after it.
std::string MakeDisk(const std::string& work, const std::string& image) {
    const std::string disk = work + "/disk.img";
    std::filesystem::remove(disk);
    Run("truncate -s " + std::to_string(kLead + kVolume + kMoveBy + kMiB) + " " + disk);
    Run("dd if=" + image + " of=" + disk + " bs=4M seek=" + std::to_string(kLead) +
        " oflag=seek_bytes conv=notrunc,sparse status=none");
    return disk;
}

HANDLE OpenDisk(const std::string& disk) {
    setenv("KORVALUNE_DISKS", disk.c_str(), 1);
    HANDLE h = CreateFileA("\\\\.\\PHYSICALDRIVE0", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    g_DiskGeometry[0] = DiskGeometryEntry{0, 255, 63, 512, std::filesystem::file_size(disk) / 512};
    return h;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string work = argc > 1 ? argv[1] : "/tmp/korvalune_bench/resize";
    const std::string image = work + "/volume.img";
    InitSharedBuffers();
    if (!MakeImage(work, image)) {
        std::fprintf(stderr, "could not make the image\n");
        return 1;
    }

    // Shrink: ours in-process on the disk copy, ntfsresize on a copy of the bare volume.
    std::string disk = MakeDisk(work, image);
    HANDLE h = OpenDisk(disk);
    int status = 0;
    uint32_t minimum = 0;
    int64_t outSize = 0;
    auto start = std::chrono::steady_clock::now();
    ntfs_resize(h, 0, kLead, static_cast<int64_t>(g_DiskGeometry[0].totalSectors), kVolume / 512, kVolume / 512,
                kShrinkTo / 512, 8, 512, 1, &minimum, &outSize, nullptr, &g_u64StepDone, &g_u64OverallDone, &status);
    const double ours = Seconds(start);
    CloseHandle(h);
    std::printf("ours: status %d, %llu sectors relocated, %s\n", status,
                static_cast<unsigned long long>(g_u64StepTotal.load()), g_strEngineLog.Get().c_str());
    const std::string copy = work + "/copy.img";
    Run("cp --sparse=always " + image + " " + copy);
    start = std::chrono::steady_clock::now();
    Run("ntfsresize -f -f -s " + std::to_string(kShrinkTo) + " " + copy + " > /dev/null");
    const double theirs = Seconds(start);
    std::printf("shrink: ours %.2f s, ntfsresize %.2f s, ratio %.2f (goal <= 1.5)\n", ours, theirs, ours / theirs);

    // Move by 64 MiB towards the end: ours against dd of the whole volume's bytes.
    disk = MakeDisk(work, image);
    h = OpenDisk(disk);
    start = std::chrono::steady_clock::now();
    const int moved = ntfs_move(h, (kLead + kMoveBy) / 512, kLead / 512, 512, 8, &g_u64StepDone, nullptr,
                                &g_u64OverallDone);
    const double oursMove = Seconds(start);
    CloseHandle(h);
    disk = MakeDisk(work, image);
    start = std::chrono::steady_clock::now();
    Run("dd if=" + disk + " of=" + disk + " bs=4M skip=" + std::to_string(kLead) + " seek=" +
        std::to_string(kLead + kMoveBy) + " count=" + std::to_string(kVolume) +
        " iflag=skip_bytes,count_bytes oflag=seek_bytes conv=notrunc status=none");
    const double dd = Seconds(start);
    std::printf("move: result %d, ours %.2f s, dd %.2f s, ratio %.2f (goal <= 1.25)\n", moved, oursMove, dd,
                oursMove / dd);
    std::filesystem::remove(disk);
    std::filesystem::remove(copy);
    return 0;
}
