// The Sleuth Kit as the oracle of the NTFS tests, asked in as few runs as a question allows: each
// icat, ifind or istat loads some forty libraries and costs a fifth of a second of CPU, so a question
// about every file of a volume goes to one tsk_loaddb run (it hashes every $DATA stream) and one fls,
// and small streams tsk_loaddb leaves out are read by ntfs-3g's ntfscat, which starts five times faster.
#pragma once

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/ProcessServices.h"
#include "support/support.h"

namespace tskoracle {

using testsupport::RunCommand;
using testsupport::ShellQuote;
using testsupport::TempDir;

// A python3 for small helper scripts: the system's before any other on the path, whose version
// manager's shim costs more than the script.
inline std::string Python() { return "\"$(command -v /usr/bin/python3 || command -v python3)\" -S"; }

// The MD5 of every $DATA stream of a volume image (named streams, system files and deleted files
// included), as tsk_loaddb reads them in one run.
struct DataStreamMd5s {
    std::map<std::string, std::string> byAddress;  // fls address ("inode-128-id") -> MD5
    std::map<uint64_t, std::string> unnamed;       // inode -> MD5 of its unnamed stream
};

inline DataStreamMd5s ReadDataStreamMd5s(const std::string& volumeImage) {
    TempDir dir;
    const std::string database = dir / "volume.db";
    // A named stream is listed as "file:stream".
    const std::string query =
        "import sqlite3, sys\n"
        "for row in sqlite3.connect(sys.argv[1]).execute('select meta_addr, attr_type, attr_id, "
        "instr(name, \\':\\') > 0, md5 from tsk_files where attr_type = 128 and md5 is not null'):\n"
        "    print('%d-%d-%d %d %s' % row)\n";
    std::istringstream lines(RunCommand("tsk_loaddb -h -d " + ShellQuote(database) + " " + ShellQuote(volumeImage) +
                                        " > /dev/null && " + Python() + " -c " + ShellQuote(query) + " " +
                                        ShellQuote(database)));
    DataStreamMd5s md5s;
    std::string address, md5;
    int named = 0;
    while (lines >> address >> named >> md5) {
        md5s.byAddress[address] = md5;
        if (!named) md5s.unnamed[std::stoull(address)] = md5;
    }
    return md5s;
}

// Every allocated name of a volume image as fls lists it: path -> fls address ("inode-type-id");
// kinds ("r/r", "d/d") as fls prints them before the address.
struct ListedFile {
    std::string kind;
    std::string address;
};
inline std::map<std::string, ListedFile> AllocatedNames(const std::string& volumeImage) {
    std::map<std::string, ListedFile> names;
    std::istringstream lines(RunCommand("fls -r -p " + ShellQuote(volumeImage)));
    for (std::string line; std::getline(lines, line);) {
        const size_t tab = line.find('\t');
        if (tab == std::string::npos || line.size() < 4 || line.find('*') < tab) continue;
        names[line.substr(tab + 1)] = {line.substr(0, 3), line.substr(4, line.find(':') - 4)};
    }
    return names;
}

// The inode part of an fls address.
inline uint64_t InodeOfAddress(const std::string& address) { return std::stoull(address); }

// Lower-case hex digests (`tool` is md5sum or sha256sum) of byte strings, in one run of the tool.
inline std::vector<std::string> Digests(const std::string& tool, const std::vector<std::vector<uint8_t>>& contents) {
    TempDir dir;
    std::string command = "cd " + ShellQuote(dir.path()) + " && " + tool;
    for (size_t i = 0; i < contents.size(); ++i) {
        testsupport::WriteWholeFile(dir / std::to_string(i), contents[i]);
        command += " " + std::to_string(i);
    }
    std::vector<std::string> digests(contents.size());
    if (contents.empty()) return digests;
    std::istringstream lines(RunCommand(command));
    for (std::string line; std::getline(lines, line);) {
        const size_t space = line.find(' ');
        if (space == std::string::npos || line.size() < space + 3) continue;
        const size_t i = std::stoul(line.substr(space + 2));
        if (i < digests.size()) digests[i] = line.substr(0, space);
    }
    return digests;
}

// SHA-256 of what each of a list of shell commands writes, in one shell and one sha256sum run.
inline std::vector<std::string> OutputSha256s(const std::vector<std::string>& commands) {
    TempDir dir;
    std::string script = "cd " + ShellQuote(dir.path()) + " && ";
    for (size_t i = 0; i < commands.size(); ++i) script += commands[i] + " > " + std::to_string(i) + "; ";
    script += "sha256sum";
    for (size_t i = 0; i < commands.size(); ++i) script += " " + std::to_string(i);
    std::vector<std::string> digests(commands.size());
    if (commands.empty()) return digests;
    std::istringstream lines(RunCommand(script));
    for (std::string line; std::getline(lines, line);) {
        if (line.size() < 67 || line[64] != ' ') continue;
        const size_t i = std::stoul(line.substr(66));
        if (i < digests.size()) digests[i] = line.substr(0, 64);
    }
    return digests;
}

}  // namespace tskoracle
