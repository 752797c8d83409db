/*
 * Reads one-line system files and packs a major and minor number, such as "8:1", into the single
 * device number that makedev builds.
 */
#include "platform/win32/sysfs.h"

#include <sys/sysmacros.h>

#include <cstdio>
#include <fstream>

std::string SysfsLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

bool ParseDeviceNumber(const std::string& text, uint64_t* dev) {
    unsigned major = 0, minor = 0;
    if (std::sscanf(text.c_str(), "%u:%u", &major, &minor) != 2) return false;
    *dev = makedev(major, minor);
    return true;
}
