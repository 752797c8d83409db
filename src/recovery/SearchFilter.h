// The Full Scan's file filter: extension list, size range and date range. The filter dialogs hand
// it on as a value; the scan command makes the one chosen the filter in use, which the scanners of
// found partitions read.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "recovery/RecoveryTypes.h"

constexpr int kSearchExtSlots = 20;
constexpr int kSearchExtChars = 12;

struct SearchDate {
    int32_t year = 0, month = 0, day = 0;
    bool operator==(const SearchDate&) const = default;
};

// One whole filter. Made as it is, it holds the defaults: the 20 default types listed, size and
// date off, bounds and dates 0.
struct SearchFilter {
    char extensions[kSearchExtSlots][kSearchExtChars] = {"jpg", "png", "bmp",  "gif", "mp3",  "mp4", "wma",
                                                         "flv", "wav", "doc",  "docx", "xls", "xlsx", "ppt",
                                                         "pptx", "zip", "rar", "cdr", "txt",  "exe"};
    uint8_t listedTypes = 1;  // 1: only files of a listed type pass; 0: every file
    uint8_t sizeOn = 0;
    uint64_t minSize = 0;  // bytes
    uint64_t maxSize = 0;
    uint8_t timeOn = 0;
    int32_t timeKind = 0;  // 0 creation time, 1 modification time, -1 another choice
    SearchDate from, to;

    bool operator==(const SearchFilter&) const = default;
};

// The filter in use: what the scanners test each entry against.
extern char g_szSearchExt[kSearchExtSlots][kSearchExtChars];
extern uint8_t g_bSearchListedTypes;
extern uint8_t g_bSearchSizeOn;
extern uint64_t g_u64SearchMinSize;
extern uint64_t g_u64SearchMaxSize;
extern uint8_t g_bSearchTimeOn;
extern int32_t g_nSearchTimeKind;  // 0 creation time, 1 modification time, -1 another choice
extern SearchDate g_SearchFromDate;
extern SearchDate g_SearchToDate;

// Writes the 20 default extensions (the other slots' first characters zeroed first).
void ResetSearchExtensions();
// The criteria of the defaults: type criterion on, size and date off (the extensions stay).
void ResetSearchFilter();

// Makes `filter` the filter in use, whole; and the filter in use as one value.
void UseSearchFilter(const SearchFilter& filter);
SearchFilter SearchFilterInUse();

// Whether an entry of the given extension, size and dates passes the filter in use.
bool SearchFilterAccepts(std::string_view extension, uint64_t size, const CalendarTime& created,
                         const CalendarTime& modified);
