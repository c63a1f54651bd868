/*
 * Turns what became of each joined entry into one row of the index, as CSV or JSON Lines, and
 * writes the rows out once the output is complete. Add builds a row's text in two pieces around
 * the byte offset, because the place of the output's first sample byte is not known until the join
 * ends. It spools those pieces with the entry's start byte. Write then replays the spool in order,
 * adding each start byte to `dataStart`. The helpers check UTF-8, put U+FFFD in place of bad
 * bytes, quote CSV fields and escape JSON strings.
 */
#include "app/entry_index.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <utility>

namespace tandrel {

namespace {

// Its column order must match the order Add and Write put the fields in.
constexpr const char* kCsvHeader = "path,title,status,start_frame,frames,start_seconds,seconds,byte_offset,bytes\n";
// The text is written in blocks of this size.
constexpr std::size_t kSpoolBlock = std::size_t{64} << 10;
// U+FFFD encoded as UTF-8.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The length of the valid UTF-8 sequence at the start of `text`, or 0.
std::size_t Utf8Length(std::string_view text) {
  const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  // The lead byte narrows these bounds below, so that a sequence is rejected as soon as its second
  // byte is out of range.
  unsigned char low = 0x80, high = 0xBF;  // the bounds of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // After E0 a second byte of 80 to 9F would be an overlong form, such as E0 80 80 for U+0000,
    // so it must be at least A0.
    if (lead == 0xE0) low = 0xA0;  // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
  } else {
    return 0;
  }
  // A sequence cut short by the end of the text counts as invalid: "\xC3" alone gives 0.
  if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t at = 2; at < length; ++at) {
    if (byte(at) < 0x80 || byte(at) > 0xBF) return 0;
  }
  return length;
}

std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    hex += kDigits[b >> 4];
    hex += kDigits[b & 0xF];
  }
  return hex;
}

std::string Number(std::optional<std::uint64_t> value, const char* none) {
  return value ? std::to_string(*value) : none;
}

}  // namespace

// An empty text is valid.
bool IsUtf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = Utf8Length(text.substr(at));
    if (length == 0) return false;
    at += length;
  }
  return true;
}

std::string CsvField(std::string_view text) {
  // A field with none of these characters goes out unquoted; a"b becomes "a""b".
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string field = "\"";
  for (const char c : text) {
    if (c == '"') field += '"';
    field += c;
  }
  return field + "\"";
}

std::string ValidUtf8(std::string_view text) {
  std::string valid;
  valid.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = Utf8Length(text.substr(at));
    if (length == 0) {
      valid += kReplacement;
      // Only the bad byte is skipped, so the next one is tried as a new lead: "\xC3A" becomes
      // U+FFFD then A.
      ++at;
    } else {
      valid.append(text.substr(at, length));
      at += length;
    }
  }
  return valid;
}

std::string JsonString(std::string_view text) {
  std::string json = "\"";
  // The bytes of a character beyond ASCII are never escaped.
  for (const char c : ValidUtf8(text)) {
    if (c == '"' || c == '\\') {
      json += '\\';
      json += c;
    } else if (c == '\n') {
      json += "\\n";
    } else if (c == '\r') {
      json += "\\r";
    } else if (c == '\t') {
      json += "\\t";
    } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
      json += escaped;
    } else {
      json += c;
    }
  }
  return json + "\"";
}

bool EndsWithIgnoringCase(std::string_view name, std::string_view ending) {
  // A name that is only the ending, such as ".csv", does not match. Only the name's letters are
  // lowered, so `ending` must already be lower case.
  if (name.size() <= ending.size()) return false;
  return std::equal(ending.begin(), ending.end(), name.end() - static_cast<std::ptrdiff_t>(ending.size()),
                    [](char e, char c) { return e == (c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c); });
}

std::optional<EntryIndex::Format> EntryIndex::FormatOf(const std::string& path) {
  if (EndsWithIgnoringCase(path, ".csv")) return Format::kCsv;
  if (EndsWithIgnoringCase(path, ".jsonl")) return Format::kJsonLines;
  return std::nullopt;
}

EntryIndex::EntryIndex(Format format) : format_(format) {}

void EntryIndex::Add(std::string_view path, std::string_view title, const EntryResult& result,
                     std::uint32_t sampleRate) {
  const bool csv = format_ == Format::kCsv;
  const char* none = csv ? "" : "null";
  // A refused entry's status is its error text.
  const std::string status = result.joined ? "ok" : result.error;
  const std::optional<std::uint64_t> start = result.joined ? result.startFrame : std::nullopt;
  const std::optional<std::uint64_t> frames = result.joined ? result.frames : std::nullopt;
  const std::string startSeconds = start ? SecondsText(*start, sampleRate) : none;
  const std::string seconds = frames ? SecondsText(*frames, sampleRate) : none;
  const std::string bytes = Number(result.joined ? std::optional(result.wholeBytes) : std::nullopt, none);
  std::string row;
  if (csv) {
    row = CsvField(path) + "," + CsvField(title) + "," + CsvField(status) + "," + Number(start, none) + "," +
          Number(frames, none) + "," + startSeconds + "," + seconds + ",";
  } else {
    // The JSON row stops after the "byte_offset" key, whose value Write supplies.
    row = "{\"path\":" + JsonString(path);
    // Nothing of a path is lost: its bytes beside the text a JSON reader
    // can hold.
    if (!IsUtf8(path)) row += ",\"path_bytes\":\"" + Hex(path) + "\"";
    row += ",\"title\":" + JsonString(title) + ",\"status\":" + JsonString(status) +
           ",\"start_frame\":" + Number(start, none) + ",\"frames\":" + Number(frames, none) +
           ",\"start_seconds\":" + startSeconds + ",\"seconds\":" + seconds + ",\"byte_offset\":";
  }
  // The rest starts with the separator of the bytes column.
  const std::string rest = (csv ? "," : ",\"bytes\":") + bytes;
  Spool(row, result.joined ? std::optional(result.startByte) : std::nullopt, rest);
}

// A spooled row: its text up to the byte offset, whether it has one and
// the offset among the samples, then the rest of its text.
void EntryIndex::Spool(std::string_view text, std::optional<std::uint64_t> offset, std::string_view rest) {
  spool_.Text(text);
  // The flag tells a real offset of 0 from no offset, since 0 is also stored when there is none.
  spool_.Number(offset ? 1 : 0);
  spool_.Number(offset.value_or(0));
  spool_.Text(rest);
  spool_.EndRecord();
}

void EntryIndex::Write(std::uint64_t dataStart, const Sink& sink) {
  std::string out;
  if (format_ == Format::kCsv) out = kCsvHeader;
  const char* none = format_ == Format::kCsv ? "" : "null";
  const char* end = format_ == Format::kCsv ? "\n" : "}\n";
  // The reads must follow Spool's order: text, flag, offset, text.
  for (RecordSpool::Reader rows = spool_.Read(); rows.More();) {
    out += rows.Text();
    const bool placed = rows.Number() != 0;
    const std::uint64_t offset = rows.Number();
    // With a `dataStart` of 44 and a start byte of 1000, the offset written is 1044.
    out += placed ? std::to_string(dataStart + offset) : none;
    out += rows.Text();
    out += end;
    // Flushing at each full block keeps the buffer near 64 KiB plus one row, however many rows
    // there are.
    if (out.size() >= kSpoolBlock) {
      sink(std::as_bytes(std::span(out)));
      out.clear();
    }
  }
  // This last call is made even when nothing is left to send. An empty CSV index still sends its
  // header.
  sink(std::as_bytes(std::span(out)));
}

}  // namespace tandrel
