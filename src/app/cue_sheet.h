// A cue sheet: one track per wave of a join, for players and disc burners.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "wave/wave_layout.h"

namespace tandrel {

// The most tracks a cue sheet can number.
inline constexpr std::size_t kMostCueTracks = 99;

// How the cue sheet at `cueSheetPath` names the wave at `outputPath`: its
// path relative to the cue sheet's folder, else the whole path. Nothing when
// the name holds a double quote or a control character, which a cue sheet
// cannot quote. Throws what std::filesystem throws.
std::optional<std::string> CueFileReference(const std::string& outputPath, const std::string& cueSheetPath);

// The title a track gets for `path`: its file name without the extension,
// with double quotes made single and control characters made spaces, so the
// sheet still parses.
std::string CueTitle(const std::string& path);

// The cue sheet's text: FILE "REFERENCE" WAVE, then for each point a track
// with its title and its start (INDEX 01 mm:ss:ff, 75 frames a second,
// rounded down) at `sampleRate` frames a second. At most kMostCueTracks
// points.
std::string CueSheetText(const std::string& reference, std::span<const Marker> points, std::uint32_t sampleRate);

}  // namespace tandrel
