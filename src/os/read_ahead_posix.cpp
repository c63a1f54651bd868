#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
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
// in a row found whole in the cache, the helpers sample: one of them looks,
// every kSamplingPause, at the last entry the run has offered, until one is
// not cached.
constexpr std::uint64_t kCachedStreak = 32;

// The most entries a helper takes at a time.
constexpr std::size_t kBatch = 8;

constexpr std::chrono::milliseconds kSamplingPause{2};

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
    // Bytes asked for in turn (see Warm()); those asked for at once are
    // counted by their helper's Claim until it records them.
    std::uint64_t asked = 0;
    // Whether its helper has asked for all it will: the budget's second half
    // goes to the entries in playlist order, so a later file never takes the
    // room an earlier one needs.
    bool done = false;
  };

  // An entry a helper took, with what it needs to know of it while it works
  // without the lock.
  struct Claim {
    std::uint64_t number = 0;
    std::string path;
    bool look = false;
    // Taken while sampling: the last entry offered, only looked at, with
    // those before it left untaken until it is found cached.
    bool sample = false;
    // Bytes it asked for at once, from the budget's first half.
    std::uint64_t asked = 0;
    // kCold: a sample found not wholly cached, nothing asked for.
    enum class Found { kCached, kAsked, kCold, kNothing } found = Found::kNothing;
  };
  using Found = Claim::Found;

  const Limits limits;
  mutable std::mutex mutex;
  // Helpers wait here for work, for their turn at the budget, or for room
  // in it.
  std::condition_variable work;
  // Settle() waits here.
  std::condition_variable settled;

  // The paths held, oldest first; entries.front() is number `first`, which
  // `passed` tells the helpers without the lock.
  std::deque<Entry> entries;
  std::uint64_t first = 0;
  std::atomic<std::uint64_t> passed{0};
  // The number of the next entry a helper takes.
  std::uint64_t next = 0;
  // The oldest entry whose helper has not yet asked for all it will: the
  // only one that may take from the budget's second half.
  std::uint64_t asking = 0;
  // Bytes asked for and not yet reached. Helpers take from the first half of
  // the budget without the lock; everything else changes it under the lock.
  std::atomic<std::uint64_t> bytesAhead{0};
  std::size_t pathBytes = 0;
  // Helpers making system calls; the others wait.
  std::size_t working = 0;
  // Helpers waiting for work, and those waiting for their turn or for room.
  std::size_t idle = 0;
  std::size_t waitingForRoom = 0;
  std::size_t settling = 0;
  // Entries found whole in the cache in a row.
  std::uint64_t cachedStreak = 0;
  // Read without the lock too, between a helper's system calls.
  std::atomic<bool> stopping{false};
  bool started = false;
  // Whether helpers waiting for work were woken and none has looked yet.
  bool wakeSent = false;
  // Joined first, while everything they use is still there.
  std::vector<std::jthread> helpers;

  Entry* Held(std::uint64_t number) {
    return number >= first ? &entries[static_cast<std::size_t>(number - first)] : nullptr;
  }

  // How many entries the helpers could take now.
  std::uint64_t Takeable() const {
    const std::uint64_t held = std::min<std::uint64_t>(entries.size(), limits.entries);
    return bytesAhead.load() < limits.bytes && next - first < held ? held - (next - first) : 0;
  }

  // Whether an idle helper should start. Once the helpers are ahead, the
  // run gains nothing from waking one for every path it offers: each wake
  // costs the run a system call, as much as a small entry's own work. So an
  // idle helper waits until the run has caught up half the way. While the
  // files are found cached, the run wakes none: one helper looks now and
  // then by itself (WaitForWork()).
  bool Wake() const {
    return stopping ||
           (Takeable() > 0 && (settling > 0 || (!Sampling() && next - first <= limits.entries / 2)));
  }

  // Whether the helpers look at one entry now and then only.
  bool Sampling() const { return cachedStreak >= kCachedStreak; }

  void Start() {
    started = true;
    try {
      for (std::size_t i = 0; i < limits.threads; ++i) helpers.emplace_back([this, i] { Help(i == 0); });
    } catch (...) {
      // No thread to be had: the run reads every entry at its turn, as
      // without read-ahead. The helpers that did start stay.
    }
  }

  // Whether to wake the helpers waiting for work: not while a wake is on its
  // way or none should start. Decided under the lock; the run wakes them
  // once it has let go of it, so that they do not wake only to wait for it.
  bool ToWake() {
    if (idle == 0 || wakeSent || !Wake()) return false;
    wakeSent = true;
    return true;
  }

  // Waits for entries to take, or for the end. While the files are found
  // cached, the run wakes no helper (on a virtual machine a wake costs the
  // run tens of microseconds, more than a cached entry's whole work), so the
  // poller looks by itself every kSamplingPause, at whatever the run offered
  // meanwhile.
  void WaitForWork(std::unique_lock<std::mutex>& lock, bool poller) {
    ++idle;
    if (Settled()) settled.notify_all();
    for (;;) {
      wakeSent = false;  // whatever was sent has come
      if (Wake()) break;
      if (poller && Sampling()) {
        if (work.wait_for(lock, kSamplingPause) == std::cv_status::timeout && Sampling() && Takeable() > 0) break;
      } else {
        work.wait(lock);
      }
    }
    --idle;
  }

  // Lets go of the lock, then wakes the helpers if `wake`.
  void NotifyAfter(std::unique_lock<std::mutex>& lock, bool wake) {
    lock.unlock();
    if (wake) work.notify_all();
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
  bool Settled() const {
    return working == 0 && Takeable() == 0 && !(asking < next && bytesAhead.load() < limits.bytes);
  }

  // Moves `asking` past the entries that are done.
  void Advance() {
    const std::uint64_t end = first + entries.size();
    const std::uint64_t was = asking;
    while (asking < end && entries[static_cast<std::size_t>(asking - first)].done) ++asking;
    if (asking != was && waitingForRoom > 0) work.notify_all();
  }

  // Takes what the claims from `from` to `to` found into the shared state:
  // the bytes they asked for at once go to their entries (or leave the
  // budget, for an entry the run has passed meanwhile), and they are done.
  // Called with the lock held.
  void Record(std::vector<Claim>& claims, std::size_t from, std::size_t to) {
    std::uint64_t freed = 0;
    bool resume = false;
    for (std::size_t i = from; i < to; ++i) {
      Claim& claim = claims[i];
      if (claim.sample) {
        // Found cached, the entries up to it are passed over. Else sampling
        // ends: the helpers take the entries from where they were, this one
        // among them, and read ahead again.
        if (claim.found == Found::kCached) {
          for (; next <= claim.number; ++next) {
            if (Entry* entry = Held(next)) entry->done = true;
          }
        } else {
          cachedStreak = 0;
          resume = true;
        }
        continue;
      }
      if (Entry* entry = Held(claim.number)) {
        entry->asked += claim.asked;
        entry->done = true;
      } else {
        freed += claim.asked;
      }
      claim.asked = 0;
      if (claim.found == Found::kCached && ++cachedStreak == kCachedStreak) {
        work.notify_all();  // the poller waits by the clock from now on
      }
      if (claim.found == Found::kAsked) cachedStreak = 0;
    }
    if (freed > 0) bytesAhead -= freed;
    if ((freed > 0 && waitingForRoom > 0) || ((freed > 0 || resume) && ToWake())) work.notify_all();
    Advance();
  }

  // A helper takes a few entries at a time, a share of those there are, so
  // that from a cold disk each thread takes the lock about twice per batch
  // and not several times per entry: five threads on a lock they all want
  // at every step spend more time waking each other than the disk takes.
  void Help(bool poller) {
    std::vector<Claim> claims(kBatch);  // reused from batch to batch
    std::unique_lock lock(mutex);
    bool swept = false;
    for (;;) {
      // While sampling, a helper passes over the entries once per look.
      if (stopping || Takeable() == 0 || (swept && Sampling())) {
        WaitForWork(lock, poller);
        if (stopping) return;
      }
      swept = true;
      // While sampling, a helper looks at the last entry offered only.
      const bool sampling = Sampling();
      const std::uint64_t share = sampling ? 1 : std::clamp<std::uint64_t>(Takeable() / limits.threads, 1, kBatch);
      std::size_t count = 0;
      while (count < share && Takeable() > 0) {
        const std::uint64_t number = sampling ? next + Takeable() - 1 : next++;
        Entry& entry = *Held(number);
        Claim& claim = claims[count++];
        claim.number = number;
        claim.sample = sampling;
        claim.found = Found::kNothing;
        // A longer path names no file any system opens.
        claim.look = entry.path.size() < PATH_MAX;
        try {
          if (claim.look) claim.path = entry.path;
        } catch (...) {
          claim.look = false;  // out of memory for a path: it is read at its turn
        }
      }
      ++working;
      std::size_t recorded = 0;
      lock.unlock();
      for (std::size_t i = 0; i < count; ++i) {
        if (claims[i].look) claims[i].found = Warm(claims, i, recorded, lock);
      }
      lock.lock();
      Record(claims, recorded, count);
      --working;
    }
  }

  // Asks for the pages of claims[at], unless they are all cached already:
  // at once, while the whole file fits in the first half of the budget, else
  // as its turn and the budget allow (after recording claims[recorded..at),
  // which come before it). Called and returns without the lock.
  Found Warm(std::vector<Claim>& claims, std::size_t at, std::size_t& recorded, std::unique_lock<std::mutex>& lock) {
    Claim& claim = claims[at];
    // The run has been there already, or is over.
    if (claim.number < passed.load() || stopping) return Found::kNothing;
    struct stat named {};
    // A look before the open: a named pipe, a socket or a device is never
    // opened here (opening a pipe would wake a writer waiting for a reader).
    if (::stat(claim.path.c_str(), &named) != 0 || !S_ISREG(named.st_mode) || named.st_size <= 0) {
      return Found::kNothing;
    }
    int fd;
    do {
      fd = ::open(claim.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return Found::kNothing;
    const Descriptor file(fd);
    struct stat opened {};
    // Put in its place between the look and the open: left alone.
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_dev != named.st_dev ||
        opened.st_ino != named.st_ino) {
      return Found::kNothing;
    }
    const auto size = static_cast<std::uint64_t>(opened.st_size);
    // Cached pages cost the budget nothing: they are no new memory.
    if (WhollyCached(fd, size).value_or(false)) return Found::kCached;
    // A sample only tells whether to read ahead again.
    if (claim.sample) return Found::kCold;

    // The usual case, small files: the first half of the budget is taken by
    // whoever asks first, whole files only.
    for (std::uint64_t ahead = bytesAhead.load(); ahead + size <= limits.bytes / 2;) {
      if (bytesAhead.compare_exchange_weak(ahead, ahead + size)) {
        claim.asked = size;
        Ask(fd, 0, size);
        return Found::kAsked;
      }
    }

    // The rest in playlist order.
    std::uint64_t offset = 0;
    lock.lock();
    Record(claims, recorded, at);
    recorded = at;
    while (offset < size && !stopping && claim.number >= first) {
      std::uint64_t ahead = bytesAhead.load();
      if (asking != claim.number || ahead >= limits.bytes) {
        WaitForRoom(lock, [&] {
          return stopping || claim.number < first ||
                 (asking == claim.number && bytesAhead.load() < limits.bytes);
        });
        continue;
      }
      const std::uint64_t length = std::min(size - offset, limits.bytes - ahead);
      // A helper may have taken some at once meanwhile: look again.
      if (!bytesAhead.compare_exchange_strong(ahead, ahead + length)) continue;
      Held(claim.number)->asked += length;
      lock.unlock();
      Ask(fd, offset, length);
      offset += length;
      lock.lock();
    }
    lock.unlock();
    // The descriptor is closed as `file` goes: closing takes no lock of
    // ours.
    return Found::kAsked;
  }

  // Asks the system for `length` bytes of the open file from `offset`.
  static void Ask(int fd, std::uint64_t offset, std::uint64_t length) {
    for (const std::uint64_t end = offset + length; offset < end;) {
      const std::uint64_t piece = std::min(end - offset, kPiece);
      // Only a hint: whatever it says, the run reads the file at its turn.
      ::posix_fadvise(fd, static_cast<off_t>(offset), static_cast<off_t>(piece), POSIX_FADV_WILLNEED);
      offset += piece;
    }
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
    passed.store(first);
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
  s.NotifyAfter(lock, s.ToWake());
}

void ReadAhead::Reached(const std::string& path) {
  State& s = *state_;
  std::unique_lock lock(s.mutex);
  if (s.entries.empty()) return;
  s.Forget(path);
  s.NotifyAfter(lock, s.waitingForRoom > 0 || s.ToWake());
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
