// The renaming of repeated names in one FAT folder list: after it, no folder shares its name with a
// sibling when letter case is ignored (the tree lookup's comparison), so the lookup by a folder's
// name finds that folder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "recovery/fat/FatScan.h"
#include "recovery/RecoveryEngine.h"

namespace {

// One entry of a folder's list. Its place in the vector matters as much as its fields: of several
// equal names, the earliest entry keeps its own.
struct Sibling {
    const char* name;
    bool folder;
};

// Gives back every name in list order, the untouched ones too, so a case also fails when an entry
// that should keep its name loses it.
std::vector<std::string> Renamed(const std::vector<Sibling>& siblings) {
    // Sized once and not grown afterwards, since the list holds pointers into this vector and a
    // reallocation would leave them dangling.
    std::vector<FatNode> nodes(siblings.size());
    std::vector<FatNode*> list;
    for (size_t i = 0; i < siblings.size(); ++i) {
        nodes[i].name = siblings[i].name;
        nodes[i].kind = siblings[i].folder ? kNodeFolder : kNodeFile;
        list.push_back(&nodes[i]);
    }
    RenameRepeatedFolderNames(list);
    std::vector<std::string> names;
    for (const FatNode& node : nodes) names.push_back(node.name);
    return names;
}

// Numbers start at 0 and skip any that a sibling holds in either letter case, even one later in
// the list: with "$dir0" first and "$DIR1" fourth, "x" becomes "$Dir2" and the last "X" "$Dir3".
TEST(FatSiblingNames, EveryRepeatOfAFolderNameIsRenamed) {
    constexpr bool kFolder = true, kFile = false;
    const struct Case {
        const char* what;
        std::vector<Sibling> siblings;
        // Expected names, index for index with the siblings.
        std::vector<std::string> names;
    } cases[] = {
        {"the first repeat of a folder", {{"A", kFolder}, {"B", kFolder}, {"A", kFolder}}, {"A", "B", "$Dir0"}},
        {"a third and fourth one too",
         {{"Temp", kFolder}, {"Temp", kFolder}, {"Temp", kFolder}, {"Temp", kFolder}},
         {"Temp", "$Dir0", "$Dir1", "$Dir2"}},
        {"names that differ in letter case only", {{"docs", kFolder}, {"Docs", kFolder}, {"DOCS", kFile}},
         {"docs", "$Dir0", "$Dir1"}},
        {"a file after a folder of its name", {{"Photos", kFolder}, {"photos", kFile}}, {"Photos", "$Dir0"}},
        {"a folder after a file of its name", {{"notes", kFile}, {"Notes", kFolder}}, {"notes", "$Dir0"}},
        {"files repeating a file's name keep it", {{"_ONE.TXT", kFile}, {"_one.txt", kFile}}, {"_ONE.TXT", "_one.txt"}},
        {"a number a sibling holds is passed over",
         {{"$dir0", kFile}, {"X", kFolder}, {"x", kFolder}, {"$DIR1", kFolder}, {"X", kFile}},
         {"$dir0", "X", "$Dir2", "$DIR1", "$Dir3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Renamed(c.siblings), c.names);
    }
}

}  // namespace
