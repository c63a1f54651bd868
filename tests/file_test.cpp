// The file layer on its own: copies between files, and the output file's
// life from creation to commit or abandonment.
#include "os/file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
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

// Room made at the start of an output moves every byte after it, whichever
// way the file system allows: whole blocks inserted (ext4, XFS), or the
// bytes moved up in place (tmpfs, Windows).
TEST(File, InsertAtStartMovesTheContentUp) {
  ScratchDir dir;
  std::vector<std::string> folders = {dir.path().string()};
#ifndef _WIN32
  const testing::TmpfsDir memory(16 << 20);
  if (memory.mounted()) {
    folders.push_back(memory.path().string());
  } else if (std::getenv("CI") != nullptr) {
    FAIL() << "cannot mount a tmpfs in CI: " << memory.failure();
  }
#endif
  const Bytes content = Pattern(3 << 20, 7);  // more than one buffer of the move
  for (const std::string& folder : folders) {
    const std::string path = folder + "/out";
    std::uint64_t added = 0;
    {
      os::OutputFile output(path);
      output.file().Write(content);
      added = output.file().InsertAtStart(36, 8);
      EXPECT_TRUE(added == 36 || added >= 44) << folder << ": " << added;
      // tmpfs cannot insert blocks: the bytes are moved.
      if (folder != folders.front()) {
        EXPECT_EQ(added, 36U) << folder;
      }
      output.file().WriteAt(0, Bytes(static_cast<std::size_t>(added), std::byte{1}));
      output.Commit();
    }
    Bytes expected(static_cast<std::size_t>(added), std::byte{1});
    testing::Append(expected, content);
    EXPECT_EQ(testing::ReadFile(path), expected) << folder;
    std::filesystem::remove(path);
  }
  // Where whole blocks would add more than allowed, the bytes are moved.
  {
    os::OutputFile output(dir / "out");
    output.file().Write(content);
    EXPECT_EQ(output.file().InsertAtStart(36, 8, 100), 36U);
    output.file().WriteAt(0, Bytes(36, std::byte{1}));
    output.Commit();
  }
  Bytes expected(36, std::byte{1});
  testing::Append(expected, content);
  EXPECT_EQ(testing::ReadFile(dir / "out"), expected);
}

}  // namespace
}  // namespace tandrel
