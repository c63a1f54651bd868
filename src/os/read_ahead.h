// Reading the coming entries ahead of their turn.
//
// From a cold disk a join waits, entry after entry, for each file's blocks
// to arrive, with one request in flight at a time; the disk could serve many
// at once. ReadAhead keeps a few of them in flight: while the run copies one
// entry, helper threads look up the next paths and ask the system to bring
// their pages into its cache (posix_fadvise(POSIX_FADV_WILLNEED)), so that
// the run finds them there when their turn comes.
//
// It only warms the cache. It hands the run no descriptor and no byte: the
// run opens, loads and checks every entry itself at its turn, as it would
// without it, so what the run reports and writes cannot depend on it. A file
// replaced or removed after it was read ahead is whatever it is at its turn;
// a path that cannot be read ahead is simply read at its turn.
//
// It never opens what is no regular file: a path is looked at first, and
// only a regular file is opened, without waiting, and checked again once
// open (a named pipe put in its place meanwhile is closed at once, unread).
// Descriptors live only while their file's pages are being asked for: at
// most one per helper thread, all closed by the time the destructor returns.
// They never cost the run one it needs: when an open of the file layer
// fails for want of descriptors, the helpers close theirs and open none
// again, and the open is tried once more (os::DescriptorLender).
//
// Bounded whatever the playlist's length: it holds at most Limits::entries
// paths (those offered and not yet reached), and has at most Limits::bytes
// asked for ahead of the run (bytes of entries not yet reached; a file
// larger than what is left is asked for in part). Wanted() tells the run
// when to offer more. Whole files are asked for at once, by whichever
// helper gets there first, while the bytes ahead stay within half the
// budget; the rest of it goes in playlist order, so the small files after a
// large one never take the room it needs beyond that first half.
//
// A run whose files are already cached gains nothing from it, so the
// helpers rest, and the run offers nothing (Wanted() is false), until the
// run's own reads wait for the disk: the run reads every entry anyway, and
// a read that takes cached bytes only costs it nothing more
// (os::ReadsThatWaited). They start resting (unless Limits::startAwake);
// reads that waited wake them at the start of the run, or when they are
// several among the last few entries (not for a file now and then that has
// left the cache), and they rest again once they find many files in a row
// wholly cached (cachestat, Linux 6.5). A warm run then starts no thread
// and pays a comparison per entry (bench/README.md).
//
// On Windows it does nothing (Wanted() is always false): its effect on a cold
// cache cannot be measured under wine, where its tests run.
//
// Use, from one thread (the run's):
//
//   ReadAhead ahead;
//   while (ahead.Wanted() && <a next path>) ahead.Offer(path);  // keep them
//   ... at each entry's turn: ahead.Reached(path); then load it as ever.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace tandrel::os {

class ReadAhead {
 public:
  struct Limits {
    // Paths held: offered and not yet reached.
    std::size_t entries = 64;
    // Bytes asked for ahead of the run.
    std::uint64_t bytes = std::uint64_t{64} << 20;
    // Helper threads, each with at most one lookup and one descriptor at a
    // time.
    std::size_t threads = 4;
    // Whether the helpers read ahead from the first path offered, before
    // the run's own reads have waited for the disk.
    bool startAwake = false;
  };

  // Starts nothing until a path is offered.
  explicit ReadAhead(Limits limits);
  ReadAhead();
  // Stops the helpers and waits for them; every descriptor they opened is
  // closed when it returns. What was asked of the disk may still arrive.
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // Whether the run should offer another path now: the helpers are not
  // resting, fewer than Limits::entries held, and fewer than Limits::bytes
  // asked for ahead.
  bool Wanted() const;

  // A path that the run will reach later, after every path offered before
  // it. Throws nothing: a path that cannot be kept is not read ahead.
  void Offer(const std::string& path);

  // The run's turn has come to `path`: it, and every path offered before it,
  // are forgotten, their bytes leave the budget, and the helpers go further.
  // A path that is not held changes nothing. Resting helpers wake if the
  // run's reads now wait for the disk (see above).
  void Reached(const std::string& path);

  // Waits until the helpers have done everything the limits let them do
  // now: for tests and measurements, which must know what was read ahead.
  void Settle();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tandrel::os
