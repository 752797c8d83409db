// The wipe methods as one block loop over a table of passes per method.
#include "partition/exec/WipeMethods.h"

#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "util/BitMath.h"
#include "util/PageBuffer.h"
#include "partition/exec/ChunkTransfer.h"
#include "base/ProcessServices.h"

namespace {

// Overwrites a byte range of an open disk with the passes of a chosen method. WipeSectors maps a
// method code to one of the wrappers, each wrapper hands its pass list to RunWipe, and RunWipe
// fills a buffer for each pass and sends it through WipeWriteChunk, which falls back to
// WipeWriteSectors. A block gets all its passes before the next one starts, and only then do the
// counters move. The clock that seeds the random fills is shared by all wipes and guarded by a
// mutex; failed writes are described in the global error texts.
constexpr const char* kWipeTitle = "Wipe disk error!\r\n Description: \r\n";
constexpr int kPatternBuffers = 3;

// The first four fills produce bytes in the block buffer; Kept produces nothing and only points
// the write at a pattern buffer.
enum class Fill {
    Constant,    // every byte a
    Rotation,    // a, b, c, a, b, c, ... from the block's first byte
    Random,      // re-seeded from the clock
    Continuous,  // the call's one generator, not seeded again
    Kept,        // pattern buffer `buffer`, as it was kept
};

// A Kept pass relies on an earlier pass of the same list having stored its pattern under the same
// buffer number, so the order of the list matters.
struct Pass {
    Fill fill;
    uint8_t a = 0, b = 0, c = 0;
    int buffer = -1;  // Kept: the buffer to write; other fills: keep the block in it (or -1)
};

constexpr Pass Const(uint8_t value) { return {Fill::Constant, value}; }
constexpr Pass Rot(uint8_t a, uint8_t b, uint8_t c, int keepIn = -1) { return {Fill::Rotation, a, b, c, keepIn}; }
constexpr Pass kRandom{Fill::Random};

std::mutex g_clockMutex;
std::function<uint64_t()> g_clock;

uint64_t ClockSeconds() {
    // The function is copied under the lock and called after its release, so a clock that is slow,
    // or that itself calls SetWipeClock, cannot block on this mutex.
    std::function<uint64_t()> clock;
    {
        std::lock_guard lock(g_clockMutex);
        clock = g_clock;
    }
    return clock ? clock() : static_cast<uint64_t>(std::time(nullptr));
}

// The pseudo-random generator of the random passes (splitmix64); each value gives its low byte.
class WipeRandom {
public:
    explicit WipeRandom(uint64_t seed) : state_(seed) {}
    void Fill(uint8_t* out, size_t count) {
        for (size_t i = 0; i < count; ++i) out[i] = static_cast<uint8_t>(Next());
    }

private:
    uint64_t Next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    uint64_t state_;
};

// Writes the three bytes once and then doubles the filled part: 3, 6, 12 and so on. Each copy
// lands at a multiple of 3, so the rotation stays in step. With 409,600 bytes the last full
// doubling reaches 393,216 and the final copy is cut to 16,384.
void FillRotation(uint8_t* buffer, uint8_t a, uint8_t b, uint8_t c) {
    buffer[0] = a;
    buffer[1] = b;
    buffer[2] = c;
    for (size_t filled = 3; filled < kChunkBytes; filled *= 2)
        std::memcpy(buffer + filled, buffer, std::min<size_t>(filled, kChunkBytes - filled));
}

// A write the disk did not take: the error report of a wipe, and the system's error code.
void ReportWriteFailure(uint64_t offset) {
    // Read before the string work below, which may call the system and replace the error code.
    g_dwLastError = GetLastError();
    g_strErrorTitle = std::string(kWipeTitle);
    // Appended, while title and caption are replaced, so descriptions reported earlier stay in the
    // text.
    g_strErrorDescription += "Write sector error at byte offset " + std::to_string(offset) + ".\r\n";
    g_strErrorCaption = std::string("Wipe disk error!");
    g_bErrorOccurred = 1;
}

// The one design of every method: per block the stop test, all passes, then the counters.
int RunWipe(HANDLE disk, uint64_t start, uint64_t length, WipeCounter* stepDone, WipeCounter* overallDone,
            const std::vector<Pass>& passes, bool fillOnce, bool keepsPatterns) {
    const uint64_t blocks = ChunkCount(length);
    if (!IsUsableHandle(disk)) return 0;
    bool continuous = false;
    // Only a list with a Continuous pass needs the clock here; Random passes read it themselves at
    // each fill.
    for (const Pass& pass : passes) continuous |= pass.fill == Fill::Continuous;
    WipeRandom stream(continuous ? ClockSeconds() : 0);  // the call's own generator, seeded once here
    PageBuffer block(kChunkBytes, std::nothrow);
    PageBuffer patterns;
    // One whole block for each kept pattern: 3 x 409,600 = 1,228,800 bytes, allocated only for a
    // method that asks for it.
    if (block && keepsPatterns) patterns = PageBuffer(kPatternBuffers * kChunkBytes, std::nothrow);
    if (!block || (keepsPatterns && !patterns)) {
        ShowMessage("Run out of the memory.", MB_OK);
        return 0;
    }
    // With fillOnce the loop skips the fill switch, so these zeros are what every pass writes,
    // whatever its Pass says. It suits only a list of zero passes.
    if (fillOnce) std::memset(block.data(), 0, kChunkBytes);
    for (uint64_t j = 0; j < blocks; ++j) {
        // Tested between blocks only, so a block that was begun gets all its passes before the
        // wipe stops.
        if (TakeStopRequest()) return 0;
        const uint64_t offset = start + j * kChunkBytes;
        // The fills below cover the whole buffer even when the last block is shorter; this length
        // limits what is written.
        const uint32_t bytes = ChunkLength(length, j);
        for (const Pass& pass : passes) {
            // Set again for each pass, because a Kept pass moves the pointer away from the block
            // buffer.
            uint8_t* buffer = block.data();
            if (!fillOnce) {
                switch (pass.fill) {
                    case Fill::Constant: std::memset(buffer, pass.a, kChunkBytes); break;
                    case Fill::Rotation: FillRotation(buffer, pass.a, pass.b, pass.c); break;
                    case Fill::Random: WipeFillRandom(buffer); break;
                    case Fill::Continuous: stream.Fill(buffer, kChunkBytes); break;
                    case Fill::Kept: buffer = patterns.data() + pass.buffer * kChunkBytes; break;
                }
                // The copy is taken after the fill, so a later Kept pass of this block finds it.
                // Kept itself is left out, as its bytes are already in the pattern buffer.
                if (pass.fill != Fill::Kept && pass.buffer >= 0)
                    WipeCopyBuffer(patterns.data() + pass.buffer * kChunkBytes, buffer);
            }
            // A block that cannot be written is a failed wipe, not a wiped one.
            if (WipeWriteChunk(disk, offset, buffer, bytes) != bytes) {
                ReportWriteFailure(offset);
                return 0;
            }
        }
        // Counts the block once, however many passes it had, so a finished wipe adds its length
        // and not length times passes.
        AdvanceBoth(stepDone, overallDone, bytes);
    }
    return 1;
}

// Adds up to 35 passes: 4 random, 2 constant, 3 rotations that are kept, 16 constants, the 3 kept
// patterns again, 3 more rotations and 4 random.
std::vector<Pass> GutmannPasses() {
    std::vector<Pass> passes(4, kRandom);
    passes.push_back(Const(0x55));
    passes.push_back(Const(0xAA));
    passes.push_back(Rot(0x92, 0x49, 0x24, 0));
    passes.push_back(Rot(0x49, 0x24, 0x92, 1));
    passes.push_back(Rot(0x24, 0x92, 0x49, 2));
    // The counter is an int because a uint8_t would wrap from 0xFF to 0x10 and the loop would not
    // end.
    for (int value = 0; value <= 0xFF; value += 0x11) passes.push_back(Const(static_cast<uint8_t>(value)));
    for (int kept = 0; kept < kPatternBuffers; ++kept) passes.push_back({Fill::Kept, 0, 0, 0, kept});
    passes.push_back(Rot(0x6D, 0xB6, 0xDB));
    passes.push_back(Rot(0xB6, 0xDB, 0x6D));
    passes.push_back(Rot(0xDB, 0x6D, 0xB6));
    for (int i = 0; i < 4; ++i) passes.push_back(kRandom);
    return passes;
}

// For lists that neither keep nor reuse patterns; no pattern buffers are allocated on this path.
int Run(HANDLE disk, uint64_t start, uint64_t length, WipeCounter* step, WipeCounter* overall,
        const std::vector<Pass>& passes) {
    return RunWipe(disk, start, length, step, overall, passes, false, false);
}

}  // namespace

// Writes the same zeros as WipeSectorsZero but fills the buffer once for the call instead of once
// per block.
int WipeSimpleZero(HANDLE disk, uint64_t start, uint64_t length, WipeCounter* step, WipeCounter* overall) {
    return RunWipe(disk, start, length, step, overall, {Const(0)}, true, false);
}
int WipeSectorsZero(HANDLE disk, uint64_t start, uint64_t length, WipeCounter* step, WipeCounter* overall) {
    return Run(disk, start, length, step, overall, {Const(0)});
}
int WipeSectors3Pass(HANDLE disk, uint64_t start, uint64_t length, WipeCounter* step, WipeCounter* overall) {
    return Run(disk, start, length, step, overall, {Const(0), Const(0xFF), kRandom});
}
int WipeSectors7PassC(HANDLE disk, uint64_t start, uint64_t length, WipeCounter* step, WipeCounter* overall) {
    return Run(disk, start, length, step, overall, {Const(0), Const(0xFF), kRandom, kRandom, kRandom, kRandom, kRandom});
}
int WipeSectors7PassB(HANDLE disk, uint64_t start, uint64_t length, WipeCounter* step, WipeCounter* overall) {
    return Run(disk, start, length, step, overall,
               {Const(0), Const(0xFF), Const(0), Const(0xFF), Const(0), Const(0xFF), kRandom});
}
// Differs from WipeSectors7PassB only in the last pass, which is 0xAA instead of random.
int WipeSectors7PassA(HANDLE disk, uint64_t start, uint64_t length, WipeCounter* step, WipeCounter* overall) {
    return Run(disk, start, length, step, overall,
               {Const(0), Const(0xFF), Const(0), Const(0xFF), Const(0), Const(0xFF), Const(0xAA)});
}
// The list is built on the first call and then shared read-only; the language makes that first
// build safe between threads.
int WipeSectors35Pass(HANDLE disk, uint64_t start, uint64_t length, WipeCounter* step, WipeCounter* overall) {
    static const std::vector<Pass> passes = GutmannPasses();
    return RunWipe(disk, start, length, step, overall, passes, false, true);
}
int WipeGutmannLite(HANDLE disk, uint64_t start, uint64_t length, WipeCounter* step, WipeCounter* overall) {
    return Run(disk, start, length, step, overall,
               {kRandom, Const(0x55), Const(0xAA), Rot(0x92, 0x49, 0x24), Rot(0x49, 0x24, 0x92), Rot(0x24, 0x92, 0x49),
                Const(0x4B), Const(0xB4), Const(0), Const(0xFF)});
}
// The generator runs on from block to block, where a Random pass would start a new one from the
// clock for each block.
int WipeGostP5073995(HANDLE disk, uint64_t start, uint64_t length, WipeCounter* step, WipeCounter* overall) {
    return Run(disk, start, length, step, overall, {Pass{Fill::Continuous}});
}
int WipeAirForce5020(HANDLE disk, uint64_t start, uint64_t length, WipeCounter* step, WipeCounter* overall) {
    return Run(disk, start, length, step, overall, {Const(0), Const(0xFF), Const(0xAA)});
}
int WipeArmyAR38019(HANDLE disk, uint64_t start, uint64_t length, WipeCounter* step, WipeCounter* overall) {
    return Run(disk, start, length, step, overall, {kRandom, Const(0x4B), Const(0xB4)});
}
int WipeDod522022M(HANDLE disk, uint64_t start, uint64_t length, WipeCounter* step, WipeCounter* overall) {
    return Run(disk, start, length, step, overall, {Const(0), Const(0xFF), Const(0x97)});
}
int WipeDod522022ECE(HANDLE disk, uint64_t start, uint64_t length, WipeCounter* step, WipeCounter* overall) {
    return Run(disk, start, length, step, overall,
               {Const(0xD3), Const(0x2C), kRandom, kRandom, Const(0x95), Const(0x6A), kRandom});
}

int WipeSectors(HANDLE disk, int slot, uint64_t start, int32_t method, uint64_t length, WipeCounter* stepDone,
                WipeCounter* overallDone) {
    if (slot < 0) {
        g_strErrorTitle = std::string(kWipeTitle);
        g_strErrorDescription += "Invalid disk ID.\r\n";
        g_bErrorOccurred = 1;
        g_strErrorCaption = std::string("Wipe disk error!");
        return 0;
    }
    using Routine = int (*)(HANDLE, uint64_t, uint64_t, WipeCounter*, WipeCounter*);
    // Indexed by WipeMethodCode, so the order must follow that enum: code 3 takes
    // WipeSectors7PassC. A new code needs its entry here and a new upper bound below.
    static constexpr Routine kRoutines[] = {
        WipeSimpleZero,    WipeSectorsZero,  WipeSectors3Pass, WipeSectors7PassC, WipeSectors7PassB,
        WipeSectors7PassA, WipeSectors35Pass, WipeGutmannLite, WipeGostP5073995, WipeAirForce5020,
        WipeArmyAR38019,   WipeDod522022M,   WipeDod522022ECE,
    };
    const Routine routine = method >= 0 && method <= kWipeDodEce ? kRoutines[method] : WipeSimpleZero;
    return routine(disk, start, length, stepDone, overallDone);
}

uint64_t WipeWriteChunk(HANDLE disk, uint64_t offset, const uint8_t* buffer, uint64_t length) {
    // The cast loses nothing, since a block is at most 409,600 bytes.
    const DWORD written = WriteAt(disk, offset, buffer, static_cast<DWORD>(length));
    if (written == length) return written;
    return WipeWriteSectors(disk, offset, buffer, length);
}

uint64_t WipeWriteSectors(HANDLE disk, uint64_t offset, const uint8_t* buffer, uint64_t length) {
    const uint64_t sectors = DivRoundUp(length, 512);
    uint64_t total = 0;
    for (uint64_t i = 0; i < sectors; ++i) {
        // Zeroed first, so a short last sector is padded: for 700 bytes the second sector carries
        // 188 bytes of data and 324 zeros, and nothing is read past the buffer.
        uint8_t sector[512] = {};
        std::memcpy(sector, buffer + i * 512, std::min<uint64_t>(512, length - i * 512));
        const DWORD written = WriteAt(disk, offset + i * 512, sector, 512);
        total += written;
        if (written == 0) return 0;
    }
    return total;
}

int WipeFillRandom(uint8_t* buffer) {
    WipeRandom(ClockSeconds()).Fill(buffer, kChunkBytes);
    return 1;
}

int WipeCopyBuffer(uint8_t* destination, const uint8_t* source) {
    std::memcpy(destination, source, kChunkBytes);
    return 1;
}

// A ClockSeconds call already under way finishes on its own copy of the old function.
void SetWipeClock(std::function<uint64_t()> secondsNow) {
    std::lock_guard lock(g_clockMutex);
    g_clock = std::move(secondsNow);
}
