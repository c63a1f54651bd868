// The index of a join: where every entry of the playlist landed in the
// output, as CSV or JSON Lines, for tools that read a dataset back by
// offsets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os/output.h"
#include "wave/join_session.h"
#include "wave/message_text.h"  // SecondsText, which the warnings share

namespace tandrel {

// The index file. Rows are spooled to a temporary file beside it as entries
// join, so that memory stays the same however many there are, and written
// out once the output is saved and the place of its first sample byte is
// known. Columns (CSV, with a header line and LF line ends) or keys (JSON
// Lines, one object a line), in order: path, title, status, start_frame,
// frames, start_seconds, seconds, byte_offset. A refused entry has empty
// numbers (CSV) or null ones (JSON). A path that is not UTF-8 is written in
// JSON with U+FFFD for each bad byte, and its bytes in hex as path_bytes.
class EntryIndex {
 public:
  enum class Format { kCsv, kJsonLines };

  // The format a file name asks for: .csv or .jsonl (in any case); nothing
  // for any other name.
  static std::optional<Format> FormatOf(const std::string& path);

  // Starts the index `path`, whose output target is `target`. Throws
  // os::SystemError.
  EntryIndex(os::OutputTarget target, Format format);

  // Adds the row of an entry: `path` as the playlist writes it, `title`,
  // and what became of it in a join of `sampleRate` frames a second.
  // Throws os::SystemError.
  void Add(std::string_view path, std::string_view title, const EntryResult& result, std::uint32_t sampleRate);

  // Writes the index with the byte offsets counted from `dataStart`, where
  // the output's samples begin, and puts it in place. Throws os::SystemError.
  os::OutputFile::Committed Write(std::uint64_t dataStart);

 private:
  void Spool(std::string_view text, std::optional<std::uint64_t> offset);
  void FlushSpool();

  os::OutputTarget target_;
  Format format_;
  std::unique_ptr<os::OutputFile> spool_;
  std::vector<std::byte> pending_;
  std::uint64_t spooled_ = 0;
};

// Whether `name` ends in `ending` (lower case), whatever the case of its
// letters, with something before it.
bool EndsWithIgnoringCase(std::string_view name, std::string_view ending);

// A CSV field: as it is, or quoted with its quotes doubled where it holds a
// comma, a quote, CR or LF (RFC 4180).
std::string CsvField(std::string_view text);

// A JSON string, quotes included: valid UTF-8 with U+FFFD for each byte that
// is not, control characters escaped.
std::string JsonString(std::string_view text);

// Whether `text` is valid UTF-8.
bool IsUtf8(std::string_view text);

}  // namespace tandrel
