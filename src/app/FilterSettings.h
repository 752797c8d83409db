// The file list's filter criteria as the "Advanced filter" dialog hands them over, and the test of
// one file against them.
#pragma once

#include <cstdint>
#include <string>

struct FilterSettings {
    uint8_t useFilter = 0;
    uint8_t byName = 0;
    uint8_t bySize = 0;
    uint8_t byDate = 0;
    std::string patterns;  // one of the ten pattern groups
    std::string dateKind;  // "Created time", "Modified time" or "Last access time"
    // Byte bounds, both exclusive; 64-bit, so files of 4 GiB and more can be kept.
    uint64_t minBytes = 0;
    uint64_t maxBytes = 0;
    int32_t fromYear = 0, toYear = 0, fromMonth = 0, toMonth = 0, fromDay = 0, toDay = 0;
};

// The ten pattern groups of the dialog, in the order it adds them.
extern const char* const kFilterPatternGroups[10];

// Whether an extension matches a member of the pattern group: the first three characters compared
// without regard to case ("docx" matches "doc", "ma" only "ma").
bool ExtensionInPatternGroup(const std::string& extension, const std::string& patterns);

// Which of a file's dates the date criterion looks at: 0 creation, 1 modification, 2 last access.
int FilterDateIndex(const FilterSettings& filter);

// Whether a file passes: every criterion that is on must hold (size strictly between the bounds,
// the chosen date (year, month, day) strictly between the two days, the extension in the group).
bool PassesFilter(const FilterSettings& filter, uint64_t size, const std::string& extension, int32_t year,
                  int32_t month, int32_t day);
