#!/usr/bin/env python3
"""Turns a disk image into a fuzz input (see fuzz_image.h): options byte, size in 64 KiB units,
then one chunk per run of non-zero 512-byte blocks. Blocks of 0xFF bytes (mkntfs's empty
$LogFile) are left out too, to keep seeds small. usage: image_to_seed.py IMAGE OUT [OPTIONS]"""
import struct
import sys

UNIT = 64 * 1024
BLOCK = 512
CHUNK = 65024  # a multiple of 512 below the u16 length limit
FILLED = b"\xff" * BLOCK


def runs(data):
    start = None
    for at in range(0, len(data), BLOCK):
        block = data[at:at + BLOCK]
        zero = not any(block) or block == FILLED
        if not zero and start is None:
            start = at
        if (zero or at - (start or 0) >= CHUNK) and start is not None:
            yield start, at
            start = None if zero else at
    if start is not None:
        yield start, len(data)


def main():
    image, out = sys.argv[1], sys.argv[2]
    options = int(sys.argv[3], 0) if len(sys.argv) > 3 else 0
    with open(image, "rb") as f:
        data = f.read()
    units = max(1, min(1024, (len(data) + UNIT - 1) // UNIT))
    seed = bytearray(struct.pack("<BH", options, units))
    for start, end in runs(data):
        while start < end:
            piece = data[start:min(end, start + CHUNK)]
            seed += struct.pack("<IH", start, len(piece)) + piece
            start += len(piece)
    with open(out, "wb") as f:
        f.write(seed)


if __name__ == "__main__":
    main()
