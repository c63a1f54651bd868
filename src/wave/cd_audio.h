// Audio CD as a join knows it: what CD audio is, and the sectors and
// lengths a disc asks of its tracks.
#pragma once

#include <cstdint>

#include "wave/wave_file.h"

namespace tandrel {

// The frames a second of CD audio.
inline constexpr std::uint32_t kCdFramesPerSecond = 44100;

// The sample frames of a CD sector: a track of an audio CD starts on one.
inline constexpr std::uint64_t kCdSectorFrames = 588;

// The shortest track a disc allows, in seconds.
inline constexpr std::uint64_t kShortestCdTrackSeconds = 4;

// Whether `wave` holds CD audio: 44,100 Hz, 16-bit, two channels of PCM
// (plain, or as WAVE_FORMAT_EXTENSIBLE describes it; see PlainFormatTag).
bool IsCdAudio(const WaveFile& wave);

}  // namespace tandrel
