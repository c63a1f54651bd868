// A cue sheet: one track per wave of a join, for players and disc burners.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>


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

// The sample frames of a CD sector: a track of an audio CD starts on one.
inline constexpr std::uint64_t kCdSectorFrames = 588;

}  // namespace tandrel
