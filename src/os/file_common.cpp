// The parts of the file layer that every platform shares.
#include <algorithm>
#include <cerrno>

#include "os/file.h"

namespace tandrel::os {

namespace {
constexpr std::size_t kCopyBufferSize = std::size_t{1} << 20;

// The file ended before its known size while being moved: it changed under
// Tandrel's feet.
#ifdef _WIN32
constexpr int kShortRead = 38;  // ERROR_HANDLE_EOF
#else
constexpr int kShortRead = EIO;
#endif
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

std::uint64_t File::InsertAtStart(std::uint64_t count, std::uint64_t slack) {
  if (count == 0) return 0;
  if (const std::uint64_t inserted = InsertBlocks(count, slack); inserted > 0) return inserted;

  // Copy every byte up by `count`, from the end, so nothing is overwritten
  // before it has been copied.
  std::vector<std::byte> buffer(std::min<std::uint64_t>(kCopyBufferSize, Identity().size));
  for (std::uint64_t end = Identity().size; end > 0;) {
    const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(end, buffer.size()));
    const std::uint64_t start = end - size;
    const std::span<std::byte> part = std::span(buffer).first(size);
    if (ReadAt(start, part) != size) throw SystemError(kShortRead);
    WriteAt(start + count, part);
    end = start;
  }
  return count;
}

}  // namespace tandrel::os
