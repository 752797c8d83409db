// File-system names as the executors choose an engine by them: the record's name in upper case,
// compared whole.
#pragma once

#include <string>

// The name in upper case through the C library's table (std::toupper), read up to a record text
// field's size; empty for none.
std::string UpperFileSystemName(const char* name);
// An upper-case name of a FAT file system: "FAT32", "FAT16" or "FAT".
bool IsFatUpperName(const std::string& upper);
