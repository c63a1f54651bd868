#include "app/run.h"

#include <exception>
#include <filesystem>
#include <optional>
#include <stdexcept>

#include "app/command_line.h"
#include "app/cue_sheet.h"
#include "app/playlist.h"
#include "app/progress.h"
#include "os/file.h"
#include "wave/join_writer.h"
#include "wave/wave_file.h"
#include "wave/wave_layout.h"

namespace tandrel {

namespace {

// A failure that ends the run; what() is the whole message.
class RunFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Where a run's messages go. The progress line, when there is one, is erased
// before anything else is printed, since both may reach the same terminal.
class Messages {
 public:
  Messages(std::ostream& out, std::ostream& err, Progress* progress) : report_(&out), err_(err), progress_(progress) {}

  void Report(const std::string& text) { Print(*report_, text); }
  // Sends report lines to standard error, where they stay out of the wave
  // when the wave itself goes to standard output.
  void ReportToErrors() { report_ = &err_; }
  void Warn(const std::string& text) { Print(err_, text); }
  void Fail(const std::string& text) { Print(err_, text + "\n"); }
  void ShowProgress(std::uint64_t bytes, const std::string& path) {
    if (progress_ != nullptr) progress_->Update(bytes, path);
  }

 private:
  void Print(std::ostream& stream, const std::string& text) {
    if (text.empty()) return;
    if (progress_ != nullptr) progress_->Erase();
    stream << text << std::flush;
  }

  std::ostream* report_;
  std::ostream& err_;
  Progress* progress_;
};

// Calls `read` on the playlist, whose failures end the run.
template <class Read>
auto FromPlaylist(const std::string& playlistPath, Read read) {
  try {
    return read();
  } catch (const std::exception& e) {
    throw RunFailure("Can't read playlist " + playlistPath + ": " + e.what());
  }
}

// The warning for a wave whose reader took another count of sample bytes
// than its data chunk declares (see WaveFile's loading constructor), or
// nothing.
std::string ShortDataWarning(const WaveFile& wave) {
  if (wave.declaredDataSize == wave.dataSize) return {};
  return "Warning: " + wave.fileName + ": data chunk declares " + std::to_string(wave.declaredDataSize) + " bytes, " +
         std::to_string(wave.dataSize) + " present; using " + std::to_string(wave.dataSize) + "\n";
}

// Whether two paths name the same file: the same existing file, or the same
// place by their text when nothing is there yet.
bool SamePlace(const std::string& a, const std::string& b) {
  const auto identityA = os::IdentityOf(a), identityB = os::IdentityOf(b);
  if (identityA && identityB) return identityA->SameFileAs(*identityB);
  namespace fs = std::filesystem;
  return fs::absolute(fs::path(a)).lexically_normal() == fs::absolute(fs::path(b)).lexically_normal();
}

// Writes the cue sheet of a saved join, or warns why it cannot. `joined`
// counts the waves that joined, of which `points` holds the first ones.
void WriteCueSheet(const std::string& cuePath, const std::string& outputPath, std::span<const Marker> points,
                   std::uint64_t joined, std::uint32_t sampleRate, Messages& messages) {
  const std::string notWritten = "Warning: cue sheet " + cuePath + " not written: ";
  if (joined > kMostCueTracks) {
    messages.Warn(notWritten + std::to_string(joined) + " waves joined, and a cue sheet holds at most " +
                  std::to_string(kMostCueTracks) + " tracks\n");
    return;
  }
  // A device, a pipe or standard output leaves no file for the sheet to name.
  if (!os::IsReplaceable(outputPath)) {
    messages.Warn(notWritten + outputPath + " is not a file it can name\n");
    return;
  }
  try {
    const std::optional<std::string> reference = CueFileReference(outputPath, cuePath);
    if (!reference) {
      messages.Warn(notWritten + "it cannot quote the name of " + outputPath + "\n");
      return;
    }
    const std::string text = CueSheetText(*reference, points, sampleRate);
    os::OutputFile file(cuePath);
    file.file().Write(std::as_bytes(std::span(text)));
    file.Commit();
  } catch (const std::exception& e) {
    throw RunFailure("Can't write " + cuePath + ": " + e.what());
  }
}

int JoinPlaylist(const CommandLine& command, Messages& messages) {
  const std::string& playlistPath = command.playlist;
  const std::string& outputPath = command.output;
  os::File playlistFile;
  try {
    playlistFile = os::File::OpenSequential(playlistPath);
  } catch (const std::exception& e) {
    throw RunFailure("Can't open playlist " + playlistPath + ": " + e.what());
  }
  // Replacing the playlist would destroy the list while it is being read.
  auto refuseThePlaylist = [&](const std::string& path) {
    if (const auto target = os::IdentityOf(path); target && target->SameFileAs(playlistFile.Identity())) {
      throw RunFailure("Can't write " + path + ": it is the playlist");
    }
  };
  refuseThePlaylist(outputPath);
  if (command.cueSheet) {
    refuseThePlaylist(*command.cueSheet);
    if (SamePlace(*command.cueSheet, outputPath)) {
      throw RunFailure("Can't write " + *command.cueSheet + ": it is the output");
    }
  }
  // The wave itself goes to standard output: the report must not mix in.
  const bool toStandardOutput = os::IsStandardOutput(outputPath);
  if (toStandardOutput) messages.ReportToErrors();
  // Standard output is written where it is, whatever the file's permissions.
  if (!toStandardOutput) {
    try {
      os::CheckWritable(outputPath);
    } catch (const std::exception& e) {
      throw RunFailure("Can't write " + outputPath + ": " + e.what());
    }
  }

  Playlist playlist([&playlistFile](std::span<std::byte> into) { return playlistFile.Read(into); });
  const std::string firstPath = FromPlaylist(playlistPath, [&] { return playlist.FirstWavePath(); });

  // Where each wave begins, for the output's markers and the cue sheet. A
  // cue sheet alone needs no more points than it can hold.
  const bool keepJoins = command.markers || command.cueSheet;
  std::vector<Marker> joins;
  std::uint64_t joinedWaves = 0;
  // `start` is where the wave's samples begin among the joined ones.
  auto noteJoin = [&](const std::string& path, const WaveFile& wave, std::uint64_t start) {
    if (keepJoins && (command.markers || joins.size() <= kMostCueTracks)) {
      joins.push_back({start / (wave.nBlockAlign == 0 ? 1 : wave.nBlockAlign), path});
    }
    ++joinedWaves;
  };

  messages.ShowProgress(0, firstPath);
  std::optional<JoinWriter> writer;
  WaveFile accumulated;
  try {
    os::FileIdentity identity;
    os::File file = os::File::OpenRead(firstPath, &identity);
    FileSource source(file, identity);
    accumulated = WaveFile(source, firstPath);
    messages.Warn(ShortDataWarning(accumulated));
    writer.emplace(outputPath, accumulated, source);
  } catch (const std::exception& e) {
    throw RunFailure("Can't load " + firstPath + ": " + e.what());
  }
  noteJoin(firstPath, accumulated, 0);
  // Where the writer copies samples as they join, the record keeps none of
  // their pieces, so memory does not grow with the paths.
  if (writer->Streams()) accumulated.samples.clear();
  // The wave that joined last: its incomplete frame, if any, is left out
  // when another joins.
  std::string lastJoined = firstPath;

  while (const auto path = FromPlaylist(playlistPath, [&] { return playlist.NextEntry(); })) {
    messages.ShowProgress(accumulated.dataSize, *path);
    std::string result;
    std::string warning;
    try {
      os::FileIdentity identity;
      os::File file = os::File::OpenRead(*path, &identity);
      FileSource source(file, identity);
      const WaveFile entry(source, *path);
      warning = ShortDataWarning(entry);
      const std::uint64_t leftOut = accumulated.PartialFrameBytes();
      accumulated = std::move(accumulated).Append(entry);
      writer->Append(entry, source);
      if (writer->Streams()) accumulated.samples.clear();
      noteJoin(*path, entry, accumulated.dataSize - entry.dataSize);
      if (leftOut > 0) {
        warning += "Warning: " + lastJoined + ": " + std::to_string(leftOut) +
                   " bytes after the last whole sample frame left out\n";
      }
      lastJoined = *path;
      result = "ok.";
    } catch (const std::exception& e) {
      result = std::string("error: ") + e.what();
    }
    messages.Report("Concatting file " + *path + ": " + result + "\n");
    messages.Warn(warning);
  }

  accumulated.SetFileName(outputPath);
  JoinWriter::Written written;
  try {
    written = writer->Finish(accumulated, command.markers ? std::span<const Marker>(joins) : std::span<const Marker>());
  } catch (const std::exception& e) {
    throw RunFailure("Can't write " + outputPath + ": " + e.what());
  }
  if (written.rf64) messages.Warn("Warning: " + outputPath + " is larger than 4 GiB; written as RF64\n");
  for (const Marker& marker : written.markersLeftOut) {
    messages.Warn("Warning: " + marker.label + ": no marker: frame " + std::to_string(marker.frame) +
                  " is beyond what a cue point can hold\n");
  }
  if (command.cueSheet) {
    WriteCueSheet(*command.cueSheet, outputPath, joins, joinedWaves, accumulated.nSamplesPerSec, messages);
  }
  return kExitSaved;
}

}  // namespace

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  return Run(args, out, err, false);
}

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool errIsTerminal) {
  const CommandLine command = ParseCommandLine(args);
  switch (command.action) {
    case CommandLine::Action::kUsage:
      out << kUsageLine << std::flush;
      err << kTryHelpLine << std::flush;
      return kExitUsage;
    case CommandLine::Action::kHelp:
      out << HelpText() << std::flush;
      return kExitSaved;
    case CommandLine::Action::kVersion:
      out << VersionText() << std::flush;
      return kExitSaved;
    case CommandLine::Action::kJoin:
      break;
  }
  std::optional<Progress> progress;
  if (errIsTerminal) progress.emplace(err);
  Messages messages(out, err, progress ? &*progress : nullptr);
  try {
    return JoinPlaylist(command, messages);
  } catch (const RunFailure& e) {
    messages.Fail(e.what());
  } catch (const std::exception& e) {
    messages.Fail("Can't join " + command.playlist + ": " + e.what());
  }
  return kExitFailed;
}

}  // namespace tandrel
