// The file layer on its own: copies between files, the output file's life
// from creation to commit or abandonment, and the room it makes at its
// start.
#include "os/file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include "os/output.h"
#include "test_support.h"

namespace tandrel {
namespace {

using testing::Bytes;
using testing::Pattern;
using testing::ScratchDir;

constexpr std::uint64_t kOffset = 44;  // where a canonical wave's samples start

// The output `path` names, opened as a run opens it.
std::unique_ptr<os::OutputFile> Open(const std::string& path) { return os::OpenOutput(os::ExamineOutput(path)); }

// `length` bytes of `bytes` from `offset`.
Bytes Range(const Bytes& bytes, std::uint64_t offset, std::uint64_t length) {
  const auto begin = bytes.begin() + static_cast<std::ptrdiff_t>(offset);
  return Bytes(begin, begin + static_cast<std::ptrdiff_t>(length));
}

// Copies `length` bytes from `offset` of the file `from` into a new output
// `to`, and commits it.
void CopyInto(const std::string& from, std::uint64_t offset, std::uint64_t length, const std::string& to) {
  os::File input = os::File::OpenRead(from);
  const auto output = Open(to);
  ASSERT_EQ(output->CopyFrom(input, offset, length), length) << to;
  output->Commit();
}

// Around the size the copier moves in one round, from an offset that lines
// up with nothing: each into an output of its own, and all of them in turn
// into one output, whose copier goes on where the copy before left it.
TEST(File, CopiesRangesAroundTheRoundSize) {
  ScratchDir dir;
  const Bytes source = Pattern(kOffset + (3 << 20) + 7, 1);
  testing::WriteFile(dir / "in", source);
  const std::uint64_t lengths[] = {1, (256 << 10) - 1, 256 << 10, (256 << 10) + 1, 3 << 20};
  for (const std::uint64_t length : lengths) {
    CopyInto(dir / "in", kOffset, length, dir / "out");
    EXPECT_EQ(testing::ReadFile(dir / "out"), Range(source, kOffset, length)) << length;
  }

  os::File input = os::File::OpenRead(dir / "in");
  const auto output = Open(dir / "all");
  Bytes expected;
  for (const std::uint64_t length : lengths) {
    const std::uint64_t offset = kOffset + length % 7;
    EXPECT_EQ(output->CopyFrom(input, offset, length), length) << length;
    testing::Append(expected, Range(source, offset, length));
  }
  output->Commit();
  EXPECT_EQ(testing::ReadFile(dir / "all"), expected);
}

TEST(File, CopyStopsWhereTheSourceEnds) {
  ScratchDir dir;
  const Bytes source = Pattern(1000, 1);
  testing::WriteFile(dir / "in", source);
  os::File input = os::File::OpenRead(dir / "in");
  const auto output = Open(dir / "out");
  EXPECT_EQ(output->CopyFrom(input, kOffset, 5000), 1000 - kOffset);
  output->Commit();
  EXPECT_EQ(testing::ReadFile(dir / "out"), Bytes(source.begin() + kOffset, source.end()));
}

#ifndef _WIN32
// Files this process writes may grow to `bytes` and no further while it
// lives: a write past the limit fails with EFBIG (SIGXFSZ is ignored
// meanwhile, so it ends nothing).
class FileSizeLimit {
 public:
  explicit FileSizeLimit(std::uint64_t bytes) {
    if (::getrlimit(RLIMIT_FSIZE, &saved_) != 0) throw std::runtime_error("cannot read the file size limit");
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = saved_;
    limit.rlim_cur = bytes;
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) throw std::runtime_error("cannot limit the file size");
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);  // result ignored: a test cannot do more
    std::signal(SIGXFSZ, previous_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  struct rlimit saved_ {};
  void (*previous_)(int) = SIG_DFL;
};

// A copy that fails half-way leaves nothing behind in the copier for the
// next one: a full device takes nothing, and a file that may grow no
// further takes the bytes up to its limit; once it may grow again, the next
// copy follows them whole, with none of the failed copy's bytes between.
TEST(File, FailedCopyLeavesTheNextCopyWhole) {
  ScratchDir dir;
  const Bytes source = Pattern(kOffset + (1 << 20), 1);
  testing::WriteFile(dir / "in", source);
  os::File input = os::File::OpenRead(dir / "in");
  for (const std::uint64_t length : {std::uint64_t{1000}, std::uint64_t{256 << 10} + 1, std::uint64_t{1 << 20}}) {
    {
      const auto full = Open("/dev/full");
      try {
        full->CopyFrom(input, kOffset, length);
        ADD_FAILURE() << length << ": copied into /dev/full";
      } catch (const os::SystemError& e) {
        EXPECT_EQ(e.code(), ENOSPC) << length;
      }
    }

    const std::uint64_t limit = length / 2 + 1;
    const auto output = Open(dir / "out");
    try {
      const FileSizeLimit limited(limit);
      output->CopyFrom(input, kOffset, length);
      ADD_FAILURE() << length << ": copied past the file size limit";
    } catch (const os::SystemError& e) {
      EXPECT_EQ(e.code(), EFBIG) << length;
    }
    EXPECT_EQ(output->CopyFrom(input, kOffset, length), length);
    output->Commit();
    Bytes expected = Range(source, kOffset, limit);
    testing::Append(expected, Range(source, kOffset, length));
    EXPECT_EQ(testing::ReadFile(dir / "out"), expected) << length;
  }
}
#endif

// Without Commit(), nothing appears and what was there stays.
TEST(File, UncommittedOutputLeavesNoFileBehind) {
  ScratchDir dir;
  testing::WriteText(dir / "old.wav", "old content");
  for (const char* name : {"new.wav", "old.wav"}) {
    Open(dir / name)->Write(Pattern(100000, 1));
    EXPECT_EQ(dir.Listing(), std::vector<std::string>{"old.wav"}) << name;
  }
  EXPECT_EQ(testing::ReadFile(dir / "old.wav"), testing::ToBytes("old content"));
}

// The folders the room at the start of an output is made in: the scratch
// folder, and a tmpfs, which inserts no blocks, where one can be mounted
// (it must be in CI).
class RoomAtTheStart : public ::testing::Test {
 protected:
  void SetUp() override {
    folders_.push_back(dir_.path().string());
#ifndef _WIN32
    if (memory_.mounted()) {
      folders_.push_back(memory_.path().string());
    } else if (std::getenv("CI") != nullptr) {
      FAIL() << "cannot mount a tmpfs in CI: " << memory_.failure();
    }
#endif
  }

  // More than one round of a move, and no whole count of blocks.
  const Bytes content_ = Pattern((3 << 20) + 123, 7);
  ScratchDir dir_;
#ifndef _WIN32
  const testing::TmpfsDir memory_{16 << 20};
#endif
  std::vector<std::string> folders_;
};

// Every byte moved up, from the end: by less than a round of the move, by
// more, and by more than the whole file.
TEST_F(RoomAtTheStart, MoveUpShiftsEveryByte) {
  for (const std::string& folder : folders_) {
    const std::string path = folder + "/out";
    for (const std::uint64_t count : {std::uint64_t{1}, std::uint64_t{36}, std::uint64_t{4096},
                                      std::uint64_t{1 << 20} + 3, std::uint64_t{5} << 20}) {
      {
        const auto output = Open(path);
        output->Write(content_);
        output->MoveUp(count);
        output->WriteAt(0, Bytes(static_cast<std::size_t>(count), std::byte{1}));
        output->Commit();
      }
      Bytes expected(static_cast<std::size_t>(count), std::byte{1});
      testing::Append(expected, content_);
      EXPECT_EQ(testing::ReadFile(path), expected) << folder << ": " << count;
      std::filesystem::remove(path);
    }
  }
}

// Whole blocks inserted in front of every byte, with none moved, where the
// file system can (ext4 with extents, XFS); refused with nothing changed
// where it cannot (tmpfs, Windows).
TEST_F(RoomAtTheStart, InsertBlocksWhereTheFileSystemCan) {
  for (const std::string& folder : folders_) {
    const std::optional<bool> inserts = testing::InsertsBlocks(folder);
    const std::string path = folder + "/out";
    bool inserted = false;
    std::uint64_t count = 0;
    {
      const auto output = Open(path);
      output->Write(content_);
      count = 2 * output->InsertionUnit();
      if (inserts == true) {
        EXPECT_GT(count, 0U) << folder;
      }
      inserted = count > 0 && output->InsertBlocks(count);
      if (inserts) {
        EXPECT_EQ(inserted, *inserts) << folder;
      }
      if (inserted) output->WriteAt(0, Bytes(static_cast<std::size_t>(count), std::byte{1}));
      output->Commit();
    }
    Bytes expected(inserted ? static_cast<std::size_t>(count) : 0, std::byte{1});
    testing::Append(expected, content_);
    EXPECT_EQ(testing::ReadFile(path), expected) << folder;
    std::filesystem::remove(path);
  }
}

}  // namespace
}  // namespace tandrel
