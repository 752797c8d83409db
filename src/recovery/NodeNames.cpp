/*
 * Compares node names by folding ASCII letters to upper case; the set stores only folded keys, so
 * "Photo.JPG" and "photo.jpg" collide there just as they match in the direct comparison.
 */
#include "recovery/NodeNames.h"

#include <algorithm>

#include "util/LetterCase.h"

namespace {

std::string Key(const std::string& name) {
    std::string key = name;
    std::transform(key.begin(), key.end(), key.begin(), AsciiUpper);
    return key;
}

}  // namespace

bool NodeNamesMatch(const std::string& a, const std::string& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return AsciiUpper(x) == AsciiUpper(y); });
}

bool NodeNameSet::Contains(const std::string& name) const { return keys_.count(Key(name)) != 0; }

bool NodeNameSet::Add(const std::string& name) { return keys_.insert(Key(name)).second; }
