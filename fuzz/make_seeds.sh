#!/usr/bin/env bash
# Builds small valid images with the fixture helpers and turns them into the fuzz targets' seed
# inputs: make_seeds.sh OUT_DIR FIXTURE_TOOLS_DIR [FIXTURE_DIR] (the build tree's tests/fixtures,
# which holds ntfs_fixture and fixture_bytes, and its built fixture images, default ../../fixtures
# from the tools). Every image is made at 512- and at 4096-byte sectors.
set -euo pipefail
out=$1
export FIXTURE_TOOLS=$2
fixture_images=${3:-$2/../../fixtures}
here=$(cd "$(dirname "$0")" && pwd)
export FIXTURE_OUT=$out/.images
mkdir -p "$FIXTURE_OUT"
: > "$FIXTURE_OUT/seeds.jobs"
FIXTURE_LIB=$here/../tests/fixtures/lib.sh
source "$FIXTURE_LIB"
seed() { # IMAGE TARGET NAME OPTIONS [DISK_BYTES]: listed here, made at the end in one process
  mkdir -p "$out/$2"
  printf '%s\t%s\t%s\t%s\n' "$1" "$out/$2/$3" "$4" "${5:-}" >> "$FIXTURE_OUT/seeds.jobs"
}
w=$FX_WORK

# FAT16 (4 MiB; 16 MiB at 4096-byte sectors) and FAT32 (34 MiB; 1 KiB clusters at 4096), a few files.
fat_make "$w/f16.img" 4096 16 KVF16 11112222 -s 1
fat_fill_small "$w/f16.img" 1 100
fat_make "$w/f16k.img" 16384 16 KVF16K 11113333 -S 4096 -s 1
fat_make "$w/f32.img" 34816 32 KVF32 11114444 -s 1
fat_fill_small "$w/f32.img" 2 200
fat_make "$w/f32k.img" 264192 32 KVF32K 11115555 -S 4096 -s 1
for opt in 0 2; do
  seed "$w/f16.img" fat "fat16_512_$opt" $opt
  seed "$w/f16k.img" fat "fat16_4096_$opt" $((opt | 1))
  seed "$w/f32.img" fat "fat32_512_$opt" $opt
done
seed "$w/f32k.img" fat fat32_4096 1
# The write-free runs: disks with free space after the volume, for the grow and the move.
for opt in 0 0x4a; do
  seed "$w/f16.img" writefree "fat16_512_$opt" $opt $((8 << 20))
  seed "$w/f32.img" writefree "fat32_512_$opt" $opt $((48 << 20))
done

# The recovery engine's FAT scans: the small fill plus a nested folder, a deleted long name and a
# deleted folder with a file. Options: target bit 0 FAT16, bit 1 Full Scan, bits 2-6 its start
# sector / 64; the last seed is a disk whose FAT16 partition starts at sector 1024.
fat_fill_scan() { # FILE VOL SEEDBASE
  fat_fill_small "$1" "$2" "$3"
  fat_mkdir "$1" "$2" "Folder/Inner"
  fat_put "$1" "$2" "Folder/Inner/note.txt" text "$(($3 + 4))" 900
  fat_put "$1" "$2" "Folder/A rather long deleted name.txt" text "$(($3 + 5))" 2100
  fat_del "$1" "$2" "Folder/A rather long deleted name.txt"
  fat_mkdir "$1" "$2" "Old"
  fat_put "$1" "$2" "Old/kept.txt" text "$(($3 + 6))" 600
  fat_deltree "$1" "$2" "Old"
}
fat_make "$w/s16.img" 4096 16 KVS16 22221111 -s 1
fat_fill_scan "$w/s16.img" 11 500
fat_make "$w/s16k.img" 16384 16 KVS16K 22222222 -S 4096 -s 1
fat_fill_scan "$w/s16k.img" 12 600
fat_make "$w/s32.img" 34816 32 KVS32 22223333 -s 1
fat_fill_scan "$w/s32.img" 13 700
fat_make "$w/s32k.img" 264192 32 KVS32K 22224444 -S 4096 -s 1
fat_fill_scan "$w/s32k.img" 14 800
for road in 0 2; do  # Fast Scan, Full Scan at sector 0
  seed "$w/s16.img" fat_scan "fat16_512_road$road" $(((road | 1) << 1))
  seed "$w/s16k.img" fat_scan "fat16_4096_road$road" $(((road | 1) << 1 | 1))
  seed "$w/s32.img" fat_scan "fat32_512_road$road" $((road << 1))
  seed "$w/s32k.img" fat_scan "fat32_4096_road$road" $((road << 1 | 1))
done
disk_new "$w/s16disk.img" 10240 512
echo "start=1024, size=8192, type=6" | sfdisk --quiet --no-reread --no-tell-kernel "$w/s16disk.img" > /dev/null
disk_place "$w/s16disk.img" "$w/s16.img" 1024 512
seed "$w/s16disk.img" fat_scan fat16_512_in_disk $(((16 << 2 | 2 | 1) << 1))

# The deep scan: slices of the carving corpus fixture and one sample per type for the direct path.
python3 "$here/carve_seeds.py" "$fixture_images/carve_corpus.img" "$fixture_images/carve_corpus.manifest" "$out/carve"

# NTFS (2 MiB) with files, a folder and a deleted file, at both sector sizes.
ntfs_make "$w/n512.img" 2048 KVN512 4b564e0000000001 -s 512 -c 4096
ntfs_fill_small "$w/n512.img" 1 300
ntfs_make "$w/n4k.img" 4096 KVN4K 4b564e0000000002 -s 4096 -c 4096
ntfs_fill_small "$w/n4k.img" 2 400
for opt in 0 0x4a; do
  seed "$w/n512.img" writefree "ntfs_512_$opt" $opt $((4 << 20))
  seed "$w/n4k.img" writefree "ntfs_4096_$opt" $((opt | 1)) $((8 << 20))
done
for opt in 0 2; do
  for t in ntfs recovery; do
    seed "$w/n512.img" $t "ntfs_512_$opt" $opt
    seed "$w/n4k.img" $t "ntfs_4096_$opt" $((opt | 1))
  done
done

# Partitioned disks for the layer: MBR with logicals, GPT; volumes are the FAT16 and NTFS above.
disk_new "$w/mbr.img" 24576 512
sfdisk --quiet --no-reread --no-tell-kernel "$w/mbr.img" > /dev/null <<'TABLE'
label: dos
label-id: 0x4b564542
unit: sectors
start=2048, size=8192, type=6
start=10240, size=14336, type=5
start=12288, size=4096, type=7
start=18432, size=4096, type=e
TABLE
disk_place "$w/mbr.img" "$w/f16.img" 2048 512
disk_place "$w/mbr.img" "$w/n512.img" 12288 512
seed "$w/mbr.img" layout mbr_512 0
disk_new "$w/gpt.img" 24576 512
gpt_write "$w/gpt.img" 512 4b564750-0000-0000-0000-000000000001 \
  "2048,10239,EBD0A0A2-B9E5-4433-87C0-68B6B72699C7,4b564750-0000-0000-0000-000000000002,basic" \
  "12288,16383,EBD0A0A2-B9E5-4433-87C0-68B6B72699C7,4b564750-0000-0000-0000-000000000003,ntfs"
disk_place "$w/gpt.img" "$w/f16.img" 2048 512
disk_place "$w/gpt.img" "$w/n512.img" 12288 512
seed "$w/gpt.img" layout gpt_512 0
disk_new "$w/gpt4k.img" 12288 4096
gpt_write "$w/gpt4k.img" 4096 4b564750-0000-0000-0000-000000000011 \
  "256,4351,EBD0A0A2-B9E5-4433-87C0-68B6B72699C7,4b564750-0000-0000-0000-000000000012,basic" \
  "4608,5631,EBD0A0A2-B9E5-4433-87C0-68B6B72699C7,4b564750-0000-0000-0000-000000000013,ntfs"
disk_place "$w/gpt4k.img" "$w/f16k.img" 256 4096
disk_place "$w/gpt4k.img" "$w/n4k.img" 4608 4096
seed "$w/gpt4k.img" layout gpt_4096 1

# The lost-partition search: the partitioned disks above as they are and with their tables emptied
# (the volumes lost), and the fixture disks of lost, realigned, copied and same-ID volumes and of
# volumes whose copies lie elsewhere or which start before the free space. Options:
# target bit 0 a Specified Range for the Full Scan, bits 1-3 its first sector at n/8 of the disk,
# bits 4-6 its last (m+1)/8 of the way on to the disk's end; 0xe2 is the range dialog's whole disk.
cp "$w/mbr.img" "$w/mbrlost.img"
dd if=/dev/zero of="$w/mbrlost.img" bs=1 seek=446 count=64 conv=notrunc status=none
cp "$w/gpt4k.img" "$w/gpt4klost.img"
dd if=/dev/zero of="$w/gpt4klost.img" bs=4096 count=6 conv=notrunc status=none
seed "$w/mbr.img" search mbr_512 0
seed "$w/mbr.img" search mbr_512_range 0xe2
seed "$w/mbrlost.img" search mbr_512_lost 0
seed "$w/mbrlost.img" search mbr_512_lost_range 0xf2
seed "$w/s16disk.img" search fat16_at_1024 0
seed "$w/gpt4k.img" search gpt_4096 1
seed "$w/gpt4klost.img" search gpt_4096_lost 1
for f in disk_wiped disk_lost63 disk_ntfs_tailcopy disk_fat32_sameid disk_realigned_ntfs disk_realigned_fat32 \
  disk_fat32_copy3 disk_ntfs63 disk_fat16_spray disk_fat_fragmented; do
  seed "$fixture_images/$f.img" search "$f" 0
done
seed "$fixture_images/disk_realigned_ntfs.img" search disk_realigned_ntfs_as4096 1
seed "$fixture_images/disk_ntfs_4k256.img" search disk_ntfs_4k256 1

# Dynamic disks: the LDM fixture builder's MBR- and GPT-style disks (64 MiB, mostly holes).
python3 "$here/../tests/fixtures/tools/ldm_build.py" "$w/ldm" > /dev/null
seed "$w/ldm/ldm_mbr.img" ldm ldm_mbr_512 0
seed "$w/ldm/ldm_gpt.img" ldm ldm_gpt_512 2
seed "$w/ldm/ldm_mbr.img" ldm ldm_mbr_as4096 1

python3 "$here/image_to_seed.py" --jobs < "$FIXTURE_OUT/seeds.jobs"
