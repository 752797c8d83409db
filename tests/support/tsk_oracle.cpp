// The Sleuth Kit's reads of many files at once.
#include <algorithm>
#include <sstream>

#include "support/support.h"

namespace testsupport {

namespace {

// sha256sum escapes a name holding a backslash or a line break and marks the line with '\'.
std::string UnescapedName(const std::string& name) {
    std::string plain;
    for (size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '\\' && i + 1 < name.size()) {
            ++i;
            plain += name[i] == 'n' ? '\n' : name[i];
        } else {
            plain += name[i];
        }
    }
    return plain;
}

// The (path, hash) pairs by path; the pairs of a path listed more than once keyed by the path, a
// tab and their rank in hash order, so that none is lost and the keys do not hang on list order.
std::map<std::string, std::string> KeyedByPath(std::vector<std::pair<std::string, std::string>> pairs,
                                               const std::map<std::string, int>& timesListed) {
    std::sort(pairs.begin(), pairs.end());
    std::map<std::string, std::string> keyed;
    std::map<std::string, int> rank;
    for (auto& [path, hash] : pairs) {
        const bool repeated = timesListed.at(path) > 1;
        keyed[repeated ? path + "\t" + std::to_string(++rank[path]) : path] = std::move(hash);
    }
    return keyed;
}

}  // namespace

std::map<std::string, std::string> TskRecoveredHashes(const std::string& tskArgs, bool withDeleted) {
    TempDir out;
    RunCommand("tsk_recover " + std::string(withDeleted ? "-e " : "-a ") + tskArgs + " " + ShellQuote(out.path()) +
               " >/dev/null 2>&1");
    std::istringstream lines(
        RunCommand("cd " + ShellQuote(out.path()) + " && find . -type f -exec sha256sum {} + 2>/dev/null"));
    std::map<std::string, std::string> hashes;
    for (std::string line; std::getline(lines, line);) {
        const bool escaped = !line.empty() && line[0] == '\\';
        if (escaped) line.erase(0, 1);
        if (line.size() < 64 + 4 || line.compare(64, 4, "  ./") != 0) continue;
        const std::string name = line.substr(64 + 4);
        hashes[escaped ? UnescapedName(name) : name] = line.substr(0, 64);
    }
    return hashes;
}

std::vector<std::string> IcatHashes(const std::string& tskArgs, const std::vector<std::string>& addresses) {
    if (addresses.empty()) return {};
    std::string script = "for a in";
    for (const std::string& address : addresses) script += " " + ShellQuote(address);
    script += "; do icat " + tskArgs + " \"$a\" 2>/dev/null | sha256sum | cut -c1-64; done";
    std::istringstream lines(RunCommand(script));
    std::vector<std::string> hashes;
    for (std::string line; std::getline(lines, line);) hashes.push_back(line);
    hashes.resize(addresses.size());
    return hashes;
}

std::map<std::string, std::string> TskLiveFileHashes(const std::string& tskArgs) {
    static const std::string kNoBytes = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    // "r/r 64-128-2:<TAB>path<TAB>four times<TAB>size<TAB>uid<TAB>gid"
    std::istringstream listing(RunCommand("fls -r -F -p -l " + tskArgs +
                                          " 2>/dev/null | grep -v -e '[*$]' -e 'Volume Label Entry'"));
    struct Listed {
        std::string path, address, size;
    };
    std::vector<Listed> files;
    std::map<std::string, int> timesListed;
    for (std::string line; std::getline(listing, line);) {
        std::vector<std::string> fields;
        std::istringstream split(line);
        for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
        if (fields.size() < 7) continue;
        std::string address = fields[0].substr(fields[0].rfind(' ') + 1);
        if (!address.empty() && address.back() == ':') address.pop_back();
        files.push_back({fields[1], address, fields[6]});
        ++timesListed[fields[1]];
    }
    const std::map<std::string, std::string> recovered = TskRecoveredHashes(tskArgs);
    std::vector<std::pair<std::string, std::string>> hashes;
    std::vector<size_t> unread;
    std::vector<std::string> addresses;
    for (const Listed& file : files) {
        // A path listed twice has one recovered copy: each entry is read by its address instead.
        const auto found = timesListed[file.path] == 1 ? recovered.find(file.path) : recovered.end();
        if (found != recovered.end()) {
            hashes.emplace_back(file.path, found->second);
        } else if (file.size == "0" && timesListed[file.path] == 1) {
            hashes.emplace_back(file.path, kNoBytes);  // tsk_recover writes no empty file
        } else {
            unread.push_back(hashes.size());
            addresses.push_back(file.address);
            hashes.emplace_back(file.path, "");
        }
    }
    const std::vector<std::string> read = IcatHashes(tskArgs, addresses);
    for (size_t i = 0; i < unread.size(); ++i) hashes[unread[i]].second = read[i];
    return KeyedByPath(std::move(hashes), timesListed);
}

}  // namespace testsupport
