// A 16 MiB NTFS volume (4 KiB clusters, 512-byte sectors) whose $MFT grew into a second place near
// the end: a filler took the upper half, a second filler the rest, the upper filler was cut away,
// sixteen small files made $MFT grow into the space it left, then the second filler went and five
// files of known bytes were written. Made once per test program with mkntfs and the ntfs-3g tools.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "support/support.h"

namespace fragmentedmft {

constexpr int64_t kVolumeBytes = 16 << 20;
constexpr uint32_t kSectorsPerCluster = 8;

inline void WriteFileBytes(const std::string& path, size_t size, uint32_t seed) {
    std::vector<char> bytes(size);
    for (char& b : bytes) {
        seed = seed * 1664525u + 1013904223u;
        b = static_cast<char>(seed >> 24);
    }
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The image's path; empty when a tool failed (the output goes to the test log).
inline const std::string& FragmentedMftImage() {
    static testsupport::TempDir dir;
    static const std::string image = [] {
        using testsupport::ShellQuote;
        const std::string img = dir / "mftfrag.img";
        WriteFileBytes(dir / "tiny", 100, 1);
        for (int i = 1; i <= 16; ++i) WriteFileBytes(dir / ("s" + std::to_string(i)), 200, 100 + i);
        for (int i = 1; i <= 5; ++i) WriteFileBytes(dir / ("d" + std::to_string(i)), i * 150000, 200 + i);
        const std::string d = ShellQuote(dir.path()), v = ShellQuote(img);
        const std::string script =
            "set -e; cd " + d + "; truncate -s " + std::to_string(kVolumeBytes) + " " + v +
            "; mkntfs -F -q -f -c 4096 -s 512 -p 0 -H 255 -S 63 -L KVMFTFRAG " + v +
            "; ntfscp -f " + v + " tiny upper; ntfscp -f " + v + " tiny lower" +
            "; free() { ntfsinfo -m " + v + " | awk '/Free Clusters/{print $3}'; }" +
            "; inode() { ntfsls -F -i " + v + " | awk -v n=$1 '$2==n{print $1}'; }" +
            // The upper half of the volume, then everything else.
            "; ntfsfallocate -f -l $(( $(free) / 2 * 4096 )) " + v + " upper" +
            "; ntfsfallocate -f -l $(( $(free) * 4096 )) " + v + " lower" +
            "; ntfstruncate -f " + v + " $(inode upper) 0" +
            "; for i in $(seq 1 16); do ntfscp -f " + v + " s$i small$i.txt; done" +
            "; ntfstruncate -f " + v + " $(inode lower) 0" +
            "; for i in 1 2 3 4 5; do ntfscp -f " + v + " d$i data$i.bin; done";
        int status = 0;
        const std::string out = testsupport::RunCommand("bash -c " + ShellQuote(script) + " 2>&1", &status);
        if (status != 0) {
            std::printf("building the fragmented-$MFT volume failed:\n%s\n", out.c_str());
            return std::string();
        }
        return img;
    }();
    return image;
}

}  // namespace fragmentedmft
