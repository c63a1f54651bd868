// libFuzzer entry: arbitrary bytes into the metadata reader (bext, iXML,
// LIST-INFO, cue and adtl chunks), written by the layout and read back.
#include <cstddef>
#include <cstdint>
#include <span>

#include "checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tandrel::fuzz::CheckMetadataReader(std::as_bytes(std::span(data, size)));
  return 0;
}
