#!/usr/bin/env python3
"""The FAT Full Scan and the Fast Scan's tick and save, timed beside other builds and fls, on volumes
whose second FAT copy is in step and on volumes whose copy is not. Not run by CI.

usage: bench/fat_copy_looks.py [--work DIR] [--runs N] [--fixtures DIR] BUILD [BUILD ...]

Each BUILD is a build tree configured with -DKORVALUNE_BENCH=ON that holds bench/bench_scan_once. Two
volumes are made once into DIR (default /tmp/korvalune_fat_copy_looks), with mkfs.fat and mtools:
  files_3000   FAT32 of 200 MiB (512-byte clusters), 3,000 files of 1 to 9 KiB in 30 folders, every
               seventh file and three whole folders deleted; both FATs in step.
  stale_3000   the same files written with mirroring turned off halfway (FAT 0 kept): the folders
               deleted after that keep their chains in FAT 1 only, which leads through the clusters
               given back and taken again since.
With --fixtures, the FAT32 volume images of a build's fixtures folder named fat32_* are timed too.
Each round runs every build's `fat-full-all` and `fat-fast-tick` of a volume once in turn, and
`fls -r -p` on it, after one untimed check run whose counts must be the same in every build.
Printed per volume and mode: the median wall and CPU seconds of each build and of fls, and each
over the first build's; a build whose job ends with a failure exit code is timed all the same and
said to have failed.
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


VOLUMES = {"files_3000": lambda image: make_volume(image, False), "stale_3000": lambda image: make_volume(image, True)}


def timed(args):
    """(wall s, cpu s, stdout) of one process; its stdout is "failed (exit code N)" when it failed."""
    begin = time.perf_counter()
    child = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    out = child.stdout.read()
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.perf_counter() - begin
    code = os.waitstatus_to_exitcode(status)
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
    parser.add_argument("--fixtures")
    parser.add_argument("builds", nargs="+")
    options = parser.parse_args()
    os.makedirs(options.work, exist_ok=True)
    images = []
    for name, make in VOLUMES.items():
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
        for mode in ("fat-full-all", "fat-fast-tick"):
            checks = [counts(timed(ours(build, mode, image, out))[2]) for build in options.builds]
            samples = {build: [] for build in options.builds}
            samples["fls"] = []
            for _ in range(options.runs):
                for build in options.builds:
                    samples[build].append(timed(ours(build, mode, image, out))[:2])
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
