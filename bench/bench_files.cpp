/*
 * Checks, reads, lists and clears files for the bench programs through stat, nftw and streams.
 * Failures don't throw: a path that can't be read gives false, 0, empty text or an empty list, so
 * a size of 0 may mean an empty or a missing file.
 */
#include "bench_files.h"

#include <ftw.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace bench {

bool Exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

uint64_t FileSize(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// FTW_DEPTH visits a folder's contents before the folder, which remove() needs empty; FTW_PHYS
// removes a link itself, not its target. A nonzero result from remove() ends the walk.
void RemoveTree(const std::string& path) {
    ::nftw(
        path.c_str(), [](const char* entry, const struct stat*, int, FTW*) { return ::remove(entry); }, 64,
        FTW_DEPTH | FTW_PHYS);
}

void MakeEmptyFolder(const std::string& path) {
    RemoveTree(path);
    if (::mkdir(path.c_str(), 0755) != 0) std::fprintf(stderr, "cannot make %s\n", path.c_str());
}

std::vector<std::string> FilesBelow(const std::string& folder, const std::function<bool(const std::string&)>& accept) {
    // nftw takes a plain function, so the walk's state lives in statics for its duration.
    static std::vector<std::string>* found;
    static const std::function<bool(const std::string&)>* filter;
    std::vector<std::string> files;
    // Both pointers refer to this call's objects, so calls must not overlap or nest.
    found = &files;
    filter = &accept;
    ::nftw(
        folder.c_str(),
        [](const char* entry, const struct stat*, int type, FTW* where) {
            // base is the name's offset: 3 in "/a/f12.jpg" gives "f12.jpg".
            const std::string name = entry + where->base;
            if (type == FTW_F && (!*filter || (*filter)(name))) found->push_back(entry);
            return 0;
        },
        64, FTW_PHYS);
    return files;
}

bool IsPhotoRecFind(const std::string& name) {
    // "f12.jpg" passes, "file.txt" doesn't; the cast keeps negative chars out of isdigit.
    return name.size() > 1 && name[0] == 'f' && std::isdigit(static_cast<unsigned char>(name[1]));
}

}  // namespace bench
