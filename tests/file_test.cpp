// The file layer on its own: copies between files, and the output file's
// life from creation to commit or abandonment.
#include "os/file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "test_support.h"

namespace tandrel {
namespace {

using testing::Bytes;
using testing::Pattern;
using testing::ScratchDir;

constexpr std::uint64_t kOffset = 44;  // where a canonical wave's samples start

// Copies `length` bytes from `offset` of the file `from` into a new output
// `to` with `copier`, and commits it.
void CopyInto(os::RangeCopier& copier, const std::string& from, std::uint64_t offset, std::uint64_t length,
              const std::string& to) {
  os::File input = os::File::OpenRead(from);
  os::OutputFile output(to);
  ASSERT_EQ(copier.Copy(input, offset, length, output.file()), length) << to;
  output.Commit();
}

// Around the size the copier moves in one round, from an offset that lines
// up with nothing.
TEST(File, CopiesRangesAroundTheRoundSize) {
  ScratchDir dir;
  const Bytes source = Pattern(kOffset + (3 << 20), 1);
  testing::WriteFile(dir / "in", source);
  os::RangeCopier copier;
  for (const std::uint64_t length : {std::uint64_t{1}, std::uint64_t{256 << 10} - 1, std::uint64_t{256 << 10},
                                     std::uint64_t{256 << 10} + 1, std::uint64_t{3 << 20}}) {
    CopyInto(copier, dir / "in", kOffset, length, dir / "out");
    const auto begin = source.begin() + static_cast<std::ptrdiff_t>(kOffset);
    EXPECT_EQ(testing::ReadFile(dir / "out"), Bytes(begin, begin + static_cast<std::ptrdiff_t>(length))) << length;
  }
}

TEST(File, CopyStopsWhereTheSourceEnds) {
  ScratchDir dir;
  const Bytes source = Pattern(1000, 1);
  testing::WriteFile(dir / "in", source);
  os::RangeCopier copier;
  os::File input = os::File::OpenRead(dir / "in");
  os::OutputFile output(dir / "out");
  EXPECT_EQ(copier.Copy(input, kOffset, 5000, output.file()), 1000 - kOffset);
  output.Commit();
  EXPECT_EQ(testing::ReadFile(dir / "out"), Bytes(source.begin() + kOffset, source.end()));
}

#ifndef _WIN32
// A copy that fails half-way leaves nothing behind in the copier for the
// next one, whichever way that one goes.
TEST(File, FailedCopyIntoAFullDeviceLeavesTheNextCopyWhole) {
  ScratchDir dir;
  const Bytes source = Pattern(kOffset + (1 << 20), 1);
  testing::WriteFile(dir / "in", source);
  for (const std::uint64_t length : {std::uint64_t{1000}, std::uint64_t{256 << 10} + 1, std::uint64_t{1 << 20}}) {
    os::RangeCopier copier;
    os::File input = os::File::OpenRead(dir / "in");
    {
      os::OutputFile full("/dev/full");
      try {
        copier.Copy(input, kOffset, length, full.file());
        ADD_FAILURE() << length << ": copied into /dev/full";
      } catch (const os::SystemError& e) {
        EXPECT_EQ(e.code(), ENOSPC) << length;
      }
    }
    CopyInto(copier, dir / "in", kOffset, length, dir / "out");
    const auto begin = source.begin() + static_cast<std::ptrdiff_t>(kOffset);
    EXPECT_EQ(testing::ReadFile(dir / "out"), Bytes(begin, begin + static_cast<std::ptrdiff_t>(length))) << length;
  }
}
#endif

// Without Commit(), nothing appears and what was there stays.
TEST(File, UncommittedOutputLeavesNoFileBehind) {
  ScratchDir dir;
  testing::WriteText(dir / "old.wav", "old content");
  for (const char* name : {"new.wav", "old.wav"}) {
    {
      os::OutputFile output(dir / name);
      output.file().Write(Pattern(100000, 1));
    }
    EXPECT_EQ(dir.Listing(), std::vector<std::string>{"old.wav"}) << name;
  }
  EXPECT_EQ(testing::ReadFile(dir / "old.wav"), testing::ToBytes("old content"));
}

}  // namespace
}  // namespace tandrel
