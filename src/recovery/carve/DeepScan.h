// The deep scan's worker thread, its carved-file tree and the job state it reports through.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "base/SharedText.h"
#include "recovery/RecoveryTypes.h"

extern std::atomic<uint64_t> g_u64FilesFound;    // finds of the running deep scan
extern std::atomic<uint8_t> g_bDeepScanFailed;   // 1: the last deep scan could not open its device
extern SharedText g_strElapsedCaption;
extern std::atomic<uint64_t> g_u64NowSeconds;

unsigned __stdcall DeepScanThread(void* params);

// A per-type folder named by the type's folder name (codes outside 1..41: no name).
CarveNode* NewCarveFolder(int32_t code);
CarveNode* NewCarvedFile(int32_t code, uint64_t byteOffset, uint32_t size, uint32_t number, const std::string& extension,
                         const std::string& name);
// Files a find below its type's folder under "Recovered Files" (a folder takes finds while it
// holds at most 500; newest first). Returns 1.
int AddCarvedFile(CarveNode* recovered, int32_t code, uint64_t byteOffset, uint32_t size, uint32_t number,
                  const std::string& extension, const std::string& name);
// Appends "(lowest-highest)" to every folder with finds; false when stopped on the way.
bool NameCarveFolderRanges(CarveNode* recovered);
