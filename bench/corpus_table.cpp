/*
 * Checks two file carvers against a list of known files. Each tool runs as a child process and its
 * results become a map keyed by byte offset: ours from the text it prints, PhotoRec's from the
 * names and sizes of the files it writes. The table then walks the manifest and looks up each
 * offset in both maps, so finds at offsets the manifest does not list are not shown or counted.
 */
#include "corpus_table.h"

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "bench_files.h"

namespace bench {
namespace {

struct Found {
    std::string name;  // PhotoRec's file name; empty for ours
    uint64_t size = 0;
};

// Our finds by byte offset, from `bench_scan_once deep-finds`.
std::map<uint64_t, Found> DeepScanFinds(const std::string& image, const std::string& work,
                                        const std::string& scanOnce) {
    // The child's stdout goes to /dev/null by default, so it is pointed at a file that can be read
    // back once RunChild has returned.
    ChildCommand command({scanOnce, "deep-finds", image});
    command.stdoutPath = work + "/corpus_finds.txt";
    RunChild(command);
    std::map<uint64_t, Found> finds;
    std::istringstream lines(ReadText(command.stdoutPath));
    std::string word;
    uint64_t offset = 0, size = 0;
    // A line such as "find 1048576 4096" becomes finds[1048576] with size 4096. Lines with another
    // first word or without two numbers are skipped.
    for (std::string line; std::getline(lines, line);)
        if (std::istringstream(line) >> word >> offset >> size && word == "find") finds[offset] = {"", size};
    std::remove(command.stdoutPath.c_str());
    return finds;
}

// PhotoRec's files by byte offset (it names them by their first sector).
std::map<uint64_t, Found> PhotoRecFiles(const std::string& image, const std::string& out) {
    MakeEmptyFolder(out);
    if (RunChild(PhotoRecEveryFind(image, out)).exitCode != 0) std::fprintf(stderr, "photorec failed\n");
    std::map<uint64_t, Found> files;
    for (const std::string& path : FilesBelow(out, IsPhotoRecFind)) {
        const std::string name = path.substr(path.rfind('/') + 1);
        // For f0002048.jpg, stoull reads 0002048 as decimal and stops at the dot, giving 2048 *
        // 512 = 1048576. It throws when no digit follows the first letter, so the filter must keep
        // such names out. Sizes are taken here because the folder is removed next.
        files[std::stoull(name.substr(1)) * 512] = {name, FileSize(path)};
    }
    RemoveTree(out);
    return files;
}

const char* Verdict(bool found, bool sizeMatches) {
    return !found ? "-" : sizeMatches ? "found, size ok" : "found, size differs";
}

}  // namespace

ChildCommand PhotoRecEveryFind(const std::string& image, const std::string& out) {
    const char* everyFind = "partition_none,fileopt,everything,enable,search";
    // No shell is involved, so paths need no quoting. The child changes into OUT before exec, so a
    // relative `image` or `out` would be looked up from there; pass absolute paths.
    return ChildCommand({"photorec", "/d", out + "/r", "/cmd", image, everyFind}, out);
}

void PrintCorpusTable(const std::string& fixtureDir, const std::string& work, const std::string& scanOnce) {
    const std::string image = fixtureDir + "/carve_corpus.img";
    std::ifstream manifest(fixtureDir + "/carve_corpus.manifest");
    if (!manifest) {
        std::printf("no carving corpus in %s (build the fixtures)\n", fixtureDir.c_str());
        return;
    }
    const auto ours = DeepScanFinds(image, work, scanOnce);
    const auto theirs = PhotoRecFiles(image, work + "/photorec_corpus");
    std::printf("%-18s %-5s %-22s %-22s %s\n", "file", "type", "deep scan", "PhotoRec", "PhotoRec file");
    std::string line, name, type;
    uint64_t offset = 0, size = 0;
    int oursFound = 0, oursExact = 0, theirsFound = 0, theirsExact = 0, files = 0;
    while (std::getline(manifest, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream(line) >> name >> type >> offset >> size;
        ++files;
        const auto our = ours.find(offset);
        const auto their = theirs.find(offset);
        const bool oursHit = our != ours.end(), theirsHit = their != theirs.end();
        // Testing the hit first keeps the end iterator from being dereferenced. A find of 4096
        // bytes where the manifest says 5000 counts as found but not as exact.
        const bool oursExactHit = oursHit && our->second.size == size;
        const bool theirsExactHit = theirsHit && their->second.size == size;
        oursFound += oursHit;
        theirsFound += theirsHit;
        oursExact += oursExactHit;
        theirsExact += theirsExactHit;
        std::printf("%-18s %-5s %-22s %-22s %s\n", name.c_str(), type.c_str(), Verdict(oursHit, oursExactHit),
                    Verdict(theirsHit, theirsExactHit), theirsHit ? their->second.name.c_str() : "");
    }
    std::printf("corpus: %d files; deep scan found %d (%d with the exact size), PhotoRec found %d (%d exact)\n", files,
                oursFound, oursExact, theirsFound, theirsExact);
    std::fflush(stdout);
}

}  // namespace bench
