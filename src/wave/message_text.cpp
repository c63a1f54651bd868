#include "wave/message_text.h"

#include <charconv>
#include <system_error>

namespace tandrel {

std::string Printable(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string printable;
  printable.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      printable += "\\x";
      printable += kHex[byte >> 4];
      printable += kHex[byte & 0xF];
    } else {
      printable += c;
    }
  }
  return printable;
}

std::string SecondsText(std::uint64_t frames, std::uint32_t rate) {
  if (rate == 0) return "0";
  char text[32];
  const double seconds = static_cast<double>(frames) / rate;
  const auto [end, error] = std::to_chars(text, text + sizeof text, seconds);
  return error == std::errc() ? std::string(text, end) : "0";
}

}  // namespace tandrel
