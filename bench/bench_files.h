// Small file-system helpers the bench programs share.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace bench {

bool Exists(const std::string& path);
uint64_t FileSize(const std::string& path);
std::string ReadText(const std::string& path);
void RemoveTree(const std::string& path);
void MakeEmptyFolder(const std::string& path);
// Regular files below `folder` whose name `accept` takes (every file when it is empty).
std::vector<std::string> FilesBelow(const std::string& folder,
                                    const std::function<bool(const std::string& name)>& accept = {});
// PhotoRec names its finds f<first sector>[_suffix].<ext>.
bool IsPhotoRecFind(const std::string& name);

}  // namespace bench
