// The parts of the file layer that every platform shares.
#include <algorithm>

#include "os/file.h"

namespace tandrel::os {

namespace {
constexpr std::size_t kCopyBufferSize = std::size_t{1} << 20;
}  // namespace

std::span<std::byte> RangeCopier::Buffer() {
  if (buffer_.empty()) buffer_.resize(kCopyBufferSize);
  return buffer_;
}

std::uint64_t RangeCopier::CopyThroughBuffer(File& from, std::uint64_t offset, std::uint64_t length, File& to) {
  const std::span<std::byte> buffer = Buffer();
  std::uint64_t done = 0;
  while (done < length) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(length - done, buffer.size()));
    const std::size_t got = from.ReadAt(offset + done, buffer.first(want));
    to.Write(buffer.first(got));
    done += got;
    if (got < want) break;
  }
  return done;
}

}  // namespace tandrel::os
