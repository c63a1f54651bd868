// Sample frames: how many of them a run of sample bytes decodes to, so that a
// place in joined samples can be given in frames whatever the format.
#pragma once

#include <cstdint>
#include <optional>

#include "wave/wave_file.h"

namespace tandrel {

// How many sample frames the first `bytes` sample bytes of `wave` decode to, counting whole blocks only; nothing when
// the format does not tell.
//
// A block is nBlockAlign bytes; the bytes after the last whole block count
// for nothing. Samples per block, by format tag:
//   PCM (1), IEEE float (3), A-law (6), mu-law (7), and
//   WAVE_FORMAT_EXTENSIBLE (0xFFFE) with one of those as its sub-format:
//                    one frame per block;
//   MS ADPCM (2), IMA ADPCM (0x11):
//                    wSamplesPerBlock, the first field of the extra format
//                    bytes;
//   GSM 6.10 (0x31): the same field when the block can hold that many
//                    samples (160 take 32.5 bytes), else 320 for every 65
//                    bytes of a block that is whole 65-byte pairs of frames.
// For any other format, and for those three codecs when the format chunk
// gives no samples per block, the fact chunk's count is the frames of all of
// the wave's whole blocks, and no other count is known.
//
// Nothing when nBlockAlign or the samples per block is 0, or when the count
// does not fit in 64 bits. Otherwise no whole block is no frame, whatever
// the format.
std::optional<std::uint64_t> FramesIn(const WaveFile& wave, std::uint64_t bytes);

}  // namespace tandrel
