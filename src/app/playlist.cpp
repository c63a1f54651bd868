#include "app/playlist.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>

namespace tandrel {

namespace {
constexpr std::size_t kBufferSize = 64 * 1024;
constexpr int kEndOfFileMark = 0x1A;
}  // namespace

LineReader::LineReader(ReadFunction read) : read_(std::move(read)), buffer_(kBufferSize) {}

int LineReader::Peek() {
  if (position_ == end_ && !ended_) {
    end_ = read_(buffer_);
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
  // Line 1 is kept only as far as it could still name a file, in case it is
  // the only line; a title of any length costs no more than that.
  std::string first;
  if (!lines_.Next(first, kLongestOnlyLine + 2)) return {};
  std::string_view head = first;
  if (head.starts_with(kByteOrderMark)) head.remove_prefix(kByteOrderMark.size());
  const std::string firstPath = PathOfLine(std::string(head));
  if (firstPath == kM3uHeader) m3u_ = true;
  if (m3u_) return NextM3uEntry(firstPath).value_or(std::string());
  if (lines_.Next(line_, kLongestOnlyLine + 1, true)) {
    titleAsPath_ = PathOfLine(first);
    return PathOfLine(line_);
  }
  std::string path = PathOfLine(first);
  if (path.size() > kLongestOnlyLine) {
    throw PlaylistError("its only line is longer than " + std::to_string(kLongestOnlyLine) + " bytes");
  }
  return path;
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
