// The bench driver: every comparison times whole processes on both sides (bench_scan_once for ours,
// the reference tool for theirs), with a warm page cache, and prints medians, minima, peak memory
// and the ratio of medians. See bench/README.md.
// usage: bench_run [--quick] [--work DIR] [--runs N]
//                  [--only deep,walks,ntfs,recover,fat,startup,search,folders,fatregions,tick,pagecache]
//                  [--mixed-mib N] [--ntfs-files N,N,...] [--recover-mib N] [--deleted-files N]
//                  [--startup-files N]
// Each option may also come from the environment: KORVALUNE_BENCH_WORK, _RUNS, _ONLY, _MIXED_MIB,
// _NTFS_FILES, _RECOVER_MIB, _DELETED_FILES, _STARTUP_FILES. Images are made once in the work folder
// and reused.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "bench_files.h"
#include "child_timing.h"
#include "corpus_table.h"

namespace {

using bench::ChildCommand;
using bench::Side;

struct Options {
    std::string work = "/tmp/korvalune_bench";
    int runs = 5;
    std::string only = "deep,walks,ntfs,recover,fat,startup,search,folders,fatregions,tick,pagecache";
    uint64_t mixedMib = 1024;
    std::vector<int> ntfsFiles = {20000, 100000, 200000};
    uint64_t recoverMib = 256;
    int deletedFiles = 20000;  // the NTFS image whose deleted files are all recovered
    int startupFiles = 200000;  // the NTFS volume on the disk the start-up scan reads
};

std::vector<int> NumberList(const std::string& text) {
    std::vector<int> numbers;
    std::istringstream split(text);
    for (std::string item; std::getline(split, item, ',');)
        if (!item.empty()) numbers.push_back(std::atoi(item.c_str()));
    return numbers;
}

// Applies one option by name (the environment's and the command line's share the names).
bool SetOption(Options& options, const std::string& name, const std::string& value) {
    if (name == "work") options.work = value;
    else if (name == "runs") options.runs = std::max(1, std::atoi(value.c_str()));
    else if (name == "only") options.only = value;
    else if (name == "mixed-mib") options.mixedMib = std::strtoull(value.c_str(), nullptr, 10);
    else if (name == "ntfs-files") options.ntfsFiles = NumberList(value);
    else if (name == "recover-mib") options.recoverMib = std::strtoull(value.c_str(), nullptr, 10);
    else if (name == "deleted-files") options.deletedFiles = std::atoi(value.c_str());
    else if (name == "startup-files") options.startupFiles = std::atoi(value.c_str());
    else return false;
    return true;
}

bool ParseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--quick") == 0) {
            options.runs = 3;
            options.mixedMib = 128;
            options.ntfsFiles = {5000, 10000, 20000};
            options.recoverMib = 64;
            options.deletedFiles = 5000;
            options.startupFiles = 100000;
        }
    for (const char* name :
         {"work", "runs", "only", "mixed-mib", "ntfs-files", "recover-mib", "deleted-files", "startup-files"}) {
        std::string variable = std::string("KORVALUNE_BENCH_") + name;
        for (char& c : variable) c = c == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (const char* value = std::getenv(variable.c_str()); value && *value) SetOption(options, name, value);
    }
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--quick") continue;
        if (argument.rfind("--", 0) != 0 || i + 1 == argc || !SetOption(options, argument.substr(2), argv[i + 1]))
            return false;
        ++i;
    }
    return options.runs > 0 && options.mixedMib > 0 && options.recoverMib > 0 && options.deletedFiles > 0 &&
           options.startupFiles > 0 && !options.ntfsFiles.empty();
}

// Where bench_scan_once is: beside this program.
std::string ProgramFolder() {
    char path[4096] = {};
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    std::string self = length > 0 ? std::string(path, static_cast<size_t>(length)) : "./bench_run";
    return self.substr(0, self.rfind('/'));
}

std::string FixtureDir() {
    const char* dir = std::getenv("KORVALUNE_FIXTURE_DIR");
    return dir && *dir ? dir : KORVALUNE_FIXTURE_DIR;
}

// The first number on the output line that holds `key` ("?" when there is none).
std::string NumberOnLineWith(const std::string& text, const std::string& key) {
    const size_t at = text.find(key);
    if (at == std::string::npos) return "?";
    const size_t newline = text.rfind('\n', at);
    const size_t begin = newline == std::string::npos ? 0 : newline + 1;
    const size_t end = std::min(text.find('\n', at), text.size());
    const size_t digit = text.find_first_of("0123456789", begin);
    if (digit >= end) return "?";
    return text.substr(digit, text.find_first_not_of("0123456789", digit) - digit);
}

// dd's "N bytes (...) copied" on stderr.
std::string DdWork(const std::string&, const std::string& err) { return "bytes " + NumberOnLineWith(err, "copied"); }

size_t Lines(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

// Our check line, "listed N written M bytes B largest L", as the table's work column.
std::string OurWork(const std::string& out, const std::string&) {
    return out.empty() ? "no output" : out.substr(0, out.find('\n'));
}

// Makes `path` through a temporary name, so an interrupted build never leaves a cached image.
bool MakeOnce(const std::string& path, const std::function<bool(const std::string& temporary)>& make) {
    if (bench::Exists(path)) return true;
    const std::string temporary = path + ".part";
    std::printf("making %s ...\n", path.c_str());
    std::fflush(stdout);
    if (!make(temporary) || std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

// ---- Deep scan -----------------------------------------------------------------------------------

// The carving corpus alternating with as many bytes of random data, repeated to `mib` MiB: finds
// among data that looks like nothing, as on a used disk.
bool MakeMixedImage(const std::string& corpusPath, const std::string& path, uint64_t mib) {
    const std::string corpus = bench::ReadText(corpusPath);
    if (corpus.empty()) return false;
    std::ofstream out(path, std::ios::binary);
    std::mt19937_64 random(2);  // the same image every time; seed 1 puts a false find sized to the image's end in it
    std::string noise(corpus.size(), '\0');
    uint64_t left = mib << 20;
    while (left > 0 && out) {
        for (size_t i = 0; i + 8 <= noise.size(); i += 8) {
            const uint64_t word = random();
            std::memcpy(&noise[i], &word, 8);
        }
        for (const std::string* piece : {&corpus, static_cast<const std::string*>(&noise)}) {
            const auto length = static_cast<std::streamsize>(std::min<uint64_t>(left, piece->size()));
            out.write(piece->data(), length);
            left -= static_cast<uint64_t>(length);
        }
    }
    return static_cast<bool>(out);
}

std::string PhotoRecWork(const std::string& folder) {
    const auto files = bench::FilesBelow(folder, bench::IsPhotoRecFind);
    return "files written " + std::to_string(files.size());
}

bool BenchDeepScan(const Options& options, const std::string& bin) {
    std::printf("\n== carving corpus, per file (a correctness comparison, untimed)\n");
    bench::PrintCorpusTable(FixtureDir(), options.work, bin + "/bench_scan_once");
    const std::string corpus = FixtureDir() + "/carve_corpus.img";
    const std::string image = options.work + "/mixed_" + std::to_string(options.mixedMib) + "M.img";
    if (!MakeOnce(image, [&](const std::string& path) { return MakeMixedImage(corpus, path, options.mixedMib); })) {
        std::fprintf(stderr, "cannot make %s (build the fixtures first)\n", image.c_str());
        return false;
    }
    const double mib = static_cast<double>(bench::FileSize(image)) / (1 << 20);
    const std::vector<Side> listing = {
        {"deep scan, finds listed (ours)", {{bin + "/bench_scan_once", "deep", image}}, {}, OurWork},
        {"cat IMAGE > /dev/null", {{"cat", image}}, {}, {}},
        {"dd of=/dev/null bs=400K", {{"dd", "if=" + image, "of=/dev/null", "bs=400K"}}, {}, DdWork},
    };
    bench::PrintComparison("deep scan listing its finds, mixed image " + std::to_string(options.mixedMib) + " MiB",
                           bench::Compare(image, listing, options.runs, options.work), mib);

    const std::string ours = options.work + "/out_ours", theirs = options.work + "/out_photorec";
    const std::vector<Side> writing = {
        {"deep scan, every find written (ours)",
         {{bin + "/bench_scan_once", "deep-write", image, ours}},
         [ours] { bench::MakeEmptyFolder(ours); },
         [ours](const std::string& out, const std::string& err) {
             return OurWork(out, err) + ", files " + std::to_string(bench::FilesBelow(ours).size());
         }},
        {"photorec, every find written",
         bench::PhotoRecEveryFind(image, theirs),
         [theirs] { bench::MakeEmptyFolder(theirs); },
         [theirs](const std::string&, const std::string&) { return PhotoRecWork(theirs); }},
    };
    bench::PrintComparison("deep scan writing every find, mixed image " + std::to_string(options.mixedMib) + " MiB",
                           bench::Compare(image, writing, options.runs, options.work), mib);
    bench::RemoveTree(ours);
    bench::RemoveTree(theirs);
    return true;
}

// ---- Deep scan of a range whose finds walk far ------------------------------------------------------

constexpr uint64_t kWalkDiskBytes = 3ull << 30;
constexpr int kWalkRangeSectors = 2048;
constexpr uint64_t kMiB = 1ull << 20;

// Writes `pieces` (offset, bytes) into a sparse file of `size` bytes.
bool WriteSparse(const std::string& path, uint64_t size, const std::vector<std::pair<uint64_t, std::string>>& pieces) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (const auto& [offset, bytes] : pieces) {
        out.seekp(static_cast<std::streamoff>(offset));
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    out.close();
    return static_cast<bool>(out) && ::truncate(path.c_str(), static_cast<off_t>(size)) == 0;
}

void PutLe(std::string& bytes, size_t at, uint64_t value, int width) {
    for (int i = 0; i < width; ++i) bytes[at + static_cast<size_t>(i)] = static_cast<char>(value >> (8 * i));
}

// A streamed ZIP entry's local header (flag bit 3, sizes 0) whose data descriptor is gone: such a
// find searches for it up to the ZIP walk's bound of 600,000,000 bytes and is then dropped.
std::string StreamedZipHeader() {
    std::string header(30, '\0');
    const char fields[] = {'P', 'K', 3, 4, 20, 0, 8, 0, 8, 0};
    header.replace(0, sizeof fields, fields, sizeof fields);
    header[26] = 5;
    return header + "a.txt";
}

// A sparse disk of 3 GiB whose first 1 MiB holds `zips` such sectors. `fullMemo`: past the range,
// 300,000 descriptors that each name another place fill the scan's memos on the first search, so
// that every later search keeps nothing.
bool MakeWalkImage(const std::string& path, int zips, bool fullMemo) {
    std::vector<std::pair<uint64_t, std::string>> pieces;
    for (int i = 0; i < zips; ++i)
        pieces.push_back({static_cast<uint64_t>(1 + i * (kWalkRangeSectors - 1) / std::max(zips, 1)) * 512, StreamedZipHeader()});
    if (fullMemo) {
        std::string descriptors(300000 * 16, '\0');
        for (size_t i = 0; i < 300000; ++i) {
            PutLe(descriptors, 16 * i, 0x11111111, 4);
            PutLe(descriptors, 16 * i + 4, 1 + i % 4000, 4);  // names the place that many bytes back
            PutLe(descriptors, 16 * i + 12, 0x04034B50, 4);   // followed by a record
        }
        pieces.push_back({2 * kMiB, descriptors});
    }
    return WriteSparse(path, kWalkDiskBytes, pieces);
}

// 800 sectors of TIFF headers (a block), each with an empty first directory that leads on to a chain
// of 84 directories of 65,535 entries alternating between 64 MiB and 512 MiB: the bytes where they
// lie repeat every sector (directory j's count at 6j + 10, its link 2 + 12 x 65,535 bytes on at 6j),
// so that every find walks its own copy of the chain.
bool MakeTiffBlockImage(const std::string& path) {
    constexpr int kDirectories = 84;
    uint64_t at[kDirectories];
    for (int j = 0; j < kDirectories; ++j) at[j] = (j % 2 ? 512 : 64) * kMiB + 4096 * uint64_t(j) + 6 * uint64_t(j) + 10;
    std::string sector(512, '\xFF');
    for (int j = 0; j < kDirectories; ++j) {
        PutLe(sector, size_t(6 * j), j + 1 < kDirectories ? at[j + 1] : 0, 4);
        PutLe(sector, size_t(6 * j + 10), 0xFFFF, 2);
    }
    std::string header(512, '\0');
    header.replace(0, 4, std::string("II*\0", 4));
    PutLe(header, 4, 8, 4);
    PutLe(header, 10, at[0], 4);
    std::string headers, region;
    for (int i = 0; i < 800; ++i) headers += header;
    while (region.size() < 2 * kMiB) region += sector;
    return WriteSparse(path, 515 * kMiB, {{0, headers}, {64 * kMiB, region}, {512 * kMiB, region}});
}

// 800 PNGs in a block whose chunk chains hop 1 MiB at a time, one sector apart: no two meet.
bool MakePngChainsImage(const std::string& path) {
    std::vector<std::pair<uint64_t, std::string>> pieces;
    for (uint64_t hop = 0; hop < 42; ++hop) {
        std::string region(800 * 512, '\0');
        for (size_t i = 0; i < 800; ++i) {
            if (hop == 0) region.replace(512 * i, 8, "\x89PNG\r\n\x1A\n", 8);
            PutLe(region, 512 * i + 8, __builtin_bswap32(static_cast<uint32_t>(kMiB - 12)), 4);
            region.replace(512 * i + 12, 4, "IDAT");
        }
        pieces.push_back({hop * kMiB, region});
    }
    return WriteSparse(path, 43 * kMiB, pieces);
}

bool BenchDeepScanWalks(const Options& options, const std::string& bin) {
    const struct {
        std::string name;
        std::string title;
        std::function<bool(const std::string&)> make;
    } images[] = {
        {"walks_16_zips.img", "16 streamed ZIP sectors (ours)", [](const std::string& p) { return MakeWalkImage(p, 16, false); }},
        {"walks_1_zips.img", "1 streamed ZIP sector", [](const std::string& p) { return MakeWalkImage(p, 1, false); }},
        {"walks_0_zips.img", "no walking finds", [](const std::string& p) { return MakeWalkImage(p, 0, false); }},
        {"walks_16_zips_full_memo.img", "16 streamed ZIP sectors, memos full", [](const std::string& p) { return MakeWalkImage(p, 16, true); }},
        {"walks_tiff_block.img", "a block of TIFF headers, far directories", MakeTiffBlockImage},
        {"walks_png_chains.img", "a block of PNG chains that never meet", MakePngChainsImage},
    };
    std::vector<Side> sides;
    std::string warm;
    for (const auto& image : images) {
        const std::string path = options.work + "/" + image.name;
        if (!MakeOnce(path, image.make)) {
            std::fprintf(stderr, "cannot make %s\n", path.c_str());
            return false;
        }
        if (warm.empty()) warm = path;
        // Every side reads its own image: what a walk reads of it is read into the page cache first.
        const auto readWalk = [path] { bench::RunChild({{"dd", "if=" + path, "of=/dev/null", "bs=4M", "count=160"}}); };
        sides.push_back({"deep scan, " + image.title,
                         {{bin + "/bench_scan_once", "deep-head", path, std::to_string(kWalkRangeSectors)}}, readWalk,
                         OurWork});
    }
    bench::PrintComparison("deep scan of sectors 0-2,047, every type, of disks whose first sectors start finds that "
                           "walk far, beside the same range without them",
                           bench::Compare(warm, sides, options.runs, options.work), 0);
    return true;
}

// ---- NTFS Fast Scan ------------------------------------------------------------------------------

// Per-file cost at each size; the last two sizes give the linearity check.
struct PerFile {
    int files;
    double ours;
};

// The NTFS image of `files` files of 1-8 KiB (every hundredth 16 times larger), every seventh
// deleted, made once; empty when it cannot be made.
std::string ManyFilesImage(const Options& options, int files) {
    const std::string image = options.work + "/ntfs_" + std::to_string(files) + "_files.img";
    const bool made = MakeOnce(image, [&](const std::string& path) {
        const std::string script = std::string(KORVALUNE_SOURCE_DIR) + "/tests/recovery/make_many_files_image.sh";
        const std::string command = script + " '" + path + "' " + std::to_string(files) + " content";
        return std::system(command.c_str()) == 0;
    });
    if (made) return image;
    std::fprintf(stderr, "cannot make %s (needs ntfs-3g, FUSE and python3)\n", image.c_str());
    return "";
}

bool BenchNtfsFastScan(const Options& options, const std::string& bin) {
    std::vector<PerFile> perFile;
    for (const int files : options.ntfsFiles) {
        const std::string image = ManyFilesImage(options, files);
        if (image.empty()) return false;
        const std::vector<Side> sides = {
            {"NTFS Fast Scan (ours)", {{bin + "/bench_scan_once", "ntfs-fast", image}}, {}, OurWork},
            {"ntfsundelete -s", {{"ntfsundelete", "-s", image}}, {},
             [](const std::string& out, const std::string&) {
                 return "recoverable " + NumberOnLineWith(out, "potentially recoverable");
             }},
            {"fls -r -p -d", {{"fls", "-r", "-p", "-d", image}}, {},
             [](const std::string& out, const std::string&) { return "lines " + std::to_string(Lines(out)); }},
        };
        const auto results = bench::Compare(image, sides, options.runs, options.work);
        bench::PrintComparison("NTFS Fast Scan, " + std::to_string(files) + " files (every seventh deleted), image " +
                                   std::to_string(bench::FileSize(image) >> 20) + " MiB",
                               results, 0);
        perFile.push_back({files, results[0].Median() / files});
    }
    std::printf("\nNTFS Fast Scan, median time per file (ours):\n");
    for (const PerFile& size : perFile) std::printf("  %7d files  %8.3f us\n", size.files, size.ours * 1e6);
    if (perFile.size() >= 2) {
        const PerFile& small = perFile[perFile.size() - 2];
        const PerFile& large = perFile.back();
        std::printf("  per file at %d / per file at %d = %.2f (1.00 is linear)\n", large.files, small.files,
                    large.ours / small.ours);
    }
    return true;
}

// ---- Recovery of one large file --------------------------------------------------------------------

bool MakeRandomFile(const std::string& path, uint64_t mib) {
    std::ofstream out(path, std::ios::binary);
    std::mt19937_64 random(2);
    std::vector<uint64_t> block(1 << 17);  // 1 MiB
    for (uint64_t i = 0; i < mib && out; ++i) {
        for (uint64_t& word : block) word = random();
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
    }
    return static_cast<bool>(out);
}

// An NTFS image holding big.bin, a copy of `source`. mkntfs puts the MFT zone in the first eighth
// and system files at the middle: at three times the file's size it fits in one extent between.
bool MakeRecoverImage(const std::string& image, const std::string& source, uint64_t mib) {
    const std::string command = "truncate -s " + std::to_string(3 * mib + 64) + "M '" + image +
                                "' && mkntfs -F -Q -q '" + image + "' 2>/dev/null && ntfscp -q '" + image + "' '" +
                                source + "' big.bin";
    return std::system(command.c_str()) == 0;
}

// Where the file's bytes start in the image: its first 4 KiB looked for at every sector (random
// bytes, so one match). -1 when not found.
int64_t FindInImage(const std::string& image, const std::string& source) {
    std::string head(4096, '\0');
    std::ifstream(source, std::ios::binary).read(head.data(), static_cast<std::streamsize>(head.size()));
    std::ifstream in(image, std::ios::binary);
    std::string chunk(8 << 20, '\0');
    for (int64_t base = 0;; base += static_cast<int64_t>(chunk.size() - head.size())) {
        in.seekg(base);
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        const auto got = static_cast<size_t>(in.gcount());
        for (size_t at = 0; at + head.size() <= got; at += 512)
            if (std::memcmp(chunk.data() + at, head.data(), head.size()) == 0) return base + static_cast<int64_t>(at);
        if (got < chunk.size()) return -1;
        in.clear();
    }
}

bool SameBytes(const std::string& a, const std::string& b) {
    std::ifstream first(a, std::ios::binary), second(b, std::ios::binary);
    std::string x(1 << 20, '\0'), y(1 << 20, '\0');
    while (first && second) {
        first.read(x.data(), static_cast<std::streamsize>(x.size()));
        second.read(y.data(), static_cast<std::streamsize>(y.size()));
        if (first.gcount() != second.gcount() || std::memcmp(x.data(), y.data(), static_cast<size_t>(first.gcount())))
            return false;
    }
    return !first && !second;
}

// The check of a recovery side: the one file it wrote below `folder`, compared with the source.
std::string RecoveredCopyCheck(const std::string& folder, const std::string& source) {
    const auto files = bench::FilesBelow(folder);
    if (files.size() != 1) return ", " + std::to_string(files.size()) + " files written";
    return SameBytes(files[0], source) ? ", identical to the source" : ", DIFFERS from the source";
}

// Every deleted file of the many-files image written out: ours after a Fast Scan, tsk_recover (which
// writes the unallocated files by default) beside it.
bool BenchRecoverDeleted(const Options& options, const std::string& bin) {
    const std::string image = ManyFilesImage(options, options.deletedFiles);
    if (image.empty()) return false;
    const std::string ours = options.work + "/out_ours", theirs = options.work + "/out_tsk";
    const auto files = [](const std::string& folder) {
        return ", files " + std::to_string(bench::FilesBelow(folder).size());
    };
    const std::vector<Side> sides = {
        {"NTFS Fast Scan + writer, every deleted file (ours)",
         {{bin + "/bench_scan_once", "recover-deleted", image, ours}},
         [ours] { bench::MakeEmptyFolder(ours); },
         [ours, files](const std::string& out, const std::string& err) { return OurWork(out, err) + files(ours); }},
        {"tsk_recover (deleted files)",
         {{"tsk_recover", image, theirs}},
         [theirs] { bench::MakeEmptyFolder(theirs); },
         [theirs, files](const std::string&, const std::string&) { return std::string("tsk") + files(theirs); }},
    };
    bench::PrintComparison("recovery of every deleted file, " + std::to_string(options.deletedFiles) +
                               " files (every seventh deleted)",
                           bench::Compare(image, sides, options.runs, options.work), 0);
    bench::RemoveTree(ours);
    bench::RemoveTree(theirs);
    return true;
}

bool BenchRecover(const Options& options, const std::string& bin) {
    const std::string name = options.work + "/recover_" + std::to_string(options.recoverMib) + "M";
    const std::string source = name + ".src", image = name + ".img";
    if (!MakeOnce(source, [&](const std::string& path) { return MakeRandomFile(path, options.recoverMib); }) ||
        !MakeOnce(image, [&](const std::string& path) { return MakeRecoverImage(path, source, options.recoverMib); })) {
        std::fprintf(stderr, "cannot make %s (needs mkntfs and ntfscp)\n", image.c_str());
        return false;
    }
    const int64_t offset = FindInImage(image, source);
    if (offset < 0) std::printf("big.bin not found in %s; dd reads from the image's start\n", image.c_str());
    const std::string size = std::to_string(bench::FileSize(source));
    const std::string ours = options.work + "/out_ours", theirs = options.work + "/out_dd",
                      copied = options.work + "/out_cp";
    const std::vector<Side> sides = {
        {"NTFS Full Scan + writer (ours)",
         {{bin + "/bench_scan_once", "recover-ntfs", image, ours}},
         [ours] { bench::MakeEmptyFolder(ours); },
         [ours, source](const std::string& out, const std::string& err) {
             return OurWork(out, err) + RecoveredCopyCheck(ours, source);
         }},
        {"dd at the file's extent, bs=400K",
         {{"dd", "if=" + image, "of=" + theirs + "/big.bin", "bs=400K", "iflag=skip_bytes,count_bytes",
           "skip=" + std::to_string(std::max<int64_t>(offset, 0)), "count=" + size}},
         [theirs] { bench::MakeEmptyFolder(theirs); },
         [theirs, source](const std::string& out, const std::string& err) {
             return DdWork(out, err) + RecoveredCopyCheck(theirs, source);
         }},
        {"cp of the source file",
         {{"cp", source, copied + "/big.bin"}},
         [copied] { bench::MakeEmptyFolder(copied); },
         [copied, source](const std::string&, const std::string&) {
             return "cp" + RecoveredCopyCheck(copied, source);
         }},
    };
    bench::PrintComparison("recovery of one " + std::to_string(options.recoverMib) + " MiB file",
                           bench::Compare(image, sides, options.runs, options.work),
                           static_cast<double>(options.recoverMib));
    bench::RemoveTree(ours);
    bench::RemoveTree(theirs);
    bench::RemoveTree(copied);
    return true;
}

// ---- FAT resize and move ---------------------------------------------------------------------------

// A disk with one 1.2 GiB FAT32 partition (4 KiB clusters) at sector 2048 and as much free space
// after it: sixteen 64 MiB files written one after another, the first eight deleted, so the live
// half sits in the upper half of the volume.
constexpr int64_t kFatBenchStart = 2048, kFatBenchLength = 2457600;

bool MakeFatBenchImage(const std::string& work, const std::string& path) {
    const std::string chunk = work + "/fat_chunk.bin";
    if (!MakeOnce(chunk, [](const std::string& temporary) { return MakeRandomFile(temporary, 64); })) return false;
    const std::string volume = "'" + path + "@@" + std::to_string(kFatBenchStart * 512) + "'";
    std::string script = "set -e; export MTOOLS_SKIP_CHECK=1; truncate -s 2600M '" + path + "'; " +
                         "echo 'start=2048, size=2457600, type=c' | sfdisk -q '" + path + "'; " +
                         "mkfs.fat -F 32 -s 8 --offset 2048 -h 2048 -n BENCH '" + path + "' 1228800 > /dev/null; " +
                         "for i in \\$(seq 1 16); do mcopy -i " + volume + " '" + chunk + "' ::/f\\$i.bin; done; " +
                         "for i in \\$(seq 1 8); do mdel -i " + volume + " ::/f\\$i.bin; done";
    return std::system(("bash -c \"" + script + "\" > /dev/null 2>&1").c_str()) == 0;
}

bool BenchFatResize(const Options& options, const std::string& bin) {
    const std::string image = options.work + "/fat32_resize.img";
    if (!MakeOnce(image, [&](const std::string& path) { return MakeFatBenchImage(options.work, path); })) {
        std::fprintf(stderr, "cannot make %s (needs mkfs.fat, mtools and sfdisk)\n", image.c_str());
        return false;
    }
    // Every run starts from a fresh copy of the image (untimed).
    const std::string copy = options.work + "/fat32_resize_run.img";
    const auto fresh = [image, copy] {
        const std::string command = "cp --sparse=always '" + image + "' '" + copy + "'";
        if (std::system(command.c_str()) != 0) std::fprintf(stderr, "cannot copy %s\n", image.c_str());
    };
    const auto ours = [&](int64_t newStart, int64_t newLength) {
        return ChildCommand({bin + "/bench_fat_resize_once", copy, "512", std::to_string(kFatBenchStart),
                             std::to_string(kFatBenchLength), std::to_string(newStart), std::to_string(newLength)});
    };
    const int64_t half = kFatBenchLength / 2;
    const std::vector<Side> shrink = {
        {"shrink to half (ours)", ours(kFatBenchStart, half), fresh, OurWork},
        {"fatresize -s", {{"fatresize", "-n", "1", "-s", std::to_string(half * 512), "-f", copy}}, fresh,
         [](const std::string&, const std::string&) { return std::string("partition 1 resized"); }},
    };
    bench::PrintComparison("FAT32 shrink of a 1.2 GiB volume to half, the live files above the new end moved",
                           bench::Compare(image, shrink, options.runs, options.work), 512);
    // A move past the old end copies every live cluster; dd copies as many bytes.
    const int64_t moved = kFatBenchStart + kFatBenchLength + 2048;
    const std::vector<Side> move = {
        {"move past the old end (ours)", ours(moved, kFatBenchLength), fresh, OurWork},
        {"dd bs=4M conv=notrunc, 512 MiB",
         {{"dd", "if=" + copy, "of=" + copy, "bs=4M", "iflag=skip_bytes,count_bytes", "oflag=seek_bytes",
           "conv=notrunc", "skip=" + std::to_string((kFatBenchStart + half) * 512),
           "seek=" + std::to_string(moved * 512), "count=" + std::to_string(512LL << 20)}},
         fresh, DdWork},
    };
    bench::PrintComparison("FAT32 move of a 1.2 GiB volume holding 512 MiB of files",
                           bench::Compare(image, move, options.runs, options.work), 512);
    std::remove(copy.c_str());
    return true;
}

// ---- Start-up disk scan ----------------------------------------------------------------------------

// The many-files NTFS volume in a disk of its own: one MBR partition of type 7 at sector 2048 and
// a MiB free after it, as the start-up scan and mmls find it.
bool MakeDiskWithVolume(const std::string& volume, const std::string& path) {
    const uint64_t sectors = bench::FileSize(volume) / 512;
    const std::string command = "truncate -s " + std::to_string((sectors + 4096) * 512) + " '" + path +
                                "' && echo 'start=2048, size=" + std::to_string(sectors) +
                                ", type=7' | sfdisk -q '" + path + "' && dd if='" + volume + "' of='" + path +
                                "' bs=1M seek=1 conv=notrunc,sparse status=none";
    return std::system(("(" + command + ") > /dev/null 2>&1").c_str()) == 0;
}

// The start-up disk scan (the disk's layout, the volume's details and its size, mount and minimum
// checks) against mmls listing the same disk's partitions.
bool BenchStartupScan(const Options& options, const std::string& bin) {
    const std::string volume = ManyFilesImage(options, options.startupFiles);
    if (volume.empty()) return false;
    const std::string disk = options.work + "/disk_ntfs_" + std::to_string(options.startupFiles) + "_files.img";
    if (!MakeOnce(disk, [&](const std::string& path) { return MakeDiskWithVolume(volume, path); })) {
        std::fprintf(stderr, "cannot make %s (needs sfdisk)\n", disk.c_str());
        return false;
    }
    const std::vector<Side> sides = {
        {"start-up disk scan (ours)", {{bin + "/bench_disk_scan_once", disk}}, {}, OurWork},
        {"mmls", {{"mmls", disk}}, {},
         [](const std::string& out, const std::string&) { return "lines " + std::to_string(Lines(out)); }},
    };
    bench::PrintComparison("start-up disk scan, one NTFS volume of " + std::to_string(options.startupFiles) +
                               " files, disk " + std::to_string(bench::FileSize(disk) >> 20) + " MiB",
                           bench::Compare(disk, sides, options.runs, options.work), 0);
    return true;
}

// ---- Lost-partition search ---------------------------------------------------------------------------

constexpr uint64_t kSearchDiskSectors = 2097152;  // 1 GiB
constexpr uint64_t kSearchNtfsStart = 526336, kSearchNtfsSectors = 524288;
constexpr uint64_t kSearchNtfsSerial = 0x4b56535200000002;

// A disk of 1 GiB of random data (the same every time) holding three volumes whose MBR entries were
// emptied (the 0x55AA signature stays): FAT32 of 256 MiB at sector 2048 and FAT16 of 64 MiB at
// 1,050,624, formatted in place, so their free clusters keep the random data as on a used disk, and
// NTFS of 256 MiB at 526,336, formatted apart and copied in whole. The random data fills the space
// around them, so the page cache holds real pages and not holes, and a step that holds no boot
// sector tests bytes that look like nothing.
bool MakeSearchDisk(const std::string& work, const std::string& path) {
    if (!MakeRandomFile(path, kSearchDiskSectors * 512 >> 20)) return false;
    const std::string ntfs = work + "/search_ntfs.part";
    const std::string script =
        "set -e; printf 'label: dos\\nlabel-id: 0x4b565352\\nunit: sectors\\n"
        "start=2048, size=524288, type=c\\nstart=526336, size=524288, type=7\\n"
        "start=1050624, size=131072, type=6\\n' | sfdisk -q --no-reread --no-tell-kernel '" + path + "'; " +
        "mkfs.fat --invariant -F 32 -s 1 -n KVSRCH32 -i 4b565331 -h 2048 --offset 2048 '" + path + "' 262144; " +
        "mkfs.fat --invariant -F 16 -n KVSRCH16 -i 4b565316 -h 1050624 --offset 1050624 '" + path + "' 65536; " +
        "rm -f '" + ntfs + "'; truncate -s " + std::to_string(kSearchNtfsSectors * 512) + " '" + ntfs + "'; " +
        "mkntfs -F -Q -T -q -L KVSRCHNT -p " + std::to_string(kSearchNtfsStart) + " -H 255 -S 63 '" + ntfs + "'; " +
        "dd if='" + ntfs + "' of='" + path + "' bs=1M seek=" + std::to_string(kSearchNtfsStart * 512 >> 20) +
        " conv=notrunc status=none; rm -f '" + ntfs + "'";
    if (std::system(("(" + script + ") > /dev/null 2>&1").c_str()) != 0) return false;
    // mkntfs draws the serial number: both boot sectors get a fixed one, so the disk is the same
    // every time. Then the table's entries go.
    std::fstream disk(path, std::ios::in | std::ios::out | std::ios::binary);
    std::string boot(512, '\0');
    disk.seekg(static_cast<std::streamoff>(kSearchNtfsStart * 512));
    disk.read(boot.data(), 512);
    uint64_t counted = 0;
    std::memcpy(&counted, boot.data() + 0x28, 8);
    std::string serial(8, '\0');
    PutLe(serial, 0, kSearchNtfsSerial, 8);
    for (const uint64_t sector : {kSearchNtfsStart, kSearchNtfsStart + counted}) {
        disk.seekp(static_cast<std::streamoff>(sector * 512 + 0x48));
        disk.write(serial.data(), 8);
    }
    disk.seekp(446);
    disk.write(std::string(64, '\0').data(), 64);
    return static_cast<bool>(disk) && counted == kSearchNtfsSectors - 1;
}

// Our check line and the rows bench_search_once printed, as "FIRST FILESYSTEM" each.
std::string SearchWork(const std::string& out, const std::string& err) {
    std::string work = OurWork(out, err), rows;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string tag, first, last, fileSystem;
        if (words >> tag >> first >> last >> fileSystem && tag == "row")
            rows += (rows.empty() ? "" : ", ") + first + " " + fileSystem;
    }
    return work + (rows.empty() ? "" : ": " + rows);
}

// The labels of the volumes TestDisk's search lists, from the last list of its log.
std::string TestDiskWork(const std::string& folder) {
    const std::string log = bench::ReadText(folder + "/testdisk.log");
    const size_t list = log.rfind("interface_write()");
    if (list == std::string::npos) return "no list in testdisk.log";
    std::istringstream lines(log.substr(list));
    std::string line, labels;
    int listed = 0;
    std::getline(lines, line);
    while (std::getline(lines, line) && line.size() > 2 && std::isdigit(static_cast<unsigned char>(line[1]))) {
        ++listed;
        const size_t open = line.rfind('['), close = line.rfind(']');
        if (open != std::string::npos && close > open)
            labels += (labels.empty() ? "" : ", ") + line.substr(open + 1, close - open - 1);
    }
    return "listed " + std::to_string(listed) + ": " + labels;
}

// The lost-partition search (start-up disk scan, then one Quick or Full Scan of the whole disk) beside
// the start-up scan alone, reading the image with cat, and TestDisk's search. The Full Scan tests every
// 512-byte step of the disk: its time over cat's shows what a step costs beyond reading it.
bool BenchLostPartitionSearch(const Options& options, const std::string& bin) {
    const std::string disk = options.work + "/search_1024M.img";
    if (!MakeOnce(disk, [&](const std::string& path) { return MakeSearchDisk(options.work, path); })) {
        std::fprintf(stderr, "cannot make %s (needs sfdisk, mkfs.fat and mkntfs)\n", disk.c_str());
        return false;
    }
    const std::string scratch = options.work + "/out_testdisk";
    ChildCommand testdisk({"testdisk", "/log", "/cmd", disk, "analyze,search"}, scratch);
    std::vector<Side> sides = {
        {"Full Scan, whole disk (ours)", {{bin + "/bench_search_once", "full", disk}}, {}, SearchWork},
        {"Quick Scan, whole disk (ours)", {{bin + "/bench_search_once", "quick", disk}}, {}, SearchWork},
        {"start-up disk scan alone (ours)", {{bin + "/bench_disk_scan_once", disk}}, {}, OurWork},
        {"cat IMAGE > /dev/null", {{"cat", disk}}, {}, {}},
        {"dd of=/dev/null bs=400K", {{"dd", "if=" + disk, "of=/dev/null", "bs=400K"}}, {}, DdWork},
        // TestDisk keeps its log in the folder it runs in.
        {"testdisk /cmd IMAGE analyze,search", testdisk, [scratch] { bench::MakeEmptyFolder(scratch); },
         [scratch](const std::string&, const std::string&) { return TestDiskWork(scratch); }},
    };
    const std::vector<bench::SideResult> results = bench::Compare(disk, sides, options.runs, options.work);
    const double mib = static_cast<double>(kSearchDiskSectors) / 2048;
    bench::PrintComparison("lost-partition search, 1 GiB disk of random data, FAT32, NTFS and FAT16 volumes lost",
                           results, mib);
    // The same runs with the Quick Scan as ours.
    std::vector<bench::SideResult> quickFirst = results;
    std::swap(quickFirst[0], quickFirst[1]);
    bench::PrintComparison("the same, the Quick Scan beside the others", quickFirst, mib);
    // What a step costs: the Full Scan's own time (less the start-up scan it runs first) over the
    // disk's steps, beside the reads alone over as many 512-byte pieces.
    const double search = results[0].Median() - results[2].Median();
    const double perStep = 1e9 / static_cast<double>(kSearchDiskSectors);
    std::printf("\nper 512-byte step: Full Scan less the start-up scan %.1f ns, cat %.1f ns, dd bs=400K %.1f ns; "
                "Full Scan / cat %.2f, / dd %.2f\n",
                search * perStep, results[3].Median() * perStep, results[4].Median() * perStep,
                search / results[3].Median(), search / results[4].Median());
    bench::RemoveTree(scratch);
    return true;
}

// ---- FAT Full Scan of folders named by several entries ---------------------------------------------

constexpr int kCrossLinkedPlaces = 16000;

uint32_t Le(const std::string& bytes, size_t at, int width) {
    uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i) value = value << 8 | static_cast<uint8_t>(bytes[at + static_cast<size_t>(i)]);
    return value;
}
// Turns every file entry of the FAT32 root into a folder entry naming the root's folder F, so that
// F is named by as many entries as the root holds files.
bool CrossLinkRootFiles(const std::string& path) {
    std::string bytes = bench::ReadText(path);
    if (bytes.size() < 512) return false;
    const uint64_t bps = Le(bytes, 11, 2), spc = static_cast<uint8_t>(bytes[13]), reserved = Le(bytes, 14, 2);
    const uint64_t fats = static_cast<uint8_t>(bytes[16]), fatSectors = Le(bytes, 36, 4);
    const uint64_t fatStart = reserved * bps, dataStart = (reserved + fats * fatSectors) * bps;
    const uint64_t clusterBytes = bps * spc;
    std::vector<uint64_t> entries;
    uint32_t folder = 0;
    // The root's chain, at most as many links as the image holds clusters.
    uint64_t links = 0;
    for (uint64_t cluster = Le(bytes, 44, 4); cluster >= 2 && cluster < 0x0FFFFFF8;
         cluster = Le(bytes, fatStart + cluster * 4, 4) & 0x0FFFFFFF) {
        const uint64_t base = dataStart + (cluster - 2) * clusterBytes;
        if (clusterBytes == 0 || base + clusterBytes > bytes.size() || fatStart + cluster * 4 + 4 > bytes.size() ||
            ++links > bytes.size() / clusterBytes)
            return false;
        for (uint64_t at = base; at < base + clusterBytes; at += 32) {
            const uint8_t attributes = static_cast<uint8_t>(bytes[at + 11]);
            if (bytes[at] == 0 || static_cast<uint8_t>(bytes[at]) == 0xE5 || attributes == 0x0F) continue;
            if (attributes == 0x20) entries.push_back(at);
            if (attributes == 0x10 && bytes.compare(at, 11, "F          ") == 0)
                folder = Le(bytes, at + 26, 2) | Le(bytes, at + 20, 2) << 16;
        }
    }
    if (folder == 0 || entries.empty()) return false;
    for (const uint64_t at : entries) {
        bytes[at + 11] = 0x10;
        PutLe(bytes, at + 20, folder >> 16, 2);
        PutLe(bytes, at + 26, folder & 0xFFFF, 2);
        PutLe(bytes, at + 28, 0, 4);
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// A FAT32 volume (mkfs.fat and mtools, 512-byte clusters) whose root holds folder F, with
// kCrossLinkedPlaces one-byte .DAT files, and as many entries that all name F.
bool MakeCrossLinkedImage(const std::string& work, const std::string& path) {
    const std::string files = work + "/crosslink_files";
    bench::MakeEmptyFolder(files);
    const std::string count = std::to_string(kCrossLinkedPlaces);
    const std::string script =
        "set -e; export MTOOLS_SKIP_CHECK=1; (cd '" + files + "'; mkdir root folder; "
        "for i in \\$(seq -w 1 " + count + "); do : > root/R\\$i.TXT; printf x > folder/F\\$i.DAT; done); "
        "truncate -s 64M '" + path + "'; mkfs.fat -F 32 -s 1 -n CROSSLINK '" + path + "' > /dev/null; "
        "mmd -i '" + path + "' ::/F; mcopy -i '" + path + "' '" + files + "'/folder/* ::/F/; "
        "mcopy -i '" + path + "' '" + files + "'/root/* ::/";
    const bool made = std::system(("bash -c \"" + script + "\" > /dev/null 2>&1").c_str()) == 0;
    bench::RemoveTree(files);
    return made && CrossLinkRootFiles(path);
}

// Folders whose FAT chains run into one tail of directory clusters (a cross-link), beside the same
// entries laid out apart.
struct TailLayout {
    int folders;
    int tailClusters;
    int entriesPerCluster;  // .TXT entries in each tail cluster (16 fill a 512-byte cluster)
    bool deleted = false;   // the folders' and the .TXT files' entries deleted (what a Fast Scan shows)
};

// A FAT32 volume written byte by byte, 512-byte sectors and clusters, one FAT: the root holds
// `folders` folders, each with a first cluster of its own holding "." and "..". Shared: every
// folder's chain runs on into one tail of .TXT entries. Apart: the folders end at their first
// cluster and the tail is a folder of its own (TAIL, one more root entry, its "." and ".." in a
// cluster before the tail). Both images have the same size. Deleted: the root's folder entries and
// the .TXT entries are deleted ones, their chains left in the FAT.
bool MakeTailImage(const std::string& path, const TailLayout& t, bool shared) {
    constexpr uint32_t kBytes = 512, kReserved = 32, kEnd = 0x0FFFFFFF;
    const uint32_t folders = static_cast<uint32_t>(t.folders), tail = static_cast<uint32_t>(t.tailClusters);
    const uint32_t rootClusters = ((folders + 1) * 32 + kBytes - 1) / kBytes;
    const uint32_t firstFolder = 2 + rootClusters, tailFolder = firstFolder + folders, firstTail = tailFolder + 1;
    const uint32_t dataCluster = firstTail + tail;  // the one cluster every .TXT entry names
    const uint32_t fatSectors = ((dataCluster + 1) * 4 + kBytes - 1) / kBytes;
    const uint64_t dataStart = uint64_t{kReserved + fatSectors} * kBytes;
    std::string bytes(dataStart + uint64_t{dataCluster - 1} * kBytes, '\0');
    const auto put = [&bytes](uint64_t at, uint32_t value, int width) { PutLe(bytes, at, value, width); };
    const auto setFat = [&](uint32_t cluster, uint32_t next) { put(uint64_t{kReserved} * kBytes + cluster * 4, next, 4); };
    const auto entry = [&](uint32_t cluster, uint32_t index, const std::string& name11, uint8_t attributes,
                           uint32_t first, uint32_t size) {
        const uint64_t at = dataStart + uint64_t{cluster - 2} * kBytes + uint64_t{index} * 32;
        bytes.replace(at, 11, name11);
        if (t.deleted && name11[0] != '.') bytes[at] = static_cast<char>(0xE5);
        bytes[at + 11] = static_cast<char>(attributes);
        put(at + 16, (44 << 9) | (3 << 5) | 1, 2);  // 2024-03-01
        put(at + 24, (44 << 9) | (3 << 5) | 1, 2);
        put(at + 20, first >> 16, 2);
        put(at + 26, first & 0xFFFF, 2);
        put(at + 28, size, 4);
    };
    const auto dots = [&](uint32_t cluster) {
        entry(cluster, 0, ".          ", 0x10, cluster, 0);
        entry(cluster, 1, "..         ", 0x10, 0, 0);
    };
    bytes[0] = static_cast<char>(0xEB);
    bytes[1] = 0x58;
    bytes[2] = static_cast<char>(0x90);
    put(11, kBytes, 2);
    bytes[13] = 1;
    put(14, kReserved, 2);
    bytes[16] = 1;
    bytes[21] = static_cast<char>(0xF8);
    put(32, static_cast<uint32_t>(bytes.size() / kBytes), 4);
    put(36, fatSectors, 4);
    put(44, 2, 4);
    bytes.replace(82, 8, "FAT32   ");
    bytes[510] = 0x55;
    bytes[511] = static_cast<char>(0xAA);
    setFat(0, 0x0FFFFFF8);
    setFat(1, kEnd);
    for (uint32_t c = 2; c < firstFolder; ++c) setFat(c, c + 1 < firstFolder ? c + 1 : kEnd);
    char name[16];
    for (uint32_t i = 0; i < folders; ++i) {
        std::snprintf(name, sizeof name, "D%07u   ", i);
        entry(2 + i * 32 / kBytes, i % (kBytes / 32), name, 0x10, firstFolder + i, 0);
        dots(firstFolder + i);
        setFat(firstFolder + i, shared ? firstTail : kEnd);
    }
    if (!shared) {
        entry(2 + folders * 32 / kBytes, folders % (kBytes / 32), "TAIL       ", 0x10, tailFolder, 0);
        dots(tailFolder);
        setFat(tailFolder, firstTail);
    }
    for (uint32_t k = 0; k < tail; ++k) {
        setFat(firstTail + k, k + 1 < tail ? firstTail + k + 1 : kEnd);
        for (uint32_t j = 0; j < static_cast<uint32_t>(t.entriesPerCluster); ++j) {
            std::snprintf(name, sizeof name, "T%07uTXT", k * static_cast<uint32_t>(t.entriesPerCluster) + j);
            entry(firstTail + k, j, name, 0x20, dataCluster, 100);
        }
    }
    setFat(dataCluster, kEnd);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// The shared-tail volume of `t` and the same entries apart, made once in the work folder as
// PREFIX + "shared_" or "apart_" and the layout's size.
bool MakeTailImages(const Options& options, const TailLayout& t, const std::string& prefix, std::string* shared,
                    std::string* apart) {
    const std::string size = std::to_string(t.folders) + "x" + std::to_string(t.tailClusters) + "x" +
                             std::to_string(t.entriesPerCluster);
    *shared = options.work + "/" + prefix + "shared_" + size + ".img";
    *apart = options.work + "/" + prefix + "apart_" + size + ".img";
    for (const auto& [image, isShared] : {std::pair{*shared, true}, std::pair{*apart, false}}) {
        const bool sharedLayout = isShared;
        if (!MakeOnce(image, [&](const std::string& path) { return MakeTailImage(path, t, sharedLayout); })) {
            std::fprintf(stderr, "cannot make %s\n", image.c_str());
            return false;
        }
    }
    return true;
}

// The FAT32 Full Scan with the range dialog's type list of each shared-tail volume beside the same
// entries apart: ours/this is the shared volume's cost over the apart one's.
bool BenchSharedTails(const Options& options, const std::string& bin) {
    for (const TailLayout& t : {TailLayout{400, 400, 16}, TailLayout{1000, 1000, 16}, TailLayout{1000, 20000, 0}}) {
        std::string shared, apart;
        if (!MakeTailImages(options, t, "fat32_tail_", &shared, &apart)) return false;
        const std::vector<Side> sides = {
            {"shared tail, the dialog's type list (ours)", {{bin + "/bench_scan_once", "fat-full", shared}}, {},
             OurWork},
            {"the same apart, the dialog's type list (ours)", {{bin + "/bench_scan_once", "fat-full", apart}}, {},
             OurWork},
        };
        bench::PrintComparison("FAT32 Full Scan, " + std::to_string(t.folders) + " folders whose chains run into one tail of " +
                                   std::to_string(t.tailClusters) + " clusters of " +
                                   std::to_string(t.entriesPerCluster) + " .TXT entries, image " +
                                   std::to_string(bench::FileSize(shared) >> 10) + " KiB",
                               bench::Compare(shared, sides, options.runs, options.work), 0);
    }
    return true;
}

// The Fast Scan's tick of a whole shared-tail volume (deleted folders and files): the folders never
// opened read in one load and every ticked file written, beside the same entries apart, and beside
// the Full Scan of the shared volume listing every file, whose peak memory the tick's should stay
// within twice of.
bool BenchTickedSharedTails(const Options& options, const std::string& bin) {
    const std::string out = options.work + "/out_tick";
    for (const TailLayout& t : {TailLayout{14, 4000, 16, true}, TailLayout{14, 20000, 16, true},
                                TailLayout{1000, 1000, 0, true}}) {
        std::string shared, apart;
        if (!MakeTailImages(options, t, "fat32_tail_deleted_", &shared, &apart)) return false;
        const auto written = [out](const std::string& stdoutText, const std::string& err) {
            return OurWork(stdoutText, err) + ", files " + std::to_string(bench::FilesBelow(out).size());
        };
        const auto empty = [out] { bench::MakeEmptyFolder(out); };
        const std::vector<Side> sides = {
            {"shared tail, volume ticked + writer (ours)", {{bin + "/bench_scan_once", "fat-fast-tick", shared, out}},
             empty, written},
            {"the same apart, ticked + writer (ours)", {{bin + "/bench_scan_once", "fat-fast-tick", apart, out}}, empty,
             written},
            {"shared tail, Full Scan, every file (ours)", {{bin + "/bench_scan_once", "fat-full-all", shared}}, {},
             OurWork},
        };
        const std::vector<bench::SideResult> results = bench::Compare(shared, sides, options.runs, options.work);
        bench::PrintComparison("FAT32 Fast Scan, the volume ticked and written: " + std::to_string(t.folders) +
                                   " deleted folders whose chains run into one tail of " +
                                   std::to_string(t.tailClusters) + " clusters of " +
                                   std::to_string(t.entriesPerCluster) + " deleted .TXT entries, image " +
                                   std::to_string(bench::FileSize(shared) >> 10) + " KiB",
                               results, 0);
        if (results.size() == 3 && results[2].peakKiB > 0)
            std::printf("peak memory, ticked Fast Scan over Full Scan: %.2f (aim: 2 at most)\n",
                        double(results[0].peakKiB) / double(results[2].peakKiB));
        bench::RemoveTree(out);
    }
    return true;
}

// The FAT32 Full Scan with the range dialog's type list and with every file listed, on a folder of
// 10,101 entries moved by mmove (the fixture fat32_moved_big, its deleted old entry met first) and
// on a folder named by 16,000 root entries, every file of it refused by the type list.
bool BenchFatFolderPlaces(const Options& options, const std::string& bin) {
    const std::string moved = FixtureDir() + "/fat32_moved_big.img";
    const std::string crossLinked = options.work + "/fat32_cross_linked.img";
    if (!bench::Exists(moved)) {
        std::fprintf(stderr, "no %s (build the fixtures first)\n", moved.c_str());
        return false;
    }
    if (!MakeOnce(crossLinked, [&](const std::string& path) { return MakeCrossLinkedImage(options.work, path); })) {
        std::fprintf(stderr, "cannot make %s (needs mkfs.fat and mtools)\n", crossLinked.c_str());
        return false;
    }
    const auto fullScans = [&](const std::string& image) {
        return std::vector<Side>{
            {"FAT32 Full Scan, the dialog's type list (ours)",
             {{bin + "/bench_scan_once", "fat-full", image}}, {}, OurWork},
            {"FAT32 Full Scan, every file (ours)", {{bin + "/bench_scan_once", "fat-full-all", image}}, {}, OurWork},
        };
    };
    std::vector<Side> movedSides = fullScans(moved);
    movedSides.push_back({"fls -r -p", {{"fls", "-r", "-p", moved}}, {}, [](const std::string& out, const std::string&) {
                              return "lines " + std::to_string(Lines(out));
                          }});
    bench::PrintComparison("FAT32 Full Scan, a folder of 10,101 entries moved by mmove, its old entry first",
                           bench::Compare(moved, movedSides, options.runs, options.work), 0);
    bench::PrintComparison("FAT32 Full Scan, one folder of " + std::to_string(kCrossLinkedPlaces) +
                               " .DAT files named by " + std::to_string(kCrossLinkedPlaces) + " root entries",
                           bench::Compare(crossLinked, fullScans(crossLinked), options.runs, options.work), 0);
    return BenchSharedTails(options, bin);
}

// ---- FAT Full Scan of a folder whose chain visits the FAT's regions in turn ------------------------

constexpr uint32_t kRegionFolderClusters = 20000;
constexpr uint32_t kFatRegions = 20;
constexpr uint32_t kFatRegionEntries = 102400;  // the entries of one 409,600-byte stretch of the FAT

// A 1 GiB FAT32 volume written byte by byte as mkfs.fat lays one out (512-byte sectors and
// clusters, 32 reserved sectors, two FATs of 16,132 sectors: 20 stretches of 409,600 bytes and a
// bit), which fsck.fat -n finds clean. Its root holds folder FRAG of 20,000 clusters of 16 entries
// each: one .TXT file of 100 bytes (in a cluster of its own) and the empty entries of deleted files
// ("." and ".." first in the first). In turn: link k of FRAG's chain lies in FAT region k mod 20,
// as a folder grown a cluster at a time on a well-used volume does; contiguous: FRAG's clusters
// follow one another. The files lie at the same clusters in both images.
bool MakeRegionsImage(const std::string& path, bool inTurn) {
    constexpr uint64_t kBytes = 512, kSectors = 1ull << 21;
    constexpr uint32_t kReserved = 32, kFats = 2, kEnd = 0x0FFFFFFF, kPerCluster = 16;
    const uint32_t fatSectors = static_cast<uint32_t>((kSectors - kReserved + 2 + 129) / 130);
    const uint64_t clusters = kSectors - kReserved - uint64_t{kFats} * fatSectors;
    const uint64_t dataStart = (kReserved + uint64_t{kFats} * fatSectors) * kBytes;
    const uint32_t files = kRegionFolderClusters;
    std::vector<uint32_t> folder(kRegionFolderClusters);
    for (uint32_t k = 0; k < kRegionFolderClusters; ++k)
        folder[k] = inTurn ? k % kFatRegions * kFatRegionEntries + 100 + k / kFatRegions : 20000 + k;
    const auto fileCluster = [](uint32_t file) { return file / 16000 * kFatRegionEntries + 2000 + file % 16000; };

    std::string fat(uint64_t{fatSectors} * kBytes, '\0');
    const auto setFat = [&fat](uint32_t cluster, uint32_t next) { PutLe(fat, uint64_t{cluster} * 4, next, 4); };
    setFat(0, 0x0FFFFFF8);
    setFat(1, kEnd);
    setFat(2, kEnd);  // the root
    for (uint32_t k = 0; k < kRegionFolderClusters; ++k)
        setFat(folder[k], k + 1 < kRegionFolderClusters ? folder[k + 1] : kEnd);
    for (uint32_t f = 0; f < files; ++f) setFat(fileCluster(f), kEnd);

    std::vector<std::pair<uint64_t, std::string>> pieces;
    std::string boot(kBytes, '\0'), info(kBytes, '\0');
    boot.replace(0, 11, "\xEB\x58\x90mkfs.fat");
    PutLe(boot, 11, kBytes, 2);
    boot[13] = 1;
    PutLe(boot, 14, kReserved, 2);
    boot[16] = static_cast<char>(kFats);
    boot[21] = static_cast<char>(0xF8);
    PutLe(boot, 24, 32, 2);  // sectors per track
    PutLe(boot, 26, 64, 2);  // heads
    PutLe(boot, 32, kSectors, 4);
    PutLe(boot, 36, fatSectors, 4);
    PutLe(boot, 44, 2, 4);  // root cluster
    PutLe(boot, 48, 1, 2);  // FSInfo sector
    PutLe(boot, 50, 6, 2);  // backup boot sector
    boot[64] = static_cast<char>(0x80);
    boot[66] = 0x29;
    PutLe(boot, 67, 0x1234ABCD, 4);
    boot.replace(71, 19, "NO NAME    FAT32   ");
    PutLe(boot, 510, 0xAA55, 2);
    PutLe(info, 0, 0x41615252, 4);
    PutLe(info, 484, 0x61417272, 4);
    PutLe(info, 488, clusters - 1 - kRegionFolderClusters - files, 4);  // free clusters
    PutLe(info, 492, 3, 4);  // the first free one
    PutLe(info, 508, 0xAA550000, 4);
    for (const uint64_t first : {uint64_t{0}, uint64_t{6}}) {
        pieces.emplace_back(first * kBytes, boot);
        pieces.emplace_back((first + 1) * kBytes, info);
    }
    for (uint32_t copy = 0; copy < kFats; ++copy)
        pieces.emplace_back((kReserved + copy * uint64_t{fatSectors}) * kBytes, fat);

    const auto entry = [](std::string& cluster, uint32_t index, const std::string& name11, uint8_t attributes,
                          uint32_t first, uint32_t size) {
        const size_t at = size_t{index} * 32;
        cluster.replace(at, 11, name11);
        cluster[at + 11] = static_cast<char>(attributes);
        PutLe(cluster, at + 16, (44 << 9) | (3 << 5) | 1, 2);  // 2024-03-01
        PutLe(cluster, at + 24, (44 << 9) | (3 << 5) | 1, 2);
        PutLe(cluster, at + 20, first >> 16, 2);
        PutLe(cluster, at + 26, first & 0xFFFF, 2);
        PutLe(cluster, at + 28, size, 4);
    };
    const auto at = [dataStart](uint32_t cluster) { return dataStart + uint64_t{cluster - 2} * kBytes; };
    std::string root(kBytes, '\0');
    entry(root, 0, "FRAG       ", 0x10, folder[0], 0);
    pieces.emplace_back(at(2), root);
    char name[16];
    for (uint32_t k = 0; k < kRegionFolderClusters; ++k) {
        std::string cluster(kBytes, '\0');
        const uint32_t live = k == 0 ? 2 : 0;
        if (k == 0) {
            entry(cluster, 0, ".          ", 0x10, folder[0], 0);
            entry(cluster, 1, "..         ", 0x10, 0, 0);
        }
        std::snprintf(name, sizeof name, "F%07uTXT", k);
        entry(cluster, live, name, 0x20, fileCluster(k), 100);
        for (uint32_t i = live + 1; i < kPerCluster; ++i) {
            std::snprintf(name, sizeof name, "D%03u%04uTXT", i, k % 10000);
            name[0] = static_cast<char>(0xE5);
            entry(cluster, i, name, 0x20, 0, 0);
        }
        pieces.emplace_back(at(folder[k]), std::move(cluster));
    }
    return WriteSparse(path, kSectors * kBytes, pieces);
}

// The FAT32 Full Scan with the range dialog's type list of a 1 GiB volume whose folder chain visits
// the FAT's 20 regions in turn, beside the same entries in a contiguous chain: the work column's
// `read` is the bytes each read.
bool BenchFatRegions(const Options& options, const std::string& bin) {
    const std::string inTurn = options.work + "/fat32_regions_in_turn.img";
    const std::string contiguous = options.work + "/fat32_regions_contiguous.img";
    for (const auto& [image, turn] : {std::pair{inTurn, true}, std::pair{contiguous, false}}) {
        const bool layout = turn;
        if (!MakeOnce(image, [&](const std::string& path) { return MakeRegionsImage(path, layout); })) {
            std::fprintf(stderr, "cannot make %s\n", image.c_str());
            return false;
        }
    }
    const std::vector<Side> sides = {
        {"chain visiting the 20 FAT regions in turn (ours)", {{bin + "/bench_scan_once", "fat-full", inTurn}}, {},
         OurWork},
        {"the same entries, chain contiguous (ours)", {{bin + "/bench_scan_once", "fat-full", contiguous}}, {},
         OurWork},
    };
    bench::PrintComparison("FAT32 Full Scan, 1 GiB of 512-byte clusters, FAT of 8 MB, a folder of 20,000 clusters "
                           "(20,000 .TXT files, 15 deleted empty entries beside each)",
                           bench::Compare(inTurn, sides, options.runs, options.work), 0);
    return true;
}

// ---- The scans that read whole images, beside dd bs=1M ---------------------------------------------

// A FAT32 volume of `mib` MiB at the image's start (512-byte clusters), three quarters full of files
// of random data from 4 KiB to 1 MiB in ten folders, every seventh file deleted: what the Fast Scan
// lists and its writer reads back.
bool MakeFatFilesImage(const std::string& work, const std::string& path, uint64_t mib) {
    const std::string source = work + "/fat_files_source";
    bench::MakeEmptyFolder(source);
    std::mt19937_64 random(3);
    std::vector<char> bytes;
    std::string deleted;
    for (uint64_t total = 0, n = 0; total < mib * kMiB * 3 / 4; ++n) {
        std::string folder(1, 'D'), name;
        folder += std::to_string(n % 10);
        name = folder + "/F" + std::to_string(n) + ".BIN";
        ::mkdir((source + "/" + folder).c_str(), 0755);
        bytes.resize(size_t{4096} << (random() % 9));
        for (char& byte : bytes) byte = static_cast<char>(random());
        std::ofstream(source + "/" + name, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (n % 7 == 3) deleted += " ::/" + name;
        total += bytes.size();
    }
    const std::string script = "set -e; export MTOOLS_SKIP_CHECK=1; truncate -s " + std::to_string(mib) + "M '" +
                               path + "'; mkfs.fat --invariant -F 32 -s 1 -n KVPAGES -i 4b565046 '" + path +
                               "'; cd '" + source + "'; mcopy -s -i '" + path + "' D0 D1 D2 D3 D4 D5 D6 D7 D8 D9 ::/; " +
                               "mdel -i '" + path + "'" + deleted;
    const bool made = std::system(("(" + script + ") > /dev/null 2>&1").c_str()) == 0;
    bench::RemoveTree(source);
    return made;
}

// Each scan that reads a whole image from the page cache (the lost-partition search, the deep scan,
// the NTFS Fast Scan, the FAT Fast Scan with every file written) beside dd bs=1M reading the same
// image: how close each comes to the kernel's copy of its bytes.
bool BenchPageCacheReads(const Options& options, const std::string& bin) {
    const std::string search = options.work + "/search_1024M.img";
    const std::string mixed = options.work + "/mixed_" + std::to_string(options.mixedMib) + "M.img";
    const uint64_t fatMib = std::max<uint64_t>(options.mixedMib / 2, 64);
    const std::string fat = options.work + "/fat32_files_" + std::to_string(fatMib) + "M.img";
    const std::string corpus = FixtureDir() + "/carve_corpus.img";
    const std::string ntfs = ManyFilesImage(options, options.ntfsFiles.back());
    if (ntfs.empty() ||
        !MakeOnce(search, [&](const std::string& path) { return MakeSearchDisk(options.work, path); }) ||
        !MakeOnce(mixed, [&](const std::string& path) { return MakeMixedImage(corpus, path, options.mixedMib); }) ||
        !MakeOnce(fat, [&](const std::string& path) { return MakeFatFilesImage(options.work, path, fatMib); })) {
        std::fprintf(stderr, "cannot make the images (build the fixtures; needs sfdisk, mkfs.fat, mtools, mkntfs)\n");
        return false;
    }
    const std::string out = options.work + "/out_pagecache";
    const auto dd = [](const std::string& image) {
        return Side{"dd of=/dev/null bs=1M", {{"dd", "if=" + image, "of=/dev/null", "bs=1M"}}, {}, DdWork};
    };
    const auto compare = [&](const std::string& heading, const std::string& image, std::vector<Side> sides) {
        sides.push_back(dd(image));
        const double mib = static_cast<double>(bench::FileSize(image)) / kMiB;
        bench::PrintComparison(heading + ", image " + std::to_string(bench::FileSize(image) >> 20) + " MiB",
                               bench::Compare(image, sides, options.runs, options.work), mib);
    };
    compare("lost-partition search from the page cache", search,
            {{"Full Scan, whole disk (ours)", {{bin + "/bench_search_once", "full", search}}, {}, SearchWork},
             {"Quick Scan, whole disk (ours)", {{bin + "/bench_search_once", "quick", search}}, {}, SearchWork}});
    compare("Disk Deep Scan from the page cache, finds listed", mixed,
            {{"deep scan (ours)", {{bin + "/bench_scan_once", "deep", mixed}}, {}, OurWork}});
    compare("NTFS Fast Scan from the page cache, " + std::to_string(options.ntfsFiles.back()) + " files", ntfs,
            {{"NTFS Fast Scan (ours)", {{bin + "/bench_scan_once", "ntfs-fast", ntfs}}, {}, OurWork}});
    compare("FAT32 Fast Scan from the page cache, the volume ticked and every file written", fat,
            {{"Fast Scan + FAT writer (ours)", {{bin + "/bench_scan_once", "fat-fast-tick", fat, out}},
              [out] { bench::MakeEmptyFolder(out); },
              [out](const std::string& stdoutText, const std::string& err) {
                  return OurWork(stdoutText, err) + ", files " + std::to_string(bench::FilesBelow(out).size());
              }}});
    bench::RemoveTree(out);
    return true;
}

// Whether `name` is one of the comparisons `--only` lists.
bool Wants(const Options& options, const std::string& name) {
    std::istringstream split(options.only);
    for (std::string item; std::getline(split, item, ',');)
        if (item == name) return true;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: bench_run [--quick] [--work DIR] [--runs N]\n"
                     "                 [--only deep,walks,ntfs,recover,fat,startup,search,folders,fatregions,tick,\n"
                     "                         pagecache]\n"
                     "                 [--mixed-mib N] [--ntfs-files N,N,...] [--recover-mib N]\n"
                     "                 [--deleted-files N] [--startup-files N]\n");
        return 2;
    }
    ::mkdir(options.work.c_str(), 0755);
    const std::string bin = ProgramFolder();
    std::printf("work folder %s, %d runs per side\n", options.work.c_str(), options.runs);
    std::fflush(stdout);
    bool ok = true;
    if (Wants(options, "deep")) ok &= BenchDeepScan(options, bin);
    if (Wants(options, "walks")) ok &= BenchDeepScanWalks(options, bin);
    if (Wants(options, "ntfs")) ok &= BenchNtfsFastScan(options, bin);
    if (Wants(options, "recover")) {
        ok &= BenchRecoverDeleted(options, bin);
        ok &= BenchRecover(options, bin);
    }
    if (Wants(options, "fat")) ok &= BenchFatResize(options, bin);
    if (Wants(options, "startup")) ok &= BenchStartupScan(options, bin);
    if (Wants(options, "search")) ok &= BenchLostPartitionSearch(options, bin);
    if (Wants(options, "folders")) ok &= BenchFatFolderPlaces(options, bin);
    if (Wants(options, "fatregions")) ok &= BenchFatRegions(options, bin);
    if (Wants(options, "tick")) ok &= BenchTickedSharedTails(options, bin);
    if (Wants(options, "pagecache")) ok &= BenchPageCacheReads(options, bin);
    return ok ? 0 : 1;
}
