// The FAT engine tests' helpers (byte-built volumes, raw disks, fixture volumes), built into this
// test program too so the write-free runs use the very same images and disks.
#include "../fat/fat_test_util.cpp"
