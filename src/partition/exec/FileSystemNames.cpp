/*
 * Upper-cases a file-system name, treating null as empty, and tests for the FAT names by whole
 * comparison.
 */
#include "partition/exec/FileSystemNames.h"

#include <cstring>

#include "util/LetterCase.h"
#include "disk/DiskModel.h"

std::string UpperFileSystemName(const char* name) {
    return UpperText(std::string(name ? name : "", name ? strnlen(name, kModelTextSize) : 0));
}

bool IsFatUpperName(const std::string& upper) { return upper == "FAT32" || upper == "FAT16" || upper == "FAT"; }
