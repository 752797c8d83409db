#!/bin/sh
# Builds a small NTFS volume image with deleted files, a deleted folder, two deleted files of one
# name in one folder and a deleted file whose folder's record was reused. It mounts the image
# through ntfs-3g, so it needs FUSE; the tests skip the cases that need it when it fails.
# usage: make_scan_image.sh OUT.img
set -eu
out=$1
work=$(mktemp -d)
trap 'umount "$work/m" 2>/dev/null || true; rm -rf "$work"' EXIT
rm -f "$out"
truncate -s 24M "$out"
mkntfs -Q -F -L KVSCAN "$out" >/dev/null 2>&1
mkdir "$work/m"
ntfs-3g "$out" "$work/m"
m=$work/m
# Everything is created before anything is deleted: ntfs-3g hands out the lowest free record, so
# a deletion followed by a creation would overwrite the deleted record.
mkdir -p "$m/dir1/sub" "$m/keep" "$m/dir2" "$m/deldir"
i=1
while [ $i -le 30 ]; do
  head -c $((i * 700)) /dev/zero | tr '\0' 'a' > "$m/dir1/f$i.txt"
  i=$((i + 1))
done
printf 'hi' > "$m/dir1/sub/small.dat"
head -c 100000 /dev/zero | tr '\0' 'b' > "$m/dir1/sub/big.bin"
printf 'x' > "$m/keep/live.txt"
printf 'y' > "$m/rootdel.jpg"
printf 'z' > "$m/deldir/inner.doc"
printf 'first' > "$m/dir2/a.txt"
printf 'second one' > "$m/dir2/b.txt"
# A folder whose record is reused by a file: its deleted child's parent reference goes stale.
mkdir "$m/gone"
printf 'orphan' > "$m/gone/orphan.txt"
sync
rm -r "$m/gone"
printf 'reuse' > "$m/reuser.txt"
sync
# Two deleted records named a.txt in one folder.
rm "$m/dir2/a.txt"
mv "$m/dir2/b.txt" "$m/dir2/a.txt"
sync
rm "$m/dir2/a.txt"
rm "$m"/dir1/f1*.txt "$m/rootdel.jpg"
rm -r "$m/deldir" "$m/dir1/sub"
sync
umount "$m"
