// Writing a join while it grows.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "os/file.h"
#include "wave/sample_writer.h"
#include "wave/wave_file.h"
#include "wave/wave_layout.h"

namespace tandrel {

// Writes the output of a run as the join grows: the samples of each wave
// that joins are copied into the output while its file is still open from
// loading, and the header is written last, into room kept for it at the
// start. So every input is opened and read once, as cat would, and the bytes
// written are the ones that were checked when the wave was loaded.
//
// When the final header needs more room than was kept (the output grew past
// 4 GiB and becomes RF64), the room is made by inserting blocks at the start
// of the output where the file system can (room left over becomes a JUNK
// chunk), else by moving the written bytes up once; no input is read again.
// A first wave with a fact chunk keeps it only if no other joins, so its
// samples wait, with its file open, until the next wave joins or the run
// ends. The incomplete sample frame at the end of a wave is held back until
// it is known whether another wave follows (which leaves it out).
//
// Failures are kept until Finish(), so that a run reports every entry
// whatever happens to its output. An output that cannot be written out of
// order (a device, a pipe) is written by WaveFile::Save() in Finish()
// instead, from the joined record's sample pieces.
class JoinWriter {
 public:
  // What Finish() wrote.
  struct Written {
    bool rf64 = false;
    // Markers whose position a cue point cannot hold, left out.
    std::vector<Marker> markersLeftOut;
  };

  // Starts the output at `outputPath` for a join whose first wave is
  // `first`, loaded from `source`. May take `source`'s file over.
  JoinWriter(const std::string& outputPath, const WaveFile& first, FileSource& source);

  // Whether samples are written as the join grows. When they are, the
  // joined record needs no sample pieces; when not, Finish() copies them.
  bool Streams() const { return output_.has_value(); }

  // Appends the samples of `wave`, which has just joined, from the `source`
  // it was loaded from.
  void Append(const WaveFile& wave, FileSource& source);

  // Completes the output as `joined`, the whole join named for the output,
  // with `markers` after its samples. Throws the first failure of writing it
  // (os::SystemError, WaveError); the output is then left as it was before
  // the run.
  Written Finish(const WaveFile& joined, std::span<const Marker> markers = {});

 private:
  void Begin(const WaveFile& first);
  void Copy(const WaveFile& wave, FileSource& source);
  // Copies the waiting first wave, after checking its file is unchanged.
  void CopyWaiting();

  std::optional<os::OutputFile> output_;
  std::optional<SampleWriter> samples_;
  // The bytes kept for the header at the start of the output.
  std::uint64_t room_ = 0;
  // The incomplete frame at the end of the last wave copied.
  std::vector<std::byte> tail_;
  // A first wave with a fact chunk, and its file, until it is known whether
  // it stays alone.
  std::optional<WaveFile> waiting_;
  os::File waitingFile_;
  std::exception_ptr failure_;
};

}  // namespace tandrel
