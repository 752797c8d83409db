// $LogFile restart pages: the page header, the restart area it points at and the log client records.
// Field readers only; the checks that the fields agree with one another live in the engine.
#pragma once

#include <cstdint>

#include "util/ByteOrder.h"

namespace ntfs {

// Restart page header (a multi-sector record: "RSTR", or "CHKD" after chkdsk changed it).
struct RestartPageHeader {
    uint16_t usaOffset;
    uint16_t usaCount;
    uint64_t chkdskLsn;
    uint32_t systemPageSize;
    uint32_t logPageSize;
    uint16_t restartAreaOffset;
    int16_t minorVersion;
    int16_t majorVersion;
};
constexpr uint32_t kRestartPageHeaderBytes = 30;
inline RestartPageHeader ReadRestartPageHeader(const uint8_t* page) {
    return {le::U16(page + 4),  le::U16(page + 6),  le::U64(page + 8),
            le::U32(page + 16), le::U32(page + 20), le::U16(page + 24),
            static_cast<int16_t>(le::U16(page + 26)), static_cast<int16_t>(le::U16(page + 28))};
}

// Restart area, at the header's restart area offset; the page must hold its 40 bytes.
struct RestartArea {
    uint64_t currentLsn;
    uint16_t logClients;
    uint16_t clientFreeList;
    uint16_t clientInUseList;
    uint16_t flags;  // 0x2: the volume is clean
    uint32_t seqNumberBits;
    uint16_t restartAreaLength;
    uint16_t clientArrayOffset;
    int64_t fileSize;
    uint32_t lastLsnDataLength;
    uint16_t logRecordHeaderLength;
    uint16_t logPageDataOffset;
};
constexpr uint32_t kRestartAreaBytes = 40;
constexpr uint16_t kRestartAreaClean = 0x2;
inline RestartArea ReadRestartArea(const uint8_t* area) {
    return {le::U64(area),      le::U16(area + 8),  le::U16(area + 10), le::U16(area + 12),
            le::U16(area + 14), le::U32(area + 16), le::U16(area + 20), le::U16(area + 22),
            static_cast<int64_t>(le::U64(area + 24)), le::U32(area + 32), le::U16(area + 36), le::U16(area + 38)};
}

// Log client records: 160 bytes each; previous client at 16, next client at 18 (0xFFFF ends a list).
constexpr uint32_t kLogClientRecordBytes = 160;
constexpr uint16_t kLogNoClient = 0xFFFF;
inline uint16_t LogClientPrevious(const uint8_t* client) { return le::U16(client + 16); }
inline uint16_t LogClientNext(const uint8_t* client) { return le::U16(client + 18); }

}  // namespace ntfs
