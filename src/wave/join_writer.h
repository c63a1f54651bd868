// Writing a join while it grows.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "os/file.h"
#include "wave/wave_file.h"

namespace tandrel {

// Writes the output of a run as the join grows: the samples of each wave
// that joins are copied into the output while its file is still open from
// loading, and the header is written last, over the space kept for it. So
// every input is opened and read once, as cat would, and the bytes written
// are the ones that were checked when the wave was loaded. Samples of small
// files, which loading read whole, are gathered and written in large blocks;
// larger ones are copied file to file in the kernel.
//
// Failures are kept until Finish(), so that a run reports every entry
// whatever happens to its output. An output that cannot be written out of
// order (a device, a pipe), or a final header of another size than the one
// kept (a single wave with a fact chunk), is written by WaveFile::Save() in
// Finish() instead.
class JoinWriter {
 public:
  // Starts the output at `outputPath` for a join whose first wave is
  // `first`, loaded from `source`.
  JoinWriter(const std::string& outputPath, const WaveFile& first, FileSource& source);

  // Appends the samples of `wave`, which has just joined, from the `source`
  // it was loaded from.
  void Append(const WaveFile& wave, FileSource& source);

  // Completes the output as `joined`, the whole join named for the output.
  // Throws the first failure of writing it (os::SystemError, WaveError); the
  // output is then left as it was before the run.
  void Finish(const WaveFile& joined);

 private:
  void Copy(const WaveFile& wave, FileSource& source);
  void Flush();

  std::optional<os::OutputFile> output_;
  os::RangeCopier copier_;
  std::vector<std::byte> gathered_;
  std::exception_ptr failure_;
  std::size_t headerSize_ = 0;
  std::uint64_t written_ = 0;
};

}  // namespace tandrel
