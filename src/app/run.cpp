#include "app/run.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>

#include "app/command_line.h"
#include "app/cue_sheet.h"
#include "app/playlist.h"
#include "app/progress.h"
#include "app/side_file.h"
#include "os/file.h"
#include "os/output.h"
#include "wave/join_session.h"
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

  void Report(const std::string& text) {
    errno = 0;
    Print(*report_, text);
    // Standard output that takes no more (a full disk, a closed pipe): the
    // report is lost, and the run must not end as if it were not.
    if (!*report_ && report_ != &err_ && reportFailure_ == 0) reportFailure_ = errno != 0 ? errno : EIO;
  }
  // Why report lines could not be written, as the C library says; 0 when
  // they all were.
  int ReportFailure() const { return reportFailure_; }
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
  int reportFailure_ = 0;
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

// The warning for a file that was put in place but whose folder could not
// be synced after it.
std::string FolderNotSynced(const std::string& path, const std::string& why) {
  return "Warning: " + path + " was saved, but its folder could not be synced to the disk: " + why + "\n";
}

// The tracks of a cue sheet: the first ones of the waves that joined, and
// how many joined with a known start.
struct CueTracks {
  std::vector<Marker> points;
  std::uint64_t count = 0;

  void Note(const std::string& path, const EntryResult& result) {
    if (!result.startFrame) return;
    // A cue sheet needs no more points than it can hold.
    if (points.size() < kMostCueTracks) points.push_back({*result.startFrame, path});
    ++count;
  }
};

// Writes the cue sheet of a saved join, or warns why it cannot.
void WriteCueSheet(const SideFile& cue, const os::OutputTarget& output, const CueTracks& tracks,
                   std::uint32_t sampleRate, Messages& messages) {
  const std::string& cuePath = cue.path();
  const std::string notWritten = "Warning: cue sheet " + cuePath + " not written: ";
  // A device, a pipe or standard output leaves no file for the sheet to name.
  if (!output.IsFile()) {
    messages.Warn(notWritten + output.path + " is not a file it can name\n");
    return;
  }
  if (const auto refusal = cue.RefusalBeforeWriting(output.path)) throw RunFailure(*refusal);
  try {
    const std::optional<std::string> reference = CueFileReference(output.path, cuePath);
    if (!reference) {
      messages.Warn(notWritten + "it cannot quote the name of " + output.path + "\n");
      return;
    }
    const std::string text = CueSheetText(*reference, tracks.points, sampleRate);
    const std::unique_ptr<os::OutputFile> file = os::OpenOutput(os::ExamineOutput(cuePath));
    file->Write(std::as_bytes(std::span(text)));
    if (const auto committed = file->Commit(); committed.folderNotSynced) {
      messages.Warn(FolderNotSynced(cuePath, *committed.folderNotSynced));
    }
  } catch (const std::exception& e) {
    throw RunFailure("Can't write " + cuePath + ": " + e.what());
  }
  // What it can say is written, so that no older sheet is left to describe
  // another output.
  if (tracks.count > kMostCueTracks) {
    messages.Warn("Warning: cue sheet " + cuePath + " holds the first " + std::to_string(kMostCueTracks) + " of " +
                  std::to_string(tracks.count) + " tracks: a cue sheet holds at most " +
                  std::to_string(kMostCueTracks) + "\n");
  }
}

// The report and warning lines of an entry's result.
std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

int JoinPlaylist(const CommandLine& command, const RunContext& context, Messages& messages) {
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
  // The files written beside the output: never the output, the playlist or
  // an input.
  std::optional<SideFile> cueSheet;
  if (command.cueSheet) {
    cueSheet.emplace(*command.cueSheet);
    if (const auto refusal = cueSheet->Refusal(outputPath, playlistFile.Identity())) throw RunFailure(*refusal);
  }
  os::OutputTarget target;
  try {
    target = os::ExamineOutput(outputPath);
  } catch (const std::exception& e) {
    throw RunFailure("Can't write " + outputPath + ": " + e.what());
  }
  // The wave itself goes to standard output: the report must not mix in.
  if (target.kind == os::OutputTarget::Kind::kStandardOutput) messages.ReportToErrors();

  Playlist playlist([&playlistFile](std::span<std::byte> into) { return playlistFile.Read(into); });
  const std::string firstPath = FromPlaylist(playlistPath, [&] { return playlist.FirstWavePath(); });

  const bool placed = command.markers || command.cueSheet;
  CueTracks cueTracks;
  // The wave's place is told by the markers and the cue sheet; where it
  // cannot be, the user learns why it is missing.
  auto note = [&](const std::string& path, const EntryResult& result) {
    if (cueSheet && result.identity) cueSheet->NoteInput(path, *result.identity);
    if (!result.joined || !placed) return;
    if (!result.startFrame) {
      messages.Warn("Warning: " + path + ": no marker or cue track: where its samples begin cannot be counted in " +
                    "sample frames\n");
    }
    if (command.cueSheet) cueTracks.Note(path, result);
  };

  JoinSession session(target, {.markers = command.markers, .openOutput = context.openOutput});
  // Standard output that is an input: nothing is written to it.
  auto load = [&](const std::string& path, auto step) {
    try {
      return step();
    } catch (const OutputIsInput&) {
      throw RunFailure("Can't write " + outputPath + ": it is an input (" + path + ")");
    }
  };
  messages.ShowProgress(0, firstPath);
  const EntryResult first = load(firstPath, [&] { return session.First(firstPath); });
  if (!first.joined) throw RunFailure("Can't load " + firstPath + ": " + first.error);
  messages.Warn(Lines(first.warnings));
  note(firstPath, first);

  while (const auto path = FromPlaylist(playlistPath, [&] { return playlist.NextEntry(); })) {
    messages.ShowProgress(session.BytesJoined(), *path);
    const EntryResult result = load(*path, [&] { return session.Add(*path); });
    messages.Report("Concatting file " + *path + ": " + (result.joined ? "ok." : "error: " + result.error) + "\n");
    messages.Warn(Lines(result.warnings));
    note(*path, result);
  }

  JoinSession::Written written;
  try {
    written = session.Finish();
  } catch (const std::exception& e) {
    throw RunFailure("Can't write " + outputPath + ": " + e.what());
  }
  if (written.rf64) messages.Warn("Warning: " + outputPath + " is larger than 4 GiB; written as RF64\n");
  for (const Marker& marker : written.markersLeftOut) {
    messages.Warn("Warning: " + marker.label + ": no marker: frame " + std::to_string(marker.frame) +
                  " is beyond what a cue point can hold\n");
  }
  if (written.folderNotSynced) messages.Warn(FolderNotSynced(outputPath, *written.folderNotSynced));
  if (cueSheet) WriteCueSheet(*cueSheet, target, cueTracks, session.SampleRate(), messages);
  return kExitSaved;
}

}  // namespace

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  return Run(args, out, err, RunContext{});
}

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, const RunContext& context) {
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
  if (context.errIsTerminal) progress.emplace(err, Progress::Clock::now, context.errColumns);
  Messages messages(out, err, progress ? &*progress : nullptr);
  try {
    const int status = JoinPlaylist(command, context, messages);
    if (const int failure = messages.ReportFailure(); failure != 0) {
      // The output is saved, but whoever reads the report learns nothing of
      // the entries: the run must not look like a clean one.
      messages.Fail(std::string("Can't write the report to standard output: ") + std::strerror(failure));
      return kExitFailed;
    }
    return status;
  } catch (const RunFailure& e) {
    messages.Fail(e.what());
  } catch (const std::exception& e) {
    messages.Fail("Can't join " + command.playlist + ": " + e.what());
  }
  return kExitFailed;
}

}  // namespace tandrel
