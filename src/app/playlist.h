// Reading the playlist: one wave path per line.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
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

  // Reads the next line into `line`, with its LF when it has one. Returns
  // false, leaving `line` as it was, when the input ends before another
  // character. Passes on what the read function throws.
  bool Next(std::string& line);

 private:
  // The next byte of the input, or -1 at its end.
  int Get();
  int Peek();

  ReadFunction read_;
  std::vector<std::byte> buffer_;
  std::size_t position_ = 0;
  std::size_t end_ = 0;
  bool ended_ = false;
};

// The path a playlist line names: its text up to the first zero byte, less
// one trailing LF.
std::string PathOfLine(const std::string& line);

}  // namespace tandrel
