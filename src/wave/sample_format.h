// What a format chunk says its samples are: the one reading of the format
// tag and of WAVE_FORMAT_EXTENSIBLE's sub-format, valid bits and channel
// mask, for joining, counting frames, naming the format and its silence.
#pragma once

#include <cstdint>
#include <optional>

#include "wave/wave_file.h"

namespace tandrel {

struct SampleFormat {
  // The format tag of the samples: the format chunk's own, or for
  // WAVE_FORMAT_EXTENSIBLE the tag its sub-format GUID names when the GUID
  // is a standard one (a tag in its first four bytes, the twelve bytes every
  // standard sub-format shares after them); format::kExtensible when it is
  // no standard GUID or the extra bytes are too short to hold one.
  std::uint16_t tag = 0;
  // The bits of each sample that count: an extensible wave's valid bits
  // where it gives them (not 0), else the sample size.
  std::uint16_t validBits = 0;
  // An extensible wave's speaker layout; nothing for other tags.
  std::optional<std::uint32_t> channelMask;
  // Whether the fields above tell everything the extra format bytes say:
  // there are none, or they are WAVE_FORMAT_EXTENSIBLE's 22 bytes with a
  // standard GUID, followed by nothing but zero bytes (padding some writers
  // add).
  bool fullyDescribed = false;

  bool operator==(const SampleFormat&) const = default;
};

// Reads what `wave`'s format chunk says of its samples.
SampleFormat SampleFormatOf(const WaveFile& wave);

}  // namespace tandrel
