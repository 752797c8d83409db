// The deep scan side by side with PhotoRec.
// 1. On the carving corpus (build/fixtures/carve_corpus.img and its manifest): per file, whether
//    each tool found it at its offset and with its size.
// 2. Throughput on an image of at least 512 MiB (the corpus repeated), against `cat image >
//    /dev/null` with a warm page cache and against PhotoRec, printing both ratios.
// usage: bench_deep_scan [WORKDIR]
#include <dirent.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/ProcessServices.h"
#include "recovery/carve/DeepScan.h"
#include "recovery/carve/DeepScanTypes.h"
#include "recovery/RecoveryEngine.h"

namespace {

using Clock = std::chrono::steady_clock;
double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Gives 0 for a file that cannot be examined, so callers treat a missing file and an empty one
// alike.
uint64_t FileSize(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
}

struct Find {
    int32_t code;
    uint32_t size;
};

// Runs the engine's deep scan over the whole image with every type selected.
std::map<uint64_t, Find> DeepScan(const std::string& image, double* seconds) {
    ::setenv("KORVALUNE_DISKS", image.c_str(), 1);
    // This function runs twice in one process, on different images, so the layer is reset after
    // the variable names the new image and before the engine is created.
    win32::ResetLayer();
    CRecoveryEngine engine;
    engine.Init();
    // Indexed by type code. Codes start at 1, so entry 0 stays off, and the array must be longer
    // than kCarveTypeCount.
    int32_t flags[kCarveFlagCount] = {};
    for (int code = 1; code <= kCarveTypeCount; ++code) flags[code] = 1;
    engine.SetTypeSelection(flags);
    // Whole sectors only: a tail shorter than 512 bytes is left out of the scan.
    const uint64_t sectors = FileSize(image) / 512;
    engine.SetSource("\\\\.\\PHYSICALDRIVE0", "", 0, sectors);
    std::atomic<uint8_t> failed{0};
    // The running flag and the total are set before the start, since the scan is handed a pointer
    // to that same flag.
    g_bJobRunning = 1;
    g_u64ScanTotal = sectors;
    const auto start = Clock::now();
    engine.StartDeepScan(0, sectors, &g_u64ScanDone, &g_bJobRunning, &failed);
    // The clock stops only after this wait, so the time covers the scan but not the engine's
    // setup. The wait also has to come before the tree is read and before `failed`, a local whose
    // address was passed on, goes out of scope.
    engine.WaitForWorker();
    *seconds = Seconds(start);
    std::map<uint64_t, Find> finds;
    // The finds sit two levels below the root's first child: folders, then the finds in each. With
    // no such child the loop does not run and the map is empty. Values are copied out, so the map
    // outlives the engine and its nodes.
    const CarveNode* recovered = engine.m_pCarveRoot->firstChild;
    for (const CarveNode* folder = recovered ? recovered->firstChild : nullptr; folder; folder = folder->next)
        for (const CarveNode* find = folder->firstChild; find; find = find->next)
            finds[find->byteOffset] = Find{find->typeCode, find->size};
    return finds;
}

// Runs PhotoRec over the image into OUT/r.N; returns its files by sector and size.
std::map<uint64_t, std::pair<std::string, uint64_t>> PhotoRec(const std::string& image, const std::string& out,
                                                              double* seconds) {
    // Starts from an empty folder, as files left by an earlier run would be counted as finds of
    // this one. This is done before the clock starts.
    std::system(("rm -rf '" + out + "' && mkdir -p '" + out + "'").c_str());
    // The shell changes into OUT first, so relative paths for `image` or `out` would be looked up
    // from inside it. The single quotes keep a path with spaces in one piece.
    const std::string command = "cd '" + out + "' && photorec /d '" + out + "/r' /cmd '" + image +
                                "' partition_none,fileopt,everything,enable,search > /dev/null 2>&1";
    const auto start = Clock::now();
    // A failure is only reported; the time is still returned and whatever files were written are
    // still collected.
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "photorec failed\n");
    *seconds = Seconds(start);
    std::map<uint64_t, std::pair<std::string, uint64_t>> files;
    // Reads r.1, r.2 and so on, and stops at the first folder that does not open, or after r.999.
    for (int n = 1; n < 1000; ++n) {
        const std::string dir = out + "/r." + std::to_string(n);
        DIR* folder = ::opendir(dir.c_str());
        if (!folder) break;
        while (dirent* entry = ::readdir(folder)) {
            const std::string name = entry->d_name;
            // Keeps names like f0002048.jpg and passes over the dot entries and others such as
            // report.xml. The digit test also protects the next line, where stoull would throw on
            // a name without a number.
            if (name.size() < 2 || name[0] != 'f' || !std::isdigit(static_cast<unsigned char>(name[1]))) continue;
            // The key is the sector number, 2048 for f0002048.jpg, whereas DeepScan keys its map
            // by byte offset.
            files[std::stoull(name.substr(1))] = {name, FileSize(dir + "/" + name)};
        }
        ::closedir(folder);
    }
    return files;
}

// Runs the same command twice and times only the second, when the image is in the page cache as
// far as memory allows. main calls this before the two scans, so they start with the same warm
// cache.
double CatSeconds(const std::string& image) {
    const std::string command = "cat '" + image + "' > /dev/null";
    std::system(command.c_str());  // warm the page cache
    const auto start = Clock::now();
    std::system(command.c_str());
    return Seconds(start);
}

const char* Verdict(bool found, bool sizeMatches) { return !found ? "-" : sizeMatches ? "found, size ok" : "found, size differs"; }

void CompareOnCorpus(const std::string& fixtures, const std::string& work) {
    const std::string image = fixtures + "/carve_corpus.img";
    std::ifstream manifest(fixtures + "/carve_corpus.manifest");
    if (!manifest) {
        std::printf("no carving corpus in %s (build the fixtures)\n", fixtures.c_str());
        return;
    }
    // DeepScan and PhotoRec need somewhere to put their times, but on the corpus only the finds
    // are compared.
    double ours = 0, theirs = 0;
    const auto finds = DeepScan(image, &ours);
    const auto recovered = PhotoRec(image, work + "/photorec_corpus", &theirs);
    std::printf("%-18s %-5s %-22s %-22s %s\n", "file", "type", "deep scan", "PhotoRec", "PhotoRec file");
    std::string line, name, type;
    uint64_t offset = 0, size = 0;
    int oursFound = 0, oursExact = 0, theirsFound = 0, theirsExact = 0, files = 0;
    while (std::getline(manifest, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream(line) >> name >> type >> offset >> size;
        ++files;
        const auto our = finds.find(offset);
        // Turns the manifest's byte offset into PhotoRec's key: 1048576 / 512 = 2048. The division
        // rounds down, so an offset inside a sector is looked up under that sector.
        const auto their = recovered.find(offset / 512);
        const bool oursHit = our != finds.end(), theirsHit = their != recovered.end();
        oursFound += oursHit;
        theirsFound += theirsHit;
        // The hit is tested first, so the end iterator is never dereferenced; a find with another
        // size adds to the found count only.
        oursExact += oursHit && our->second.size == size;
        theirsExact += theirsHit && their->second.second == size;
        std::printf("%-18s %-5s %-22s %-22s %s\n", name.c_str(), type.c_str(),
                    Verdict(oursHit, oursHit && our->second.size == size),
                    Verdict(theirsHit, theirsHit && their->second.second == size),
                    theirsHit ? their->second.first.c_str() : "");
    }
    std::printf("corpus: %d files; deep scan found %d (%d with the exact size), PhotoRec found %d (%d exact)\n\n", files,
                oursFound, oursExact, theirsFound, theirsExact);
}

// An image of at least 512 MiB: the corpus again and again.
std::string BigImage(const std::string& fixtures, const std::string& work) {
    const std::string image = work + "/deep_scan_bench.img";
    // An image that is already large enough is reused as it stands, so after the corpus changes it
    // has to be deleted by hand to be built again.
    if (FileSize(image) >= (512ull << 20)) return image;
    const std::string corpus = fixtures + "/carve_corpus.img";
    // Also keeps the next line from dividing by zero. The empty path tells main there is nothing
    // to measure.
    if (FileSize(corpus) == 0) return {};
    // The extra copy makes up for the rounding down: a 100 MiB corpus gives 512 / 100 = 5, plus 1,
    // so 6 copies or 600 MiB. An exact divisor gets one copy more than it needs.
    const uint64_t copies = (512ull << 20) / FileSize(corpus) + 1;
    std::system(("rm -f '" + image + "'").c_str());
    std::system(("for i in $(seq " + std::to_string(copies) + "); do cat '" + corpus + "'; done > '" + image + "'").c_str());
    return image;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string work = argc > 1 ? argv[1] : "/tmp/korvalune_deep_scan_bench";
    std::system(("mkdir -p '" + work + "'").c_str());
    const char* dir = std::getenv("KORVALUNE_FIXTURE_DIR");
    // A non-empty environment variable wins over the macro of the same name, which supplies the
    // folder set at build time.
    const std::string fixtures = dir && *dir ? dir : KORVALUNE_FIXTURE_DIR;
    // Without a manifest this prints a note and returns, and the throughput part still goes ahead.
    CompareOnCorpus(fixtures, work);

    const std::string image = BigImage(fixtures, work);
    if (image.empty()) return 1;
    const double mib = static_cast<double>(FileSize(image)) / (1 << 20);
    const double cat = CatSeconds(image);
    double ours = 0, theirs = 0;
    // The maps hold one entry per offset or sector, so these counts are of distinct start
    // positions.
    const size_t finds = DeepScan(image, &ours).size();
    const size_t files = PhotoRec(image, work + "/photorec_big", &theirs).size();
    std::printf("image %.0f MiB\n", mib);
    std::printf("cat (warm)   %7.2f s  %8.1f MiB/s\n", cat, mib / cat);
    std::printf("deep scan    %7.2f s  %8.1f MiB/s  %zu finds\n", ours, mib / ours, finds);
    std::printf("PhotoRec     %7.2f s  %8.1f MiB/s  %zu files\n", theirs, mib / theirs, files);
    // Times are divided, not speeds, so lower is better for the deep scan: 3 s against 2 s for cat
    // gives 1.50, and a value below 1 means it was the faster one.
    std::printf("deep scan / cat = %.2f   deep scan / PhotoRec = %.2f (time ratios)\n", ours / cat, ours / theirs);
    return 0;
}
