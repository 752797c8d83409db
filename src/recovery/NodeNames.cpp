#include "recovery/NodeNames.h"

#include <algorithm>

namespace {

char FoldCase(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string Key(const std::string& name) {
    std::string key = name;
    std::transform(key.begin(), key.end(), key.begin(), FoldCase);
    return key;
}

}  // namespace

bool NodeNamesMatch(const std::string& a, const std::string& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return FoldCase(x) == FoldCase(y); });
}

bool NodeNameSet::Contains(const std::string& name) const { return keys_.count(Key(name)) != 0; }

bool NodeNameSet::Add(const std::string& name) { return keys_.insert(Key(name)).second; }
