// libFuzzer entry: arbitrary bytes into the wave reader, from memory and
// from a file in memory (memfd), read through the same FileSource as a run.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "checks.h"
#include "os/file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const int memory = memfd_create("wave", 0);
  if (memory < 0 || ftruncate(memory, 0) != 0 ||
      pwrite(memory, data, size, 0) != static_cast<ssize_t>(size)) {
    std::abort();  // no file to read from: the fuzzer cannot do its work
  }
  tandrel::os::File file = tandrel::os::File::OpenRead("/proc/self/fd/" + std::to_string(memory));
  tandrel::fuzz::CheckWaveReader(std::as_bytes(std::span(data, size)), &file);
  return 0;
}
