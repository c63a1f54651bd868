#include "app/side_texts.h"

#include <exception>
#include <span>
#include <utility>

#include "app/run_failure.h"

namespace tandrel {

namespace {

// The problem with an index file whose name says no format.
std::string IndexFormatProblem(const std::string& name) {
  return "option '--index' takes a .csv or a .jsonl file, not '" + name + "'";
}

// The problem with a chapters file whose name says no format.
std::string ChaptersFormatProblem(const std::string& name) {
  return "option '--chapters' takes a .json, a .txt or an .ffmeta file, not '" + name + "'";
}

}  // namespace

SideTexts::SideTexts(const CommandLine& command, Outputs& outputs, Warn warn)
    : command_(command), warn_(std::move(warn)) {
  if (command.cueSheet) {
    const std::string notWritten = "Warning: cue sheet " + *command.cueSheet + " not written: ";
    const os::OutputTarget& wave = outputs.Wave();
    // A device, a pipe or standard output leaves no file for the sheet to name.
    if (!wave.IsFile()) {
      warn_(notWritten + wave.path + " is not a file it can name\n");
    } else {
      try {
        // A sheet that is no file (a pipe, standard output) lands where its
        // reader puts it: it names the wave as from here.
        const bool file = outputs.Target(SideKind::kCueSheet).IsFile();
        reference_ = CueFileReference(wave.path, file ? *command.cueSheet : "here.cue");
      } catch (const std::exception& e) {
        throw RunFailure("Can't write " + *command.cueSheet + ": " + e.what());
      }
      if (!reference_) warn_(notWritten + "it cannot quote the name of " + wave.path + "\n");
    }
    if (!reference_) outputs.Drop(SideKind::kCueSheet);
  }
  if (command.index) {
    std::optional<EntryIndex::Format> format = EntryIndex::FormatOf(*command.index);
    if (!format && !outputs.Target(SideKind::kIndex).IsFile()) format = EntryIndex::Format::kCsv;
    if (!format) throw UsageFailure(IndexFormatProblem(*command.index));
    try {
      index_.emplace(*format);
    } catch (const std::exception& e) {
      throw RunFailure("Can't write " + *command.index + ": " + e.what());
    }
  }
  if (command.chapters) {
    // ffmpeg reads ffmetadata from a pipe too.
    chapterFormat_ = ChapterFormatOf(*command.chapters);
    if (!chapterFormat_ && !outputs.Target(SideKind::kChapters).IsFile()) chapterFormat_ = ChapterFormat::kFfmetadata;
    if (!chapterFormat_) throw UsageFailure(ChaptersFormatProblem(*command.chapters));
    try {
      chapters_.emplace();
    } catch (const std::exception& e) {
      throw RunFailure("Can't write " + *command.chapters + ": " + e.what());
    }
  }
}

void SideTexts::Note(const Entry& entry, const EntryResult& result, std::uint32_t sampleRate) {
  const std::string title = TitleOf(entry, result);
  if (index_) {
    try {
      index_->Add(entry.path, title, result, sampleRate);
    } catch (const std::exception& e) {
      throw RunFailure("Can't write " + *command_.index + ": " + e.what());
    }
  }
  if (!result.joined || !result.startFrame) return;
  if (chapters_) {
    try {
      chapters_->Number(*result.startFrame);
      chapters_->Number(result.frames.value_or(0) + result.silenceAfter);
      chapters_->Text(title);
      chapters_->EndRecord();
    } catch (const std::exception& e) {
      throw RunFailure("Can't write " + *command_.chapters + ": " + e.what());
    }
  }
  if (!reference_) return;
  // A cue sheet needs no more tracks than it can hold.
  if (tracks_.size() < kMostCueTracks) tracks_.push_back({*result.startFrame, title});
  ++trackCount_;
}

void SideTexts::Write(SideKind kind, const Outputs::Sink& sink, const WaveFile& joined, std::uint64_t dataStart) {
  switch (kind) {
    case SideKind::kCueSheet: {
      const std::string text = CueSheetText(*reference_, tracks_, joined.nSamplesPerSec);
      sink(std::as_bytes(std::span(text)));
      break;
    }
    case SideKind::kIndex:
      index_->Write(dataStart, sink);
      break;
    case SideKind::kChapters:
      WriteChapters(sink, joined.nSamplesPerSec);
      break;
  }
}

void SideTexts::WarnOfCueSheet(const WaveFile& joined) const {
  if (!reference_) return;
  const std::string& cuePath = *command_.cueSheet;
  for (const std::string& warning : CdSectorWarnings(cuePath, tracks_, joined)) warn_(warning + "\n");
  // What it can say is written, so that no older sheet is left to describe
  // another output.
  if (trackCount_ > kMostCueTracks) {
    warn_("Warning: cue sheet " + cuePath + " holds the first " + std::to_string(kMostCueTracks) + " of " +
          std::to_string(trackCount_) + " tracks: a cue sheet holds at most " + std::to_string(kMostCueTracks) +
          "\n");
  }
}

// Each chapter ends where the next begins; the last where its wave (and the
// silence after it) ends. The spool is read once, a chapter held at a time.
void SideTexts::WriteChapters(const Outputs::Sink& sink, std::uint32_t sampleRate) {
  auto put = [&](const std::string& text) { sink(std::as_bytes(std::span(text))); };
  put(ChaptersHead(*chapterFormat_));
  std::optional<Chapter> held;
  bool first = true;
  for (RecordSpool::Reader records = chapters_->Read(); records.More();) {
    Chapter chapter;
    chapter.start = records.Number();
    chapter.end = chapter.start + records.Number();
    chapter.title = records.Text();
    if (held) {
      held->end = chapter.start;
      put(ChapterText(*chapterFormat_, *held, sampleRate, first));
      first = false;
    }
    held = std::move(chapter);
  }
  if (held) put(ChapterText(*chapterFormat_, *held, sampleRate, first));
  put(ChaptersTail(*chapterFormat_));
}

}  // namespace tandrel
