// Reading the small text files of sysfs (a device's "dev", "start", "backing_file" ...). Linux
// only, with no Windows counterpart: what stands behind a device path is found there.
#pragma once

#include <sys/sysmacros.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

// The first line of a text file, without its line end; empty when the file cannot be read.
inline std::string ReadFirstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// A device number written "major:minor"; false when the text is no such pair.
inline bool ParseDeviceNumber(const std::string& text, uint64_t* dev) {
    unsigned major = 0, minor = 0;
    if (std::sscanf(text.c_str(), "%u:%u", &major, &minor) != 2) return false;
    *dev = makedev(major, minor);
    return true;
}
