#!/usr/bin/env python3
"""The FAT Full Scan, the Fast Scan's tick and save and the Fast Scan with every folder opened, timed
beside other builds and fls, on volumes whose second FAT copy is in step, on volumes whose copy is
not, and on volumes crafted to make a scan step over refused clusters. Not run by CI.

usage: bench/fat_copy_looks.py [--work DIR] [--runs N] [--timeout S] [--only NAMES] [--fixtures DIR]
                               BUILD [BUILD ...]

Each BUILD is a build tree configured with -DKORVALUNE_BENCH=ON that holds bench/bench_scan_once. The
volumes are made once into DIR (default /tmp/korvalune_fat_copy_looks), with mkfs.fat and mtools:
  files_3000   FAT32 of 200 MiB (512-byte clusters), 3,000 files of 1 to 9 KiB in 30 folders, every
               seventh file and three whole folders deleted; both FATs in step.
  stale_3000   the same files written with mirroring turned off halfway (FAT 0 kept): the folders
               deleted after that keep their chains in FAT 1 only, which leads through the clusters
               given back and taken again since.
  steps_N_stale, steps_N_stale_full, steps_N_plain (N = 20 and 2,000)
               FAT32 of 2 GiB (sparse, 512-byte clusters, 4,129,728 of them), mirroring on. FAT 0:
               every data cluster holds an end mark but N, which are free. FAT 1 (_stale): one chain
               through every other cluster in use, in random order, and each of the N free clusters
               linked into a random point of it. The root holds N deleted folders at those N
               clusters, each holding "." and ".." (and, _full, deleted long-name parts to the end of
               its cluster, so no end-of-folder slot ends the chain there): each folder's chain
               through FAT 1 steps over every cluster the chain leads to, until the scan's
               allowance of such steps is spent. _plain: FAT 1 the same as FAT 0.
--only keeps the volumes whose names contain one of the comma-separated NAMES.
With --fixtures, the FAT32 volume images of a build's fixtures folder named fat32_* are timed too.
Each round runs every build's `fat-full-all`, `fat-fast-tick` and `fat-fast-open` of a volume once in
turn, and `fls -r -p` on it, after one untimed check run whose counts must be the same in every
build. Printed per volume and mode: the median wall and CPU seconds of each build and of fls, and
each over the first build's; a build whose job ends with a failure exit code, or runs past the
timeout (default 120 s), is timed all the same and said to have failed.
"""
import argparse
import glob
import os
import random
import shutil
import statistics
import subprocess
import tempfile
import time

MIB = 1 << 20


def run(*args, env=None):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)


def set_flags(image, value):
    """FAT32's extended flags in the boot sector and its copy (sector 6)."""
    with open(image, "r+b") as f:
        for sector in (0, 6):
            f.seek(sector * 512 + 40)
            f.write(value.to_bytes(2, "little"))


def make_volume(image, stale):
    with open(image, "wb") as f:
        f.truncate(200 * MIB)
    run("mkfs.fat", "-F", "32", "-s", "1", "-i", "4B564C4B", "-n", "LOOKS", image)
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1", MTOOLS_NO_VFAT="0")
    rng = random.Random(3000)
    with tempfile.TemporaryDirectory() as scratch:
        for folder in range(30):
            if stale and folder == 15:
                set_flags(image, 0x80)
            name = f"folder {folder:02d}"
            run("mmd", "-i", image, f"::/{name}", env=env)
            sources = []
            for n in range(100):
                path = os.path.join(scratch, f"file {folder:02d}-{n:03d}.bin")
                with open(path, "wb") as out:
                    out.write(rng.randbytes(rng.randint(1024, 9 * 1024)))
                sources.append(path)
            for k in range(0, len(sources), 10):
                run("mcopy", "-i", image, *sources[k:k + 10], f"::/{name}/", env=env)
            for n in range(0, 100, 7):
                run("mdel", "-i", image, f"::/{name}/file {folder:02d}-{n:03d}.bin", env=env)
        for folder in (4, 19, 27):
            run("mdeltree", "-i", image, f"::/folder {folder:02d}", env=env)


def make_steps_volume(image, folders, stale, full):
    """The crafted 2 GiB volume of the docstring."""
    import array
    import struct
    with open(image, "wb") as f:
        f.truncate(2048 * MIB)
    run("mkfs.fat", "-F", "32", "-s", "1", "-f", "2", "-i", "53544550", image)
    with open(image, "r+b") as f:
        boot = f.read(512)
        bps, reserved = struct.unpack_from("<H", boot, 11)[0], struct.unpack_from("<H", boot, 14)[0]
        per_fat = struct.unpack_from("<I", boot, 36)[0] * bps
        data = reserved * bps + 2 * per_fat
        last = (struct.unpack_from("<I", boot, 32)[0] * bps - data) // (boot[13] * bps) + 1
        root = struct.unpack_from("<I", boot, 44)[0]
        rng = random.Random(folders * 2 + stale)
        root_chain = list(range(root, root - (-(folders + 2) * 32 // bps)))
        free = sorted(rng.sample(range(root_chain[-1] + 1, last + 1), folders))
        taken = set(free) | set(root_chain)
        fat0 = array.array("I", [0x0FFFFFFF]) * (per_fat // 4)
        fat0[0] = 0x0FFFFFF8
        for c in free:
            fat0[c] = 0
        for c in range(last + 1, len(fat0)):
            fat0[c] = 0
        for a, b in zip(root_chain, root_chain[1:]):
            fat0[a] = b
        fat1 = array.array("I", fat0)
        if stale:
            used = [c for c in range(2, last + 1) if c not in taken]
            rng.shuffle(used)
            for a, b in zip(used, used[1:]):
                fat1[a] = b
            for c in free:
                fat1[c] = used[rng.randrange(len(used))]
        f.seek(reserved * bps)
        f.write(fat0.tobytes())
        f.write(fat1.tobytes())

        def entry(name, first):
            return struct.pack("<11sBBBHHHHHHHI", name, 0x10, 0, 0, 0, 0x5021, 0, first >> 16, 0, 0x5021,
                               first & 0xFFFF, 0)

        entries = b"".join(entry(b"\xe5" + b"D%06d   " % i, c) for i, c in enumerate(free))
        entries += bytes(len(root_chain) * bps - len(entries))
        for i, c in enumerate(root_chain):
            f.seek(data + (c - 2) * bps)
            f.write(entries[i * bps:(i + 1) * bps])
        filler = (b"\xe5" + bytes(10) + b"\x0f" + bytes(20)) * (bps // 32 - 2) if full else b""
        for c in free:
            f.seek(data + (c - 2) * bps)
            f.write(entry(b".          ", c) + entry(b"..         ", 0) + filler)


VOLUMES = {"files_3000": lambda image: make_volume(image, False), "stale_3000": lambda image: make_volume(image, True)}
for _n in (20, 2000):
    VOLUMES[f"steps_{_n}_stale"] = lambda image, n=_n: make_steps_volume(image, n, True, False)
    VOLUMES[f"steps_{_n}_stale_full"] = lambda image, n=_n: make_steps_volume(image, n, True, True)
    VOLUMES[f"steps_{_n}_plain"] = lambda image, n=_n: make_steps_volume(image, n, False, False)


def timed(args, timeout=None):
    """(wall s, cpu s, stdout) of one process; its stdout is "failed (exit code N)" when it failed,
    "failed (timed out)" when it ran past the timeout and was killed."""
    begin = time.perf_counter()
    child = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    killed = False
    while True:  # the output is a line: it never fills the pipe
        pid, status, usage = os.wait4(child.pid, os.WNOHANG)
        if pid:
            break
        if timeout and time.perf_counter() - begin > timeout and not killed:
            child.kill()
            killed = True
        time.sleep(0.002)
    wall = time.perf_counter() - begin
    out = child.stdout.read()
    child.returncode = 0  # reaped above
    code = os.waitstatus_to_exitcode(status)
    if killed:
        return wall, usage.ru_utime + usage.ru_stime, "failed (timed out)"
    return wall, usage.ru_utime + usage.ru_stime, out.decode() if code == 0 else f"failed (exit code {code})"


def ours(build, mode, image, out):
    args = [os.path.join(build, "bench", "bench_scan_once"), mode, image]
    if mode == "fat-fast-tick":
        shutil.rmtree(out, ignore_errors=True)
        os.makedirs(out)
        args.append(out)
    return args


def counts(text):
    """What a run listed and wrote, without the bytes it read."""
    return text.split(" read ")[0].strip()


def main():
    parser = argparse.ArgumentParser(usage=__doc__)
    parser.add_argument("--work", default=os.environ.get("KORVALUNE_FAT_COPY_LOOKS", "/tmp/korvalune_fat_copy_looks"))
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--timeout", type=float, default=120)
    parser.add_argument("--only")
    parser.add_argument("--fixtures")
    parser.add_argument("builds", nargs="+")
    options = parser.parse_args()
    os.makedirs(options.work, exist_ok=True)
    images = []
    only = options.only.split(",") if options.only else None
    for name, make in VOLUMES.items():
        if only and not any(part in name for part in only):
            continue
        image = os.path.join(options.work, name + ".img")
        if not os.path.exists(image):
            make(image + ".part")
            os.rename(image + ".part", image)
        images.append(image)
    if options.fixtures:
        images += sorted(glob.glob(os.path.join(options.fixtures, "fat32_*.img")))
    out = os.path.join(options.work, "out")
    for image in images:
        with open(image, "rb") as f:  # into the page cache, untimed
            while f.read(16 * MIB):
                pass
        name = os.path.basename(image)[:-4]
        fls = ["fls", "-r", "-p", image]
        for mode in ("fat-full-all", "fat-fast-tick", "fat-fast-open"):
            checks = [counts(timed(ours(build, mode, image, out), options.timeout)[2]) for build in options.builds]
            samples = {build: [] for build in options.builds}
            samples["fls"] = []
            for _ in range(options.runs):
                for build, check in zip(options.builds, checks):
                    # A build that ran past the timeout in its check run is not run again.
                    samples[build].append(timed(ours(build, mode, image, out), options.timeout)[:2]
                                          if check != "failed (timed out)" else (options.timeout, options.timeout))
                samples["fls"].append(timed(fls)[:2])
            same = all(check == checks[0] for check in checks)
            print(f"{name} {mode}: {'the same' if same else 'DIFFERENT'} in every build")
            first = None
            for side in options.builds + ["fls"]:
                wall, cpu = (statistics.median(s[k] for s in samples[side]) for k in range(2))
                first = first or wall
                check = checks[options.builds.index(side)] if side in options.builds else ""
                print(f"  {wall:7.3f} s  cpu {cpu:6.3f} s  {wall / first:5.2f}x  {side}  {check}")


if __name__ == "__main__":
    main()
