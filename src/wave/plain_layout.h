// What a PCM or IEEE float wave's samples are, however its format chunk
// says so.
#pragma once

#include <cstdint>
#include <optional>

#include "wave/wave_file.h"

namespace tandrel {

// The format tag the samples of `wave` have when its format chunk describes
// plain PCM (1) or IEEE float (3): tag 1, tag 3 without extra bytes, or
// WAVE_FORMAT_EXTENSIBLE with that sub-format, every bit valid and a
// conventional channel mask or none. Nothing for any other format.
std::optional<std::uint16_t> PlainFormatTag(const WaveFile& wave);

}  // namespace tandrel
