#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "os/file_common.h"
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
// in a row found whole in the cache, the helpers rest until the run's own
// reads wait for the disk.
constexpr std::uint64_t kCachedStreak = 16;

// Resting helpers wake when this many of the last eight entries the run
// has read waited for the disk, or the first ones did: files now and then
// that have left the cache among cached ones are not worth their lookups,
// which go on until kCachedStreak.
constexpr int kWaitsToWake = 3;

// The most entries a helper takes at a time.
constexpr std::size_t kBatch = 8;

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

// The descriptors the helpers hold, which the run can take back
// (DescriptorLender): a helper borrows before it opens and returns once
// closed, and none borrows after the run has taken them back.
class Descriptors {
 public:
  // Whether a helper may open a file now; if so, Return() follows.
  bool Borrow() {
    held_.fetch_add(1);
    // Paired with TakeBack(): the run either sees this borrow and waits for
    // its return, or this sees that the descriptors were taken back.
    if (!takenBack_.load()) return true;
    Return();
    return false;
  }
  void Return() {
    if (held_.fetch_sub(1) == 1 && takenBack_.load()) {
      const std::lock_guard lock(mutex_);
      returned_.notify_all();
    }
  }
  bool TakenBack() const { return takenBack_.load(); }
  // From now on no helper opens a file; waits until those open are closed.
  // `before` runs once no helper can borrow any more.
  template <class Then>
  void TakeBack(Then before) {
    takenBack_.store(true);
    before();
    std::unique_lock lock(mutex_);
    returned_.wait(lock, [&] { return held_.load() == 0; });
  }

 private:
  std::atomic<std::size_t> held_{0};
  std::atomic<bool> takenBack_{false};
  std::mutex mutex_;
  std::condition_variable returned_;
};

// Closes a descriptor when it goes, and returns it.
class Descriptor {
 public:
  Descriptor(int fd, Descriptors& lent) : fd_(fd), lent_(lent) {}
  ~Descriptor() {
    ::close(fd_);  // result ignored: nothing was written through it
    lent_.Return();
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
  Descriptors& lent_;
};

}  // namespace

struct ReadAhead::State final : DescriptorLender {
  explicit State(const Limits& given) : limits(given), resting(!given.startAwake), seenWaits(ReadsThatWaited()) {}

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
    // Bytes it asked for at once, from the budget's first half.
    std::uint64_t asked = 0;
    enum class Found { kCached, kAsked, kNothing } found = Found::kNothing;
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
  // Whether the helpers take nothing, the run offers nothing, until the
  // run's own reads wait for the disk. Read by the run without the lock.
  std::atomic<bool> resting;
  // The run's own: its reads that waited, as last seen; which of the last
  // eight entries waited (a bit each, the latest lowest); whether one did
  // not yet; and the entries it has offered and not reached, which let
  // Reached() skip the lock.
  std::optional<std::uint64_t> seenWaits;
  std::uint8_t recentWaits = 0;
  bool cachedYet = false;
  std::size_t offered = 0;
  // Read without the lock too, between a helper's system calls.
  std::atomic<bool> stopping{false};
  bool started = false;
  // Whether helpers waiting for work were woken and none has looked yet.
  bool wakeSent = false;
  Descriptors descriptors;
  // Joined first, while everything they use is still there.
  std::vector<std::jthread> helpers;

  Entry* Held(std::uint64_t number) {
    return number >= first ? &entries[static_cast<std::size_t>(number - first)] : nullptr;
  }

  // How many entries the helpers could take now.
  std::uint64_t Takeable() const {
    if (resting.load(std::memory_order_relaxed) || descriptors.TakenBack()) return 0;
    const std::uint64_t held = std::min<std::uint64_t>(entries.size(), limits.entries);
    return bytesAhead.load() < limits.bytes && next - first < held ? held - (next - first) : 0;
  }

  // Whether an idle helper should start. Once the helpers are ahead, the
  // run gains nothing from waking one for every path it offers: each wake
  // costs the run a system call, as much as a small entry's own work. So an
  // idle helper waits until the run has caught up half the way.
  bool Wake() const { return stopping || (Takeable() > 0 && (settling > 0 || next - first <= limits.entries / 2)); }

  void Start() {
    started = true;
    try {
      for (std::size_t i = 0; i < limits.threads; ++i) helpers.emplace_back([this] { Help(); });
    } catch (...) {
      // No thread to be had: the run reads every entry at its turn, as
      // without read-ahead. The helpers that did start stay.
    }
  }

  // Whether the run's reads now wait for the disk often enough to read
  // ahead: one waited since it last looked (when the system cannot tell, as
  // if one had), and so did all before it, or kWaitsToWake of the last
  // eight. The run's thread only.
  bool RunWaits() {
    const std::optional<std::uint64_t> now = ReadsThatWaited();
    const bool waited = !now || now != seenWaits;
    seenWaits = now;
    recentWaits = static_cast<std::uint8_t>((recentWaits << 1) | (waited ? 1 : 0));
    cachedYet = cachedYet || !waited;
    return waited && (!cachedYet || std::popcount(recentWaits) >= kWaitsToWake);
  }

  // Whether to wake the helpers waiting for work: not while a wake is on its
  // way or none should start. Decided under the lock; the run wakes them
  // once it has let go of it, so that they do not wake only to wait for it.
  bool ToWake() {
    if (idle == 0 || wakeSent || !Wake()) return false;
    wakeSent = true;
    return true;
  }

  // Waits for entries to take, or for the end.
  void WaitForWork(std::unique_lock<std::mutex>& lock) {
    ++idle;
    if (Settled()) settled.notify_all();
    for (;;) {
      wakeSent = false;  // whatever was sent has come
      if (Wake()) break;
      work.wait(lock);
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
  // has no room (else it is about to ask), or may ask nothing any more.
  bool Settled() const {
    return working == 0 && Takeable() == 0 &&
           (descriptors.TakenBack() || !(asking < next && bytesAhead.load() < limits.bytes));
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
    for (std::size_t i = from; i < to; ++i) {
      Claim& claim = claims[i];
      if (Entry* entry = Held(claim.number)) {
        entry->asked += claim.asked;
        entry->done = true;
      } else {
        freed += claim.asked;
      }
      claim.asked = 0;
      // The run's reads wake them again when they wait (Reached()).
      if (claim.found == Found::kCached && ++cachedStreak == kCachedStreak) resting.store(true);
      if (claim.found == Found::kAsked) cachedStreak = 0;
    }
    if (freed > 0) bytesAhead -= freed;
    if (freed > 0 && (waitingForRoom > 0 || ToWake())) work.notify_all();
    Advance();
  }

  // A helper takes a few entries at a time, a share of those there are, so
  // that from a cold disk each thread takes the lock about twice per batch
  // and not several times per entry: five threads on a lock they all want
  // at every step spend more time waking each other than the disk takes.
  void Help() {
    std::vector<Claim> claims(kBatch);  // reused from batch to batch
    std::unique_lock lock(mutex);
    for (;;) {
      if (stopping || Takeable() == 0) {
        WaitForWork(lock);
        if (stopping) return;
      }
      const std::uint64_t share = std::clamp<std::uint64_t>(Takeable() / limits.threads, 1, kBatch);
      std::size_t count = 0;
      while (count < share && Takeable() > 0) {
        const std::uint64_t number = next++;
        Entry& entry = *Held(number);
        Claim& claim = claims[count++];
        claim.number = number;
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

  // Whether a helper should let go of what it is doing.
  bool Leaving() const { return stopping || descriptors.TakenBack(); }

  // Asks for the pages of claims[at], unless they are all cached already:
  // at once, while the whole file fits in the first half of the budget, else
  // as its turn and the budget allow (after recording claims[recorded..at),
  // which come before it). Called and returns without the lock.
  Found Warm(std::vector<Claim>& claims, std::size_t at, std::size_t& recorded, std::unique_lock<std::mutex>& lock) {
    Claim& claim = claims[at];
    // The run has been there already, or is over.
    if (claim.number < passed.load() || Leaving()) return Found::kNothing;
    struct stat named {};
    // A look before the open: a named pipe, a socket or a device is never
    // opened here (opening a pipe would wake a writer waiting for a reader).
    if (::stat(claim.path.c_str(), &named) != 0 || !S_ISREG(named.st_mode) || named.st_size <= 0) {
      return Found::kNothing;
    }
    if (!descriptors.Borrow()) return Found::kNothing;
    int fd;
    do {
      fd = ::open(claim.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      descriptors.Return();
      return Found::kNothing;
    }
    const Descriptor file(fd, descriptors);
    struct stat opened {};
    // Put in its place between the look and the open: left alone.
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_dev != named.st_dev ||
        opened.st_ino != named.st_ino) {
      return Found::kNothing;
    }
    const auto size = static_cast<std::uint64_t>(opened.st_size);
    // Cached pages cost the budget nothing: they are no new memory.
    if (WhollyCached(fd, size).value_or(false)) return Found::kCached;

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
    while (offset < size && !Leaving() && claim.number >= first) {
      std::uint64_t ahead = bytesAhead.load();
      if (asking != claim.number || ahead >= limits.bytes) {
        WaitForRoom(lock, [&] {
          return Leaving() || claim.number < first || (asking == claim.number && bytesAhead.load() < limits.bytes);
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
    // ours, and returning it one only while the run waits for it.
    return Found::kAsked;
  }

  // Asks the system for `length` bytes of the open file from `offset`, or
  // less when the helper must let go.
  void Ask(int fd, std::uint64_t offset, std::uint64_t length) const {
    for (const std::uint64_t end = offset + length; offset < end && !Leaving();) {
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
      --offered;
    }
    passed.store(first);
    next = std::max(next, first);
    asking = std::max(asking, first);
    Advance();
  }

  // The run has run out of descriptors: the helpers close theirs and open
  // none again; those waiting for room let go at once.
  void GiveBack() noexcept override {
    descriptors.TakeBack([this] {
      const std::lock_guard lock(mutex);
      work.notify_all();
      settled.notify_all();
    });
  }
};

ReadAhead::ReadAhead() : ReadAhead(Limits{}) {}

ReadAhead::ReadAhead(Limits limits) : state_(std::make_unique<State>(limits)) {
  try {
    Register(*state_);
  } catch (...) {
    // Not kept track of: it reads nothing ahead, so it never holds a
    // descriptor the run could want.
    state_->descriptors.TakeBack([] {});
  }
}

ReadAhead::~ReadAhead() {
  Unregister(*state_);
  {
    const std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->work.notify_all();
  state_->helpers.clear();
}

bool ReadAhead::Wanted() const {
  const State& s = *state_;
  if (s.resting.load() || s.descriptors.TakenBack()) return false;
  const std::lock_guard lock(s.mutex);
  // Nothing to read ahead with: the run reads each entry at its turn.
  if (s.limits.entries == 0 || s.limits.threads == 0 || (s.started && s.helpers.empty())) return false;
  return s.entries.size() < s.limits.entries && s.bytesAhead < s.limits.bytes && s.pathBytes < kHeldPathBytes;
}

void ReadAhead::Offer(const std::string& path) {
  State& s = *state_;
  std::unique_lock lock(s.mutex);
  if (s.limits.entries == 0 || s.limits.threads == 0 || s.descriptors.TakenBack()) return;
  try {
    s.entries.push_back({path, 0, false});
  } catch (...) {
    return;
  }
  s.pathBytes += path.size();
  ++s.offered;
  if (!s.started) s.Start();
  s.NotifyAfter(lock, s.ToWake());
}

void ReadAhead::Reached(const std::string& path) {
  State& s = *state_;
  const bool waits = s.RunWaits();
  // The usual warm run: its reads found their bytes cached, and it offered
  // nothing.
  if (!waits && s.offered == 0) return;
  std::unique_lock lock(s.mutex);
  bool wake = false;
  if (waits && s.resting.load()) {
    s.resting.store(false);
    s.cachedStreak = 0;
    wake = s.ToWake();
  }
  if (s.offered > 0) s.Forget(path);
  s.NotifyAfter(lock, wake || s.waitingForRoom > 0 || s.ToWake());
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
