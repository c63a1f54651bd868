// libFuzzer entry: arbitrary bytes into the wave reader.
#include <cstddef>
#include <cstdint>
#include <span>

#include "checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tandrel::fuzz::CheckWaveReader(std::as_bytes(std::span(data, size)));
  return 0;
}
