#include "app/cue_sheet.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

namespace tandrel {

namespace {

constexpr std::uint64_t kCueFramesPerSecond = 75;

bool Unquotable(char c) { return c == '"' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }

// mm:ss:ff for sample frame `frame`; minutes may run past 99.
std::string CueTime(std::uint64_t frame, std::uint32_t sampleRate) {
  // A rate of 0 gives no time scale; every track then starts at 0.
  const std::uint64_t cueFrames = sampleRate == 0 ? 0
                                                  : frame / sampleRate * kCueFramesPerSecond +
                                                        frame % sampleRate * kCueFramesPerSecond / sampleRate;
  char text[48];
  std::snprintf(text, sizeof text, "%02llu:%02llu:%02llu",
                static_cast<unsigned long long>(cueFrames / kCueFramesPerSecond / 60),
                static_cast<unsigned long long>(cueFrames / kCueFramesPerSecond % 60),
                static_cast<unsigned long long>(cueFrames % kCueFramesPerSecond));
  return text;
}

}  // namespace

std::optional<std::string> CueFileReference(const std::string& outputPath, const std::string& cueSheetPath) {
  namespace fs = std::filesystem;
  // The folders as the system finds them, so that a link to a folder on
  // either side leads where the player will look (".." after such a link
  // too, as the system takes it); the names as given.
  const fs::path outputFile = fs::absolute(fs::path(outputPath));
  const fs::path output = fs::weakly_canonical(outputFile.parent_path()) / outputFile.filename();
  const fs::path folder = fs::weakly_canonical(fs::absolute(fs::path(cueSheetPath)).parent_path());
  const fs::path relative = output.lexically_relative(folder);
  std::string reference = relative.empty() ? output.string() : relative.string();
  if (std::any_of(reference.begin(), reference.end(), Unquotable)) return std::nullopt;
  return reference;
}

std::string TitleOf(const std::string& path) {
#ifdef _WIN32
  const std::size_t slash = path.find_last_of("/\\");
#else
  const std::size_t slash = path.rfind('/');
#endif
  std::string title = slash == std::string::npos ? path : path.substr(slash + 1);
  // A leading dot starts a name, not an extension.
  if (const std::size_t dot = title.rfind('.'); dot != std::string::npos && dot > 0) title.erase(dot);
  return title;
}

std::string CueSheetText(const std::string& reference, std::span<const CueTrack> tracks, std::uint32_t sampleRate) {
  std::string text = "FILE \"" + reference + "\" WAVE\n";
  unsigned number = 0;
  for (const CueTrack& track : tracks) {
    char digits[8];
    std::snprintf(digits, sizeof digits, "%02u", ++number);
    std::string title = track.title;
    for (char& c : title) {
      if (c == '"') {
        c = '\'';
      } else if (Unquotable(c)) {
        c = ' ';
      }
    }
    text += std::string("  TRACK ") + digits + " AUDIO\n";
    text += "    TITLE \"" + title + "\"\n";
    text += "    INDEX 01 " + CueTime(track.frame, sampleRate) + "\n";
  }
  return text;
}

std::vector<std::string> CdSectorWarnings(const std::string& cuePath, std::span<const CueTrack> tracks,
                                          const WaveFile& format) {
  std::vector<std::string> warnings;
  if (!IsCdAudio(format)) return warnings;
  for (std::size_t track = 0; track < tracks.size(); ++track) {
    if (const std::uint64_t frame = tracks[track].frame; frame % kCdSectorFrames != 0) {
      warnings.push_back("Warning: cue sheet " + cuePath + ": track " + std::to_string(track + 1) +
                         " starts inside a CD sector (frame " + std::to_string(frame) +
                         "); a disc burned from it will tick there");
    }
  }
  return warnings;
}

}  // namespace tandrel
