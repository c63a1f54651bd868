// Copying sample bytes into an output, for every way an output is written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "os/file.h"
#include "os/output.h"
#include "wave/byte_source.h"
#include "wave/wave_file.h"

namespace tandrel {

// Appends sample bytes at the current position of an output file. Bytes
// that a loader already holds in memory (small files, read whole) are
// gathered and written in large blocks; larger runs are copied file to file
// in the kernel where the system offers it, so they never pass through
// Tandrel's memory.
class SampleWriter {
 public:
  // Writes to `output`, which must outlive the writer.
  explicit SampleWriter(os::OutputFile& output) : output_(output) {}

  // Appends the first `length` bytes of `piece` (at most piece.length)
  // from `source`, the file it was loaded from. Throws os::SystemError when
  // reading or writing fails, and "PATH was changed or removed during the
  // run" when the file ends early.
  void Copy(FileSource& source, const SamplePiece& piece, std::uint64_t length);
  // The same from an open file that holds the piece.
  void Copy(os::File& file, const SamplePiece& piece, std::uint64_t length);
  // The same for the whole piece.
  void Copy(os::File& file, const SamplePiece& piece) { Copy(file, piece, piece.length); }
  // Appends `bytes`. Bytes that already stand where they would be gathered
  // (read there through Lend()) are taken as they are.
  void Put(std::span<const std::byte> bytes);
  // Writes what is gathered. Throws os::SystemError.
  void Flush();

  // Room for a small file to be read into, so that its samples land where
  // they are gathered and need no copy: `before` bytes before the end of
  // what is gathered (at most kMostLentBefore; the bytes there must be put
  // back as they were) and `after` bytes after it. Empty when the gathered
  // block has no such room left. Valid until anything else is appended or
  // written: the bytes after the end are Put() next, or dropped.
  std::span<std::byte> Lend(std::size_t before, std::size_t after);
  static constexpr std::size_t kMostLentBefore = FileSource::kMostBorrowed;

  // Bytes appended so far, written or gathered.
  std::uint64_t Appended() const { return appended_; }

 private:
  std::byte* Gathered() { return block_.get() + kMostLentBefore; }
  // Makes the block, the first time it is needed.
  void MakeBlock();

  os::OutputFile& output_;
  // The gathered bytes, after kMostLentBefore bytes of room that is only
  // ever lent; not zero-filled: only what was put there is written.
  std::unique_ptr<std::byte[]> block_;
  std::size_t gathered_ = 0;
  std::uint64_t appended_ = 0;
};

}  // namespace tandrel
