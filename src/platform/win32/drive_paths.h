// What the layer's file sources share about drive-letter paths; nothing outside
// src/platform/win32 includes it.
#pragma once

#include <optional>
#include <string>

namespace win32::layer {

// The Linux path behind a file name: "X:\a\b" (either slash) lies in X's folder under the drive
// root, each name matched without regard to case against what exists; other names stay as they are.
std::string HostPath(const std::string& path);
// The program file a test chose (win32::SetProgramFile), when it chose one.
std::optional<std::string> ProgramFileOverride();
// The system folder a test chose (win32::SetSystemFolder), when it chose one.
std::optional<std::string> SystemFolderOverride();

}  // namespace win32::layer
