// Names of result-tree nodes as the tree lookups compare them: whole names, letter case ignored the
// way the system's comparison ignores it (ASCII letters). Sibling lists keep their names apart by
// the same rule, so a lookup by name always finds the node it was asked for.
#pragma once

#include <string>
#include <unordered_set>

// True when the lookups take a and b for the same name.
bool NodeNamesMatch(const std::string& a, const std::string& b);

// The names of one sibling list.
class NodeNameSet {
public:
    bool Contains(const std::string& name) const;
    // False, and nothing added, when a matching name is there already.
    bool Add(const std::string& name);

private:
    std::unordered_set<std::string> keys_;
};
