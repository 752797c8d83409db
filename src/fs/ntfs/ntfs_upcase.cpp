// Upcase tables: the default one, built once per process, and the tables read from volumes'
// $UpCase, kept once per process and shared by every volume that holds the same one.
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "fs/ntfs/NtfsEngine.h"

namespace {

// Writes the default table: identity with the case pairs applied, zero past 65,536 entries.
void BuildDefaultUpcase(uint16_t* table, uint32_t byteSize) {
    static const int deltas[][3] = {
        {0x0061, 0x007B, -32}, {0x00E0, 0x00F7, -32}, {0x00F8, 0x00FF, -32}, {0x0256, 0x0258, -205},
        {0x028A, 0x028C, -217}, {0x03AC, 0x03AD, -38}, {0x03AD, 0x03B0, -37}, {0x03B1, 0x03C2, -32},
        {0x03C2, 0x03C3, -31}, {0x03C3, 0x03CC, -32}, {0x03CC, 0x03CD, -64}, {0x03CD, 0x03CF, -63},
        {0x0430, 0x0450, -32}, {0x0451, 0x045D, -80}, {0x045E, 0x0460, -80}, {0x0561, 0x0587, -48},
        {0x1F00, 0x1F08, 8}, {0x1F10, 0x1F16, 8}, {0x1F20, 0x1F28, 8}, {0x1F30, 0x1F38, 8},
        {0x1F40, 0x1F46, 8}, {0x1F51, 0x1F52, 8}, {0x1F53, 0x1F54, 8}, {0x1F55, 0x1F56, 8},
        {0x1F57, 0x1F58, 8}, {0x1F60, 0x1F68, 8}, {0x1F70, 0x1F72, 74}, {0x1F72, 0x1F76, 86},
        {0x1F76, 0x1F78, 100}, {0x1F78, 0x1F7A, 128}, {0x1F7A, 0x1F7C, 112}, {0x1F7C, 0x1F7E, 126},
        {0x1FB0, 0x1FB2, 8}, {0x1FD0, 0x1FD2, 8}, {0x1FE0, 0x1FE2, 8}, {0x1FE5, 0x1FE6, 7},
        {0x2170, 0x2180, -16}, {0x24D0, 0x24EA, -26}, {0xFF41, 0xFF5B, -32}};
    static const int pairs[][2] = {
        {0x0100, 0x012F}, {0x0132, 0x0137}, {0x0139, 0x0149}, {0x014A, 0x0178}, {0x0179, 0x017E}, {0x018B, 0x018B},
        {0x01A0, 0x01A6}, {0x01B3, 0x01B7}, {0x01CD, 0x01DD}, {0x01DE, 0x01EF}, {0x01F4, 0x01F5}, {0x01FA, 0x0218},
        {0x03E2, 0x03EF}, {0x0460, 0x0481}, {0x0490, 0x04BF}, {0x04BF, 0x04BF}, {0x04C1, 0x04C4}, {0x04C7, 0x04C8},
        {0x04CB, 0x04CC}, {0x04D0, 0x04EB}, {0x04EE, 0x04F5}, {0x04F8, 0x04F9}, {0x1E00, 0x1E95}, {0x1EA0, 0x1EF9}};
    static const int singles[][2] = {
        {0x00FF, 0x0178}, {0x0183, 0x0182}, {0x0185, 0x0184}, {0x0188, 0x0187}, {0x018C, 0x018B}, {0x0192, 0x0191},
        {0x0199, 0x0198}, {0x01A8, 0x01A7}, {0x01AD, 0x01AC}, {0x01B0, 0x01AF}, {0x01B9, 0x01B8}, {0x01BD, 0x01BC},
        {0x01C6, 0x01C4}, {0x01C9, 0x01C7}, {0x01CC, 0x01CA}, {0x01DD, 0x018E}, {0x01F3, 0x01F1}, {0x0253, 0x0181},
        {0x0254, 0x0186}, {0x0259, 0x018F}, {0x025B, 0x0190}, {0x0260, 0x0193}, {0x0263, 0x0194}, {0x0268, 0x0197},
        {0x0269, 0x0196}, {0x026F, 0x019C}, {0x0272, 0x019D}, {0x0275, 0x019F}, {0x0283, 0x01A9}, {0x0288, 0x01AE},
        {0x0292, 0x01B7}};
    uint32_t entries = byteSize / 2;
    const uint32_t identity = std::min<uint32_t>(entries, 65536);
    for (uint32_t c = 0; c < identity; ++c) table[c] = static_cast<uint16_t>(c);
    // Only what the identity part does not cover starts zeroed.
    std::memset(reinterpret_cast<uint8_t*>(table) + identity * 2, 0, byteSize - identity * 2);
    for (const auto& d : deltas)
        for (int c = d[0]; c < d[1]; ++c)
            if (static_cast<uint32_t>(c) < entries) table[c] = static_cast<uint16_t>(table[c] + d[2]);
    for (const auto& p : pairs)
        for (int c = p[0]; c < p[1]; c += 2)
            if (static_cast<uint32_t>(c + 1) < entries) table[c + 1] = static_cast<uint16_t>(table[c + 1] - 1);
    for (const auto& s : singles)
        if (static_cast<uint32_t>(s[0]) < entries) table[s[0]] = static_cast<uint16_t>(s[1]);
}

// A table read from a volume, shared by the volumes whose $UpCase holds the same entries.
struct SharedUpcase {
    std::vector<uint16_t> entries;
    int users = 0;
};

// Volumes carry one of a few standard tables, so a mount nearly always finds its own here rather
// than allocating and filling 128 KiB. A few tables no volume uses any more are kept for the next
// mount; past that, a released table goes.
constexpr size_t kIdleTablesKept = 4;
std::mutex g_sharedMutex;

// Never destroyed: a volume may still be unmounted while the process exits.
std::vector<std::unique_ptr<SharedUpcase>>& SharedTables() {
    static auto* tables = new std::vector<std::unique_ptr<SharedUpcase>>();
    return *tables;
}

size_t IdleTables() {
    const auto& tables = SharedTables();
    return static_cast<size_t>(std::count_if(tables.begin(), tables.end(),
                                             [](const std::unique_ptr<SharedUpcase>& t) { return t->users == 0; }));
}

// Drops the oldest unused tables beyond the few kept.
void TrimIdleTables() {
    auto& tables = SharedTables();
    for (auto it = tables.begin(); it != tables.end() && IdleTables() > kIdleTablesKept;) {
        if ((*it)->users == 0) it = tables.erase(it);
        else ++it;
    }
}

}  // namespace

// The default table is built once, and never destroyed, as the shared tables.
const uint16_t* ntfs_default_upcase() {
    static const uint16_t* const table = [] {
        auto* built = new uint16_t[65536];
        BuildDefaultUpcase(built, 65536 * 2);
        return built;
    }();
    return table;
}

// Each entry depends only on its own code point, so a shorter table is a prefix of the full one.
void ntfs_generate_upcase(uint16_t* table, uint32_t byteSize) {
    const uint32_t copied = std::min<uint32_t>(byteSize / 2, 65536) * 2;
    std::memcpy(table, ntfs_default_upcase(), copied);
    std::memset(reinterpret_cast<uint8_t*>(table) + copied, 0, byteSize - copied);
}

const uint16_t* ntfs_share_upcase(const uint16_t* entries, uint32_t count) {
    const size_t bytes = size_t{count} * 2;
    if (count == 65536 && std::memcmp(entries, ntfs_default_upcase(), bytes) == 0) return ntfs_default_upcase();
    std::lock_guard<std::mutex> lock(g_sharedMutex);
    auto& tables = SharedTables();
    for (const std::unique_ptr<SharedUpcase>& table : tables) {
        if (table->entries.size() == count && std::memcmp(table->entries.data(), entries, bytes) == 0) {
            ++table->users;
            return table->entries.data();
        }
    }
    try {
        auto table = std::make_unique<SharedUpcase>();
        // An empty table still needs an address of its own to be told apart from the others.
        table->entries.reserve(std::max<uint32_t>(count, 1));
        table->entries.assign(entries, entries + count);
        table->users = 1;
        const uint16_t* shared = table->entries.data();
        tables.push_back(std::move(table));
        TrimIdleTables();
        return shared;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void ntfs_free_upcase(const uint16_t* table) {
    if (!table || table == ntfs_default_upcase()) return;
    std::lock_guard<std::mutex> lock(g_sharedMutex);
    for (const std::unique_ptr<SharedUpcase>& shared : SharedTables()) {
        if (shared->entries.data() == table) {
            if (shared->users > 0) --shared->users;
            TrimIdleTables();
            return;
        }
    }
    // A table of the volume's own (the format's) is the volume's to free.
    ntfs_free(const_cast<uint16_t*>(table));
}
