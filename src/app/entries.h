// The entries of a run: the waves a playlist names, or the operands, in
// order, each with the path it is opened by and the title its playlist
// gives it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <optional>
#include <string>

#include "app/command_line.h"
#include "app/playlist.h"
#include "os/file.h"
#include "os/read_ahead.h"
#include "wave/join_session.h"

namespace tandrel {

// One wave a run is given: its path as the playlist (or the command line)
// writes it, the path it is opened by, and the title its playlist gives it.
struct Entry {
  std::string path;
  std::string open;
  std::optional<std::string> title;
};

// An entry's title: its playlist's, else the wave's own (`result.title`),
// else its file name less the extension.
std::string TitleOf(const Entry& entry, const EntryResult& result);

// Whether `path` names a regular file that starts as a wave does. A file
// that cannot be opened or read is no wave here.
bool NamesAWave(const std::string& path);

// The waves of a run of `command`, in order. Failures of the playlist end
// the run: they throw RunFailure with the whole message.
class Entries {
 public:
  // Opens the playlist, if there is one. Throws RunFailure
  // ("Can't open playlist PATH: TEXT").
  explicit Entries(const CommandLine& command);

  // The playlist's identity, when there is one.
  std::optional<os::FileIdentity> PlaylistIdentity() const;

  // The first wave. Throws RunFailure ("Can't read playlist PATH: TEXT",
  // "Playlist PATH names no wave").
  Entry First();

  // The warning, LF included, for a playlist whose line 1, read as the
  // title, names a wave (a list made by `ls` loses its first); empty when it
  // does not. Known once First() returned.
  const std::string& TitleWarning() const { return titleWarning_; }

  // Reads the coming entries ahead of their turn, so that the disk serves
  // several at once: only while the output is a file written as the join
  // grows (one copied at the end reopens every input then), and the
  // playlist a file whose lines are all there (a pipe's next line may wait
  // for its writer, and the entry at hand must not).
  void ReadAhead();

  // The next entry; nothing at the end. Throws RunFailure, where the
  // playlist fails, even when that was met while reading ahead.
  std::optional<Entry> Next();

  // Whether Next() may wait for the playlist: it is no file whose lines are
  // all there (a pipe, a terminal), and what comes next may come late.
  bool MayWait() const { return mayWait_; }

  // About how many bytes the join comes to, where that is known before it
  // starts: the sizes of the waves given as operands.
  std::optional<std::uint64_t> Total() const;

 private:
  template <class Step>
  auto FromPlaylist(Step read);
  Entry Made(std::string path) const;
  bool Fetch();

  const CommandLine& command_;
  os::File playlistFile_;
  std::optional<Playlist> playlist_;
  std::size_t next_ = 0;
  std::string titleWarning_;
  // Entries read, not yet handed out; the failure that ended the reading.
  std::deque<Entry> queue_;
  std::exception_ptr failure_;
  bool ended_ = false;
  bool mayWait_ = false;
  std::optional<os::ReadAhead> ahead_;
};

}  // namespace tandrel
