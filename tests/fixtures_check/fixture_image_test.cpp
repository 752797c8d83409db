// Checks every fixture image against its manifest and info with The Sleuth Kit: live files are
// listed and read back with the right sha256, deleted files and folders are still listed, each
// volume carries its label. Every other test stands on these images, so a broken build of one
// shows up here first.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/support.h"

namespace {

using testsupport::FixturePath;
using testsupport::RunCommand;
using testsupport::ShellQuote;

// The fields stand in the order of the manifest's five tab-separated columns, which ReadManifest
// fills in by position. The states told apart below are live, live-dir, deleted and deleted-dir.
struct ManifestEntry {
    std::string volume, state, path, size, sha256;
};

// The start stays text because it goes straight into the command lines of the tools.
struct VolumePlace {
    std::string start;  // in sectors of the disk
    std::string fs;
    std::string label;
};

// One entry as fls lists it. The address is what icat needs to read the file when its path is not
// enough.
struct ListedName {
    std::string path;
    std::string address;
    std::string size;
    bool isDir = false;
    bool deleted = false;
};

std::vector<std::string> SplitOn(const std::string& text, char separator) {
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(text);
    while (std::getline(in, field, separator)) fields.push_back(field);
    // getline yields no field after a final separator, so the empty one is added here. Without it
    // a volume whose label is empty would come out one field short and be dropped by the count
    // checks in VolumePlaces. An empty text gives no fields at all.
    if (!text.empty() && text.back() == separator) fields.push_back("");
    return fields;
}

std::vector<ManifestEntry> ReadManifest(const std::string& name) {
    std::vector<ManifestEntry> entries;
    std::ifstream in(FixturePath(name + ".manifest"));
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        auto f = SplitOn(line, '\t');
        // ASSERT works only in functions returning void, so a malformed line is reported here and
        // then skipped.
        EXPECT_EQ(f.size(), 5u) << line;
        if (f.size() == 5) entries.push_back({f[0], f[1], f[2], f[3], f[4]});
    }
    return entries;
}

std::map<std::string, std::string> ReadInfo(const std::string& name) {
    std::map<std::string, std::string> info;
    std::ifstream in(FixturePath(name + ".info"));
    std::string line;
    while (std::getline(in, line)) {
        // The split is at the first "=", so a value may contain more of them. Lines without one
        // are ignored, and a file that cannot be opened gives an empty map, which the manifest
        // test catches by its check for sector_size.
        auto eq = line.find('=');
        if (eq != std::string::npos) info[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return info;
}

// Where each volume of the image starts: "-" for a volume image, else part.N / lost.N.
std::map<std::string, VolumePlace> VolumePlaces(const std::map<std::string, std::string>& info) {
    std::map<std::string, VolumePlace> places;
    // An fs entry of its own marks the image of a single volume, which starts at sector 0. Its
    // label is optional.
    if (info.count("fs")) {
        places["-"] = {"0", info.at("fs"), info.count("label") ? info.at("label") : ""};
        return places;
    }
    for (const auto& [key, value] : info) {
        // Both prefixes are five characters long, so the same cut leaves the number. Partitions
        // and lost volumes share one map, so lost.4 is volume "4" in the manifest and no partition
        // of that image may use the same number.
        std::string number;
        if (key.rfind("part.", 0) == 0) number = key.substr(5);
        else if (key.rfind("lost.", 0) == 0) number = key.substr(5);
        else continue;
        auto f = SplitOn(value, ',');
        // A partition has one field more than a lost volume, so its file system and label sit one
        // place further on. An entry with another field count is left out, and the manifest test
        // then reports its volume as missing.
        if (key[0] == 'p' && f.size() == 5) places[number] = {f[0], f[3], f[4]};
        if (key[0] == 'l' && f.size() == 4) places[number] = {f[0], f[2], f[3]};
    }
    return places;
}

// Parses `fls -r -p -l` lines such as "r/r * 68-128-2:\tpath\t<four times>\tsize\t..." into
// path -> listed name.
std::multimap<std::string, ListedName> ListNames(const std::string& tskArgs) {
    // A multimap, because a deleted entry can have the same path as a live one or as another
    // deleted one.
    std::multimap<std::string, ListedName> names;
    std::istringstream in(RunCommand("fls -r -p -l " + tskArgs + " 2>/dev/null"));
    std::string line;
    while (std::getline(in, line)) {
        auto fields = SplitOn(line, '\t');
        // The path is field 1, the four times are fields 2 to 5 and the size is field 6, so a
        // shorter line cannot be used.
        if (fields.size() < 7) continue;
        std::istringstream head(fields[0]);
        std::string type, token;
        head >> type >> token;
        ListedName listed;
        // For "r/r * 68-128-2:" the first token after the type is the star, and the address
        // follows as the next one. Live entries have no star, so there the token is already the
        // address.
        if (token == "*") {
            listed.deleted = true;
            head >> token;
        }
        // The address ends in a colon, which is cut off below. A line without it is not an entry.
        if (token.empty() || token.back() != ':') continue;
        listed.path = fields[1];
        listed.address = token.substr(0, token.size() - 1);
        listed.size = fields[6];
        // The type is a pair such as "r/r" or "d/d"; its third character, the one after the slash,
        // decides here.
        listed.isDir = type.size() == 3 && type[2] == 'd';
        names.emplace(listed.path, listed);
    }
    return names;
}

// A deleted FAT short-name entry loses its first character, so compare names without it.
bool SameAfterFirstCharacter(const std::string& a, const std::string& b) {
    auto pa = SplitOn(a, '/'), pb = SplitOn(b, '/');
    if (pa.size() != pb.size()) return false;
    for (size_t i = 0; i < pa.size(); ++i) {
        if (pa[i] == pb[i]) continue;
        // Components must have the same length; only their first character is free and the rest is
        // compared without regard to case. "_OTE.TXT" thus matches "note.txt" but not "notes.txt".
        // Folders in the path are treated in the same way, as they may be deleted too.
        if (pa[i].size() != pb[i].size() || pa[i].empty()) return false;
        for (size_t c = 1; c < pa[i].size(); ++c)
            if (std::tolower(static_cast<unsigned char>(pa[i][c])) !=
                std::tolower(static_cast<unsigned char>(pb[i][c])))
                return false;
    }
    return true;
}

// The exact path is tried first. The pointer returned refers into the multimap, so that listing
// must outlive it unchanged.
const ListedName* FindListed(const std::multimap<std::string, ListedName>& names,
                             const ManifestEntry& entry, bool fat) {
    // A live entry must also agree on being a folder or a file. For deleted ones that is not
    // compared.
    bool wantDeleted = entry.state == "deleted" || entry.state == "deleted-dir";
    bool wantDir = entry.state == "live-dir" || entry.state == "deleted-dir";
    auto range = names.equal_range(entry.path);
    for (auto it = range.first; it != range.second; ++it)
        if (it->second.deleted == wantDeleted && (wantDeleted || it->second.isDir == wantDir))
            return &it->second;
    // Only FAT loses first characters, and only in deleted entries. Elsewhere a near match would
    // hide a missing file.
    if (!fat || !wantDeleted) return nullptr;
    for (const auto& [path, listed] : names)
        if (listed.deleted && SameAfterFirstCharacter(path, entry.path)) return &listed;
    return nullptr;
}

// The listed entry belongs to the caller's listings. Those are map nodes, which stay in place
// while other volumes are added.
struct ContentCheck {
    const ListedName* listed;
    std::string sha256, what;
};

// Reads the files' contents as The Sleuth Kit does: all of them by path in one tsk_recover run
// (which leaves out empty files: fls gives their size), and with icat by address the few it does
// not write out or whose path names more than one listed entry.
void ExpectContents(const std::string& tskArgs, const std::multimap<std::string, ListedName>& names,
                    const std::vector<ContentCheck>& checks, bool withDeleted) {
    if (checks.empty()) return;
    // The sha256 of empty input, used for files that fls lists with size 0.
    static const std::string kNoBytes = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    const std::map<std::string, std::string> recovered = testsupport::TskRecoveredHashes(tskArgs, withDeleted);
    std::vector<std::string> sums(checks.size()), addresses;
    std::vector<size_t> byAddress;
    for (size_t i = 0; i < checks.size(); ++i) {
        const ListedName& listed = *checks[i].listed;
        const auto found = recovered.find(listed.path);
        // A recovered file is found by path alone, so its hash counts only if the path names a
        // single entry. Otherwise it might belong to the other file of that name.
        if (found != recovered.end() && names.count(listed.path) == 1) {
            sums[i] = found->second;
        } else if (found == recovered.end() && listed.size == "0") {
            sums[i] = kNoBytes;
        } else {
            // The two lists grow together: addresses[k] belongs to the check at index
            // byAddress[k], which is how the hashes are put back in place below.
            byAddress.push_back(i);
            addresses.push_back(listed.address);
        }
    }
    const std::vector<std::string> read = testsupport::IcatHashes(tskArgs, addresses);
    // This relies on one hash for each address, in the order in which the addresses were passed.
    for (size_t k = 0; k < byAddress.size(); ++k) sums[byAddress[k]] = read[k];
    for (size_t i = 0; i < checks.size(); ++i) EXPECT_EQ(sums[i], checks[i].sha256) << checks[i].what;
}

// The parameter is the base name that the image, its info and its manifest share.
class FixtureImage : public ::testing::TestWithParam<std::string> {};

TEST_P(FixtureImage, AgreesWithItsManifest) {
    const std::string name = GetParam();
    const std::string image = FixturePath(name + ".img");
    ASSERT_TRUE(testsupport::FileExists(image)) << image;
    auto info = ReadInfo(name);
    // The value goes into every command line below. A missing key would silently become an empty
    // -b argument through operator[].
    ASSERT_TRUE(info.count("sector_size")) << name << ".info";
    auto places = VolumePlaces(info);
    auto manifest = ReadManifest(name);
    ASSERT_FALSE(manifest.empty());

    std::map<std::string, std::multimap<std::string, ListedName>> listings;
    std::map<std::string, std::vector<ContentCheck>> checks;
    std::map<std::string, std::string> argsOf;
    for (const auto& entry : manifest) {
        ASSERT_TRUE(places.count(entry.volume)) << "volume " << entry.volume << " not in the info";
        const VolumePlace& place = places[entry.volume];
        std::string tskArgs = "-b " + info["sector_size"] + " -o " + place.start + " " + ShellQuote(image);
        // Listing a volume is slow and many entries share one, so fls and fsstat run only for the
        // first entry of each volume.
        if (!listings.count(entry.volume)) {
            argsOf[entry.volume] = tskArgs;
            listings[entry.volume] = ListNames(tskArgs);
            std::string stat = RunCommand("fsstat " + tskArgs + " 2>/dev/null");
            EXPECT_NE(stat.find(place.label), std::string::npos) << name << " volume " << entry.volume;
        }
        // This is a test for the prefix, so fat12, fat16 and fat32 all count.
        const bool fat = place.fs.rfind("fat", 0) == 0;
        const ListedName* listed = FindListed(listings[entry.volume], entry, fat);
        ASSERT_NE(listed, nullptr) << name << " volume " << entry.volume << ": " << entry.state << " "
                                   << entry.path << " not listed by fls";
        // Only live files have their contents compared here. Folders and deleted entries need just
        // be listed; the next test reads the deleted files.
        if (entry.state == "live") checks[entry.volume].push_back({listed, entry.sha256, name + ": " + entry.path});
    }
    // The contents are checked after the loop so that tsk_recover runs once for a whole volume and
    // not once for each file.
    for (const auto& [volume, volumeChecks] : checks)
        ExpectContents(argsOf[volume], listings[volume], volumeChecks, false);
}

// Deleted files were deleted after everything else was written, so their clusters still hold
// their bytes: recovery tests compare against these hashes.
TEST_P(FixtureImage, DeletedFilesKeepTheirBytes) {
    const std::string name = GetParam();
    auto info = ReadInfo(name);
    auto places = VolumePlaces(info);
    const std::string image = FixturePath(name + ".img");
    std::map<std::string, std::multimap<std::string, ListedName>> listings;
    std::map<std::string, std::vector<ContentCheck>> checks;
    std::map<std::string, std::string> argsOf;
    auto manifest = ReadManifest(name);
    for (const auto& entry : manifest) {
        // An entry whose volume is not in the info is passed over without a word, because the test
        // above already fails on it.
        if (entry.state != "deleted" || !places.count(entry.volume)) continue;
        const VolumePlace& place = places[entry.volume];
        std::string tskArgs = "-b " + info["sector_size"] + " -o " + place.start + " " + ShellQuote(image);
        if (!listings.count(entry.volume)) {
            argsOf[entry.volume] = tskArgs;
            listings[entry.volume] = ListNames(tskArgs);
        }
        const ListedName* listed = FindListed(listings[entry.volume], entry, place.fs != "ntfs");
        ASSERT_NE(listed, nullptr) << entry.path;
        checks[entry.volume].push_back({listed, entry.sha256, name + ": " + entry.path});
    }
    // The last argument makes the recovery include deleted files, which the live check leaves out.
    for (const auto& [volume, volumeChecks] : checks)
        ExpectContents(argsOf[volume], listings[volume], volumeChecks, true);
}

// The last argument turns each image name into the name of its test. Googletest allows only
// letters, digits and underscores there and no duplicates, so new images have to be named
// accordingly.
INSTANTIATE_TEST_SUITE_P(Images, FixtureImage,
                         ::testing::Values("ntfs_basic", "ntfs_20k", "ntfs_write", "ntfs_index", "fat32_basic", "fat16_basic", "fat12",
                                           "fat32_moved", "fat16_moved", "fat32_moved_big",
                                           "disk_mbr", "disk_gpt", "disk_gpt4k", "disk_ebr_selfloop",
                                           "disk_ebr_cycle", "disk_ebr_pastend", "disk_ebr_nosig",
                                           "disk_wiped", "disk_fat32_copy3", "disk_fat32_s4096", "disk_ntfs63",
                                           "disk_ntfs_4k256", "disk_ntfs_remade", "disk_fat16_spray",
                                           "disk_fat32_copy64k", "disk_fat_fragmented", "ntfs_big_clusters_s4k", "demo_disk",
                                           "disk_fat32_copy128k", "disk_fat32_copy200", "disk_ntfs_remade_64k_4k",
                                           "disk_ntfs_remade_4k_64k", "disk_ntfs_remade_4k_4k", "disk_ntfs_remade_smaller",
                                           "disk_ntfs_remade_smaller_64k_4k", "disk_ntfs_remade_smaller_4k_64k",
                                           "disk_ntfs_remade_fixed", "disk_fat32_split_folder",
                                           "disk_fat16_split_folder", "disk_ntfs_shrunk_4k", "disk_ntfs_shrunk_4k_even",
                                           "disk_ntfs_shrunk_64k", "disk_ntfs_shrunk_64k_even", "disk_ntfs_shrunk_s4096",
                                           "disk_ntfs_grown_4k", "disk_ntfs_grown_64k", "disk_ntfs_grown_bitmap",
                                           "disk_ntfs_count_lowered", "disk_ntfs_count_lowered_alone",
                                           "disk_ntfs_count_raised", "disk_ntfs_count_raised_alone", "disk_empty_files"),
                         [](const auto& param) { return param.param; });

// The demo disk's carve region: each file of its carve manifest lies byte-equal at its offset from
// the disk start, inside the region the info names, after the last partition and the lost volume.
TEST(DemoDisk, CarveFilesLieAtTheirOffsets) {
    ASSERT_TRUE(testsupport::FileExists(FixturePath("demo_disk.img")));
    auto info = ReadInfo("demo_disk");
    auto region = SplitOn(info["carve"], ',');
    ASSERT_EQ(region.size(), 2u);
    // The info gives the region as a start and a count of 512-byte sectors, while the carve
    // manifest counts in bytes. The end is the first byte after the region.
    const uint64_t regionStart = std::stoull(region[0]) * 512, regionEnd = regionStart + std::stoull(region[1]) * 512;
    auto lost = SplitOn(info["lost.4"], ',');
    ASSERT_EQ(lost.size(), 4u);
    // The lost volume ends at its start plus its count, both in sectors, and the region may begin
    // right there but not earlier.
    EXPECT_GE(regionStart, (std::stoull(lost[0]) + std::stoull(lost[1])) * 512);
    std::ifstream manifest(FixturePath("demo_disk.carve.manifest"));
    std::string line;
    std::set<std::string> kinds;
    while (std::getline(manifest, line)) {
        if (line.empty() || line[0] == '#') continue;
        auto f = SplitOn(line, '\t');
        ASSERT_EQ(f.size(), 5u) << line;
        const uint64_t offset = std::stoull(f[2]), size = std::stoull(f[3]);
        ASSERT_GE(offset, regionStart) << f[0];
        ASSERT_LE(offset + size, regionEnd) << f[0];
        // tail counts bytes from 1, so offset 0 is "+1". head then cuts the file's length, and cut
        // keeps the 64 hex digits of the hash without the file name.
        const std::string sha = RunCommand("tail -c +" + std::to_string(offset + 1) + " " +
                                           ShellQuote(FixturePath("demo_disk.img")) + " | head -c " +
                                           std::to_string(size) + " | sha256sum | cut -c1-64");
        // The command's output still has the line break that cut writes, so the expected hash gets
        // one too.
        EXPECT_EQ(sha, f[4] + "\n") << f[0];
        kinds.insert(f[1]);
    }
    // The sets must be equal, so a kind that is missing from the manifest fails here just as an
    // unexpected one does.
    EXPECT_EQ(kinds, (std::set<std::string>{"jpg", "png", "gif", "bmp", "tif", "zip"}));
}

}  // namespace
