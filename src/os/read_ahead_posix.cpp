#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "os/read_ahead.h"

namespace tandrel::os {

namespace {

// The most asked of the system in one call. It reads no more than its own
// read-ahead window per call (128 KiB on most disks, never less), and
// silently drops the rest: a larger piece would leave holes.
constexpr std::uint64_t kPiece = 128 << 10;

// Offered paths, counted in bytes, beyond which Wanted() says no: the run
// keeps a copy of each too, and a playlist's lines may be 64 KiB long.
constexpr std::size_t kHeldPathBytes = 1 << 20;

// A run whose files are all cached gains nothing from the helpers, and on
// a busy machine their lookups take time from it. After this many entries
// in a row found whole in the cache, the helpers only look at every
// kLookEvery-th entry, until one is not.
constexpr std::uint64_t kCachedStreak = 32;
constexpr std::uint64_t kLookEvery = 16;

#if defined(__NR_cachestat)
constexpr long kCachestat = __NR_cachestat;
#elif defined(__linux__) && !defined(__alpha__)
constexpr long kCachestat = 451;  // Linux 6.5's number, the same on every architecture but alpha
#endif

// Whether every page of the open file is in the page cache; nothing when
// the system cannot tell (cachestat came with Linux 6.5). Never reads, so
// it asks nothing of the disk.
std::optional<bool> WhollyCached(int fd, std::uint64_t size) {
#if defined(__linux__) && !defined(__alpha__)
  static std::atomic<bool> missing{false};
  if (missing.load(std::memory_order_relaxed)) return std::nullopt;
  struct {
    std::uint64_t offset, length;
  } range{0, size};
  struct {
    std::uint64_t cached, dirty, writeback, evicted, recentlyEvicted;
  } counts{};
  if (::syscall(kCachestat, fd, &range, &counts, 0) != 0) {
    if (errno == ENOSYS) missing.store(true, std::memory_order_relaxed);
    return std::nullopt;
  }
  const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  return counts.cached >= (size + page - 1) / page;
#else
  (void)fd;
  (void)size;
  return std::nullopt;
#endif
}

// Closes a descriptor when it goes.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() { ::close(fd_); }  // result ignored: nothing was written through it
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

struct ReadAhead::State {
  explicit State(const Limits& given) : limits(given) {}

  struct Entry {
    std::string path;
    std::uint64_t asked = 0;
    // Whether its helper has asked for all it will: the budget goes to the
    // entries in playlist order, so a later file never takes the room an
    // earlier one needs.
    bool done = false;
  };

  const Limits limits;
  mutable std::mutex mutex;
  // Helpers wait here for work, for their turn at the budget, or for room
  // in it.
  std::condition_variable work;
  // Settle() waits here.
  std::condition_variable settled;

  // The paths held, oldest first; entries.front() is number `first`.
  std::deque<Entry> entries;
  std::uint64_t first = 0;
  // The number of the next entry a helper takes.
  std::uint64_t next = 0;
  // The oldest entry whose helper has not yet asked for all it will: the
  // only one that may take from the budget.
  std::uint64_t asking = 0;
  std::uint64_t bytesAhead = 0;
  std::size_t pathBytes = 0;
  // Helpers making system calls; the others wait.
  std::size_t working = 0;
  // Helpers waiting for work, and those waiting for their turn or for room.
  std::size_t idle = 0;
  std::size_t waitingForRoom = 0;
  std::size_t settling = 0;
  // Entries found whole in the cache in a row.
  std::uint64_t cachedStreak = 0;
  bool stopping = false;
  bool started = false;
  // Joined first, while everything they use is still there.
  std::vector<std::jthread> helpers;

  Entry* Held(std::uint64_t number) {
    return number >= first ? &entries[static_cast<std::size_t>(number - first)] : nullptr;
  }

  // Whether a helper could take another entry now.
  bool Takeable() const {
    const std::uint64_t held = std::min<std::uint64_t>(entries.size(), limits.entries);
    return next - first < held && bytesAhead < limits.bytes;
  }

  // Whether an idle helper should start. Once the helpers are ahead, the
  // run gains nothing from waking one for every path it offers: each wake
  // costs the run a system call, as much as a small entry's own work. So an
  // idle helper waits until the run has caught up half the way.
  bool Wake() const {
    return stopping || (Takeable() && (settling > 0 || next - first <= limits.entries / 2));
  }

  void Start() {
    started = true;
    try {
      for (std::size_t i = 0; i < limits.threads; ++i) helpers.emplace_back([this] { Help(); });
    } catch (...) {
      // No thread to be had: the run reads every entry at its turn, as
      // without read-ahead. The helpers that did start stay.
    }
  }

  // Wakes the helpers waiting for work: one, while the files are cached and
  // one looks at so few of them; else all.
  void WakeIdle() {
    if (cachedStreak >= kCachedStreak) {
      work.notify_one();
    } else {
      work.notify_all();
    }
  }

  // Waits on `work` as a helper that makes no system call meanwhile.
  template <class Predicate>
  void WaitForRoom(std::unique_lock<std::mutex>& lock, Predicate ready) {
    --working;
    ++waitingForRoom;
    if (Settled()) settled.notify_all();
    work.wait(lock, ready);
    --waitingForRoom;
    ++working;
  }

  // Whether the helpers have done all they may now: none is making a system
  // call, none could take another entry, and the one whose turn it is to ask
  // has no room (else it is about to ask).
  bool Settled() const { return working == 0 && !Takeable() && !(asking < next && bytesAhead < limits.bytes); }

  // The entry `number` asks for nothing more: the next may ask.
  void Done(std::uint64_t number) {
    if (Entry* entry = Held(number)) entry->done = true;
    Advance();
  }

  // Moves `asking` past the entries that are done.
  void Advance() {
    const std::uint64_t end = first + entries.size();
    const std::uint64_t was = asking;
    while (asking < end && entries[static_cast<std::size_t>(asking - first)].done) ++asking;
    if (asking != was && waitingForRoom > 0) work.notify_all();
  }

  void Help() {
    std::string path;
    std::unique_lock lock(mutex);
    for (;;) {
      if (!Takeable() || stopping) {
        ++idle;
        if (Settled()) settled.notify_all();
        work.wait(lock, [this] { return Wake(); });
        --idle;
        if (stopping) return;
      }
      const std::uint64_t number = next++;
      ++working;
      try {
        const std::string& held = Held(number)->path;
        // A longer path names no file any system opens.
        if (held.size() < PATH_MAX && (cachedStreak < kCachedStreak || number % kLookEvery == 0)) {
          path = held;
          switch (Warm(number, path, lock)) {
            case Found::kCached:
              ++cachedStreak;
              break;
            case Found::kAsked:
              cachedStreak = 0;
              break;
            case Found::kNothing:
              break;
          }
        }
      } catch (...) {
        // Out of memory for a path: it is read at its turn.
      }
      Done(number);
      --working;
    }
  }

  enum class Found { kCached, kAsked, kNothing };

  // Asks for the pages of the entry `number`, at `path`, as its turn and the
  // budget allow, unless they are all cached already. Called and returns
  // with `lock` held; releases it for every system call.
  Found Warm(std::uint64_t number, const std::string& path, std::unique_lock<std::mutex>& lock) {
    lock.unlock();
    struct stat named {};
    // A look before the open: a named pipe, a socket or a device is never
    // opened here (opening a pipe would wake a writer waiting for a reader).
    if (::stat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode) || named.st_size <= 0) {
      lock.lock();
      return Found::kNothing;
    }
    int fd;
    do {
      fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      lock.lock();
      return Found::kNothing;
    }
    const Descriptor file(fd);
    struct stat opened {};
    // Put in its place between the look and the open: left alone.
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_dev != named.st_dev ||
        opened.st_ino != named.st_ino) {
      lock.lock();
      return Found::kNothing;
    }
    const auto size = static_cast<std::uint64_t>(opened.st_size);
    // Cached pages cost the budget nothing: they are no new memory.
    if (WhollyCached(fd, size).value_or(false)) {
      lock.lock();
      return Found::kCached;
    }
    std::uint64_t offset = 0;
    lock.lock();
    while (offset < size && !stopping && number >= first) {
      if (asking != number || bytesAhead >= limits.bytes) {
        WaitForRoom(lock, [&] {
          return stopping || number < first || (asking == number && bytesAhead < limits.bytes);
        });
        continue;
      }
      const std::uint64_t length = std::min(size - offset, limits.bytes - bytesAhead);
      Held(number)->asked += length;
      bytesAhead += length;
      lock.unlock();
      for (const std::uint64_t end = offset + length; offset < end;) {
        const std::uint64_t piece = std::min(end - offset, kPiece);
        // Only a hint: whatever it says, the run reads the file at its turn.
        ::posix_fadvise(fd, static_cast<off_t>(offset), static_cast<off_t>(piece), POSIX_FADV_WILLNEED);
        offset += piece;
      }
      lock.lock();
    }
    // The descriptor is closed as `file` goes, after the lock is taken
    // again: closing takes no lock of ours.
    return Found::kAsked;
  }

  void Forget(const std::string& path) {
    std::uint64_t through = first;
    bool found = false;
    for (const Entry& entry : entries) {
      ++through;
      if (entry.path == path) {
        found = true;
        break;
      }
    }
    if (!found) return;
    while (first < through) {
      const Entry& entry = entries.front();
      bytesAhead -= entry.asked;
      pathBytes -= entry.path.size();
      entries.pop_front();
      ++first;
    }
    next = std::max(next, first);
    asking = std::max(asking, first);
    Advance();
  }
};

ReadAhead::ReadAhead() : ReadAhead(Limits{}) {}

ReadAhead::ReadAhead(Limits limits) : state_(std::make_unique<State>(limits)) {}

ReadAhead::~ReadAhead() {
  {
    const std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->work.notify_all();
  state_->helpers.clear();
}

bool ReadAhead::Wanted() const {
  const State& s = *state_;
  const std::lock_guard lock(s.mutex);
  // Nothing to read ahead with: the run reads each entry at its turn.
  if (s.limits.entries == 0 || s.limits.threads == 0 || (s.started && s.helpers.empty())) return false;
  return s.entries.size() < s.limits.entries && s.bytesAhead < s.limits.bytes && s.pathBytes < kHeldPathBytes;
}

void ReadAhead::Offer(const std::string& path) {
  State& s = *state_;
  std::unique_lock lock(s.mutex);
  if (s.limits.entries == 0 || s.limits.threads == 0) return;
  try {
    s.entries.push_back({path, 0, false});
  } catch (...) {
    return;
  }
  s.pathBytes += path.size();
  if (!s.started) s.Start();
  if (s.idle > 0 && s.Wake()) s.WakeIdle();
}

void ReadAhead::Reached(const std::string& path) {
  State& s = *state_;
  std::unique_lock lock(s.mutex);
  if (s.entries.empty()) return;
  s.Forget(path);
  if (s.waitingForRoom > 0) {
    s.work.notify_all();
  } else if (s.idle > 0 && s.Wake()) {
    s.WakeIdle();
  }
}

void ReadAhead::Settle() {
  State& s = *state_;
  std::unique_lock lock(s.mutex);
  if (s.helpers.empty()) return;
  ++s.settling;
  s.work.notify_all();
  s.settled.wait(lock, [&] { return s.Settled(); });
  --s.settling;
}

}  // namespace tandrel::os
