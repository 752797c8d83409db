// Where previews go: one private folder per process (mode 0700 under the temporary folder), so a
// preview never lands among the user's own files and never replaces one of them.
#pragma once

#include <string>

// The path for the preview of a file named `fileName` (made safe); the previous preview file is
// removed. Empty when the private folder cannot be made.
std::string PreviewTargetPath(const std::string& fileName);
// Removes the private folder and what it holds (at exit).
void RemovePreviewFolder();
