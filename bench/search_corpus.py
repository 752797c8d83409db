#!/usr/bin/env python3
"""Lost-partition search over a corpus of disks as users' tools leave them, two builds side by side.

make: builds the corpus into WORK (one DISK.img and DISK.json a disk; the JSON holds the truth:
each volume the generator made, where it starts, which last sectors a right row may give, and
whether The Sleuth Kit (ntfscat past 64 KiB clusters) reads every one of its files there).
run: `bench_search_once quick|full IMAGE` of each build on each disk, the rows judged against the
truth, and the rows each build lists that the other does not.
"""
import argparse
import concurrent.futures
import hashlib
import json
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile

MIB = 1 << 20


# ---- files and sectors ----------------------------------------------------------------------

def run(cmd, **kw):
    return subprocess.run(cmd, check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)


def write_at(path, offset, data):
    with open(path, "r+b") as f:
        f.seek(offset)
        f.write(data)


def read_at(path, offset, length):
    with open(path, "rb") as f:
        f.seek(offset)
        return f.read(length)


def new_file(path, size):
    if os.path.exists(path):
        os.remove(path)
    with open(path, "wb") as f:
        f.truncate(size)


def overlay(src, dst, dst_offset):
    """Copies the data of a sparse file into dst at dst_offset, its holes left out (what a quick
    format does not write stays as it was)."""
    size = os.path.getsize(src)
    with open(src, "rb") as s, open(dst, "r+b") as d:
        fd, pos = s.fileno(), 0
        while pos < size:
            try:
                start = os.lseek(fd, pos, os.SEEK_DATA)
            except OSError:
                break
            end = os.lseek(fd, start, os.SEEK_HOLE)
            s.seek(start)
            left = end - start
            d.seek(dst_offset + start)
            while left:
                chunk = s.read(min(left, 8 * MIB))
                d.write(chunk)
                left -= len(chunk)
            pos = end


def extract(disk, offset, length, out):
    new_file(out, length)
    with open(disk, "rb") as s, open(out, "r+b") as d:
        fd, pos, end_all = s.fileno(), offset, offset + length
        while pos < end_all:
            try:
                start = os.lseek(fd, pos, os.SEEK_DATA)
            except OSError:
                break
            if start >= end_all:
                break
            end = min(os.lseek(fd, start, os.SEEK_HOLE), end_all)
            s.seek(start)
            d.seek(start - offset)
            left = end - start
            while left:
                chunk = s.read(min(left, 8 * MIB))
                d.write(chunk)
                left -= len(chunk)
            pos = end


def empty_mbr(disk, disk_id):
    sector = bytearray(512)
    struct.pack_into("<I", sector, 440, disk_id)
    sector[510:512] = b"\x55\xaa"
    write_at(disk, 0, bytes(sector))


def sha256(data):
    return hashlib.sha256(data).hexdigest()


# ---- file systems ---------------------------------------------------------------------------

def ntfs_make(path, sectors, ss, cluster, label, serial, start):
    new_file(path, sectors * ss)
    run(["mkntfs", "-F", "-Q", "-q", "-s", str(ss), "-c", str(cluster), "-p", str(start), "-H", "255",
         "-S", "63", "-L", label, path])
    boot = read_at(path, 0, 512)
    count = struct.unpack_from("<Q", boot, 0x28)[0]
    for at in (0, count * ss):
        write_at(path, at + 0x48, struct.pack("<Q", serial))


def ntfs_fill(path, tools, seed):
    """A few files through the fixture tool; returns [(path, sha256)]."""
    script = (f"write|hello.txt|text|{seed + 1}|600\nmkdir|Folder\nwrite|b.bin|random|{seed + 2}|300000\n"
              f"write|Folder/c.bin|random|{seed + 3}|120000\nwrite|Folder/d.txt|text|{seed + 4}|2000\n")
    with tempfile.NamedTemporaryFile("r", suffix=".manifest") as manifest:
        run([os.path.join(tools, "ntfs_fixture"), path, manifest.name], input=script.encode())
        files = []
        for line in open(manifest.name):
            state, name, size, digest = line.rstrip("\n").split("\t")
            if state == "live":
                files.append((name, digest))
    return files


def ntfs_boot(path, at=0):
    boot = read_at(path, at, 512)
    bps = struct.unpack_from("<H", boot, 11)[0]
    spc = boot[13] if boot[13] <= 0x80 else 1 << (256 - boot[13])
    total, mft, mirr = struct.unpack_from("<QQQ", boot, 0x28)
    return {"bps": bps, "spc": spc, "count": total, "mft": mft, "mirr": mirr}


def fat_make(path, sectors, bits, label, serial, spc, start):
    new_file(path, sectors * 512)
    run(["mkfs.fat", "--invariant", "-F", str(bits), "-n", label, "-i", "%08x" % serial, "-s", str(spc), "-h",
         str(start), path])


def fat_fill(path, seed):
    rng = random.Random(seed)
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
    files = []
    with tempfile.TemporaryDirectory() as tmp:
        run(["mmd", "-i", path, "::/Folder"], env=env)
        for name, size in (("hello.txt", 700), ("b.bin", 300000), ("Folder/c.bin", 120000)):
            data = rng.randbytes(size)
            host = os.path.join(tmp, "f")
            with open(host, "wb") as f:
                f.write(data)
            run(["mcopy", "-o", "-i", path, host, "::/" + name], env=env)
            files.append((name, sha256(data)))
    return files


def fat_total(path):
    boot = read_at(path, 0, 512)
    bps = struct.unpack_from("<H", boot, 11)[0]
    total = struct.unpack_from("<H", boot, 19)[0] or struct.unpack_from("<I", boot, 32)[0]
    return total * bps // 512


# ---- the oracle -----------------------------------------------------------------------------

def tsk_reads(volume, ss, files, cluster):
    """Whether every file reads back with its sha256 from a volume image (its boot sector first)."""
    if cluster > 65536:  # The Sleuth Kit reads no NTFS of larger clusters.
        for name, digest in files:
            r = subprocess.run(["ntfscat", "-f", volume, "/" + name], stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL)
            if r.returncode or sha256(r.stdout) != digest:
                return False
        return True
    r = subprocess.run(["fls", "-b", str(ss), "-r", "-p", volume], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    if r.returncode:
        return False
    addresses = {}
    for line in r.stdout.decode(errors="replace").splitlines():
        head, _, name = line.partition("\t")
        parts = head.split()
        if len(parts) == 2 and parts[0] == "r/r":
            addresses.setdefault(name.lower(), parts[1].rstrip(":"))
    for name, digest in files:
        address = addresses.get(name.lower())
        if address is None:
            return False
        c = subprocess.run(["icat", "-b", str(ss), volume, address], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        if sha256(c.stdout) != digest:
            return False
    return True


def judge_volume(disk, ss, vol, work):
    """Fills in vol["readable"]: its boot sector, or else a surviving copy, put first in a volume
    image of its sectors, reads every file."""
    start, last = vol["start"], vol["start"] + vol["span"] - 1
    boot_at = start * ss
    candidates = [0] + [c - start for c in vol.get("copies", [])]
    vol["readable"] = False
    vol["via"] = None
    for rel in candidates:
        sector = read_at(disk, boot_at + rel * ss, 512)
        if sector[510:512] != b"\x55\xaa" or sector[3:11] not in (b"NTFS    ", b"mkfs.fat"):
            continue
        if vol["fs"] == "NTFS" and read_at(disk, boot_at + rel * ss, ss)[:0x50] != vol["bootsig"].encode("latin1"):
            continue
        image = os.path.join(work, "oracle.img")
        extract(disk, boot_at, (last - start + 1) * ss, image)
        if rel:
            write_at(image, 0, read_at(disk, boot_at + rel * ss, ss))
        ok = tsk_reads(image, ss, vol["files"], vol.get("cluster", 0))
        os.remove(image)
        if ok:
            vol["readable"], vol["via"] = True, "boot" if rel == 0 else "copy"
            break
    return vol


def settle(vol, disk, ss, work):
    """A volume with another size it may be taken at ("alt": the size its $BadClus agrees with, a
    copy of which is left): that size is right where the volume does not read at its own, or where
    its boot sector is gone and both copies compete ("either")."""
    alt = vol.pop("alt", None)
    either = vol.pop("either", False)
    if alt is None:
        return vol
    alt = judge_volume(disk, ss, dict(alt), work)
    if alt["readable"] and (either or not vol["readable"]):
        vol["lasts"] = (vol["lasts"] if vol["readable"] else []) + alt["lasts"]
        vol["readable"], vol["via"] = True, vol["via"] or alt["via"]
    return vol


# ---- the corpus -----------------------------------------------------------------------------

class Builder:
    def __init__(self, work, tools):
        self.work, self.tools = work, tools

    def disk(self, name, ss, sectors, disk_id):
        path = os.path.join(self.work, name + ".img")
        new_file(path, sectors * ss)
        empty_mbr(path, disk_id)
        return path

    def finish(self, name, path, ss, family, volumes, variants):
        """Writes one disk per variant: (suffix, damage(path)); the truth worked out on each."""
        out = []
        scratch = tempfile.mkdtemp(dir=self.work)
        try:
            for suffix, damage in variants:
                vname = name + suffix
                vpath = os.path.join(self.work, vname + ".img")
                if vpath != path:
                    run(["cp", "--sparse=always", path, vpath])
                damage(vpath)
                truth = [settle(judge_volume(vpath, ss, dict(v), scratch), vpath, ss, scratch) for v in volumes]
                with open(os.path.join(self.work, vname + ".json"), "w") as f:
                    json.dump({"name": vname, "family": family, "sector_size": ss, "volumes": truth}, f, indent=1)
                out.append(vname)
        finally:
            shutil.rmtree(scratch)
            os.remove(path)
        return out


def zero_sector(ss, sector):
    return lambda p: write_at(p, sector * ss, bytes(ss))


def both(*damages):
    def apply(p):
        for d in damages:
            d(p)
    return apply


def whole(_):
    pass


def ntfs_volume(fs_path, start, ss, label, files, role, span=None, copies=()):
    b = ntfs_boot(fs_path)
    count = b["count"]
    copies = list(copies) or [start + count]
    span = span or max(c - start for c in copies) + 1
    return {"fs": "NTFS", "label": label, "start": start, "count": count, "role": role,
            "lasts": [[start + count, max(copies)]], "copies": copies, "span": span, "files": files,
            "cluster": b["spc"] * b["bps"], "bootsig": read_at(fs_path, 0, ss)[:0x50].decode("latin1")}


def fat_volume(fs_path, start, label, files, role, bits):
    total = fat_total(fs_path)
    boot = read_at(fs_path, 0, 512)
    copies = []
    if bits == 32:
        copies = [start + struct.unpack_from("<H", boot, 50)[0] * struct.unpack_from("<H", boot, 11)[0] // 512]
    return {"fs": "FAT%d" % bits, "label": label, "start": start, "count": total, "role": role,
            "lasts": [[start + total - 1, start + total - 1]], "copies": copies, "span": total, "files": files}


def build_ntfs_plain(b, size_mib, cluster, ss, seed):
    name = "plain_%dM_c%d_s%d" % (size_mib, cluster, ss)
    start = 2048 if ss == 512 else 256
    sectors = size_mib * MIB // ss
    fs = os.path.join(b.work, name + ".fs")
    ntfs_make(fs, sectors, ss, cluster, "KVPLAIN", 0x4b56504c00000000 | seed, start)
    files = ntfs_fill(fs, b.tools, seed)
    disk = b.disk(name, ss, start + sectors + 2048, 0x4b560000 | seed)
    overlay(fs, disk, start * ss)
    vol = ntfs_volume(fs, start, ss, "KVPLAIN", files, "current")
    os.remove(fs)
    return b.finish(name, disk, ss, "ntfs-plain", [vol],
                    [("_boot", whole), ("_zeroed", zero_sector(ss, start))])


def build_remade(b, old_mib, old_c, new_mib, new_c, seed):
    name = "remade_%dM_c%d_to_%dM_c%d" % (old_mib, old_c, new_mib, new_c)
    ss, start = 512, 2048
    old_sectors, new_sectors = old_mib * MIB // ss, new_mib * MIB // ss
    old_fs, new_fs = os.path.join(b.work, name + ".old"), os.path.join(b.work, name + ".new")
    ntfs_make(old_fs, old_sectors, ss, old_c, "KVOLD", 0x4b564f4c00000000 | seed, start)
    old_files = ntfs_fill(old_fs, b.tools, seed)
    ntfs_make(new_fs, new_sectors, ss, new_c, "KVNEW", 0x4b564e5700000000 | seed, start)
    new_files = ntfs_fill(new_fs, b.tools, seed + 50)
    disk = b.disk(name, ss, start + max(old_sectors, new_sectors) + 2048, 0x4b570000 | seed)
    overlay(old_fs, disk, start * ss)
    overlay(new_fs, disk, start * ss)
    old = ntfs_volume(old_fs, start, ss, "KVOLD", old_files, "older")
    new = ntfs_volume(new_fs, start, ss, "KVNEW", new_files, "current")
    ob = ntfs_boot(old_fs)
    mirror = start * ss + ob["mirr"] * ob["spc"] * ob["bps"]
    mirror_zeroed = lambda p: write_at(p, mirror, bytes(ob["spc"] * ob["bps"]))
    for f in (old_fs, new_fs):
        os.remove(f)
    return b.finish(name, disk, ss, "ntfs-remade", [new, old], [
        ("_boot", whole), ("_zeroed", zero_sector(ss, start)),
        ("_boot_nomirr", mirror_zeroed), ("_zeroed_nomirr", both(zero_sector(ss, start), mirror_zeroed))])


def build_resized(b, kind, cluster, ss, made, new, seed):
    name = "%s_c%d_s%d_%d_to_%d" % (kind, cluster, ss, made, new)
    start = 2048 if ss == 512 else 256
    fs = os.path.join(b.work, name + ".fs")
    ntfs_make(fs, made, ss, cluster, "KVRESIZED", 0x4b56525300000000 | seed, start)
    files = ntfs_fill(fs, b.tools, seed)
    stale = ntfs_volume(fs, start, ss, "KVRESIZED", files, "stale")
    if new > made:
        with open(fs, "r+b") as f:
            f.truncate(new * ss)
    run(["ntfsresize", "-f", "-f", "-P", "-s", str(new * ss), fs], stdin=subprocess.DEVNULL)
    vol = ntfs_volume(fs, start, ss, "KVRESIZED", files, "current", copies=[start + new - 1])
    disk = b.disk(name, ss, start + max(made, new) + 2048, 0x4b580000 | seed)
    overlay(fs, disk, start * ss)
    os.remove(fs)
    old_copy = start + made - 1
    return b.finish(name, disk, ss, "ntfsresize-" + kind, [vol, stale], [
        ("_boot", whole), ("_zeroed", zero_sector(ss, start)),
        ("_boot_nooldcopy", zero_sector(ss, old_copy)),
        ("_zeroed_nooldcopy", both(zero_sector(ss, start), zero_sector(ss, old_copy)))])


def build_count(b, kind, cluster, made, count, seed):
    name = "count_%s_c%d_%d_to_%d" % (kind, cluster, made, count)
    ss, start = 512, 2048
    fs = os.path.join(b.work, name + ".fs")
    ntfs_make(fs, made, ss, cluster, "KVCOUNT", 0x4b56435400000000 | seed, start)
    files = ntfs_fill(fs, b.tools, seed)
    made_vol = ntfs_volume(fs, start, ss, "KVCOUNT", files, "current")
    if count >= made:
        with open(fs, "r+b") as f:
            f.truncate((count + 1) * ss)
    boot = bytearray(read_at(fs, 0, 512))
    struct.pack_into("<Q", boot, 0x28, count)
    for sector in (0, count):
        write_at(fs, sector * ss, bytes(boot))
    vol = ntfs_volume(fs, start, ss, "KVCOUNT", files, "current")
    disk = b.disk(name, ss, start + max(made, count + 1) + 2048, 0x4b590000 | seed)
    overlay(fs, disk, start * ss)
    os.remove(fs)
    old_copy = start + made - 1
    # Boot sector whole: its count is the volume's where its files read there, else mkntfs's (which
    # $BadClus agrees with) through the copy left of it. Boot sector zeroed: either copy's.
    vol["alt"] = made_vol
    zeroed = dict(vol, either=True)
    variants = []
    for suffix, damage, v in (("_boot", whole, vol), ("_zeroed", zero_sector(ss, start), zeroed),
                              ("_boot_nooldcopy", zero_sector(ss, old_copy), vol),
                              ("_zeroed_nooldcopy", both(zero_sector(ss, start), zero_sector(ss, old_copy)), vol)):
        # Each variant is its own disk with its own truth.
        path = os.path.join(b.work, name + suffix + ".base")
        run(["cp", "--sparse=always", disk, path])
        variants += b.finish(name + suffix, path, ss, "ntfs-count-" + kind, [v], [("", damage)])
    os.remove(disk)
    return variants


def make_fs(b, spec, path, start, seed):
    """spec: ("ntfs", MiB, cluster) or ("fat32"/"fat16", MiB, sectors per cluster) -> volume."""
    kind, mib, c = spec
    sectors = mib * MIB // 512
    if kind == "ntfs":
        ntfs_make(path, sectors, 512, c, "KVN%d" % seed, 0x4b564e0000000000 | seed, start)
        files = ntfs_fill(path, b.tools, seed)
        return ntfs_volume(path, start, 512, "KVN%d" % seed, files, "current")
    bits = 32 if kind == "fat32" else 16
    fat_make(path, sectors, bits, "KVF%d" % seed, 0x4b560000 | seed, c, start)
    files = fat_fill(path, seed)
    return fat_volume(path, start, "KVF%d" % seed, files, "current", bits)


def build_fat(b, old_spec, new_spec, seed):
    """A FAT or NTFS volume made over another (old_spec None: alone)."""
    name = ("fat_" + "_".join(map(str, new_spec)) if old_spec is None else
            "over_%s_to_%s" % ("_".join(map(str, old_spec)), "_".join(map(str, new_spec))))
    ss, start = 512, 2048
    specs = [s for s in (old_spec, new_spec) if s]
    sectors = max(s[1] for s in specs) * MIB // 512
    disk = b.disk(name, ss, start + sectors + 2048, 0x4b5a0000 | seed)
    volumes = []
    for i, spec in enumerate(specs):
        fs = os.path.join(b.work, name + ".fs%d" % i)
        vol = make_fs(b, spec, fs, start, seed + 50 * i)
        overlay(fs, disk, start * ss)
        os.remove(fs)
        volumes.append(vol)
    if len(volumes) == 2:
        volumes[0]["role"] = "older"
    volumes.reverse()
    return b.finish(name, disk, ss, "fat" if old_spec is None else "remade-across", volumes,
                    [("_boot", whole), ("_zeroed", zero_sector(ss, start))])


def corpus_jobs():
    jobs, seed = [], 100
    def add(fn, *args):
        nonlocal seed
        seed += 1
        jobs.append((fn, args + (seed,)))
    clusters = [512, 1024, 2048, 4096, 8192, 16384, 32768, 65536, 131072]
    for size in (24, 48):
        for c in clusters:
            add(build_ntfs_plain, size, c, 512)
    for c in (4096, 16384, 65536):
        add(build_ntfs_plain, 48, c, 4096)
    pairs = [(o, n) for o in (512, 4096, 16384, 65536) for n in (512, 4096, 16384, 65536)]
    pairs += [(4096, 131072), (131072, 4096)]
    for o, n in pairs:
        add(build_remade, 30, o, 60, n)
        add(build_remade, 60, o, 30, n)
    for c in (512, 4096, 65536):
        spc = c // 512
        odd = 64000 + (3 if spc > 3 else 1)
        add(build_resized, "shrink", c, 512, 120000, odd)
        add(build_resized, "shrink", c, 512, 120000, 64000)
        add(build_resized, "grow", c, 512, 64000, 120000 + (3 if spc > 3 else 1))
        add(build_resized, "grow", c, 512, 64000, 120064 if c == 512 else 120000 // spc * spc)
    # 14,977 clusters grown to 15,000: $Bitmap keeps its length (64 clusters a rounding).
    add(build_resized, "growsmall", 4096, 512, 119818, 120001)
    add(build_resized, "shrink", 65536, 4096, 16000, 8005)
    add(build_resized, "grow", 65536, 4096, 8000, 16005)
    # $Bitmap's clusters differ between the two counts only where it takes several: 512 B clusters,
    # or a larger volume.
    for c in (512, 4096, 65536):
        for count in (100000, 60000):
            add(build_count, "lowered", c, 120000, count)
        for count in (140000, 200000):
            add(build_count, "raised", c, 120000, count)
    add(build_count, "lowered", 4096, 300000, 250000)
    add(build_count, "raised", 4096, 300000, 350000)
    for spec in (("fat32", 40, 1), ("fat16", 16, 4), ("fat16", 32, 8)):
        add(build_fat, None, spec)
    for old, new in ((("ntfs", 40, 4096), ("fat32", 40, 1)), (("ntfs", 40, 4096), ("fat16", 16, 4)),
                     (("fat32", 40, 1), ("ntfs", 40, 4096)), (("fat16", 16, 4), ("ntfs", 24, 4096)),
                     (("fat32", 40, 1), ("fat16", 16, 4)), (("fat16", 16, 4), ("fat32", 40, 1)),
                     (("ntfs", 24, 65536), ("fat32", 40, 1)), (("fat32", 40, 1), ("ntfs", 24, 65536))):
        add(build_fat, old, new)
    return jobs


def run_job(work, tools, fn, args):
    """Builds one job's disks, unless an earlier make did (its marker lists them)."""
    marker = os.path.join(work, ".made-" + hashlib.sha256(repr((fn.__name__, args)).encode()).hexdigest()[:16])
    if os.path.exists(marker):
        return open(marker).read().split()
    b = Builder(work, tools)
    try:
        made = fn(b, *args)
        with open(marker, "w") as f:
            f.write("\n".join(made))
        return made
    except subprocess.CalledProcessError as e:
        return "FAILED %s%s: %s %s" % (fn.__name__, args, " ".join(map(str, e.cmd)), e.stderr.decode()[-300:])


def make(args):
    os.makedirs(args.work, exist_ok=True)
    jobs = corpus_jobs()
    made, failed = 0, 0
    with concurrent.futures.ProcessPoolExecutor(args.jobs) as pool:
        futures = [pool.submit(run_job, args.work, args.tools, fn, a) for fn, a in jobs]
        for fut in concurrent.futures.as_completed(futures):
            r = fut.result()
            if isinstance(r, str):
                failed += 1
                print(r, file=sys.stderr)
            else:
                made += len(r)
    print("made %d disks (%d jobs failed) in %s" % (made, failed, args.work))
    return 1 if failed else 0


# ---- the comparison -------------------------------------------------------------------------

def search(build, mode, image):
    r = subprocess.run([os.path.join(build, "bench", "bench_search_once"), mode, image], stdout=subprocess.PIPE,
                       stderr=subprocess.DEVNULL, timeout=600)
    rows = []
    for line in r.stdout.decode(errors="replace").splitlines():
        if line.startswith("row "):
            f = line.split(" ", 5)
            rows.append((int(f[1]), int(f[2]), f[3], f[5] if len(f) > 5 else ""))
    return rows, r.returncode


def judge(rows, volumes):
    """Each row: right, or wrong with a reason; and the volumes that must be listed and are not."""
    verdicts, matched = [], set()
    for first, last, fs, label in rows:
        verdict = "wrong: no volume starts here"
        for i, v in enumerate(volumes):
            if v["start"] != first:
                continue
            if v["fs"] != fs:
                verdict = "wrong: %s listed as %s" % (v["fs"], fs)
                continue
            fits = any(lo <= last <= hi for lo, hi in v["lasts"])
            if v["role"] == "stale":
                if fits:
                    verdict = "wrong: the volume's former size"
                continue
            if not fits:
                verdict = "wrong: %s %s at last %d, not %s" % (v["role"], v["fs"], last, v["lasts"])
                continue
            if not v["readable"]:
                verdict = "wrong: %s volume that does not read" % v["role"]
                continue
            if i in matched:
                verdict = "wrong: a second row of one volume"
                continue
            matched.add(i)
            verdict = "right" if v["role"] == "current" else "right: an older volume that reads"
            break
        verdicts.append(verdict)
    missed = [v for i, v in enumerate(volumes) if v["role"] == "current" and v["readable"] and i not in matched]
    return verdicts, missed


def row_text(row):
    return "%d-%d %s %s" % row


def compare(args):
    disks = sorted(f[:-5] for f in os.listdir(args.work) if f.endswith(".json"))
    if not disks:
        sys.exit("no corpus in %s: run `make` first" % args.work)
    builds = [b for b in (args.old, args.new) if b]
    names = ["OLD", "NEW"][:len(builds)]
    totals = {}

    def bump(family, key, n=1):
        totals.setdefault(family, {}).setdefault(key, 0)
        totals[family][key] += n

    def one(disk):
        truth = json.load(open(os.path.join(args.work, disk + ".json")))
        image = os.path.join(args.work, disk + ".img")
        if truth["sector_size"] != 512:
            image += "@%d" % truth["sector_size"]
        out = {}
        for name, build in zip(names, builds):
            for mode in ("quick", "full"):
                out[(name, mode)] = search(build, mode, image)
        return truth, out

    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        results = list(pool.map(one, disks))
    for truth, out in results:
        family, vols = truth["family"], truth["volumes"]
        bump(family, "disks")
        for mode in ("quick", "full"):
            state = {}
            for name in names:
                rows, code = out[(name, mode)]
                verdicts, missed = judge(rows, vols)
                wrong = [(r, v) for r, v in zip(rows, verdicts) if not v.startswith("right")]
                bump(family, "%s %s older volumes listed" % (name, mode), sum(v != "right" and v.startswith("right")
                                                                              for v in verdicts))
                ok = not wrong and not missed and code == 0
                state[name] = (rows, wrong, missed, ok)
                bump(family, "%s %s wrong rows" % (name, mode), len(wrong))
                bump(family, "%s %s missed volumes" % (name, mode), len(missed))
                bump(family, "%s %s disks right" % (name, mode), ok)
                if args.verbose or (len(names) == 1 and not ok):
                    for r, v in wrong:
                        print("%s %s %s: %s: %s" % (truth["name"], name, mode, row_text(r), v))
                    for v in missed:
                        print("%s %s %s: missed %s at %d (%s)" % (truth["name"], name, mode, v["fs"], v["start"],
                                                                 v["lasts"]))
            if len(names) == 2:
                old_rows, new_rows = set(state["OLD"][0]), set(state["NEW"][0])
                added, hidden = new_rows - old_rows, old_rows - new_rows
                if added or hidden:
                    print("%s %s:" % (truth["name"], mode))
                    for r in sorted(hidden):
                        print("   - %s  (%s)" % (row_text(r), judge([r], vols)[0][0]))
                    for r in sorted(added):
                        print("   + %s  (%s)" % (row_text(r), judge([r], vols)[0][0]))
                    for v in state["NEW"][2]:
                        print("     NEW misses %s at %d" % (v["fs"], v["start"]))
                bump(family, "%s: NEW lists a row OLD did not" % mode, bool(added))
                bump(family, "%s: NEW hides a row OLD listed" % mode, bool(hidden))
                old_ok, new_ok = state["OLD"][3], state["NEW"][3]
                key = {(False, True): "now right", (True, False): "now wrong", (False, False): "still wrong",
                       (True, True): "still right"}[(old_ok, new_ok)]
                bump(family, "%s: %s" % (mode, key))
    print()
    keys = sorted({k for t in totals.values() for k in t if k != "disks"})
    everything = {}
    for family in sorted(totals):
        print("%s (%d disks)" % (family, totals[family]["disks"]))
        for k in keys:
            n = totals[family].get(k, 0)
            everything[k] = everything.get(k, 0) + n
            if n:
                print("    %-44s %d" % (k, n))
    print("all (%d disks)" % len(results))
    for k in keys:
        print("    %-44s %d" % (k, everything[k]))
    return 0


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--work", default=os.environ.get("KORVALUNE_CORPUS", "/tmp/korvalune_corpus"))
    p.add_argument("--jobs", type=int, default=3)
    p.add_argument("--verbose", action="store_true", help="every wrong row and missed volume of each build")
    sub = p.add_subparsers(dest="command", required=True)
    m = sub.add_parser("make")
    m.add_argument("--tools", required=True, help="folder of the built ntfs_fixture")
    r = sub.add_parser("run")
    r.add_argument("old")
    r.add_argument("new", nargs="?")
    args = p.parse_args()
    return make(args) if args.command == "make" else compare(args)


if __name__ == "__main__":
    sys.exit(main())
