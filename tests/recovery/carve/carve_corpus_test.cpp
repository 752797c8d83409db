// The deep scan's block loop over the carving corpus: real files of every type at known offsets,
// compared with the corpus manifest.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "recovery/carve/DeepScanBlocks.h"
#include "support/support.h"

namespace {

// One manifest entry. The offset is in bytes from the start of the image, the same unit as a
// find's offset, so the two can be matched directly.
struct CorpusFile {
    std::string name, type;
    uint64_t offset = 0;
    uint64_t size = 0;
};

// Each data line holds name, type, offset and size separated by whitespace, so a name cannot
// contain a space. A manifest that can't be opened gives an empty list, which the caller's count
// check against kExpected turns into a failure.
std::vector<CorpusFile> ReadManifest() {
    std::vector<CorpusFile> files;
    std::ifstream in(testsupport::FixturePath("carve_corpus.manifest"));
    std::string line;
    while (std::getline(in, line)) {
        // Skipped before parsing because every pushed entry counts towards the comparison with the
        // table's length.
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        CorpusFile f;
        // The type has to be read to reach the numbers after it; the expected code comes from
        // kExpected, looked up by name.
        fields >> f.name >> f.type >> f.offset >> f.size;
        files.push_back(f);
    }
    return files;
}

// kExact demands the manifest's size to the byte; kEstimate only demands a size above zero, for
// types whose finder doesn't measure the file.
enum class SizeRule { kExact, kEstimate };

// The expected outcome for one corpus file, joined to the manifest by name. In rows with code 0
// the size rule has no effect, since the test moves on before looking at sizes.
struct Expectation {
    const char* name;
    int32_t code;  // 0: the rules leave the file out (a known limit)
    SizeRule size;
    const char* why;  // for the limits and estimates
};

// What the rules make of each corpus file.
const Expectation kExpected[] = {
    {"report.doc", kCarveDoc, SizeRule::kExact, ""},
    {"big.doc", kCarveDoc, SizeRule::kExact, ""},
    {"libre.doc", 0, SizeRule::kExact, "second directory entry is CompObj, not WordDocument"},
    {"sheet.xls", kCarveXls, SizeRule::kExact, ""},
    {"slides.ppt", kCarvePpt, SizeRule::kExact, ""},
    {"drawing.vsd", kCarveVsd, SizeRule::kEstimate, "vsd finds get a fixed 2,048 bytes"},
    {"scene.max", kCarveMax, SizeRule::kExact, ""},
    {"setup.msi", 0, SizeRule::kExact, "the msi test looks at the root entry's name, which is never 40 48"},
    {"clip.flv", kCarveFlv, SizeRule::kExact, ""},
    {"cursor.ani", kCarveAni, SizeRule::kExact, ""},
    {"clip-msnv.mp4", kCarveMp4, SizeRule::kExact, ""},
    {"clip-isom.mp4", 0, SizeRule::kExact, "only the MSNV brand is taken for mp4"},
    {"files.zip", kCarveZip, SizeRule::kExact, ""},
    {"stream.zip", kCarveZip, SizeRule::kExact, ""},
    {"archive.rar", kCarveRar, SizeRule::kExact, ""},
    {"setup.cab", kCarveCab, SizeRule::kExact, ""},
    {"model.3ds", kCarve3ds, SizeRule::kExact, ""},
    {"vector.cdr", kCarveCdr, SizeRule::kExact, ""},
    {"photo.jpg", kCarveJpg, SizeRule::kExact, ""},
    {"noapp0.jpg", 0, SizeRule::kExact, "a JPEG must start with a JFIF or Exif segment"},
    {"anim.gif", kCarveGif, SizeRule::kExact, ""},
    {"picture.wmf", kCarveWmf, SizeRule::kExact, ""},
    {"picture.emf", kCarveEmf, SizeRule::kExact, ""},
    {"image.png", kCarvePng, SizeRule::kExact, ""},
    {"image.bmp", kCarveBmp, SizeRule::kExact, ""},
    {"pointer.cur", kCarveCur, SizeRule::kExact, ""},
    {"icon.ico", 0, SizeRule::kExact, "an icon whose colour planes are 1 fails the byte-10 test"},
    {"icon-planes0.ico", kCarveIco, SizeRule::kExact, ""},
    {"tool.jar", kCarveJar, SizeRule::kExact, ""},
    {"audio.wma", kCarveWma, SizeRule::kExact, ""},
    {"video.wmv", kCarveWma, SizeRule::kExact, "every ASF file is taken for wma"},
    {"cbr.mp3", kCarveMp3, SizeRule::kExact, ""},
    {"vbr.mp3", kCarveMp3, SizeRule::kExact, ""},
    {"skip.mov", kCarveMov, SizeRule::kExact, ""},
    {"clip.mov", 0, SizeRule::kExact, "QuickTime files starting with ftyp are not taken"},
    {"song.mid", kCarveMid, SizeRule::kExact, ""},
    {"sound.wav", kCarveWav, SizeRule::kExact, ""},
    {"clip.avi", kCarveAvi, SizeRule::kExact, ""},
    {"mail.pst", kCarvePst, SizeRule::kExact, ""},
    {"page.htm", kCarveHtm, SizeRule::kEstimate, "htm finds get a fixed 2,048 bytes"},
    {"clip.3gp", kCarve3gp4, SizeRule::kExact, ""},
    {"manual.hlp", kCarveHlp, SizeRule::kExact, ""},
    {"manual.chm", kCarveChm, SizeRule::kExact, ""},
    {"anim.swf", kCarveSwf, SizeRule::kExact, ""},
    {"image.tif", kCarveTif, SizeRule::kExact, ""},
    {"letter.docx", kCarveDocx, SizeRule::kExact, ""},
    {"table.xlsx", kCarveXlsx, SizeRule::kExact, ""},
    {"deck.pptx", kCarvePptx, SizeRule::kExact, ""},
    {"plain.docx", 0, SizeRule::kExact, "[Content_Types].xml data written as one final block: no office type"},
    {"rels-first.docx", kCarveZip, SizeRule::kExact, "first member is not [Content_Types].xml: taken for zip"},
    {"model.mb", kCarveMaya, SizeRule::kExact, ""},
};

// Runs the block loop over the whole image, presented as the first physical drive, and returns the
// finds by byte offset. `flags` is indexed by type code, with 1 selecting a type.
std::map<uint64_t, CarveFind> ScanCorpus(const int32_t* flags) {
    // Must be set up before the drive is opened, and it outlives the handle closed below.
    testsupport::ScopedDisks disks(testsupport::FixturePath("carve_corpus.img"));
    HANDLE device = CreateFileA("\\\\.\\PHYSICALDRIVE0", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that
    // returns a value.
    EXPECT_NE(device, INVALID_HANDLE_VALUE);
    LARGE_INTEGER length{};
    GetFileSizeEx(device, &length);
    std::map<uint64_t, CarveFind> finds;
    DeepScanHooks hooks;
    // emplace keeps the first find reported at an offset; a later one at the same offset would not
    // replace it.
    hooks.onFind = [&](const CarveFind& f) { finds.emplace(f.offset, f); };
    const uint64_t sectors = testsupport::ReadWholeFile(testsupport::FixturePath("carve_corpus.img")).size() / 512;
    EXPECT_TRUE(DeepScanBlocks(device, 0, sectors, flags, hooks));
    CloseHandle(device);
    return finds;
}

TEST(CarveCorpus, EveryCarvableFileIsFoundAtItsOffsetWithItsSize) {
    const auto files = ReadManifest();
    // Together with the name lookup below, this catches a file added to the manifest or the table
    // but not to the other.
    ASSERT_EQ(files.size(), std::size(kExpected)) << "manifest and table differ";
    int32_t flags[kCarveFlagCount] = {};
    // Type codes start at 1 and kCarveTypeCount is itself a code, hence the inclusive bound; slot
    // 0 stays clear.
    for (int code = 1; code <= kCarveTypeCount; ++code) flags[code] = 1;
    auto finds = ScanCorpus(flags);

    std::vector<std::string> limits;
    for (const CorpusFile& file : files) {
        const Expectation* expect = nullptr;
        for (const auto& e : kExpected)
            if (file.name == e.name) expect = &e;
        ASSERT_NE(expect, nullptr) << file.name;
        const auto found = finds.find(file.offset);
        // A known limit must give no find of any type at its offset, so a rule that starts to
        // accept the file fails here until its row is updated.
        if (expect->code == 0) {
            limits.push_back(file.name + ": " + expect->why);
            EXPECT_EQ(found, finds.end()) << file.name << " is a known limit but was found";
            continue;
        }
        // Fatal, because the lines below dereference the iterator.
        ASSERT_NE(found, finds.end()) << file.name << " not found at " << file.offset;
        EXPECT_EQ(found->second.code, expect->code) << file.name;
        if (expect->size == SizeRule::kExact) EXPECT_EQ(found->second.size, file.size) << file.name;
        else EXPECT_GT(found->second.size, 0u) << file.name;
        // Removing each matched find leaves only the unexplained ones for the loop below.
        finds.erase(found);
    }
    // The rest of a block is still classified after a find, so a sector inside a found file that
    // happens to start like a file (an MP3 frame header on a sector boundary) is a find of its own.
    // Such finds must lie inside a corpus file; anything else is a false find in the fill.
    for (const auto& [offset, find] : finds) {
        // Both bounds are strict: for a file at 1024 of size 2048, a leftover find at 1536 passes,
        // while 1024 and 3072 fail. Files listed as limits count as cover too.
        bool nested = false;
        for (const CorpusFile& file : files)
            nested = nested || (offset > file.offset && offset < file.offset + file.size);
        EXPECT_TRUE(nested) << "find of type " << find.code << " at " << offset << " lies in the fill";
    }
    // Printed on passing runs as well, so the accepted gaps stay visible in the test's output.
    std::string report = "Known limits of the rules in the corpus:\n";
    for (const auto& l : limits) report += "  " + l + "\n";
    std::cout << report;
}

// Comparing the whole map checks two things: an unselected type would add a key, and a second find
// of a selected type would raise its count. noapp0.jpg, plain.docx and rels-first.docx don't add
// to the counts, as the table expects no find or a zip for them.
TEST(CarveCorpus, OnlySelectedTypesAreCarved) {
    int32_t flags[kCarveFlagCount] = {};
    flags[kCarveJpg] = 1;
    flags[kCarveDocx] = 1;
    const auto finds = ScanCorpus(flags);
    std::map<int32_t, int> perType;
    for (const auto& [offset, find] : finds) ++perType[find.code];
    EXPECT_EQ(perType, (std::map<int32_t, int>{{kCarveJpg, 1}, {kCarveDocx, 1}}));
}

}  // namespace
