#include "partition/exec/FileSystemNames.h"

#include <cctype>
#include <cstring>

#include "disk/DiskModel.h"

std::string UpperFileSystemName(const char* name) {
    std::string upper(name ? name : "", name ? strnlen(name, kModelTextSize) : 0);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper;
}

bool IsFatUpperName(const std::string& upper) { return upper == "FAT32" || upper == "FAT16" || upper == "FAT"; }
