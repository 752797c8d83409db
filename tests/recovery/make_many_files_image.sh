#!/bin/sh
# Builds an NTFS volume image holding COUNT files in folders of 1,000, of which every seventh is
# deleted. Needs FUSE (ntfs-3g); used when the ntfs_20k fixture is not built and by the bench.
# The files are empty unless "content" is given: then each holds 1-8 KiB of non-zero bytes (every
# hundredth 32-128 KiB), so a scan meets data runs and clusters as on a used volume.
# usage: make_many_files_image.sh OUT.img COUNT [content]
set -eu
out=$1
count=$2
content=${3:-}
folders=$(( (count + 999) / 1000 ))
work=$(mktemp -d)
trap 'umount "$work/m" 2>/dev/null || true; rm -rf "$work"' EXIT
rm -f "$out"
if [ "$content" = content ]; then
  truncate -s $(( 64 + count * 12 / 1024 ))M "$out"
else
  truncate -s $(( 48 + count / 200 ))M "$out"
fi
mkntfs -Q -F -L KVMANY "$out" >/dev/null 2>&1
mkdir "$work/m"
ntfs-3g "$out" "$work/m"
d=1
while [ $d -le $folders ]; do
  mkdir "$work/m/d$d"
  [ "$content" = content ] || (cd "$work/m/d$d" && seq -f 'file%05g.txt' 1 1000 | xargs touch)
  d=$((d + 1))
done
if [ "$content" = content ]; then
  python3 - "$work/m" "$folders" <<'PY'
import random, sys
root, folders = sys.argv[1], int(sys.argv[2])
rng = random.Random(7)  # the same image every time
pool = rng.randbytes(1 << 18).replace(b"\0", b"\x5a")
for d in range(1, folders + 1):
    for n in range(1, 1001):
        size = rng.randrange(1024, 8193) * (16 if n % 100 == 50 else 1)
        start = rng.randrange(0, len(pool) - size)
        with open("%s/d%d/file%05d.txt" % (root, d, n), "wb") as f:
            f.write(pool[start:start + size])
PY
fi
sync
d=1
while [ $d -le $folders ]; do
  (cd "$work/m/d$d" && seq -f 'file%05g.txt' 1 7 1000 | xargs rm)
  d=$((d + 1))
done
sync
umount "$work/m"
