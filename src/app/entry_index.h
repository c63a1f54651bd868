// The index of a join: where every entry of the playlist landed in the
// output, as CSV or JSON Lines, for tools that read a dataset back by
// offsets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/record_spool.h"
#include "wave/join_session.h"
#include "wave/message_text.h"  // SecondsText, which the warnings share

namespace tandrel {

// The index file. Rows are spooled to a scratch file of their own as entries
// join, so that memory stays the same however many there are, and written
// out once the output is complete and the place of its first sample byte is
// known. Columns (CSV, with a header line and LF line ends) or keys (JSON
// Lines, one object a line), in order: path, title, status, start_frame,
// frames, start_seconds, seconds, byte_offset, bytes. A refused entry has
// empty numbers (CSV) or null ones (JSON). A path that is not UTF-8 is
// written in JSON with U+FFFD for each bad byte, and its bytes in hex as
// path_bytes.
class EntryIndex {
 public:
  enum class Format { kCsv, kJsonLines };

  // The format a file name asks for: .csv or .jsonl (in any case); nothing
  // for any other name.
  static std::optional<Format> FormatOf(const std::string& path);

  // Starts an index in `format`, with its spool. Throws os::SystemError.
  explicit EntryIndex(Format format);

  // Adds the row of an entry: `path` as the playlist writes it, `title`,
  // and what became of it in a join of `sampleRate` frames a second.
  // Throws os::SystemError.
  void Add(std::string_view path, std::string_view title, const EntryResult& result, std::uint32_t sampleRate);

  // Where the index's text goes, in order.
  using Sink = std::function<void(std::span<const std::byte>)>;

  // Writes the index's text to `sink`, with the byte offsets counted from
  // `dataStart`, where the output's first sample byte stands in the file it
  // is written to. Throws os::SystemError, and passes on what `sink` throws.
  void Write(std::uint64_t dataStart, const Sink& sink);

 private:
  void Spool(std::string_view text, std::optional<std::uint64_t> offset, std::string_view rest);

  Format format_;
  RecordSpool spool_;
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

// `text` made valid UTF-8: U+FFFD for each byte that is not.
std::string ValidUtf8(std::string_view text);

}  // namespace tandrel
