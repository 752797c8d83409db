#include "writer_harness.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "base/ProcessServices.h"
#include "support/support.h"

namespace writerharness {

std::vector<ManifestEntry> ReadManifest(const std::string& fixture, const std::string& volume) {
    std::ifstream in(testsupport::FixturePath(fixture + ".manifest"));
    std::vector<ManifestEntry> entries;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> fields;
        std::istringstream split(line);
        std::string field;
        while (std::getline(split, field, '\t')) fields.push_back(field);
        if (fields.size() != 5 || fields[0] != volume) continue;
        ManifestEntry entry{fields[0], fields[1], fields[2], 0, fields[4]};
        if (fields[3] != "-") entry.size = std::stoull(fields[3]);
        entries.push_back(entry);
    }
    return entries;
}

uint64_t InfoStartSector(const std::string& fixture, const std::string& entry) {
    std::ifstream info(testsupport::FixturePath(fixture + ".info"));
    const std::string key = entry + "=";
    std::string line;
    while (std::getline(info, line))
        if (line.rfind(key, 0) == 0) return std::stoull(line.substr(key.size()));
    return 0;
}

std::string ExpectedOutput(const std::string& destination, const std::string& topName, const std::string& treePath) {
    std::string path = destination;
    if (!path.empty() && path.back() == '/') path.pop_back();
    path += "/" + SafeTargetComponent(topName);
    std::istringstream split(treePath);
    std::string component;
    while (std::getline(split, component, '/')) path += "/" + SafeTargetComponent(component);
    return path;
}

std::vector<std::string> FilesBelow(const std::string& folder) {
    std::istringstream lines(
        testsupport::RunCommand("cd " + testsupport::ShellQuote(folder) + " && find . -type f -printf '%P\\n'"));
    std::vector<std::string> files;
    std::string line;
    while (std::getline(lines, line)) files.push_back(line);
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace writerharness
