#!/bin/sh
# Builds an NTFS volume image holding COUNT empty files in folders of 1,000, of which every
# seventh is deleted. Needs FUSE (ntfs-3g); used when the ntfs_20k fixture is not built and by the
# bench for its second size.
# usage: make_many_files_image.sh OUT.img COUNT
set -eu
out=$1
count=$2
folders=$(( (count + 999) / 1000 ))
work=$(mktemp -d)
trap 'umount "$work/m" 2>/dev/null || true; rm -rf "$work"' EXIT
rm -f "$out"
truncate -s $(( 48 + count / 200 ))M "$out"
mkntfs -Q -F -L KVMANY "$out" >/dev/null 2>&1
mkdir "$work/m"
ntfs-3g "$out" "$work/m"
d=1
while [ $d -le $folders ]; do
  mkdir "$work/m/d$d"
  (cd "$work/m/d$d" && seq -f 'file%05g.txt' 1 1000 | xargs touch)
  d=$((d + 1))
done
sync
d=1
while [ $d -le $folders ]; do
  (cd "$work/m/d$d" && seq -f 'file%05g.txt' 1 7 1000 | xargs rm)
  d=$((d + 1))
done
sync
umount "$work/m"
