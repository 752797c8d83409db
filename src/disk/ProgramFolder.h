// The folder of the running program file, where its option file and helper files lie.
#pragma once

#include <string>

// The program file's path up to, not including, its last separator; "." without one.
std::string ProgramFolder();
