#!/usr/bin/env python3
"""The lost-partition search of disks whose many partitions each cost a look for a boot sector's copy,
timed beside other builds. Not run by CI.

usage: bench/search_copy_looks.py [--work DIR] [--runs N] BUILD [BUILD ...]

Each BUILD is a build tree configured with -DKORVALUNE_BENCH=ON that holds bench/bench_search_once. Two
disks are made once into DIR (default /tmp/korvalune_copy_looks; sparse), with sfdisk, mke2fs and
mkfs.fat:
  ext4_x60   GPT, 60 partitions of 16 MiB, each an ext4 by mke2fs (no boot sector any look takes);
  fat32_x20  GPT, 20 partitions of 64 MiB, each a FAT32 by mkfs.fat whose boot sector is then zeroed,
             its copy in sector 6 whole.
Each round runs every build once in turn on each disk and search (quick, full), after one untimed
check run whose rows must be the same for every build. Printed per disk and search: the median wall
and CPU seconds and the median minor page faults of each build (from wait4's rusage), and each
build's median over the first build's.
"""
import argparse
import os
import statistics
import subprocess
import sys
import time

MIB = 1 << 20
SECTOR = 512


def run(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_gpt(image, count, mib, type_uuid):
    """A GPT disk of `count` partitions of `mib` MiB from sector 2048; their first sectors."""
    starts = [2048 + i * mib * MIB // SECTOR for i in range(count)]
    with open(image, "wb") as f:
        f.truncate((starts[-1] + mib * MIB // SECTOR + 2048) * SECTOR)
    script = "label: gpt\n" + "".join(f"start={start}, size={mib * MIB // SECTOR}, type={type_uuid}\n"
                                      for start in starts)
    subprocess.run(["sfdisk", "--no-reread", "--no-tell-kernel", "-q", image], input=script.encode(), check=True,
                   stdout=subprocess.DEVNULL)
    return starts


def make_ext4(image):
    for start in make_gpt(image, 60, 16, "0FC63DAF-8483-4772-8E79-3D69D8477DE4"):
        run("mke2fs", "-q", "-F", "-t", "ext4", "-E", f"offset={start * SECTOR}", image, f"{16 * 1024}k")


def make_fat32(image):
    starts = make_gpt(image, 20, 64, "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7")
    for i, start in enumerate(starts):
        run("mkfs.fat", "-F", "32", "-s", "1", "-i", f"{0x1000 + i:08X}", "-n", f"COPY{i:02d}", "--offset", str(start),
            image, str(64 * 1024))
    with open(image, "r+b") as f:
        for start in starts:
            f.seek(start * SECTOR)
            f.write(bytes(SECTOR))


DISKS = {"ext4_x60": make_ext4, "fat32_x20": make_fat32}


def timed(build, mode, image):
    """(wall s, cpu s, minor faults, stdout) of one bench_search_once process."""
    binary = os.path.join(build, "bench", "bench_search_once")
    begin = time.perf_counter()
    child = subprocess.Popen([binary, mode, image], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    out = child.stdout.read()
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.perf_counter() - begin
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{binary} {mode} {image} failed")
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_minflt, out.decode()


def rows_of(out):
    return [line for line in out.splitlines() if line.startswith("row ")]


def main():
    parser = argparse.ArgumentParser(usage=__doc__)
    parser.add_argument("--work", default=os.environ.get("KORVALUNE_COPY_LOOKS", "/tmp/korvalune_copy_looks"))
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("builds", nargs="+")
    options = parser.parse_args()
    os.makedirs(options.work, exist_ok=True)
    for name, make in DISKS.items():
        image = os.path.join(options.work, name + ".img")
        if not os.path.exists(image):
            make(image + ".part")
            os.rename(image + ".part", image)
    for name in DISKS:
        image = os.path.join(options.work, name + ".img")
        with open(image, "rb") as f:  # into the page cache, untimed
            while f.read(16 * MIB):
                pass
        for mode in ("quick", "full"):
            checks = [rows_of(timed(build, mode, image)[3]) for build in options.builds]
            same = all(rows == checks[0] for rows in checks)
            samples = {build: [] for build in options.builds}
            for _ in range(options.runs):
                for build in options.builds:
                    samples[build].append(timed(build, mode, image)[:3])
            print(f"{name} {mode}: {len(checks[0])} rows, {'the same' if same else 'DIFFERENT'} in every build")
            first = None
            for build in options.builds:
                wall, cpu, faults = (statistics.median(s[k] for s in samples[build]) for k in range(3))
                first = first or (wall, faults)
                print(f"  {wall:7.3f} s  cpu {cpu:6.3f} s  {faults:8.0f} faults  "
                      f"{wall / first[0]:5.2f}x  {faults / first[1]:5.2f}x faults  {build}")
            if not same:
                for build, rows in zip(options.builds, checks):
                    print(f"  {build}:\n    " + "\n    ".join(rows))


if __name__ == "__main__":
    main()
