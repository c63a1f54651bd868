#include "wave/byte_source.h"

#include <algorithm>
#include <cstring>

namespace tandrel {

std::size_t MemorySource::ReadAt(std::uint64_t offset, std::span<std::byte> into) {
  if (offset >= bytes_.size()) return 0;
  const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(into.size(), bytes_.size() - offset));
  if (count > 0) std::memcpy(into.data(), bytes_.data() + offset, count);  // an empty span may hold null
  return count;
}

FileSource::FileSource(os::File& file) : FileSource(file, file.Identity()) {}

FileSource::FileSource(os::File& file, const os::FileIdentity& identity)
    : file_(file),
      identity_(identity),
      windowSize_(identity_.size <= kWholeFileLimit ? static_cast<std::size_t>(identity_.size) : kWindowSize) {}

std::size_t FileSource::ReadAt(std::uint64_t offset, std::span<std::byte> into) {
  if (into.size() > windowSize_) return file_.ReadAt(offset, into);
  if (offset < windowStart_ || offset + into.size() > windowStart_ + windowFill_) {
    windowFill_ = 0;  // stays empty if the read throws
    windowFill_ = file_.ReadAt(offset, std::span(window_).first(windowSize_));
    windowStart_ = offset;
  }
  const auto skip = static_cast<std::size_t>(offset - windowStart_);
  const std::size_t count = std::min(into.size(), windowFill_ - skip);
  if (count > 0) std::memcpy(into.data(), window_.data() + skip, count);
  return count;
}

std::span<const std::byte> FileSource::Held(std::uint64_t offset, std::uint64_t length) const {
  if (offset < windowStart_ || offset + length > windowStart_ + windowFill_) return {};
  return std::span<const std::byte>(window_.data() + (offset - windowStart_), static_cast<std::size_t>(length));
}

}  // namespace tandrel
