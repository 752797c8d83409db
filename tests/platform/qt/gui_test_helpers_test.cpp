// The file digests of the GUI tests' helpers. Tests compare a disk image's ContentDigest before
// and after a command to show that nothing was written: a digest that missed a changed byte would
// let such a test pass over a write to its source, and one that saw holes would fail a test that
// wrote nothing. Sha256OfFile must answer what sha256sum answers, as the manifests hold its sums.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "gui_support.h"
#include "support/support.h"

namespace {

using testsupport::RunCommand;
using testsupport::ShellQuote;
using testsupport::TempDir;

// A sparse file of `size` bytes holding `bytes` at `offset`.
struct Piece {
    off_t offset;
    std::string bytes;
};
void MakeSparseFile(const std::string& path, off_t size, const std::vector<Piece>& pieces) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::ftruncate(fd, size), 0);
    for (const Piece& piece : pieces)
        ASSERT_EQ(::pwrite(fd, piece.bytes.data(), piece.bytes.size(), piece.offset), ssize_t(piece.bytes.size()));
    ::close(fd);
}

TEST(GuiTestHelpers, ContentDigestChangesWithTheBytesAndTheSizeOnly) {
    TempDir dir;
    constexpr off_t kSize = 3 * 1024 * 1024 + 5;  // ends inside a block
    const std::vector<Piece> base = {{4096, "boot"}, {1024 * 1024 + 17, "data across"}, {kSize - 3, "end"}};
    const std::string original = dir / "original.img";
    MakeSparseFile(original, kSize, base);
    const std::string digest = guitest::ContentDigest(original);
    ASSERT_EQ(digest.size(), 64u);

    struct Case {
        const char* what;
        off_t size;
        std::vector<Piece> extra;  // written over the base pieces
        bool same;
    };
    const Case cases[] = {
        {"the same bytes", kSize, {}, true},
        {"zeros written into a hole", kSize, {{2 * 1024 * 1024, std::string(100000, '\0')}}, true},
        {"zeros written over a whole block", kSize, {{0, std::string(64 * 1024, '\0')}}, false},
        {"one byte changed in data", kSize, {{1024 * 1024 + 20, "X"}}, false},
        {"one byte set in a hole", kSize, {{2 * 1024 * 1024 + 1, "X"}}, false},
        {"one byte changed in the last part block", kSize, {{kSize - 1, "X"}}, false},
        {"one zero byte more at the end", kSize + 1, {}, false},
        {"the same bytes one block later", kSize, {{4096, std::string(4, '\0')}, {4096 + 64 * 1024, "boot"}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir / "changed.img";
        std::vector<Piece> pieces = base;
        pieces.insert(pieces.end(), c.extra.begin(), c.extra.end());
        MakeSparseFile(path, c.size, pieces);
        EXPECT_EQ(guitest::ContentDigest(path) == digest, c.same);
    }
    // A full copy holds the zeros as data: the same digest.
    const std::string dense = dir / "dense.img";
    int status = -1;
    RunCommand("cp --sparse=never " + ShellQuote(original) + " " + ShellQuote(dense), &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(guitest::ContentDigest(dense), digest);
    EXPECT_EQ(guitest::ContentDigest(dir / "missing.img"), "");
}

TEST(GuiTestHelpers, Sha256OfFileAnswersAsSha256sum) {
    TempDir dir;
    MakeSparseFile(dir / "text", 70000, {{0, "some text"}, {69990, "more"}});
    MakeSparseFile(dir / "empty", 0, {});
    for (const char* name : {"text", "empty"}) {
        SCOPED_TRACE(name);
        const std::string sum = RunCommand("sha256sum " + ShellQuote(dir / name));
        EXPECT_EQ(guitest::Sha256OfFile(dir / name), sum.substr(0, 64));
    }
    EXPECT_EQ(guitest::Sha256OfFile(dir / "missing"), "");
}

}  // namespace
