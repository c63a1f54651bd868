#include "wave/message_text.h"

#include <algorithm>
#include <charconv>
#include <system_error>

namespace tandrel {

std::string Printable(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto control = [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  };
  // Names are almost always printable as they stand: they are copied whole,
  // and only a name with a control byte is taken apart.
  auto at = std::find_if(text.begin(), text.end(), control);
  if (at == text.end()) return std::string(text);
  std::string printable;
  printable.reserve(text.size() + 8);
  auto from = text.begin();
  while (at != text.end()) {
    printable.append(from, at);
    const auto byte = static_cast<unsigned char>(*at);
    printable += "\\x";
    printable += kHex[byte >> 4];
    printable += kHex[byte & 0xF];
    from = at + 1;
    at = std::find_if(from, text.end(), control);
  }
  printable.append(from, text.end());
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
