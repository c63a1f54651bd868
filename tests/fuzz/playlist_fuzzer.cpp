// libFuzzer entry: arbitrary bytes into the playlist line reader.
#include <cstddef>
#include <cstdint>
#include <span>

#include "checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tandrel::fuzz::CheckLineReader(std::as_bytes(std::span(data, size)));
  return 0;
}
