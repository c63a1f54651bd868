#include "app/playlist.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>

#include "app/entry_index.h"
#include "os/file.h"
#include "wave/wave_file.h"

namespace tandrel {

namespace {
constexpr std::size_t kBufferSize = 64 * 1024;
constexpr int kEndOfFileMark = 0x1A;

// The endings of names, lower case, and what they say of the file.
struct NameEnding {
  std::string_view ending;
  bool playlist;
  bool m3u;
};
constexpr NameEnding kNameEndings[] = {
    {".txt", true, false},   {".m3u", true, true},   {".m3u8", true, true},   {".wav", false, false},
    {".wave", false, false}, {".bwf", false, false}, {".rf64", false, false}, {".bw64", false, false},
};

// Whether `name` ends in one of the endings `pick` takes.
template <class Pick>
bool NamedAs(std::string_view name, Pick pick) {
  for (const NameEnding& ending : kNameEndings) {
    if (pick(ending) && EndsWithIgnoringCase(name, ending.ending)) return true;
  }
  return false;
}
}  // namespace

bool NamedLikeAPlaylist(std::string_view name) {
  return NamedAs(name, [](const NameEnding& e) { return e.playlist; });
}

bool NamedLikeM3u(std::string_view name) {
  return NamedAs(name, [](const NameEnding& e) { return e.m3u; });
}

bool NamedLikeAWave(std::string_view name) {
  return NamedAs(name, [](const NameEnding& e) { return !e.playlist; });
}

bool WrittenAsAUrl(std::string_view path) {
  const std::size_t colon = path.find("://");
  if (colon == std::string_view::npos || colon < 2) return false;
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!letter(path[0])) return false;
  for (const char c : path.substr(1, colon - 1)) {
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

LineReader::LineReader(ReadFunction read) : read_(std::move(read)), buffer_(kBufferSize) {}

std::span<const std::byte> LineReader::Head(std::size_t count,
                                            const std::function<bool(std::span<const std::byte>)>& waitForMore) {
  // Nothing is read as lines yet: the buffer holds the input from its start.
  count = std::min(count, buffer_.size());
  while (end_ < count && !exhausted_ && (end_ == 0 || waitForMore(std::span(buffer_).first(end_)))) {
    const std::size_t got = read_(std::span(buffer_).subspan(end_));
    if (got == 0) exhausted_ = true;
    end_ += got;
  }
  return std::span(buffer_).first(std::min(end_, count));
}

int LineReader::Peek() {
  if (position_ == end_ && !ended_) {
    end_ = exhausted_ ? 0 : read_(buffer_);
    position_ = 0;
    if (end_ == 0) ended_ = true;
  }
  if (ended_) return -1;
  const int c = std::to_integer<int>(buffer_[position_]);
  if (c == kEndOfFileMark) {
    ended_ = true;
    return -1;
  }
  return c;
}

int LineReader::Get() {
  const int c = Peek();
  if (c >= 0) ++position_;
  return c;
}

bool LineReader::Next(std::string& line, std::size_t keep, bool upToZero) {
  if (Peek() < 0) return false;
  line.clear();
  auto add = [&](const char* bytes, std::size_t count) {
    std::size_t take = std::min(count, keep - line.size());
    if (upToZero) {
      if (const void* zero = std::memchr(bytes, 0, take); zero != nullptr) {
        take = static_cast<std::size_t>(static_cast<const char*>(zero) - bytes);
        keep = line.size() + take;  // nothing more of this line is held
      }
    }
    line.append(bytes, take);
  };
  while (Peek() >= 0) {
    // The bytes up to the next one that needs a look go over in one piece.
    const auto begin = buffer_.begin() + static_cast<std::ptrdiff_t>(position_);
    const auto end = buffer_.begin() + static_cast<std::ptrdiff_t>(end_);
    const auto stop = std::find_if(begin, end, [](std::byte b) {
      const int c = std::to_integer<int>(b);
      return c == '\n' || c == '\r' || c == kEndOfFileMark;
    });
    add(reinterpret_cast<const char*>(std::to_address(begin)), static_cast<std::size_t>(stop - begin));
    position_ += static_cast<std::size_t>(stop - begin);
    if (stop == end) continue;
    int c = Get();
    if (c < 0) break;
    if (c == '\r' && Peek() == '\n') c = Get();
    const char kept = static_cast<char>(c);
    add(&kept, 1);
    if (c == '\n') break;
  }
  return true;
}

std::string PathOfLine(const std::string& line) {
  std::string path = line.substr(0, line.find('\0'));
  if (!path.empty() && path.back() == '\n') path.pop_back();
  return path;
}

Playlist::Playlist(LineReader::ReadFunction read, bool m3u) : lines_(std::move(read)), m3u_(m3u) {}

Playlist::Playlist(LineReader::ReadFunction read, const std::string& name)
    : lines_(std::move(read)),
      m3u_(name != "-" && NamedLikeM3u(name)),
      folder_(name == "-" ? std::string() : os::FolderOf(name)) {}

namespace {
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kM3uHeader = "#EXTM3U";
constexpr std::string_view kExtInf = "#EXTINF:";
}  // namespace

std::optional<std::string> Playlist::NextM3uEntry(std::optional<std::string> line) {
  std::optional<std::string> title;
  for (;;) {
    if (!line) {
      if (!lines_.Next(line_, kLongestOnlyLine + 1, true)) return std::nullopt;
      line = PathOfLine(line_);
    }
    if (line->starts_with('#')) {
      // #EXTINF:SECONDS,TITLE: the title of the wave on the next line.
      if (line->starts_with(kExtInf)) {
        const auto comma = line->find(',');
        title = comma == std::string::npos ? std::nullopt : std::optional(line->substr(comma + 1));
      }
    } else if (!line->empty()) {
      entryTitle_ = std::move(title);
      return line;
    }
    line.reset();
  }
}

std::string Playlist::FirstWavePath() {
  // A wave given where the playlist goes (tandrel a.wav b.wav) would be read
  // as lines of binary bytes, and its output replaced by whatever they join.
  if (StartsAsWave(lines_.Head(kWaveHeadSize, MayStartAsWave))) {
    throw PlaylistError("it is a wave file; to join waves, use tandrel -o OUTPUT WAVE...");
  }
  // Line 1 is kept only as far as it could still name a file, in case it is
  // the only line; a title of any length costs no more than that.
  std::string first;
  if (!lines_.Next(first, kByteOrderMark.size() + kLongestOnlyLine + 2)) return {};
  // An editor's byte order mark is no part of a path or a header.
  if (first.starts_with(kByteOrderMark)) first.erase(0, kByteOrderMark.size());
  const std::string firstPath = PathOfLine(first);
  if (firstPath == kM3uHeader) m3u_ = true;
  if (m3u_) {
    first_ = NextM3uEntry(firstPath).value_or(std::string());
  } else if (lines_.Next(line_, kLongestOnlyLine + 1, true)) {
    titleAsPath_ = firstPath;
    first_ = PathOfLine(line_);
  } else {
    if (firstPath.size() > kLongestOnlyLine) {
      throw PlaylistError("its only line is longer than " + std::to_string(kLongestOnlyLine) + " bytes");
    }
    first_ = firstPath;
  }
  return first_;
}

bool Playlist::NamesNoWave() const {
  if (first_.empty()) return m3u_ || !titleAsPath_;
  // A line 2 names the first wave, whatever it is; so does an M3U line.
  if (m3u_ || titleAsPath_) return false;
  return !NamedLikeAWave(first_) && !os::IdentityOf(PathToOpen(first_));
}

std::string Playlist::PathToOpen(const std::string& path) const {
  if (!m3u_ || path.empty() || os::IsAbsolutePath(path)) return path;
  return folder_ + path;
}

std::optional<std::string> Playlist::NextEntry() {
  if (m3u_) return NextM3uEntry(std::nullopt);
  // An entry's line is held only as far as it can name a file: a line of
  // gigabytes costs no more memory than that.
  while (lines_.Next(line_, kLongestOnlyLine + 1, true)) {
    std::string path = PathOfLine(line_);
    if (!path.empty()) return path;
  }
  return std::nullopt;
}

}  // namespace tandrel
