/*
 * Tests a file's size, date and extension against the user's criteria and holds the ten extension
 * groups. PassesFilter turns a file down at the first active criterion that fails. The useFilter
 * field is not read here.
 */
#include "app/FilterSettings.h"

#include <cstring>
#include <sstream>
#include <tuple>

#include "util/LetterCase.h"

const char* const kFilterPatternGroups[10] = {
    "*.doc,*.xls,*.ppt,*.pst",       "*.docx,*.xlsx,*.pptx",          "*.jpg,*.gif,*.png,*.bmp",
    "*.cur,*.ico,*.emf,*.wmf,*.tif", "*.mp3,*.wma,*.mid,*.wav",       "*.mp4,*.wmv,*.mov,*.avi,*.3gp4",
    "*.zip,*.rar,*.cab,*.jar",       "*.vsd,*.flv,*.swf,*.ani",       "*.max,*.3ds,*.cdr,*.ma",
    "*.msi,*.hlp,*.chm"};

namespace {
// The first three characters of both, the end of a shorter text counting as a character.
bool SameFirstThree(const std::string& a, const std::string& b) {
    // Lengths are capped at 3: "jpeg" against "jpg" compares "jpe" with "jpg" and fails, while
    // "ma" against "max" already fails on 2 against 3.
    const size_t length = strnlen(a.c_str(), 3);
    return length == strnlen(b.c_str(), 3) && EqualNoCase(a.c_str(), b.c_str(), length);
}
}  // namespace

bool ExtensionInPatternGroup(const std::string& extension, const std::string& patterns) {
    bool known = false;
    for (const char* group : kFilterPatternGroups) known |= patterns == group;
    // A text that is not exactly one of the groups matches nothing.
    if (!known) return false;
    std::istringstream members(patterns);
    for (std::string member; std::getline(members, member, ',');) {
        if (member.rfind("*.", 0) == 0) member = member.substr(2);
        if (SameFirstThree(extension, member)) return true;
    }
    return false;
}

int FilterDateIndex(const FilterSettings& filter) {
    if (filter.dateKind == "Created time") return 0;
    if (filter.dateKind == "Modified time") return 1;
    // Any other text, the empty default included, means last access.
    return 2;
}

bool PassesFilter(const FilterSettings& filter, uint64_t size, const std::string& extension, int32_t year,
                  int32_t month, int32_t day) {
    // Bounds of 100 and 200 let 101 to 199 pass.
    if (filter.bySize && !(filter.minBytes < size && size < filter.maxBytes)) return false;
    if (filter.byDate) {
        // Tuples compare year, then month, then day, so (2020, 12, 31) lies before (2021, 1, 1).
        const auto date = std::make_tuple(year, month, day);
        if (!(std::make_tuple(filter.fromYear, filter.fromMonth, filter.fromDay) < date &&
              date < std::make_tuple(filter.toYear, filter.toMonth, filter.toDay)))
            return false;
    }
    if (filter.byName && !ExtensionInPatternGroup(extension, filter.patterns)) return false;
    return true;
}
