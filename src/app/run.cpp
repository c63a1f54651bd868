#include "app/run.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/command_line.h"
#include "app/entries.h"
#include "app/entry_checks.h"
#include "app/outputs.h"
#include "app/progress.h"
#include "app/run_failure.h"
#include "app/side_texts.h"
#include "os/output.h"
#include "wave/join_session.h"
#include "wave/message_text.h"

namespace tandrel {

namespace {

// What a wrong command line prints, with `problem` (if any) first; returns
// the status.
int Usage(const std::string& problem, std::ostream& out, std::ostream& err) {
  if (!problem.empty()) err << "tandrel: " << problem << "\n" << std::flush;
  out << kUsageLine << std::flush;
  err << kTryHelpLine << std::flush;
  return kExitUsage;
}

// Where a run's messages go. The progress line, when there is one, is erased
// before anything else is printed, since both may reach the same terminal.
class Messages {
 public:
  // With `quiet`, no ok. lines, and the lines of skipped entries go where
  // warnings go.
  // With `inBlocks`, report lines on `out` are written in blocks (see
  // RunContext::reportInBlocks).
  Messages(std::ostream& out, std::ostream& err, Progress* progress, bool quiet, bool inBlocks)
      : report_(&out), err_(err), progress_(progress), quiet_(quiet), inBlocks_(inBlocks) {}

  // A report line; `ok` when it says the entry joined.
  void Report(const std::string& text, bool ok) {
    if (quiet_) {
      if (!ok) Print(err_, text);
      return;
    }
    errno = 0;
    if (inBlocks_ && report_ != &err_) {
      *report_ << text;
      if (const auto now = std::chrono::steady_clock::now(); now - written_ >= kReportLatency) {
        written_ = now;
        *report_ << std::flush;
      }
      pending_ = true;
    } else {
      Print(*report_, text);
    }
    NoteReportFailure();
  }
  // Writes the report lines not yet written.
  void FlushReport() {
    if (!pending_) return;
    pending_ = false;
    errno = 0;
    *report_ << std::flush;
    NoteReportFailure();
  }
  // Why report lines could not be written, as the C library says; 0 when
  // they all were.
  int ReportFailure() const { return reportFailure_; }
  // Sends report lines to standard error, where they stay out of the wave
  // when the wave itself goes to standard output.
  void ReportToErrors() { report_ = &err_; }
  void Warn(const std::string& text) { Print(err_, text); }
  void Fail(const std::string& text) { Print(err_, text + "\n"); }
  // Shows the entry at hand on the progress line, quoted as a message
  // quotes it.
  void ShowProgress(std::uint64_t bytes, const std::string& path, std::optional<std::uint64_t> total) {
    if (progress_ == nullptr) return;
    // Drawing it first writes the report lines waiting (standard error is
    // tied to standard output), which may fail there.
    errno = 0;
    progress_->Update(bytes, Printable(path), total);
    NoteReportFailure();
  }

 private:
  void Print(std::ostream& stream, const std::string& text) {
    if (text.empty()) return;
    // Report lines before it come first, wherever both streams lead.
    if (&stream == &err_) FlushReport();
    if (progress_ != nullptr) progress_->Erase();
    stream << text << std::flush;
  }
  // Standard output that takes no more (a full disk, a closed pipe): the
  // report is lost, and the run must not end as if it were not.
  void NoteReportFailure() {
    if (!*report_ && report_ != &err_ && reportFailure_ == 0) reportFailure_ = errno != 0 ? errno : EIO;
  }

  std::ostream* report_;
  std::ostream& err_;
  Progress* progress_;
  bool quiet_;
  bool inBlocks_;
  // Report lines are waiting in the stream's buffer; when they were last
  // written.
  bool pending_ = false;
  std::chrono::steady_clock::time_point written_ = std::chrono::steady_clock::now();
  int reportFailure_ = 0;
};


// The warning for a file that was put in place but whose folder could not
// be synced after it.
std::string FolderNotSynced(const std::string& path, const std::string& why) {
  return "Warning: " + path + " was saved, but its folder could not be synced to the disk: " + why + "\n";
}

// The report and warning lines of an entry's result.
std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// Examines every file the run writes, before any entry is read.
Outputs ExamineOutputs(const CommandLine& command, const Entries& entries, const RunContext& context) {
  std::vector<Outputs::Side> sides;
  if (command.cueSheet) sides.push_back({SideKind::kCueSheet, *command.cueSheet});
  if (command.index) sides.push_back({SideKind::kIndex, *command.index});
  if (command.chapters) sides.push_back({SideKind::kChapters, *command.chapters});
  try {
    return Outputs(command.output, sides, entries.PlaylistIdentity(), context.standardOutputClosed,
                   context.openOutput);
  } catch (const OutputRefused& e) {
    throw RunFailure(e.what());
  }
}

// How the join session is asked to work for `command`.
JoinSession::Options SessionOptions(const CommandLine& command, Outputs& outputs) {
  return {.markers = command.markers,
          .openOutput = outputs.WaveOpener(),
          .keepMetadata = command.keepMetadata,
          .fillGaps = command.fillGaps,
          .readTitles = command.markers || command.cueSheet || command.index || command.chapters,
          .cdSectors = command.cd,
          .sync = command.sync};
}

// One entry of a run on its way through the session, and what is told of
// it: its report line and warnings, the checks --strict counts, the side
// files, and what a disc can hold.
class EntrySteps {
 public:
  EntrySteps(const CommandLine& command, Outputs& outputs, JoinSession& session, SideTexts& sides,
             EntryChecks& checks, Messages& messages)
      : command_(command), outputs_(outputs), session_(session), sides_(sides), checks_(checks),
        messages_(messages), placed_(command.markers || sides.PlacesWaves()) {}

  // The first wave, which every other joins. Throws RunFailure when it
  // cannot be loaded.
  void First(const Entry& entry) {
    if (const auto refusal = checks_.Refusal(entry.path, entry.open, true)) {
      throw RunFailure("Can't load " + Printable(entry.path) + ": " + *refusal);
    }
    const EntryResult result = Load(entry, [&] { return session_.First(entry.open, entry.path, entry.title); });
    if (!result.joined) throw RunFailure("Can't load " + Printable(entry.path) + ": " + result.error);
    messages_.Warn(Lines(result.warnings) + checks_.Note(entry.path, result, true));
    Note(entry, result);
  }

  // A further entry: joined or skipped, and reported either way.
  void Next(const Entry& entry) {
    EntryResult result;
    if (const auto refusal = checks_.Refusal(entry.path, entry.open, false)) {
      result.error = *refusal;
    } else {
      result = Load(entry, [&] { return session_.Add(entry.open, entry.path, entry.title); });
    }
    messages_.Report(
        "Concatting file " + Printable(entry.path) + ": " + (result.joined ? "ok." : "error: " + result.error) + "\n",
        result.joined);
    messages_.Warn(Lines(result.warnings) + checks_.Note(entry.path, result, false));
    Note(entry, result);
  }

 private:
  // Loads the entry through `step`; standard output that is the entry ends
  // the run, as nothing may be written to it.
  template <class Step>
  EntryResult Load(const Entry& entry, Step step) {
    try {
      return step();
    } catch (const OutputIsInput&) {
      throw RunFailure("Can't write " + command_.output + ": it is an input (" + Printable(entry.path) + ")");
    }
  }

  // What became of the entry, for the side files; where its place cannot
  // be told, the user learns why it is missing.
  void Note(const Entry& entry, const EntryResult& result) {
    if (result.identity) outputs_.NoteInput(entry.path, *result.identity);
    // A disc holds no more tracks: a run that would need more saves nothing.
    if (command_.cd && result.joined && ++tracks_ > kMostCueTracks) {
      throw RunFailure("Can't write " + command_.output + ": a CD holds at most " + std::to_string(kMostCueTracks) +
                       " tracks; " + Printable(entry.path) + " would be track " + std::to_string(tracks_));
    }
    sides_.Note(entry, result, session_.SampleRate());
    if (result.joined && placed_ && !result.startFrame) {
      messages_.Warn("Warning: " + Printable(entry.path) +
                     ": no marker or cue track: where its samples begin cannot be counted in sample frames\n");
    }
  }

  const CommandLine& command_;
  Outputs& outputs_;
  JoinSession& session_;
  SideTexts& sides_;
  EntryChecks& checks_;
  Messages& messages_;
  const bool placed_;
  std::uint64_t tracks_ = 0;
};

// Completes the wave and puts it in place with its side files; gives the
// warnings of what was written.
void Save(const CommandLine& command, Outputs& outputs, JoinSession& session, SideTexts& sides,
          Messages& messages) {
  JoinSession::Written written;
  try {
    written = session.Complete();
  } catch (const std::exception& e) {
    throw RunFailure("Can't write " + command.output + ": " + e.what());
  }
  if (written.rf64) messages.Warn("Warning: " + command.output + " is larger than 4 GiB; written as RF64\n");
  for (const CuePoint& marker : written.markersLeftOut) {
    messages.Warn("Warning: " + Printable(*marker.label) + ": no marker: frame " + std::to_string(marker.frame) +
                  " is beyond what a cue point can hold\n");
  }
  const std::uint64_t dataStart = outputs.Wave().start + written.dataStart;
  Outputs::Committed committed;
  try {
    committed = outputs.Commit([&] { return session.Commit(); },
                               [&](SideKind kind, const Outputs::Sink& sink) {
                                 sides.Write(kind, sink, session.Joined(), dataStart);
                               },
                               command.sync ? os::OutputFile::Durability::kWaited
                                            : os::OutputFile::Durability::kStarted);
  } catch (const OutputRefused& e) {
    throw RunFailure(e.what());
  }
  for (const auto& [path, why] : committed.foldersNotSynced) messages.Warn(FolderNotSynced(path, why));
  sides.WarnOfCueSheet(session.Joined());
}

// A join: entries, examined outputs, the session, each entry, the save.
int Join(const CommandLine& command, const RunContext& context, Messages& messages) {
  Entries entries(command);
  Outputs outputs = ExamineOutputs(command, entries, context);
  // The wave or a side file goes to standard output: the report must not mix in.
  if (outputs.TakesStandardOutput()) messages.ReportToErrors();
  // A report appended to the playlist would be read back as its entries,
  // without end.
  if (!command.quiet && !outputs.TakesStandardOutput() && entries.PlaylistIdentity()) {
    const auto report = os::StandardOutputTarget("-").identity;
    if (report && report->regular && report->SameFileAs(*entries.PlaylistIdentity())) {
      throw RunFailure("Can't write the report to standard output: it is the playlist");
    }
  }
  SideTexts sides(command, outputs, [&](const std::string& text) { messages.Warn(text); });
  JoinSession session(outputs.Wave(), SessionOptions(command, outputs));
  EntryChecks checks(command, outputs.Wave());
  EntrySteps steps(command, outputs, session, sides, checks, messages);

  const Entry first = entries.First();
  messages.Warn(entries.TitleWarning());
  if (!entries.TitleWarning().empty()) checks.NoteTitleNamesAWave();
  if (outputs.Wave().IsFile()) entries.ReadAhead();
  const std::optional<std::uint64_t> total = entries.Total();
  messages.ShowProgress(0, first.path, total);
  steps.First(first);
  for (;;) {
    // Whoever reads the report learns of every entry before the run waits.
    if (entries.MayWait()) messages.FlushReport();
    const auto entry = entries.Next();
    if (!entry) break;
    messages.ShowProgress(session.BytesJoined(), entry->path, total);
    steps.Next(*entry);
  }
  Save(command, outputs, session, sides, messages);
  return command.strict && checks.Lost() ? kExitSkipped : kExitSaved;
}

}  // namespace

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  return Run(args, out, err, RunContext{});
}

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, const RunContext& context) {
  const CommandLine command = ParseCommandLine(args);
  switch (command.action) {
    case CommandLine::Action::kUsage:
      // As getopt words it, then the usage as it always was.
      return Usage(command.problem, out, err);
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
  Messages messages(out, err, progress ? &*progress : nullptr, command.quiet, context.reportInBlocks);
  try {
    const int status = Join(command, context, messages);
    messages.FlushReport();
    if (const int failure = messages.ReportFailure(); failure != 0) {
      // The output is saved, but whoever reads the report learns nothing of
      // the entries: the run must not look like a clean one.
      messages.Fail(std::string("Can't write the report to standard output: ") + std::strerror(failure));
      return kExitFailed;
    }
    return status;
  } catch (const RunFailure& e) {
    messages.Fail(e.what());
  } catch (const UsageFailure& e) {
    return Usage(e.what(), out, err);
  } catch (const std::exception& e) {
    messages.Fail("Can't join " + command.playlist.value_or(command.output) + ": " + e.what());
  }
  return kExitFailed;
}

}  // namespace tandrel
