// Helpers of the dynamic-disk tests: the fixture images' .info facts, ldmtool's view of the same
// images, and small builders of VBLK slots.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/support.h"

namespace ldmtest {

// key=value lines of a fixture's NAME.info.
inline std::map<std::string, std::string> ReadInfo(const std::string& image) {
    std::map<std::string, std::string> info;
    // A file that cannot be opened gives an empty map, not an error; callers notice through at()
    // or a zero from InfoNumber.
    std::ifstream in(testsupport::FixturePath(image + ".info"));
    std::string line;
    while (std::getline(in, line)) {
        // Only the first equals sign splits the line, so "a=b=c" gives key a and value b=c. Lines
        // without one are skipped, and a repeated key keeps its last value.
        auto eq = line.find('=');
        if (eq != std::string::npos) info[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return info;
}

// A missing key gives 0, while a value that does not start with a number makes stoull throw.
inline uint64_t InfoNumber(const std::map<std::string, std::string>& info, const std::string& key) {
    auto it = info.find(key);
    return it == info.end() ? 0 : std::stoull(it->second);
}

// Comma-separated fields of an info value.
inline std::vector<std::string> Fields(const std::string& value) {
    std::vector<std::string> fields;
    size_t from = 0;
    // An empty field is kept: "1,,2" gives three fields, and an empty value gives one empty field.
    for (size_t comma; (comma = value.find(',', from)) != std::string::npos; from = comma + 1)
        fields.push_back(value.substr(from, comma - from));
    fields.push_back(value.substr(from));
    return fields;
}

// One object as ldmtool shows it: scalar fields, and the names of its lists ("partitions",
// "volumes", "disks").
struct LdmtoolObject {
    std::map<std::string, std::string> fields;
    std::map<std::string, std::vector<std::string>> lists;
    // Set only when ldmtool exits with 0 and prints an opening brace, so an empty answer does not
    // count as an object.
    bool found = false;
};

// Runs ldmtool once per object and parses its output line by line, without a JSON parser. It
// therefore depends on ldmtool's layout of one item per line. An empty name leaves the last
// argument out, as the disk group query needs.
inline LdmtoolObject LdmtoolShow(const std::vector<std::string>& images, const std::string& what,
                                 const std::string& group, const std::string& name) {
    std::string command = "ldmtool";
    for (const auto& image : images) command += " -d " + testsupport::ShellQuote(image);
    command += " show " + what + " " + group;
    if (!name.empty()) command += " " + testsupport::ShellQuote(name);
    command += " 2>/dev/null";
    int status = 0;
    std::string out = testsupport::RunCommand(command, &status);
    LdmtoolObject object;
    object.found = status == 0 && out.find('{') != std::string::npos;
    // ldmtool prints one `"key" : value` per line; list items are lines holding only a string.
    std::string list;
    size_t from = 0;
    // Only lines that end in a newline are read.
    for (size_t eol; (eol = out.find('\n', from)) != std::string::npos; from = eol + 1) {
        std::string line = out.substr(from, eol - from);
        auto open = line.find('"');
        auto close = open == std::string::npos ? open : line.find('"', open + 1);
        if (close == std::string::npos) {
            // A line without a quoted string is a bracket or brace; a closing square bracket ends
            // the current list, so later strings are not added to it.
            if (line.find(']') != std::string::npos) list.clear();
            continue;
        }
        std::string key = line.substr(open + 1, close - open - 1);
        auto colon = line.find(" : ", close);
        // Searched from the closing quote of the key, so a " : " inside the quoted text does not
        // split the line.
        if (colon == std::string::npos) {
            if (!list.empty()) object.lists[list].push_back(key);
            continue;
        }
        std::string value = line.substr(colon + 3);
        // For example, "volumes" : [ makes volumes the current list, and a following line
        // "Volume1", is then appended to it.
        if (value == "[") {
            list = key;
            continue;
        }
        while (!value.empty() && (value.back() == ',' || value.back() == ' ')) value.pop_back();
        // Runs after the trailing comma is gone: "Disk1", becomes Disk1. With the comma still
        // there, the cut would leave the closing quote.
        if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
        object.fields[key] = value;
    }
    return object;
}

// Returns the largest 64-bit value for a missing field, so it cannot be taken for a real 0.
inline uint64_t FieldNumber(const LdmtoolObject& object, const std::string& key) {
    auto it = object.fields.find(key);
    return it == object.fields.end() ? ~uint64_t{0} : std::stoull(it->second);
}

// A 128-byte VBLK slot of the given type holding `data` from 0x18 (length at 0x14).
inline std::vector<uint8_t> MakeSlot(uint8_t type, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> slot(128, 0);
    slot[0] = 'V';
    slot[1] = 'B';
    slot[2] = 'L';
    slot[3] = 'K';
    slot[0x13] = type;
    uint32_t length = static_cast<uint32_t>(data.size());
    // The length is big-endian: 300 is stored as 00 00 01 2C.
    slot[0x14] = static_cast<uint8_t>(length >> 24);
    slot[0x15] = static_cast<uint8_t>(length >> 16);
    slot[0x16] = static_cast<uint8_t>(length >> 8);
    slot[0x17] = static_cast<uint8_t>(length);
    // The slot has room for 128 - 24 = 104 data bytes. Longer data is cut, but the length field
    // still gives the full size.
    for (size_t i = 0; i < data.size() && 0x18 + i < slot.size(); ++i) slot[0x18 + i] = data[i];
    return slot;
}

// Field encoders for MakeSlot's data.
inline void PutVarNumber(std::vector<uint8_t>& out, uint64_t value, int width = -1) {
    std::vector<uint8_t> bytes;
    // Writes a count byte, then the value big-endian without leading zeros: 0x1234 gives 02 12 34,
    // and 0 gives a single 00. A width of 4 pads the first to 04 00 00 12 34; a width smaller than
    // the value cuts nothing.
    for (uint64_t v = value; v; v >>= 8) bytes.insert(bytes.begin(), static_cast<uint8_t>(v));
    while (width >= 0 && static_cast<int>(bytes.size()) < width) bytes.insert(bytes.begin(), 0);
    out.push_back(static_cast<uint8_t>(bytes.size()));
    out.insert(out.end(), bytes.begin(), bytes.end());
}
// The count is a single byte, so the text may have at most 255 characters.
inline void PutString(std::vector<uint8_t>& out, const std::string& text) {
    out.push_back(static_cast<uint8_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
}
// Always eight bytes, big-endian, with no count byte in front.
inline void PutFixed64(std::vector<uint8_t>& out, uint64_t value) {
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}
inline void PutZeros(std::vector<uint8_t>& out, size_t count) { out.insert(out.end(), count, 0); }

}  // namespace ldmtest
