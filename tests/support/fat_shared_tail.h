// A FAT volume whose deleted folders' chains all run into one tail of directory clusters (a
// cross-link), for the tests of ticking and writing what a Fast Scan shows.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

struct SharedTailFile {
    std::string name;   // as a scan shows it (the deleted entry's lost first character is "_")
    std::string bytes;  // its content, in a cluster of its own
};

struct SharedTailVolume {
    std::vector<std::string> folders;     // _OLD0, _OLD1, ... in root order (OLDn when live)
    std::vector<SharedTailFile> ownFiles;  // one per folder, in its first cluster: _OWN0.BIN, ...
    std::vector<SharedTailFile> tailFiles;  // _0000000.TXT, ... in the tail's clusters, 16 a cluster

    // The distinct files the volume holds, and their bytes.
    size_t Files() const { return ownFiles.size() + tailFiles.size(); }
    uint64_t Bytes() const;
    // The content of a file by its name; nullptr when none has it.
    const SharedTailFile* Find(const std::string& name) const;
};

// Makes the volume at `path` with mkfs.fat (512-byte clusters; FAT32 of 40 MiB or FAT16 of 16 MiB),
// then writes the entries and the FAT links byte by byte: the root holds `folders` deleted folders,
// each with a first cluster of its own ("." and "..", one deleted file) whose FAT entry leads on
// into `tailClusters` clusters of deleted .TXT files. The folder `liveFolder` (when not -1) is live,
// named OLDn. The files' clusters are free in the FAT, as a deleted file's are. False when the
// volume cannot be made.
bool MakeSharedTailFatVolume(const std::string& path, bool fat16, int folders, int tailClusters, SharedTailVolume* out,
                             int liveFolder = -1);

}  // namespace testsupport
