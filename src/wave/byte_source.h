// The bytes a wave is read from: a file, or memory in tests and fuzzers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "os/file.h"

namespace tandrel {

// Random access to a run of bytes. Reads never go past Size().
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // How many bytes the source holds.
  virtual std::uint64_t Size() const = 0;
  // Reads at `offset` until `into` is full or the source ends; returns the
  // count. Throws when the source fails.
  virtual std::size_t ReadAt(std::uint64_t offset, std::span<std::byte> into) = 0;
  // The identity recorded in the wave's sample piece.
  virtual os::FileIdentity Identity() const { return {}; }
};

// A ByteSource over bytes in memory, which the caller keeps alive. Its
// identity is the empty one.
class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::span<const std::byte> bytes) : bytes_(bytes) {}
  std::uint64_t Size() const override { return bytes_.size(); }
  std::size_t ReadAt(std::uint64_t offset, std::span<std::byte> into) override;

 private:
  std::span<const std::byte> bytes_;
};

// A ByteSource over an open file, which the caller keeps open. It reads
// through one window: a file of at most kWholeFileLimit bytes whole, so that
// its samples can be taken from memory too (Held()), else kWindowSize bytes
// at a time, which holds the header chunks of most files. A read larger than
// the window goes to the file directly.
class FileSource final : public ByteSource {
 public:
  static constexpr std::uint64_t kWholeFileLimit = 32 * 1024;
  static constexpr std::size_t kWindowSize = 512;

  // Takes the file's identity (and so its size) now. Throws os::SystemError
  // when the file cannot be examined.
  explicit FileSource(os::File& file);
  // The same with the identity the file was opened with.
  FileSource(os::File& file, const os::FileIdentity& identity);
  // The same, reading a file of at most kWholeFileLimit bytes into `lent`
  // (at least its size) instead of its own window: the first `borrowed`
  // bytes of it (at most kMostBorrowed) are kept in its own window and
  // what they held is put back, so that the rest of the file stays where it
  // was read (see SampleWriter::Lend). An empty `lent`, or a larger file,
  // reads as the constructor above, as does a `lent` smaller than the file
  // or a `borrowed` larger than kMostBorrowed or the file.
  FileSource(os::File& file, const os::FileIdentity& identity, std::span<std::byte> lent, std::size_t borrowed);
  static constexpr std::size_t kMostBorrowed = 4096;
  std::uint64_t Size() const override { return identity_.size; }
  // Throws os::SystemError when reading fails.
  std::size_t ReadAt(std::uint64_t offset, std::span<std::byte> into) override;
  os::FileIdentity Identity() const override { return identity_; }

  os::File& file() { return file_; }
  // The `length` bytes at `offset` when the window holds them all in one
  // piece, else an empty span. Valid until the next read; read into a lent
  // window, until its owner writes there.
  std::span<const std::byte> Held(std::uint64_t offset, std::uint64_t length) const;
  // Whether the `length` bytes at `offset` are in memory, in one piece or
  // two (read into a lent window, around the bytes kept apart): ReadAt()
  // then reads no file.
  bool InMemory(std::uint64_t offset, std::uint64_t length) const {
    return !lent_.empty() && windowFill_ > 0 && offset + length <= windowFill_;
  }

 private:
  // Fills the window with the whole file read into lent_.
  void ReadLent();

  os::File& file_;
  os::FileIdentity identity_;
  std::size_t windowSize_;
  // With a lent window: bytes from borrowed_ on are in lent_, those before
  // in window_.
  std::span<std::byte> lent_;
  std::size_t borrowed_ = 0;
  // Kept in the object, so that loading thousands of small files allocates
  // nothing for them; not zero-filled: only what was read is used.
  std::array<std::byte, kWholeFileLimit> window_;
  std::uint64_t windowStart_ = 0;
  std::size_t windowFill_ = 0;
};

}  // namespace tandrel
