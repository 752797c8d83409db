/*
 * Runs an NTFS scan from boot sector to finished tree, blocking until its worker jobs end, and
 * supplies the images and the reference listing that a test can hold the result against. Both scan
 * entry points set the source, read the boot sector and, on result 0, go through the same two
 * phases: read the records, then build the tree. Progress and abort state travel through
 * process-wide globals, so scans must not overlap. The tree and the fls output are each flattened
 * to '/'-separated paths, which lets them be matched by path. The image makers run shell commands
 * and report failure as an empty path or false.
 */
#include "scan_harness.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "base/ProcessServices.h"
#include "support/support.h"

namespace scanharness {

void EnsureBlockBuffer() {
    // Kept as found: the main frame allocates the buffer once per process, and a test that takes it
    // away frees it.
    if (!g_pBlockBuffer) g_pBlockBuffer = new uint8_t[kBlockBufferSize]();
}

namespace {

// Runs two worker jobs one after the other over the same counters, so each is waited for before
// its figures are copied out and the counters are reset for the next.
void RunPhases(CRecoveryEngine& engine, bool fullScan, ScanOutcome* outcome) {
    // Reset before the start call, since the worker is handed pointers to the counter and the busy
    // flag.
    g_u64ScanDone = 0;
    g_bJobRunning = 1;
    g_bScanAborted = 0;
    if (fullScan) engine.StartReadMft2(&g_u64ScanDone, &g_bJobRunning);
    else engine.StartReadMft(&g_u64ScanDone, &g_bJobRunning);
    g_nJobKind = 1;
    engine.WaitForWorker();
    outcome->readDone = g_u64ScanDone;
    outcome->readTotal = g_u64ScanTotal;
    outcome->aborted = g_bScanAborted;
    // An aborted read leaves buildDone and buildTotal at 0, and no tree is built from it.
    if (g_bScanAborted) return;
    g_u64ScanDone = 0;
    // Counted only after the reader has ended; the count becomes the builder's progress total.
    const uint64_t total = fullScan ? engine.CountMftEntries() : engine.CountDeletedMftEntries();
    g_u64ScanTotal = total;
    g_u64StepTotal = total;
    g_u64StepDone = 0;
    g_bJobRunning = 1;
    if (fullScan) engine.StartBuildVirtualFileSystem2(&g_u64ScanDone, &g_bJobRunning);
    else engine.StartBuildVirtualFileSystem(&g_u64ScanDone, &g_bJobRunning);
    g_nJobKind = 3;
    engine.WaitForWorker();
    outcome->buildDone = g_u64ScanDone;
    outcome->buildTotal = total;
}

}  // namespace

ScanOutcome RunFastScan(CRecoveryEngine& engine, const std::string& devicePath) {
    EnsureBlockBuffer();
    ScanOutcome outcome;
    engine.SetScanMode(0);
    engine.ClearSource();
    engine.SetSource(devicePath.c_str(), "", 0, 0);
    engine.SetFileSystemName("NTFS");
    engine.ClearBootFields();
    outcome.bootResult = engine.ReadNtfsBootSector();
    // Any other boot result leaves the remaining fields at their defaults, so aborted is false
    // there too: check bootResult first.
    if (outcome.bootResult == 0) RunPhases(engine, false, &outcome);
    return outcome;
}

// Same order of calls as the fast scan, but the source carries the partition's start and length,
// and the lost-volume reader takes the boot sector.
ScanOutcome RunFullScan(CRecoveryEngine& engine, const std::string& devicePath, uint64_t startByte,
                        const std::string& sourceText, uint64_t sectors, uint32_t sectorBytes) {
    EnsureBlockBuffer();
    ScanOutcome outcome;
    engine.SetScanMode(0);
    engine.ClearSource();
    engine.SetSource(devicePath.c_str(), sourceText, startByte, sectors, sectorBytes);
    engine.SetFileSystemName("NTFS");
    engine.ClearBootFields();
    outcome.bootResult = engine.ReadLostNtfsBootSector();
    if (outcome.bootResult == 0) RunPhases(engine, true, &outcome);
    return outcome;
}

// Walks depth first with its own stack, so deep folders cost no call depth. The items point into
// the engine's tree and are valid only as long as its nodes.
std::map<std::string, TreeItem> TreeByPath(const VfsNode* root) {
    std::map<std::string, TreeItem> items;
    const VfsNode* volume = root ? root->firstChild : nullptr;
    if (!volume) return items;
    std::vector<TreeItem> stack;
    for (const VfsNode* child = volume->firstChild; child; child = child->next) stack.push_back({child, child->name});
    while (!stack.empty()) {
        TreeItem item = stack.back();
        stack.pop_back();
        // emplace keeps the first item for a path. The stack pops the last sibling first, so of
        // two siblings with one name the later is kept, though the children of both are walked.
        items.emplace(item.path, item);
        for (const VfsNode* child = item.node->firstChild; child; child = child->next)
            stack.push_back({child, item.path + "/" + child->name});
    }
    return items;
}

std::vector<OracleEntry> ListWithFls(const std::string& image, uint64_t sectorOffset, bool deletedOnly,
                                     uint32_t sectorSize) {
    // The -o offset counts units of the -b size: 2048 with 512-byte sectors means byte 1,048,576.
    std::string command = std::string("fls -r -p -l") + (deletedOnly ? " -d" : "") + " -b " +
                          std::to_string(sectorSize) + " -o " +
                          std::to_string(sectorOffset) + " " + testsupport::ShellQuote(image);
    std::istringstream lines(testsupport::RunCommand(command));
    std::vector<OracleEntry> entries;
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> fields;
        std::istringstream split(line);
        std::string field;
        while (std::getline(split, field, '\t')) fields.push_back(field);
        // The long format is tab separated, with the path in field 1 and the size in field 6;
        // shorter lines are no entries.
        if (fields.size() < 7) continue;
        const std::string& head = fields[0];  // "-/r * 97-128-2:" or "r/r 64-128-2:"
        OracleEntry entry;
        entry.directory = head.size() > 2 && head[2] == 'd';
        entry.deleted = head.find(" * ") != std::string::npos;
        entry.reallocated = head.find("(realloc)") != std::string::npos;
        // Starts past the type letters. In "-/r * 97-128-2:" the first digit is at index 6, and
        // strtoull stops at the '-', giving record 97.
        const size_t number = head.find_first_of("0123456789", 3);
        if (number == std::string::npos) continue;
        entry.record = std::strtoull(head.c_str() + number, nullptr, 10);
        entry.path = fields[1];
        entry.size = std::strtoull(fields[6].c_str(), nullptr, 10);
        entries.push_back(entry);
    }
    return entries;
}

std::string ManyFilesImage(int files) {
    if (files == 20000 && testsupport::FileExists(testsupport::FixturePath("ntfs_20k.img")))
        return testsupport::FixturePath("ntfs_20k.img");
    const std::string folder = std::string(KORVALUNE_FIXTURE_DIR) + "-recovery";
    const std::string image = folder + "/many_" + std::to_string(files) + ".img";
    // The final name appears only through the mv after a successful build, so an existing file is
    // a complete one.
    if (testsupport::FileExists(image)) return image;
    // Test programs may build it at the same time: each writes its own file, the rename is atomic.
    const std::string partial = image + "." + std::to_string(::getpid());
    int status = -1;
    testsupport::RunCommand("mkdir -p " + testsupport::ShellQuote(folder) + " && " + KORVALUNE_SOURCE_DIR +
                                "/tests/recovery/make_many_files_image.sh " + testsupport::ShellQuote(partial) +
                                " " + std::to_string(files) + " >/dev/null 2>&1 && mv " +
                                testsupport::ShellQuote(partial) + " " + testsupport::ShellQuote(image),
                            &status);
    return status == 0 ? image : std::string();
}

// Leaves 2048 sectors free after the partition: an 8 MiB volume (16384 sectors) at sector 2048
// gives a disk of 20480 sectors, 10 MiB. The old disk file is removed first, so nothing of it
// remains in the new one.
bool WrapInDisk(const std::string& volume, const std::string& disk, uint64_t startSector) {
    const std::string v = testsupport::ShellQuote(volume), d = testsupport::ShellQuote(disk);
    const std::string start = std::to_string(startSector);
    int status = -1;
    testsupport::RunCommand("set -e; sectors=$(( $(stat -c %s " + v + ") / 512 )); rm -f " + d + "; truncate -s $(( (" +
                                start + " + sectors + 2048) * 512 )) " + d + "; echo \"start=" + start +
                                ", size=$sectors, type=7\" | sfdisk -q " + d + " >/dev/null",
                            &status);
    // The volume is copied in only once the partition table has been written.
    return status == 0 && testsupport::PlaceImage(volume, disk, startSector * 512);
}

bool MakeScanImage(const std::string& out) {
    // The script's bytes are its recipe: a changed script makes a new image.
    const std::string script = std::string(KORVALUNE_SOURCE_DIR) + "/tests/recovery/make_scan_image.sh";
    const std::vector<uint8_t> bytes = testsupport::ReadWholeFile(script);
    const std::string made = testsupport::ImageMadeOnce(
        "make_scan_image.sh " + std::string(bytes.begin(), bytes.end()), [&](const std::string& path) {
            int status = -1;
            testsupport::RunCommand(script + " " + testsupport::ShellQuote(path) + " >/dev/null 2>&1", &status);
            return status == 0;
        });
    struct stat st {};
    // The empty check comes first because a failed build has no path to stat. The caller gets its
    // own copy, so changing it leaves the shared image as it was.
    return !made.empty() && ::stat(made.c_str(), &st) == 0 &&
           testsupport::CopyImageRange(made, 0, static_cast<uint64_t>(st.st_size), out);
}

}  // namespace scanharness
