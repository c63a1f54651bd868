/*
 * Buffers fields as little-endian bytes and writes them to a scratch file in blocks, which the
 * Reader fetches back with positioned reads. A number takes 8 bytes and a text takes a 4-byte
 * length followed by its bytes, with no marks between records, so fields must be read back in the
 * order and kinds they were written. pending_ goes to the file only at EndRecord() once it holds
 * 64 KiB, or in Read(); written_ counts what the file has received.
 */
#include "app/record_spool.h"

#include <algorithm>
#include <cerrno>
#include <span>

namespace tandrel {

namespace {
// The spool is written and read in blocks of this size.
constexpr std::size_t kBlock = std::size_t{64} << 10;
}  // namespace

RecordSpool::RecordSpool() : file_(os::File::Scratch()) {}

void RecordSpool::Put(std::uint64_t value, int bytes) {
  for (int at = 0; at < bytes; ++at) pending_.push_back(static_cast<std::byte>((value >> (8 * at)) & 0xFF));
}

void RecordSpool::Number(std::uint64_t value) { Put(value, 8); }

void RecordSpool::Text(std::string_view text) {
  Put(text.size(), 4);
  const auto bytes = std::as_bytes(std::span(text));
  pending_.insert(pending_.end(), bytes.begin(), bytes.end());
}

void RecordSpool::EndRecord() {
  if (pending_.size() >= kBlock) Flush();
}

void RecordSpool::Flush() {
  file_.Write(pending_);
  written_ += pending_.size();
  pending_.clear();
}

RecordSpool::Reader RecordSpool::Read() {
  Flush();
  return Reader(*this);
}

// read_ less the bytes still unread in block_ is what has been consumed: with 100 written, 100
// fetched and 30 still buffered, 70 < 100 says more follows.
bool RecordSpool::Reader::More() const { return read_ - (block_.size() - at_) < spool_.written_; }

// Makes `count` bytes from at_ on available; a field may span two blocks.
void RecordSpool::Reader::Need(std::size_t count) {
  if (block_.size() - at_ >= count) return;
  // Dropping consumed bytes leaves a field that is split across two reads contiguous at the front.
  block_.erase(block_.begin(), block_.begin() + static_cast<std::ptrdiff_t>(at_));
  at_ = 0;
  const std::size_t kept = block_.size();
  block_.resize(kept + std::max(count, kBlock));
  const std::size_t got = spool_.file_.ReadAt(read_, std::span(block_).subspan(kept));
  block_.resize(kept + got);
  read_ += got;
  // The scratch file holds less than was written to it.
  if (block_.size() < count) throw os::SystemError(EIO);
}

std::uint64_t RecordSpool::Reader::Get(int bytes) {
  Need(static_cast<std::size_t>(bytes));
  std::uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) {
    value |= std::to_integer<std::uint64_t>(block_[at_ + static_cast<std::size_t>(i)]) << (8 * i);
  }
  at_ += static_cast<std::size_t>(bytes);
  return value;
}

std::uint64_t RecordSpool::Reader::Number() { return Get(8); }

std::string RecordSpool::Reader::Text() {
  const auto length = static_cast<std::size_t>(Get(4));
  Need(length);
  std::string text(reinterpret_cast<const char*>(block_.data() + at_), length);
  at_ += length;
  return text;
}

}  // namespace tandrel
