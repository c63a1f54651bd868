// Reading the playlist: a title line, the first wave, then the entries.
#pragma once

#include <cstddef>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel {

// Splits a byte stream into lines the way a Windows text-mode read hands them
// over, on every platform: CR LF arrives as LF, a CR not followed by LF stays
// part of the text, and a byte 0x1A ends the input. Lines may be of any
// length.
class LineReader {
 public:
  // Fills the span it is given and returns the count; 0 means the end.
  using ReadFunction = std::function<std::size_t(std::span<std::byte>)>;

  explicit LineReader(ReadFunction read);

  // Reads the next line and puts its first `keep` bytes, LF included, in
  // `line`, and with `upToZero` set, none from its first zero byte on; the
  // rest of the line is read past and dropped, so a `keep` of 0 skips a line
  // without storing any of it. Returns false, leaving `line` as it was, when
  // the input ends before another character. Passes on what the read
  // function throws.
  bool Next(std::string& line, std::size_t keep = std::numeric_limits<std::size_t>::max(), bool upToZero = false);

  // The input's first bytes as they are (no line rules), up to `count`:
  // reads until there are that many, the input ends, or `waitForMore`,
  // given the bytes so far, says no more are needed, so that a pipe's
  // writer is never waited for in vain. Call before the first Next(); the
  // bytes stay to be read as lines. Passes on what the read function throws.
  std::span<const std::byte> Head(std::size_t count,
                                  const std::function<bool(std::span<const std::byte>)>& waitForMore);

 private:
  // The next byte of the input, or -1 at its end.
  int Get();
  int Peek();

  ReadFunction read_;
  std::vector<std::byte> buffer_;
  std::size_t position_ = 0;
  std::size_t end_ = 0;
  bool ended_ = false;
  // The read function has said the input ends (while Head() read).
  bool exhausted_ = false;
};

// The path a playlist line names: its text up to the first zero byte, less
// one trailing LF.
std::string PathOfLine(const std::string& line);

// A playlist that cannot be used. what() is the text.
class PlaylistError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What a name says of a file: a playlist (.txt, .m3u, .m3u8), one read as
// M3U (.m3u, .m3u8), a wave (.wav, .wave, .bwf, .rf64, .bw64), in any case,
// with something before the ending. One list, which the command line, the
// playlist and the run follow alike.
bool NamedLikeAPlaylist(std::string_view name);
bool NamedLikeM3u(std::string_view name);
bool NamedLikeAWave(std::string_view name);

// Whether `path` is written as a URL: a scheme (a letter, then letters,
// digits, '+', '-' or '.', two characters at least, so that no Windows
// drive letter is one), then "://".
bool WrittenAsAUrl(std::string_view path);

// The playlist's rules over its lines. Line 1 is a title and is skipped
// unread, unless it is the only line: then it names the first wave. Line 2
// names the first wave, blank or not. Every further line is an entry, and
// blank ones are passed over.
// A UTF-8 byte order mark before line 1 is no part of it.
//
// An M3U playlist (its first line is #EXTM3U, or it is read as one) has no
// title line: every line that is not blank and does not start with '#'
// names a wave, the first of them the first wave, and
// "#EXTINF:SECONDS,TITLE" gives the next wave its title. Its relative paths
// lead from its own folder.
//
// A playlist that starts as a wave file is none: a forgotten -o.
class Playlist {
 public:
  // The longest path a line may hold: more than any system accepts, so a
  // longer one cannot name a file, and a title is never held whole. Of an
  // entry's line, no more is held than this, up to its first zero byte.
  static constexpr std::size_t kLongestOnlyLine = 64 * 1024;

  // Reads the lines `read` gives; as M3U when `m3u` is set, or when its first
  // line says so.
  explicit Playlist(LineReader::ReadFunction read, bool m3u = false);

  // Reads the playlist `name` ("-" for standard input) from `read`: as M3U
  // when it is named so (NamedLikeM3u) or its first line says so, its
  // relative paths leading from its folder (from the current one for
  // standard input).
  Playlist(LineReader::ReadFunction read, const std::string& name);

  // Whether it is read as M3U; known once FirstWavePath() has read line 1.
  bool IsM3u() const { return m3u_; }

  // The first wave's path: line 2's, or the only line's; empty for an empty
  // playlist. Reads lines 1 and 2; call it once, before NextEntry(). Throws
  // PlaylistError
  //   "it is a wave file; to join waves, use tandrel -o OUTPUT WAVE..."
  //                          the input starts as a wave (StartsAsWave)
  //   "its only line is longer than 65536 bytes"
  // and passes on what the read function throws.
  std::string FirstWavePath();

  // Whether the playlist names no wave at all: it names no path (it is
  // empty or blank, or an M3U playlist without one), or it is a title
  // alone: its only line names no file there and does not end like a
  // wave's name (NamedLikeAWave), so a one-line playlist that names a wave
  // still names it, there or not. Call after FirstWavePath(); looks for
  // the file on the disk.
  bool NamesNoWave() const;

  // The path by which the run opens the wave a line names as `path`: from
  // the playlist's folder for a relative path of an M3U playlist, else
  // `path` itself.
  std::string PathToOpen(const std::string& path) const;

  // The title an M3U playlist gives the wave last returned
  // (FirstWavePath() or NextEntry()), if any.
  const std::optional<std::string>& EntryTitle() const { return entryTitle_; }

  // What line 1 would name as a path when it was read as the title (there
  // is a line 2); nothing otherwise. Call after FirstWavePath().
  const std::optional<std::string>& TitleAsPath() const { return titleAsPath_; }

  // The next entry's path, never empty; nothing at the end of the playlist.
  // A path longer than kLongestOnlyLine is cut there (no system opens it
  // either way). Passes on what the read function throws.
  std::optional<std::string> NextEntry();

 private:
  // The next wave an M3U playlist names, from `line` on; nothing at the end.
  std::optional<std::string> NextM3uEntry(std::optional<std::string> line);

  LineReader lines_;
  std::string line_;
  bool m3u_;
  // Where relative paths of an M3U playlist lead from.
  std::string folder_;
  // The first wave's path.
  std::string first_;
  std::optional<std::string> titleAsPath_;
  std::optional<std::string> entryTitle_;
};

}  // namespace tandrel
