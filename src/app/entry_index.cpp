#include "app/entry_index.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <utility>

namespace tandrel {

namespace {

constexpr const char* kCsvHeader = "path,title,status,start_frame,frames,start_seconds,seconds,byte_offset\n";
// Spooled rows are written in blocks of this size.
constexpr std::size_t kSpoolBlock = std::size_t{64} << 10;
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The length of the valid UTF-8 sequence at the start of `text`, or 0.
std::size_t Utf8Length(std::string_view text) {
  const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the bounds of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;  // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
  } else {
    return 0;
  }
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

bool IsUtf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = Utf8Length(text.substr(at));
    if (length == 0) return false;
    at += length;
  }
  return true;
}

std::string CsvField(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string field = "\"";
  for (const char c : text) {
    if (c == '"') field += '"';
    field += c;
  }
  return field + "\"";
}

std::string JsonString(std::string_view text) {
  std::string json = "\"";
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = Utf8Length(text.substr(at));
    if (length == 0) {
      json += kReplacement;
      ++at;
      continue;
    }
    const char c = text[at];
    if (length > 1) {
      json.append(text.substr(at, length));
    } else if (c == '"' || c == '\\') {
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
    at += length;
  }
  return json + "\"";
}

bool EndsWithIgnoringCase(std::string_view name, std::string_view ending) {
  if (name.size() <= ending.size()) return false;
  return std::equal(ending.begin(), ending.end(), name.end() - static_cast<std::ptrdiff_t>(ending.size()),
                    [](char e, char c) { return e == (c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c); });
}

std::optional<EntryIndex::Format> EntryIndex::FormatOf(const std::string& path) {
  if (EndsWithIgnoringCase(path, ".csv")) return Format::kCsv;
  if (EndsWithIgnoringCase(path, ".jsonl")) return Format::kJsonLines;
  return std::nullopt;
}

EntryIndex::EntryIndex(os::OutputTarget target, Format format)
    : target_(std::move(target)), format_(format), spool_(os::OpenOutput(target_)) {}

void EntryIndex::Add(std::string_view path, std::string_view title, const EntryResult& result,
                     std::uint32_t sampleRate) {
  const bool csv = format_ == Format::kCsv;
  const char* none = csv ? "" : "null";
  const std::string status = result.joined ? "ok" : result.error;
  const std::optional<std::uint64_t> start = result.joined ? result.startFrame : std::nullopt;
  const std::optional<std::uint64_t> frames = result.joined ? result.frames : std::nullopt;
  const std::string startSeconds = start ? SecondsText(*start, sampleRate) : none;
  const std::string seconds = frames ? SecondsText(*frames, sampleRate) : none;
  std::string row;
  if (csv) {
    row = CsvField(path) + "," + CsvField(title) + "," + CsvField(status) + "," + Number(start, none) + "," +
          Number(frames, none) + "," + startSeconds + "," + seconds + ",";
  } else {
    row = "{\"path\":" + JsonString(path);
    // Nothing of a path is lost: its bytes beside the text a JSON reader
    // can hold.
    if (!IsUtf8(path)) row += ",\"path_bytes\":\"" + Hex(path) + "\"";
    row += ",\"title\":" + JsonString(title) + ",\"status\":" + JsonString(status) +
           ",\"start_frame\":" + Number(start, none) + ",\"frames\":" + Number(frames, none) +
           ",\"start_seconds\":" + startSeconds + ",\"seconds\":" + seconds + ",\"byte_offset\":";
  }
  Spool(row, result.joined ? std::optional(result.startByte) : std::nullopt);
}

// A spooled row: its text up to the byte offset, as a 32-bit length and the
// bytes, then a flag and the offset among the samples.
void EntryIndex::Spool(std::string_view text, std::optional<std::uint64_t> offset) {
  auto put = [&](std::uint64_t value, int bytes) {
    for (int at = 0; at < bytes; ++at) pending_.push_back(static_cast<std::byte>((value >> (8 * at)) & 0xFF));
  };
  put(text.size(), 4);
  const auto bytes = std::as_bytes(std::span(text));
  pending_.insert(pending_.end(), bytes.begin(), bytes.end());
  put(offset ? 1 : 0, 1);
  put(offset.value_or(0), 8);
  if (pending_.size() >= kSpoolBlock) FlushSpool();
}

void EntryIndex::FlushSpool() {
  spool_->Write(pending_);
  spooled_ += pending_.size();
  pending_.clear();
}

os::OutputFile::Committed EntryIndex::Write(std::uint64_t dataStart) {
  FlushSpool();
  const std::unique_ptr<os::OutputFile> index = os::OpenOutput(target_);
  std::string out;
  if (format_ == Format::kCsv) out = kCsvHeader;
  const char* none = format_ == Format::kCsv ? "" : "null";
  const char* end = format_ == Format::kCsv ? "\n" : "}\n";
  // Reads the spool back in blocks: a row may span two of them.
  std::vector<std::byte> block;
  std::size_t at = 0;
  std::uint64_t read = 0;
  auto need = [&](std::size_t count) {
    if (block.size() - at >= count) return;
    block.erase(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(at));
    at = 0;
    const std::size_t want = std::max(count, kSpoolBlock);
    const std::size_t kept = block.size();
    block.resize(kept + want);
    const std::size_t got = spool_->ReadAt(read, std::span(block).subspan(kept));
    block.resize(kept + got);
    read += got;
    if (block.size() < count) throw os::SystemError(EIO);
  };
  auto get = [&](int bytes) {
    need(static_cast<std::size_t>(bytes));
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value |= std::to_integer<std::uint64_t>(block[at + static_cast<std::size_t>(i)]) << (8 * i);
    at += static_cast<std::size_t>(bytes);
    return value;
  };
  while (read - (block.size() - at) < spooled_) {
    const auto length = static_cast<std::size_t>(get(4));
    need(length);
    out.append(reinterpret_cast<const char*>(block.data() + at), length);
    at += length;
    const bool placed = get(1) != 0;
    const std::uint64_t offset = get(8);
    out += placed ? std::to_string(dataStart + offset) : none;
    out += end;
    if (out.size() >= kSpoolBlock) {
      index->Write(std::as_bytes(std::span(out)));
      out.clear();
    }
  }
  index->Write(std::as_bytes(std::span(out)));
  return index->Commit();
}

}  // namespace tandrel
