// Reading ahead: what it brings into the page cache and what it leaves
// alone, its bounds, its threads and descriptors, and the files that change
// under it.
#include "os/read_ahead.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <numeric>
#include <set>
#include <string>
#include <vector>

#include "os/file.h"
#include "os/file_common.h"
#include "test_support.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>
#endif

namespace tandrel {
namespace {

using testing::ScratchDir;

#ifdef _WIN32

// Nothing to measure it by under wine: the run reads every entry at its turn.
TEST(ReadAhead, WantsNothingOnWindows) {
  os::ReadAhead ahead;
  EXPECT_FALSE(ahead.Wanted());
  ahead.Offer("a.wav");
  ahead.Reached("a.wav");
  ahead.Settle();
  EXPECT_FALSE(ahead.Wanted());
}

#else

const std::size_t kPage = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
constexpr long kCachestat = 451;

// Pages of `path` in the page cache, counted without reading them; pages
// still on their way from the disk count (mincore() would not count them).
std::size_t Resident(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  struct {
    std::uint64_t offset = 0, length = 0;  // to the end
  } range;
  struct {
    std::uint64_t cached, dirty, writeback, evicted, recentlyEvicted;
  } counts{};
  const long result = ::syscall(kCachestat, fd, &range, &counts, 0);
  ::close(fd);
  return result == 0 ? static_cast<std::size_t>(counts.cached) : 0;
}

// Puts the pages of `path` out of the page cache: written to the disk, then
// dropped. Pages still being read for an earlier round, or written back
// while other tests write much, may stay a while longer: they are put out
// again until none is left, for `patience` at most. Whether none is left.
bool PutOutOfCache(const std::string& path, std::chrono::milliseconds patience) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0) << path << ": " << std::strerror(errno);
  if (fd < 0) return false;
  const auto until = std::chrono::steady_clock::now() + patience;
  bool cold = false;
  for (;;) {
    EXPECT_EQ(::fdatasync(fd), 0);
    EXPECT_EQ(::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED), 0);
    cold = Resident(path) == 0;
    if (cold || std::chrono::steady_clock::now() >= until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::close(fd);
  return cold;
}

// Writes `pages` pages to `path` and puts them out of the page cache. A file
// left cached would be passed by as cached, correctly, and could leave the
// cache later under another test's writing: the counts would then blame the
// read-ahead. So it fails here, by name.
void WriteCold(const std::string& path, std::size_t pages) {
  testing::WriteFile(path, testing::Pattern(pages * kPage, static_cast<unsigned>(pages)));
  EXPECT_TRUE(PutOutOfCache(path, std::chrono::seconds(20))) << path << " stayed in the page cache";
}

// A scratch folder whose files can be put out of the page cache, which
// these tests need to see what was read ahead; a file system that keeps
// every file in memory (tmpfs) cannot.
class ColdDir : public ScratchDir {
 public:
  // Whether these tests can see what the page cache holds (cachestat came
  // with Linux 6.5) and the files here can leave it.
  static bool CanTellCached() { return ::syscall(kCachestat, -1, nullptr, nullptr, 0) != 0 && errno != ENOSYS; }
  bool Evicts() {
    const std::string probe = *this / "probe";
    testing::WriteFile(probe, testing::Pattern(4 * kPage, 4));
    return PutOutOfCache(probe, std::chrono::seconds(1));
  }
};

#define REQUIRE_EVICTION(dir)                                                                \
  if (!ColdDir::CanTellCached()) {                                                           \
    GTEST_SKIP() << "this system cannot tell what is cached (cachestat, Linux 6.5)";          \
  }                                                                                          \
  if (!(dir).Evicts()) {                                                                     \
    GTEST_SKIP() << "the file system under " << (dir).path() << " keeps its files in memory"; \
  }

// `count` cold files of `pages` pages in `dir`, named f0, f1, ...
std::vector<std::string> ColdFiles(const ScratchDir& dir, std::size_t count, std::size_t pages) {
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < count; ++i) {
    paths.push_back(dir / ("f" + std::to_string(i)));
    WriteCold(paths.back(), pages);
  }
  return paths;
}

std::vector<std::size_t> ResidentPages(const std::vector<std::string>& paths) {
  std::vector<std::size_t> pages;
  for (const std::string& path : paths) pages.push_back(Resident(path));
  return pages;
}

// A path to `target` whose lookup takes milliseconds where a plain file's
// takes microseconds: 39 links (one short of the system's limit), each
// 1,000 folders deep.
std::string SlowPathTo(const ScratchDir& dir, const std::string& target) {
  std::string deep = dir.path();
  for (int level = 0; level < 1000; ++level) deep += "/d";
  std::filesystem::create_directories(deep);
  std::string slow = target;
  for (int link = 0; link < 39; ++link) {
    const std::string name = deep + "/link" + std::to_string(link);
    EXPECT_EQ(::symlink(slow.c_str(), name.c_str()), 0) << name;
    slow = name;
  }
  return slow;
}

// What this process's descriptors lead to.
std::multiset<std::string> OpenDescriptors() {
  std::multiset<std::string> targets;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const auto target = std::filesystem::read_symlink(entry.path(), error);
    // The listing's own descriptor is gone by now.
    if (!error) targets.insert(target.string());
  }
  return targets;
}

std::size_t Threads() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

// Offers paths as the run does: while it is wanted. Returns how many.
std::size_t OfferWhileWanted(os::ReadAhead& ahead, const std::vector<std::string>& paths, std::size_t from = 0) {
  std::size_t at = from;
  while (at < paths.size() && ahead.Wanted()) ahead.Offer(paths[at++]);
  return at - from;
}

// At most Limits::entries held: the run is told to stop offering there, and
// a run that offers more anyway gets no more read ahead. Each entry reached
// lets one more in.
TEST(ReadAhead, HoldsAtMostItsEntries) {
  ColdDir dir;
  REQUIRE_EVICTION(dir);
  const auto paths = ColdFiles(dir, 10, 3);
  const std::size_t all = 3;

  os::ReadAhead ahead({.entries = 4, .bytes = 1 << 30, .threads = 2, .startAwake = true});
  EXPECT_EQ(OfferWhileWanted(ahead, paths), 4u);
  ahead.Settle();
  EXPECT_EQ(ResidentPages(paths), (std::vector<std::size_t>{all, all, all, all, 0, 0, 0, 0, 0, 0}));

  ahead.Reached(paths[0]);
  EXPECT_EQ(OfferWhileWanted(ahead, paths, 4), 1u);
  ahead.Settle();
  EXPECT_EQ(ResidentPages(paths), (std::vector<std::size_t>{all, all, all, all, all, 0, 0, 0, 0, 0}));

  // Offered beyond what was wanted: held, but not read ahead until reached
  // entries make room.
  for (std::size_t i = 5; i < paths.size(); ++i) ahead.Offer(paths[i]);
  ahead.Settle();
  EXPECT_EQ(ResidentPages(paths), (std::vector<std::size_t>{all, all, all, all, all, 0, 0, 0, 0, 0}));
  ahead.Reached(paths[2]);
  ahead.Settle();
  EXPECT_EQ(ResidentPages(paths), (std::vector<std::size_t>{all, all, all, all, all, all, all, 0, 0, 0}));
}

// At most Limits::bytes asked for ahead of the run: a file that does not fit
// is asked for in part, the rest once reached entries leave the budget.
TEST(ReadAhead, AsksForAtMostItsBytes) {
  ColdDir dir;
  REQUIRE_EVICTION(dir);
  const std::size_t pages = 64;  // 256 KiB with 4 KiB pages: two of the pieces asked for at once
  const auto paths = ColdFiles(dir, 5, pages);
  const std::uint64_t budget = (2 * pages + pages / 2) * kPage;

  os::ReadAhead ahead({.entries = 64, .bytes = budget, .threads = 3, .startAwake = true});
  for (const std::string& path : paths) ahead.Offer(path);
  ahead.Settle();
  EXPECT_FALSE(ahead.Wanted());
  EXPECT_EQ(ResidentPages(paths), (std::vector<std::size_t>{pages, pages, pages / 2, 0, 0}));

  ahead.Reached(paths[0]);
  ahead.Settle();
  EXPECT_EQ(ResidentPages(paths), (std::vector<std::size_t>{pages, pages, pages, pages / 2, 0}));

  // Reaching the one asked for in part frees its budget for the next.
  ahead.Reached(paths[3]);
  ahead.Settle();
  EXPECT_EQ(ResidentPages(paths), (std::vector<std::size_t>{pages, pages, pages, pages / 2, pages}));
}

// The budget goes in playlist order, however long each lookup takes: here
// the first path is slow to look up, and the helpers after it pass it by long
// before.
TEST(ReadAhead, GivesTheBudgetInPlaylistOrder) {
  ColdDir dir;
  REQUIRE_EVICTION(dir);
  const std::size_t pages = 64;
  const auto files = ColdFiles(dir, 3, pages);
  const std::string slow = SlowPathTo(dir, files[0]);
  for (int round = 0; round < 5; ++round) {
    for (const std::string& file : files) WriteCold(file, pages);
    os::ReadAhead ahead({.entries = 8, .bytes = (pages + pages / 2) * kPage, .threads = 3, .startAwake = true});
    ahead.Offer(slow);
    ahead.Offer(files[1]);
    ahead.Offer(files[2]);
    ahead.Settle();
    EXPECT_EQ(ResidentPages(files), (std::vector<std::size_t>{pages, pages / 2, 0})) << round;
  }
}

// Small files are asked for whole by whichever helper gets there first, but
// only within the first half of the budget: the other half waits for the
// earlier file, here one whose lookup is slow enough that the small files'
// helpers always get there first.
TEST(ReadAhead, KeepsHalfTheBudgetForEarlierFiles) {
  ColdDir dir;
  REQUIRE_EVICTION(dir);
  const std::size_t pages = 32;
  const auto files = ColdFiles(dir, 5, pages);
  const std::string large = dir / "large";
  const std::string slow = SlowPathTo(dir, large);
  for (int round = 0; round < 5; ++round) {
    WriteCold(large, 3 * pages);
    for (const std::string& file : files) WriteCold(file, pages);
    os::ReadAhead ahead({.entries = 8, .bytes = 4 * pages * kPage, .threads = 4, .startAwake = true});
    ahead.Offer(slow);
    for (const std::string& file : files) ahead.Offer(file);
    ahead.Settle();
    const std::vector<std::size_t> small = ResidentPages(files);
    const std::size_t smallTotal = std::accumulate(small.begin(), small.end(), std::size_t{0});
    EXPECT_GE(Resident(large), 2 * pages) << round;
    EXPECT_LE(Resident(large) + smallTotal, 4 * pages) << round;
  }
}

// Pages already cached are no new memory: they take nothing from the budget.
TEST(ReadAhead, CachedFilesCostNoBudget) {
  ColdDir dir;
  REQUIRE_EVICTION(dir);
  const std::size_t pages = 16;
  std::vector<std::string> paths;
  for (const char* name : {"warm0", "warm1", "warm2"}) {
    paths.push_back(dir / name);
    testing::WriteFile(paths.back(), testing::Pattern(pages * kPage, 7));
  }
  const auto cold = ColdFiles(dir, 1, pages);
  paths.push_back(cold[0]);
  ASSERT_EQ(ResidentPages(paths), (std::vector<std::size_t>{pages, pages, pages, 0}));

  os::ReadAhead ahead({.entries = 8, .bytes = pages * kPage, .threads = 1, .startAwake = true});
  EXPECT_EQ(OfferWhileWanted(ahead, paths), paths.size());
  ahead.Settle();
  EXPECT_EQ(Resident(cold[0]), pages);
}

// Reads `path` whole through the file layer, as the run reads an entry.
void ReadAsTheRunDoes(const std::string& path) {
  os::File file = os::File::OpenRead(path);
  std::vector<std::byte> bytes(static_cast<std::size_t>(std::filesystem::file_size(path)));
  EXPECT_EQ(file.ReadAt(0, bytes), bytes.size()) << path;
}

// The run meets files that are not cached: three reads in a row that wait,
// as a cold stretch makes.
void WaitAsTheRunDoes(os::ReadAhead& ahead, const std::string& probe) {
  for (int i = 0; i < 3; ++i) {
    WriteCold(probe, 1);
    ReadAsTheRunDoes(probe);
    ahead.Reached(probe);
  }
}

// Whether the run's reads waited for the disk, as the read-ahead learns it:
// a read of cached bytes does not count, one of a file not cached counts
// once, however much of the file it reads.
TEST(ReadAhead, TheRunsReadsTellWhetherTheyWaited) {
  ColdDir dir;
  REQUIRE_EVICTION(dir);
  if (!os::ReadsThatWaited()) GTEST_SKIP() << "this file system cannot read cached bytes only";
  const std::string warm = dir / "warm", cold = dir / "cold", partly = dir / "partly";
  testing::WriteFile(warm, testing::Pattern(8 * kPage, 1));
  WriteCold(cold, 8);
  WriteCold(partly, 64);
  {
    // Its first page written again, so cached, and nothing else: the whole
    // read takes it, then waits for the rest.
    const int fd = ::open(partly.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const testing::Bytes page = testing::Pattern(64 * kPage, 64);
    EXPECT_EQ(::pwrite(fd, page.data(), kPage, 0), static_cast<ssize_t>(kPage));
    ::close(fd);
  }
  ASSERT_EQ(Resident(partly), 1u);
  const std::uint64_t before = *os::ReadsThatWaited();
  ReadAsTheRunDoes(warm);
  EXPECT_EQ(*os::ReadsThatWaited(), before);
  ReadAsTheRunDoes(cold);
  EXPECT_EQ(*os::ReadsThatWaited(), before + 1);
  ReadAsTheRunDoes(cold);
  EXPECT_EQ(*os::ReadsThatWaited(), before + 1) << "cached by the read before";
  {
    os::File file = os::File::OpenRead(partly);
    std::vector<std::byte> head(kPage);
    ASSERT_EQ(file.ReadAt(0, head), head.size());
    EXPECT_EQ(*os::ReadsThatWaited(), before + 1) << "its first page was cached";
  }
  ReadAsTheRunDoes(partly);
  EXPECT_EQ(*os::ReadsThatWaited(), before + 2);
}

// While the run's own reads find their bytes cached the helpers rest: no
// thread starts and the run is asked for no path. Reads that wait for the
// disk wake them, at once when the run's first entry was not cached, and
// what the run offers then is read ahead.
TEST(ReadAhead, RestsUntilTheRunsReadsWait) {
  ColdDir dir;
  REQUIRE_EVICTION(dir);
  if (!os::ReadsThatWaited()) GTEST_SKIP() << "this file system cannot read cached bytes only";
  const std::string warm = dir / "warm", probe = dir / "probe";
  testing::WriteFile(warm, testing::Pattern(4 * kPage, 3));
  const auto cold = ColdFiles(dir, 6, 4);
  const std::size_t before = Threads();
  {
    os::ReadAhead ahead({.entries = 16, .bytes = 1 << 20, .threads = 2});
    for (int i = 0; i < 4; ++i) {
      ReadAsTheRunDoes(warm);
      ahead.Reached(warm);
      EXPECT_FALSE(ahead.Wanted()) << i;
    }
    EXPECT_EQ(Threads(), before) << "a helper started for cached files";
    WaitAsTheRunDoes(ahead, probe);
    EXPECT_EQ(OfferWhileWanted(ahead, cold), cold.size());
    ahead.Settle();
    EXPECT_EQ(ResidentPages(cold), std::vector<std::size_t>(cold.size(), 4));
  }
  for (const std::string& path : cold) WriteCold(path, 4);
  {
    // The run's first entry: the run loads it before it reaches the next.
    os::ReadAhead ahead({.entries = 16, .bytes = 1 << 20, .threads = 2});
    ReadAsTheRunDoes(cold[0]);
    ahead.Reached(cold[1]);
    EXPECT_EQ(OfferWhileWanted(ahead, cold, 2), cold.size() - 2);
    ahead.Settle();
    EXPECT_EQ(ResidentPages(cold), (std::vector<std::size_t>{4, 0, 4, 4, 4, 4}));
  }
}

// Files now and then that have left the cache, among files that have not,
// wake no helper: their lookups would cost more than they save. A third
// among the last eight entries does.
TEST(ReadAhead, AFileNowAndThenOutOfTheCacheWakesNoHelper) {
  ColdDir dir;
  REQUIRE_EVICTION(dir);
  if (!os::ReadsThatWaited()) GTEST_SKIP() << "this file system cannot read cached bytes only";
  const std::string warm = dir / "warm", cold = dir / "cold";
  testing::WriteFile(warm, testing::Pattern(4 * kPage, 3));
  const std::size_t before = Threads();
  os::ReadAhead ahead({.entries = 16, .bytes = 1 << 20, .threads = 2});
  auto read = [&](const std::string& path) {
    if (path == cold) WriteCold(cold, 4);
    ReadAsTheRunDoes(path);
    ahead.Reached(path);
  };
  for (int i = 0; i < 20; ++i) read(warm);
  read(cold);
  for (int i = 0; i < 3; ++i) read(warm);
  read(cold);
  read(warm);
  EXPECT_FALSE(ahead.Wanted());
  EXPECT_EQ(Threads(), before);
  read(cold);
  EXPECT_TRUE(ahead.Wanted());
}

// After a long run of files found cached the helpers rest again: what is
// offered then stays unread, until the run's own reads of files that were
// not cached wake them, and they read ahead from where they were.
TEST(ReadAhead, RestsAfterALongRunOfCachedFiles) {
  ColdDir dir;
  REQUIRE_EVICTION(dir);
  if (!os::ReadsThatWaited()) GTEST_SKIP() << "this file system cannot read cached bytes only";
  const std::size_t pages = 4;
  std::vector<std::string> warm;
  for (int i = 0; i < 48; ++i) {
    warm.push_back(dir / ("warm" + std::to_string(i)));
    testing::WriteFile(warm.back(), testing::Pattern(pages * kPage, 3));
  }
  const auto cold = ColdFiles(dir, 12, pages);
  const std::string probe = dir / "probe";

  os::ReadAhead ahead({.entries = 16, .bytes = 64 * kPage, .threads = 2, .startAwake = true});
  std::size_t offered = 0;
  for (const std::string& path : warm) {
    offered += OfferWhileWanted(ahead, warm, offered);
    ahead.Settle();
    ahead.Reached(path);
  }
  EXPECT_FALSE(ahead.Wanted()) << "still reading ahead after 48 cached files";
  for (const std::string& path : cold) ahead.Offer(path);
  ahead.Settle();
  EXPECT_EQ(ResidentPages(cold), std::vector<std::size_t>(cold.size(), 0));

  WaitAsTheRunDoes(ahead, probe);
  ahead.Settle();
  EXPECT_EQ(ResidentPages(cold), std::vector<std::size_t>(cold.size(), pages));
}

// Reached() forgets the path reached and every one offered before it; a
// path it does not hold changes nothing.
TEST(ReadAhead, ReachedForgetsUpToThePath) {
  ScratchDir dir;
  const std::vector<std::string> paths = {dir / "a", dir / "b", dir / "a", dir / "c", dir / "d", dir / "e"};
  os::ReadAhead ahead({.entries = 3, .bytes = 1 << 20, .threads = 1, .startAwake = true});
  EXPECT_EQ(OfferWhileWanted(ahead, paths), 3u);  // a b a
  ahead.Reached(dir / "x");
  EXPECT_FALSE(ahead.Wanted());
  ahead.Reached(dir / "a");  // the first a only
  EXPECT_EQ(OfferWhileWanted(ahead, paths, 3), 1u);  // b a c
  ahead.Reached(dir / "a");  // b and a
  EXPECT_EQ(OfferWhileWanted(ahead, paths, 4), 2u);  // c d e
  ahead.Reached(dir / "e");
  EXPECT_EQ(OfferWhileWanted(ahead, {dir / "f", dir / "g", dir / "h", dir / "i"}), 3u);
}

// The paths held are bounded in bytes too, since a playlist's lines may be
// long: the run holds a copy of each.
TEST(ReadAhead, HoldsBoundedPathBytes) {
  const std::vector<std::string> paths(64, std::string(64 << 10, 'x'));
  os::ReadAhead ahead({.entries = 64, .bytes = 1 << 30, .threads = 1, .startAwake = true});
  EXPECT_EQ(OfferWhileWanted(ahead, paths), 16u);
  ahead.Reached(paths[0]);
  EXPECT_EQ(OfferWhileWanted(ahead, paths, 16), 1u);
}

// No threads until a path is offered; all gone after.
TEST(ReadAhead, StartsThreadsOnTheFirstOffer) {
  ScratchDir dir;
  testing::WriteText(dir / "a", "a");
  const std::size_t before = Threads();
  {
    os::ReadAhead ahead({.entries = 8, .bytes = 1 << 20, .threads = 3, .startAwake = true});
    EXPECT_TRUE(ahead.Wanted());
    ahead.Settle();
    EXPECT_EQ(Threads(), before);
    ahead.Offer(dir / "a");
    EXPECT_EQ(Threads(), before + 3);
  }
  // A joined thread may be listed a moment longer, until the system has
  // reaped it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (Threads() != before && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(Threads(), before);
}

// No limit to read ahead with, or no thread: the run reads every entry at its
// turn, and holds nothing for it.
TEST(ReadAhead, WithoutRoomOrThreadsWantsNothing) {
  for (const os::ReadAhead::Limits limits :
       {os::ReadAhead::Limits{.entries = 0, .bytes = 1 << 20, .threads = 2, .startAwake = true},
        os::ReadAhead::Limits{.entries = 8, .bytes = 1 << 20, .threads = 0, .startAwake = true}}) {
    os::ReadAhead ahead(limits);
    EXPECT_FALSE(ahead.Wanted());
  }
}

// Every descriptor a helper opens is closed, whatever the entry and however
// the read-ahead ends: everything reached, destroyed with entries left, or
// destroyed while a helper waits for room in the budget with a file open.
TEST(ReadAhead, ClosesEveryDescriptor) {
  ColdDir dir;
  REQUIRE_EVICTION(dir);
  const auto files = ColdFiles(dir, 6, 64);
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  std::filesystem::create_directory(dir / "folder");
  testing::WriteText(dir / "empty", "");
  ::symlink((dir / "nowhere").c_str(), (dir / "dangling").c_str());
  const std::vector<std::string> oddOnes = {dir / "missing", dir / "fifo",     dir / "folder", dir / "empty",
                                            dir / "dangling", "/dev/null", std::string(5000, 'y'), ""};
  struct Case {
    const char* name;
    std::uint64_t bytes;
    bool settle;
    bool reachAll;
  };
  const Case cases[] = {
      {"every entry reached", 1 << 30, true, true},
      {"entries left at the end", 1 << 30, true, false},
      {"stopped while working", 1 << 30, false, false},
      {"stopped while waiting for room", 3 * 64 * kPage / 2, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& file : files) WriteCold(file, 64);
    const auto before = OpenDescriptors();
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < files.size(); ++i) {
      paths.push_back(files[i]);
      paths.push_back(oddOnes[i % oddOnes.size()]);
    }
    for (const std::string& odd : oddOnes) paths.push_back(odd);
    {
      os::ReadAhead ahead({.entries = paths.size(), .bytes = c.bytes, .threads = 3, .startAwake = true});
      for (const std::string& path : paths) ahead.Offer(path);
      if (c.settle) {
        ahead.Settle();
        // A helper waiting for room keeps its file open, one at most each.
        const auto during = OpenDescriptors();
        EXPECT_LE(during.size(), before.size() + 3);
        for (const std::string& target : during) {
          if (!before.contains(target)) {
            EXPECT_EQ(target.rfind(dir.path().string(), 0), 0u) << target;
          }
        }
      }
      if (c.reachAll) {
        for (const std::string& path : paths) ahead.Reached(path);
        ahead.Settle();
      }
    }
    EXPECT_EQ(OpenDescriptors(), before);
  }
}

// A run that runs out of descriptors takes back the helpers': here those of
// helpers waiting for room in the budget with their files open. They are
// closed by the time GiveBackDescriptors() returns, and no helper opens a
// file again: what is offered or reached after is not read ahead.
TEST(ReadAhead, GivesBackItsDescriptorsWhenTheRunRunsOut) {
  ColdDir dir, more;
  REQUIRE_EVICTION(dir);
  const auto files = ColdFiles(dir, 6, 64);
  const auto later = ColdFiles(more, 4, 4);
  const auto before = OpenDescriptors();
  os::ReadAhead ahead({.entries = 16, .bytes = 3 * 64 * kPage / 2, .threads = 3, .startAwake = true});
  for (const std::string& path : files) ahead.Offer(path);
  ahead.Settle();
  ASSERT_GT(OpenDescriptors().size(), before.size()) << "no helper waits with a file open";

  EXPECT_TRUE(os::GiveBackDescriptors());
  EXPECT_EQ(OpenDescriptors(), before);
  EXPECT_FALSE(ahead.Wanted());
  ahead.Reached(files[3]);
  for (const std::string& path : later) ahead.Offer(path);
  ahead.Settle();
  EXPECT_EQ(OpenDescriptors(), before);
  EXPECT_EQ(ResidentPages(later), std::vector<std::size_t>(later.size(), 0));
  EXPECT_EQ(Resident(files[5]), 0u);
}

// A named pipe is never opened: a writer waiting for a reader keeps
// waiting, and the helpers go on to the entries after it.
TEST(ReadAhead, NeverOpensANamedPipe) {
  ColdDir dir;
  REQUIRE_EVICTION(dir);
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto after = ColdFiles(dir, 2, 4);
  std::atomic<bool> writerOpened{false};
  std::thread writer([&] {
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    writerOpened = true;
    if (fd >= 0) ::close(fd);
  });
  // Lets the writer go, whatever happened.
  auto release = [&] {
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    writer.join();
    if (reader >= 0) ::close(reader);
  };
  {
    os::ReadAhead ahead({.entries = 8, .bytes = 1 << 20, .threads = 1, .startAwake = true});
    ahead.Offer(fifo);
    ahead.Offer(after[0]);
    ahead.Offer(fifo);
    ahead.Offer(after[1]);
    auto settled = std::async(std::launch::async, [&] { ahead.Settle(); });
    const bool done = settled.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    if (!done) release();
    ASSERT_TRUE(done) << "a helper waited on the pipe";
    // The writer had long enough to see a reader, had there been one.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(writerOpened);
    EXPECT_EQ(ResidentPages(after), (std::vector<std::size_t>{4, 4}));
  }
  release();
}

// Files removed or replaced after they were read ahead: nothing of theirs is
// held, so a removed file's space is freed at once, and the run, at its
// turn, finds what is there then.
TEST(ReadAhead, HoldsNothingOfFilesChangedAfterReadingAhead) {
  ColdDir dir;
  REQUIRE_EVICTION(dir);
  const auto paths = ColdFiles(dir, 4, 8);
  const auto before = OpenDescriptors();
  os::ReadAhead ahead({.entries = 8, .bytes = 1 << 20, .threads = 2, .startAwake = true});
  OfferWhileWanted(ahead, paths);
  ahead.Settle();
  ASSERT_EQ(ResidentPages(paths), (std::vector<std::size_t>{8, 8, 8, 8}));

  std::filesystem::remove(paths[0]);
  testing::WriteFile(dir / "new", testing::Pattern(100, 9));
  std::filesystem::rename(dir / "new", paths[1]);
  std::filesystem::remove(paths[2]);
  ASSERT_EQ(::mkfifo(paths[2].c_str(), 0600), 0);
  EXPECT_EQ(OpenDescriptors(), before);

  ahead.Reached(paths[0]);
  EXPECT_FALSE(std::filesystem::exists(paths[0]));
  ahead.Reached(paths[1]);
  EXPECT_EQ(testing::ReadFile(paths[1]), testing::Pattern(100, 9));
  ahead.Reached(paths[2]);
  EXPECT_TRUE(std::filesystem::is_fifo(paths[2]));
  ahead.Reached(paths[3]);
  EXPECT_EQ(testing::ReadFile(paths[3]), testing::Pattern(8 * kPage, 8));
}

// Offers, reaches and helpers at once, many times over, with little room,
// and helpers that rest and wake: for ThreadSanitizer, and for the budget,
// which must come back whole.
TEST(ReadAhead, RunsAlongsideTheRun) {
  ColdDir dir;
  REQUIRE_EVICTION(dir);
  const auto files = ColdFiles(dir, 8, 8);
  const std::string probe = dir / "probe";
  std::vector<std::string> paths;
  for (int round = 0; round < 50; ++round) paths.insert(paths.end(), files.begin(), files.end());
  os::ReadAhead ahead({.entries = 5, .bytes = 20 * kPage, .threads = 4, .startAwake = true});
  std::size_t offered = 0;
  for (std::size_t at = 0; at < paths.size(); ++at) {
    if (offered == at) ahead.Offer(paths[offered++]);
    while (offered < paths.size() && ahead.Wanted()) ahead.Offer(paths[offered++]);
    if (at % 97 == 0) {
      for (const std::string& file : files) WriteCold(file, 8);
      // Reads of the run's that wait: resting helpers wake.
      WaitAsTheRunDoes(ahead, probe);
    }
    ahead.Reached(paths[at]);
  }
  ahead.Settle();
  // Nothing held: every byte asked for has left the budget.
  WaitAsTheRunDoes(ahead, probe);
  EXPECT_EQ(OfferWhileWanted(ahead, std::vector<std::string>(10, dir / "x")), 5u);
}

#endif

}  // namespace
}  // namespace tandrel
