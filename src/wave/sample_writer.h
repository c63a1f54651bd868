// Copying sample bytes into an output, for every way an output is written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "os/file.h"
#include "os/output.h"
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
  // Appends `bytes`.
  void Put(std::span<const std::byte> bytes);
  // Writes what is gathered. Throws os::SystemError.
  void Flush();

  // Bytes appended so far, written or gathered.
  std::uint64_t Appended() const { return appended_; }

 private:
  os::OutputFile& output_;
  std::vector<std::byte> gathered_;
  std::uint64_t appended_ = 0;
};

}  // namespace tandrel
