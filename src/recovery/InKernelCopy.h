// Copies ranges of the scan source straight into an output file inside the kernel
// (copy_file_range), so a large file whose bytes lie as they are on the source is written at the
// speed of a file copy instead of passing through the writer's buffers. Only for a source that is
// an ordinary image file: a block device keeps the read path (raw alignment applies there, and its
// reads report damaged sectors one piece at a time).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>

#include "platform/win32/win32.h"

class RawDeviceReader;

// What a range sink did with a range of the source offered to it.
struct RangeTaken {
    uint64_t bytes = 0;    // taken into the output, from the start of the range
    bool stop = false;     // a stop was asked for: the copy ends here
    bool refused = false;  // offer no more ranges: the copy reads the rest
};
// Takes `count` bytes of the source at device offset `offset` into the output itself. Bytes it does
// not take are read and handed to the copy's byte sink, so errors are reported as on the read path.
using RangeSink = std::function<RangeTaken(uint64_t offset, uint64_t count)>;
// The byte sink of a copy: receives the file's bytes in order, in pieces of at most 409,600 bytes;
// false stops the copy.
using ByteSink = std::function<bool(const uint8_t* bytes, uint32_t count)>;

// The read path for bytes a range sink left: `count` bytes of the device at `offset`, read in
// pieces of the buffer's size and handed to the sink in order; what cannot be read is handed over
// as zeros and sets *damaged. False when the sink stops the copy.
bool ReadRangeToSink(RawDeviceReader& device, uint64_t offset, uint64_t count, uint8_t* buffer, uint32_t bufferBytes,
                     const ByteSink& sink, bool* damaged);

class InKernelCopy {
public:
    // Ranges are offered in pieces of at most this size, so a stop is honoured and progress moves.
    static constexpr uint64_t kPieceBytes = uint64_t{16} << 20;

    // Looks at the source once: usable when it is an open image file (not a block device, no
    // sectors configured to fail).
    explicit InKernelCopy(const RawDeviceReader& source);
    bool Usable() const { return usable_; }

    // Copies up to `count` bytes at `offset` of the source (in its window) to the output at its file
    // pointer, which moves on by what was copied; answers the bytes copied. Fewer than asked when
    // the source ends or a transfer fails (the read path then takes the rest and reports what it
    // finds); an error meaning the kernel cannot copy between these two files makes the copier
    // unusable from then on.
    uint64_t Copy(HANDLE output, uint64_t offset, uint64_t count);

    // Bytes this process has copied inside the kernel, so tests can tell which path a copy took.
    static uint64_t BytesCopied();

    // The system call, replaceable by tests to refuse or shorten copies (null restores it).
    using CopyRangeCall = ssize_t (*)(int fdIn, off_t* offIn, int fdOut, off_t* offOut, size_t count,
                                      unsigned flags);
    static void SetCopyRangeCall(CopyRangeCall call);

private:
    bool OutputFits(int outputFd) const;

    bool usable_ = false;
    int sourceFd_ = -1;
    uint64_t windowOffset_ = 0;
    uint64_t windowLength_ = 0;
    uint64_t sourceDev_ = 0, sourceInode_ = 0;
};
