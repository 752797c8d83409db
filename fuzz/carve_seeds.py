#!/usr/bin/env python3
"""Seeds of the carve target from the carving corpus fixture (its image and manifest):
  - slice_N_*: some 32 KiB of the corpus each, one to a few samples per slice, for the
    deep scan over the whole disk, over a range and at 4096-byte sectors;
  - direct_<name>: one sample at sector 0 for the direct path, the target bits naming its type's
    size finder (see carve_fuzzer.cpp).
usage: carve_seeds.py CORPUS.img CORPUS.manifest OUT_DIR"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import image_to_seed  # noqa: E402

# Type words in the order of their codes (1..41).
WORDS = ("doc xls ppt vsd flv ani mp4 zip rar cab max 3ds cdr jpg gif wmf emf png bmp cur ico jar "
         "wma wmv mp3 mov mid wav avi pst msi htm 3gp4 hlp chm swf tif docx xlsx pptx maya").split()
SLICE_BYTES = 32 * 1024
DIRECT_MAX = 64 * 1024


def encode(data, options):
    return image_to_seed.encode(options, len(data), image_to_seed.blocks_in(data))


def main():
    image, manifest, out = sys.argv[1:4]
    with open(image, "rb") as f:
        corpus = f.read()
    samples = []
    with open(manifest) as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            name, word, offset, size = line.split("\t")[:4]
            samples.append((name, word, int(offset), int(size)))
    os.makedirs(out, exist_ok=True)

    def write(name, data):
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)

    # Slices cut at sample starts, each about SLICE_BYTES.
    cuts, start = [], samples[0][2]
    for _, _, offset, _ in samples[1:]:
        if offset - start >= SLICE_BYTES:
            cuts.append((start, offset))
            start = offset
    cuts.append((start, len(corpus)))
    for number, (begin, end) in enumerate(cuts):
        piece = corpus[begin:end]
        write(f"slice_{number}_whole", encode(piece, 0))
        if number == 0:
            write(f"slice_{number}_range", encode(piece, (1 << 2 | 1 << 1) << 1))  # a range from sector 64
            write(f"slice_{number}_4096", encode(piece, 1))

    # One sample per seed at sector 0, its type's finder chosen.
    for name, word, offset, size in samples:
        code = WORDS.index(word) + 1
        bits = 1 | (code - 1) << 1
        write("direct_" + name.replace(".", "_"), encode(corpus[offset:offset + min(size, DIRECT_MAX)], bits << 1))


if __name__ == "__main__":
    main()
