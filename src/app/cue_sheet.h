// A cue sheet: one track per wave of a join, for players and disc burners.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "wave/cd_audio.h"
#include "wave/wave_file.h"

namespace tandrel {

// The most tracks a cue sheet can number.
inline constexpr std::size_t kMostCueTracks = 99;

// How the cue sheet at `cueSheetPath` names the wave at `outputPath`: its
// path relative to the cue sheet's folder, else the whole path. Nothing when
// the name holds a double quote or a control character, which a cue sheet
// cannot quote. Throws what std::filesystem throws.
std::optional<std::string> CueFileReference(const std::string& outputPath, const std::string& cueSheetPath);

// The title of the wave at `path` where nothing else gives one: its file
// name without the extension.
std::string TitleOf(const std::string& path);

// A track of a cue sheet: where it starts, in sample frames, and its title.
struct CueTrack {
  std::uint64_t frame = 0;
  std::string title;
};

// The cue sheet's text: FILE "REFERENCE" WAVE, then for each track its
// title (double quotes made single and control characters spaces, so that
// the sheet still parses) and its start (INDEX 01 mm:ss:ff, 75 frames a
// second, rounded down) at `sampleRate` frames a second. At most
// kMostCueTracks tracks.
std::string CueSheetText(const std::string& reference, std::span<const CueTrack> tracks, std::uint32_t sampleRate);

// What the cue sheet at `cuePath`, whose tracks are `tracks` of a join in
// `format`, warns of: when `format` is CD audio (IsCdAudio), each track that
// starts inside a CD sector, whose start a disc burned from the sheet ticks
// at. Each a whole line without its line end:
//   "Warning: cue sheet PATH: track N starts inside a CD sector (frame F);
//    a disc burned from it will tick there"
std::vector<std::string> CdSectorWarnings(const std::string& cuePath, std::span<const CueTrack> tracks,
                                          const WaveFile& format);

}  // namespace tandrel
