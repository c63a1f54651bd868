/*
 * Serves byte reads from caller memory or an open file. FileSource caches one window: the whole
 * file up to 32 KiB, or else 512 bytes that are refilled whenever a request leaves them, while
 * larger requests go straight to the file. With a lent buffer, the file is read once into that
 * buffer. Its first borrowed bytes move to the window and the buffer's old contents return, so
 * reads join both.
 */
#include "wave/byte_source.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace tandrel {

std::size_t MemorySource::ReadAt(std::uint64_t offset, std::span<std::byte> into) {
  if (offset >= bytes_.size()) return 0;
  // The min keeps a read near the end short: 10 bytes at offset 6 of 12 copy 6.
  const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(into.size(), bytes_.size() - offset));
  if (count > 0) std::memcpy(into.data(), bytes_.data() + offset, count);  // an empty span may hold null
  return count;
}

FileSource::FileSource(os::File& file) : FileSource(file, file.Identity()) {}

FileSource::FileSource(os::File& file, const os::FileIdentity& identity)
    : file_(file),
      identity_(identity),
      windowSize_(identity_.size <= kWholeFileLimit ? static_cast<std::size_t>(identity_.size) : kWindowSize) {}

FileSource::FileSource(os::File& file, const os::FileIdentity& identity, std::span<std::byte> lent,
                       std::size_t borrowed)
    : FileSource(file, identity) {
  // Any failed condition leaves lent_ empty, so the source reads through its own window.
  if (identity_.size <= kWholeFileLimit && lent.size() >= identity_.size && borrowed <= kMostBorrowed &&
      borrowed <= identity_.size) {
    lent_ = lent.first(static_cast<std::size_t>(identity_.size));
    borrowed_ = borrowed;
  }
}

void FileSource::ReadLent() {
  // What the borrowed bytes hold goes back whatever happens.
  std::array<std::byte, kMostBorrowed> held;
  std::memcpy(held.data(), lent_.data(), borrowed_);
  const struct Restored {
    std::span<std::byte> to;
    const std::byte* from;
    ~Restored() { std::memcpy(to.data(), from, to.size()); }
  } restored{lent_.first(borrowed_), held.data()};
  windowFill_ = 0;  // stays empty if the read throws
  const std::size_t fill = file_.ReadAt(0, lent_);
  // The file's first bytes survive in window_ before Restored overwrites them in lent_; a short
  // read copies only what arrived.
  std::memcpy(window_.data(), lent_.data(), std::min(fill, borrowed_));
  windowStart_ = 0;
  windowFill_ = fill;
}

std::size_t FileSource::ReadAt(std::uint64_t offset, std::span<std::byte> into) {
  if (!lent_.empty()) {
    if (windowFill_ == 0) ReadLent();
    if (offset >= windowFill_ || into.empty()) return 0;
    const std::size_t count = std::min(into.size(), windowFill_ - static_cast<std::size_t>(offset));
    // The part before borrowed_ from the window, the rest from where it was
    // read.
    auto at = static_cast<std::size_t>(offset);
    std::size_t done = 0;
    // With borrowed_ 100, reading 50 bytes at 80 takes 20 from window_, then 30 from lent_ at 100.
    if (at < borrowed_) {
      done = std::min(count, borrowed_ - at);
      std::memcpy(into.data(), window_.data() + at, done);
      at += done;
    }
    if (count > done) std::memcpy(into.data() + done, lent_.data() + at, count - done);
    return count;
  }
  if (into.size() > windowSize_) return file_.ReadAt(offset, into);
  // A request not wholly inside the window refills it from offset; a short fill near the end
  // leaves count smaller.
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
  // Lent offsets are absolute since windowStart_ stays 0; a range crossing borrowed_ lies in two
  // buffers.
  if (!lent_.empty() && offset + length > borrowed_) {
    // Held in one piece only where it was read.
    if (offset < borrowed_) return {};
    return std::span<const std::byte>(lent_.data() + offset, static_cast<std::size_t>(length));
  }
  return std::span<const std::byte>(window_.data() + (offset - windowStart_), static_cast<std::size_t>(length));
}

}  // namespace tandrel
