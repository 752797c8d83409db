#!/usr/bin/env python3
"""Turns a disk image into a fuzz input (see fuzz_image.h): options byte, size in 64 KiB units,
then one chunk per run of the 512-byte blocks that hold on-disk structures. Left out, to keep
seeds small: blocks of zeros, blocks of 0xFF bytes (mkntfs's empty $LogFile) and file contents.
Every byte of an input is copied and written into the image again on each run, so a seed that
carries a volume's files costs each run far more than the structures the targets read.
usage: image_to_seed.py IMAGE OUT [OPTIONS]
       image_to_seed.py --jobs < LIST    (one seed a line: IMAGE, OUT, OPTIONS and optionally the
                                          disk's size in bytes when it is larger than the image,
                                          tab-separated; one process for many seeds, each image
                                          read once)"""
import os
import struct
import sys

UNIT = 64 * 1024
BLOCK = 512
CHUNK = 65024  # a multiple of 512 below the u16 length limit
FILLED = b"\xff" * BLOCK
# Boot sectors, tables, records and directory entries hold many zero bytes (unused fields, the
# high bytes of small numbers, padding); file contents (text, compressed or random data) hold few
# or none. A block with fewer zero bytes than this is taken for file contents.
STRUCTURE_ZEROS = 8
PIECE = 1 << 20  # bytes read at a time


def any_block(block):
    return True


def structure_block(block):
    return block.count(0) >= STRUCTURE_ZEROS


def blocks_in(data, keep=any_block):
    """(offset, block) of each block of `data` that is neither all zeros nor all 0xFF and that `keep` takes."""
    for at in range(0, len(data), BLOCK):
        block = bytes(data[at:at + BLOCK])
        if any(block) and block != FILLED and keep(block):
            yield at, block


def extents(fd, size):
    """(start, end) of the parts of a file that may hold data, on whole blocks: a sparse image's
    holes are passed over unread."""
    at = 0
    while at < size:
        try:
            start = os.lseek(fd, at, os.SEEK_DATA)
        except OSError:  # no data past `at`
            return
        end = os.lseek(fd, start, os.SEEK_HOLE)
        yield max(at, start // BLOCK * BLOCK), min(size, -(-end // BLOCK) * BLOCK)
        at = -(-end // BLOCK) * BLOCK


def blocks_of_file(path, keep):
    """blocks_in over an image file, read piece by piece and only where it holds data."""
    buffer = bytearray(PIECE)
    with open(path, "rb", buffering=0) as f:
        for start, end in extents(f.fileno(), os.fstat(f.fileno()).st_size):
            for at in range(start, end, PIECE):
                f.seek(at)
                got = f.readinto(memoryview(buffer)[:min(PIECE, end - at)])
                for offset, block in blocks_in(memoryview(buffer)[:got], keep):
                    yield at + offset, block


def encode(options, size, blocks):
    """The fuzz input of an image of `size` bytes holding `blocks` ((offset, block) in order). A disk
    larger than the fuzz image's 64 MiB is cut there: its blocks past the cut are left out, as the
    harness would lay them over the image's start."""
    units = max(1, min(1024, (size + UNIT - 1) // UNIT))
    seed = bytearray(struct.pack("<BH", options, units))
    blocks = (b for b in blocks if b[0] + BLOCK <= units * UNIT)
    run_start, run = None, bytearray()

    def close_run():
        if run:
            seed.extend(struct.pack("<IH", run_start, len(run)) + run)

    for offset, block in blocks:
        if run and (offset != run_start + len(run) or len(run) + len(block) > CHUNK):
            close_run()
            run = bytearray()
        if not run:
            run_start = offset
        run.extend(block)
    close_run()
    return bytes(seed)


def write_seed(out, options, size, blocks):
    with open(out, "wb") as f:
        f.write(encode(options, size, blocks))


def main():
    if sys.argv[1:] == ["--jobs"]:
        read = {}
        for line in sys.stdin:
            if not line.strip():
                continue
            image, out, options, *disk = line.rstrip("\n").split("\t")
            if image not in read:
                read[image] = list(blocks_of_file(image, structure_block))
            size = max([os.path.getsize(image)] + [int(d, 0) for d in disk if d])
            write_seed(out, int(options, 0), size, read[image])
        return
    image, out = sys.argv[1], sys.argv[2]
    options = int(sys.argv[3], 0) if len(sys.argv) > 3 else 0
    write_seed(out, options, os.path.getsize(image), blocks_of_file(image, structure_block))


if __name__ == "__main__":
    main()
