/*
 * Holds the one search filter in use as a set of globals and tests entries against it.
 * UseSearchFilter spreads a SearchFilter value over the globals, SearchFilterInUse gathers them
 * back into one, and the reset functions restore the defaults in two halves, extensions apart from
 * the other criteria. SearchFilterAccepts reads the globals on each call, so a change applies from
 * the next entry tested.
 */
#include "recovery/SearchFilter.h"

#include <strings.h>

#include <cstring>

char g_szSearchExt[kSearchExtSlots][kSearchExtChars] = {};
uint8_t g_bSearchListedTypes = 1;
uint8_t g_bSearchSizeOn = 0;
uint64_t g_u64SearchMinSize = 0;
uint64_t g_u64SearchMaxSize = 0;
uint8_t g_bSearchTimeOn = 0;
int32_t g_nSearchTimeKind = 0;
SearchDate g_SearchFromDate;
SearchDate g_SearchToDate;

namespace {

// The extension matches when some slot begins with it (case ignored): "do" passes with "doc",
// and an entry without an extension passes whatever the list holds.
bool TypeTestPasses(std::string_view extension) {
    const size_t n = extension.size();
    if (n == 0) return true;
    for (int slot = 0; slot < kSearchExtSlots; ++slot) {
        const char* text = g_szSearchExt[slot];
        // An extension longer than the slot's text cannot match it: "docx" skips the slot "doc"
        // and passes on "docx". The check also keeps the comparison below inside the slot's 12
        // characters.
        if (strnlen(text, kSearchExtChars) < n) continue;
        if (strncasecmp(text, extension.data(), n) == 0) return true;
    }
    return false;
}

// Both bounds are inclusive, and a maximum of 0 is not an open end: with both at 0 only empty
// files pass.
bool SizeTestPasses(uint64_t size) { return g_u64SearchMinSize <= size && size <= g_u64SearchMaxSize; }

// Packs a date so that integer order is calendar order while month and day stay between 0 and 99:
// 2008-11-20 becomes 20081120, below 20090210 for 2009-02-10.
int64_t DateKey(int32_t year, int32_t month, int32_t day) {
    return int64_t{year} * 10000 + int64_t{month} * 100 + day;
}

// Whole dates are compared, so 2008-11-20 to 2009-02-10 holds 2008-12-25.
bool DateTestPasses(const CalendarTime& created, const CalendarTime& modified) {
    // Kind 0 selects the creation time; every other value selects the modification time.
    const CalendarTime& when = g_nSearchTimeKind == 0 ? created : modified;
    const int64_t key = DateKey(when.year, when.month, when.day);
    return DateKey(g_SearchFromDate.year, g_SearchFromDate.month, g_SearchFromDate.day) <= key &&
           key <= DateKey(g_SearchToDate.year, g_SearchToDate.month, g_SearchToDate.day);
}

}  // namespace

void ResetSearchExtensions() {
    const SearchFilter defaults;
    for (auto& slot : g_szSearchExt) std::memset(slot, 0, 10);
    for (int slot = 0; slot < kSearchExtSlots; ++slot)
        std::strncpy(g_szSearchExt[slot], defaults.extensions[slot], kSearchExtChars - 1);
}

void ResetSearchFilter() {
    g_bSearchListedTypes = 1;
    g_bSearchSizeOn = 0;
    g_u64SearchMinSize = 0;
    g_u64SearchMaxSize = 0;
    g_bSearchTimeOn = 0;
    g_nSearchTimeKind = 0;
    g_SearchFromDate = {};
    g_SearchToDate = {};
}

void UseSearchFilter(const SearchFilter& filter) {
    std::memcpy(g_szSearchExt, filter.extensions, sizeof g_szSearchExt);
    g_bSearchListedTypes = filter.listedTypes;
    g_bSearchSizeOn = filter.sizeOn;
    g_u64SearchMinSize = filter.minSize;
    g_u64SearchMaxSize = filter.maxSize;
    g_bSearchTimeOn = filter.timeOn;
    g_nSearchTimeKind = filter.timeKind;
    g_SearchFromDate = filter.from;
    g_SearchToDate = filter.to;
}

SearchFilter SearchFilterInUse() {
    SearchFilter filter;
    std::memcpy(filter.extensions, g_szSearchExt, sizeof filter.extensions);
    filter.listedTypes = g_bSearchListedTypes;
    filter.sizeOn = g_bSearchSizeOn;
    filter.minSize = g_u64SearchMinSize;
    filter.maxSize = g_u64SearchMaxSize;
    filter.timeOn = g_bSearchTimeOn;
    filter.timeKind = g_nSearchTimeKind;
    filter.from = g_SearchFromDate;
    filter.to = g_SearchToDate;
    return filter;
}

// Every criterion that is on applies.
bool SearchFilterAccepts(std::string_view extension, uint64_t size, const CalendarTime& created,
                         const CalendarTime& modified) {
    // A criterion that is off is skipped, so its bounds may hold anything.
    const bool types = g_bSearchListedTypes, sizes = g_bSearchSizeOn, dates = g_bSearchTimeOn;
    if (types && !TypeTestPasses(extension)) return false;
    if (sizes && !SizeTestPasses(size)) return false;
    if (dates && !DateTestPasses(created, modified)) return false;
    return true;
}
