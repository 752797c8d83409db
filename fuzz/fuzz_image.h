// What every fuzz target shares: the input turned into a disk image that the layer serves as
// \\.\PHYSICALDRIVE0, so each target drives the real code through the real device path.
//
// Input layout (little-endian):
//   byte 0      options: bit 0 chooses 4096-byte sectors (else 512); bits 1-7 are the target's
//   bytes 1-2   image size in 64 KiB units (clamped to 1 .. kMaxImageUnits)
//   then chunks [u32 byte offset][u16 length][length bytes], laid over a zero-filled image
// Images are sparse files, so seeds carry only the sectors that are not zero.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/win32/win32.h"

namespace fuzzimage {

constexpr uint32_t kImageUnit = 64 * 1024;
constexpr uint32_t kMaxImageUnits = 1024;  // 64 MiB

struct Image {
    uint32_t sectorSize = 512;
    uint8_t targetBits = 0;   // options byte shifted right by one
    uint64_t sizeBytes = 0;
    std::string path;
};

// Rewrites the process's one temporary image from the input and points the layer at it
// (KORVALUNE_DISKS, a private registry, ResetLayer). Returns false when the input is too short.
bool Load(const uint8_t* data, size_t size, Image* image);

// Cuts the loaded image to its first `bytes`, in whole 64 KiB units and never longer than it was,
// and points the layer at the shorter disk: a target that reads only part of a disk thereby bounds
// how far its readers may walk through the rest.
void Shorten(uint64_t bytes, Image* image);

// A digest of the current image as stored: where its data lies between the holes and the bytes there,
// so a write anywhere, zeros into a hole included, changes it.
uint64_t ImageDigest();

// \\.\PHYSICALDRIVE0 opened for reading (INVALID_HANDLE_VALUE on failure).
HANDLE OpenDisk0();

// Silences message boxes and keeps the process alive when the code asks to exit.
void QuietProcessOnce();

// While declined, the questions of the message boxes get the answer that does nothing (Cancel, No),
// so what the code does only with the user's consent (the start-up scan's repair of a broken chain
// of extended partitions) stays undone; otherwise they get OK and No.
void DeclineQuestions(bool decline);

// QuietProcessOnce, and the engines' shared state: the shared text buffers and one block buffer.
void PrepareEnginesOnce();

}  // namespace fuzzimage

// The entry point: libFuzzer's in a fuzz build, a named function when the regression tests
// replay kept inputs through the normal build.
#ifdef KORVALUNE_FUZZ_REPLAY
#define KORVALUNE_FUZZ_TARGET(name) int FuzzOne_##name(const uint8_t* data, size_t size)
#else
#define KORVALUNE_FUZZ_TARGET(name) extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
#endif
