// Replays the inputs that once made a fuzz target crash, hang or trip a sanitizer, through the
// targets' own code in the normal (sanitized) build. Each folder here is named after a target
// and holds its inputs; an input passes when the target returns.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <vector>

int FuzzOne_layout(const uint8_t* data, size_t size);
int FuzzOne_ldm(const uint8_t* data, size_t size);
int FuzzOne_ntfs(const uint8_t* data, size_t size);
int FuzzOne_recovery(const uint8_t* data, size_t size);
int FuzzOne_fat(const uint8_t* data, size_t size);
int FuzzOne_fat_scan(const uint8_t* data, size_t size);
int FuzzOne_carve(const uint8_t* data, size_t size);
int FuzzOne_writefree(const uint8_t* data, size_t size);
int FuzzOne_search(const uint8_t* data, size_t size);

namespace {

using Target = int (*)(const uint8_t*, size_t);

struct TargetCase {
    const char* name;
    Target run;
};

const TargetCase kTargets[] = {{"layout", FuzzOne_layout}, {"ldm", FuzzOne_ldm}, {"ntfs", FuzzOne_ntfs},
                               {"recovery", FuzzOne_recovery}, {"fat", FuzzOne_fat},
                               {"fat_scan", FuzzOne_fat_scan}, {"carve", FuzzOne_carve},
                               {"writefree", FuzzOne_writefree}, {"search", FuzzOne_search}};

std::vector<std::filesystem::path> InputsOf(const char* target) {
    std::vector<std::filesystem::path> inputs;
    std::filesystem::path folder = std::filesystem::path(KORVALUNE_FUZZ_INPUTS) / target;
    if (std::filesystem::is_directory(folder))
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            if (entry.is_regular_file()) inputs.push_back(entry.path());
    std::sort(inputs.begin(), inputs.end());
    return inputs;
}

void PrintTo(const TargetCase& target, std::ostream* out) { *out << target.name; }

class FuzzRegressions : public ::testing::TestWithParam<TargetCase> {};

}  // namespace

TEST_P(FuzzRegressions, KeptInputsEndCleanly) {
    for (const auto& path : InputsOf(GetParam().name)) {
        SCOPED_TRACE(path.string());
        std::ifstream file(path, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(GetParam().run(bytes.data(), bytes.size()), 0);
        // A kept hang must now end well inside the fuzzers' per-input budget.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    }
}

// The harness itself on inputs every target must refuse or read cleanly: too short, an empty
// disk at each sector size, and a chunk that runs past the end of the input.
TEST_P(FuzzRegressions, DegenerateInputsEndCleanly) {
    const std::vector<std::vector<uint8_t>> inputs = {
        {}, {0x01}, {0x00, 0x01, 0x00}, {0x01, 0x10, 0x00},
        {0x00, 0x02, 0x00, 0x00, 0x02, 0x00, 0x00, 0xff, 0xff, 0x55, 0xaa}};
    for (const auto& input : inputs) EXPECT_EQ(GetParam().run(input.data(), input.size()), 0);
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzRegressions, ::testing::ValuesIn(kTargets),
                         [](const auto& info) { return std::string(info.param.name); });
