#include "app/outputs.h"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <stdexcept>
#include <utility>

#include "wave/message_text.h"

namespace tandrel {

namespace {

// The system's reason for an empty name, as opening it would give.
std::string NoSuchFile() { return os::SystemError(ENOENT).what(); }

bool IsStandardOutput(const os::OutputTarget& target) {
  return target.kind == os::OutputTarget::Kind::kStandardOutput;
}

// The regular file a target writes, where one is there: for a file, what its
// path leads to; for standard output or a descriptor, the file behind it.
std::optional<os::FileIdentity> RegularFile(const os::OutputTarget& target, const os::Place& place) {
  const std::optional<os::FileIdentity>& identity = target.IsFile() ? place.file : target.identity;
  if (identity && identity->regular) return identity;
  return std::nullopt;
}

// Whether two targets of the run write the same thing: standard output, or
// one file however it is named. Devices and pipes are written in turn, and
// never destroyed by it.
bool Same(const os::OutputTarget& a, const os::Place& aPlace, const os::OutputTarget& b, const os::Place& bPlace) {
  if (IsStandardOutput(a) && IsStandardOutput(b)) return true;
  if (a.IsFile() && b.IsFile()) return aPlace.SameAs(bPlace);
  const auto aFile = RegularFile(a, aPlace), bFile = RegularFile(b, bPlace);
  return aFile && bFile && aFile->SameFileAs(*bFile);
}

// Whether what the system identifies as `identity` is the playlist: only a
// regular file can be read as one and destroyed by being written.
bool IsPlaylist(const std::optional<os::FileIdentity>& identity, const std::optional<os::FileIdentity>& playlist) {
  return identity && playlist && identity->regular && identity->SameFileAs(*playlist);
}

}  // namespace

const char* NameOf(SideKind kind) {
  switch (kind) {
    case SideKind::kCueSheet:
      return "the cue sheet";
    case SideKind::kIndex:
      return "the index";
    case SideKind::kChapters:
      return "the chapters file";
  }
  return "a side file";
}

struct Outputs::SideFile {
  SideKind kind;
  std::string path;
  os::OutputTarget target;
  // Where the path led at the start.
  os::Place place;
  // The temporary file of a file target, opened at the start.
  std::unique_ptr<os::OutputFile> file;
  // The first input that was this file.
  std::optional<std::string> input;
};

Outputs::Outputs(const std::string& output, const std::vector<Side>& sides,
                 const std::optional<os::FileIdentity>& playlist, bool standardOutputClosed, os::OutputOpener open)
    : open_(std::move(open)) {
  // Standard output that was closed: the wave would be lost without a word.
  auto refuseClosed = [&](const std::string& path, const os::OutputTarget& target) {
    if (standardOutputClosed && IsStandardOutput(target)) throw OutputRefused(Refused(path, os::SystemError(EBADF).what()));
  };
  if (output.empty()) throw OutputRefused(Refused(output, NoSuchFile()));
  try {
    wave_ = output == "-" ? os::StandardOutputTarget(output) : os::ExamineOutput(output);
  } catch (const std::exception& e) {
    throw OutputRefused(Refused(output, e.what()));
  }
  refuseClosed(output, wave_);
  // Replacing the playlist would destroy the list while it is being read.
  // "-" names standard output, not a file of that name.
  const os::Place wavePlace = output == "-" ? os::Place{} : os::PlaceOf(output);
  if (IsPlaylist(wave_.IsFile() ? wavePlace.file : wave_.identity, playlist)) {
    throw OutputRefused(Refused(output, "it is the playlist"));
  }

  for (const Side& side : sides) {
    auto file = std::make_unique<SideFile>();
    file->kind = side.kind;
    file->path = side.path;
    if (side.path.empty()) throw OutputRefused(Refused(side.path, NoSuchFile()));
    try {
      // "-" is standard output here too.
      file->target = side.path == "-" ? os::StandardOutputTarget(side.path) : os::ExamineOutput(side.path);
    } catch (const std::exception& e) {
      throw OutputRefused(Refused(side.path, e.what()));
    }
    refuseClosed(side.path, file->target);
    if (side.path != "-") file->place = os::PlaceOf(side.path);
    // Standard output is one stream, whatever names lead to it.
    if (Same(file->target, file->place, wave_, wavePlace)) throw OutputRefused(Refused(side.path, "it is the output"));
    if (IsPlaylist(RegularFile(file->target, file->place), playlist)) {
      throw OutputRefused(Refused(side.path, "it is the playlist"));
    }
    for (const auto& earlier : sides_) {
      if (Same(file->target, file->place, earlier->target, earlier->place)) {
        throw OutputRefused(Refused(side.path, std::string("it is ") + NameOf(earlier->kind)));
      }
    }
    sides_.push_back(std::move(file));
  }

  // Where a file cannot be made (no such folder, no right to write there),
  // the run ends before it reads anything.
  try {
    if (wave_.IsFile()) waveFile_ = open_(wave_);
  } catch (const std::exception& e) {
    throw OutputRefused(Refused(output, e.what()));
  }
  for (const auto& side : sides_) {
    try {
      if (side->target.IsFile()) side->file = open_(side->target);
    } catch (const std::exception& e) {
      throw OutputRefused(Refused(side->path, e.what()));
    }
  }
}

Outputs::~Outputs() = default;

os::OutputOpener Outputs::WaveOpener() {
  return [this](const os::OutputTarget& target) -> std::unique_ptr<os::OutputFile> {
    if (waveFile_) return std::move(waveFile_);
    return open_(target);
  };
}

const Outputs::SideFile* Outputs::Find(SideKind kind) const {
  for (const auto& side : sides_) {
    if (side->kind == kind) return side.get();
  }
  return nullptr;
}

const os::OutputTarget& Outputs::Target(SideKind kind) const {
  const SideFile* side = Find(kind);
  if (side == nullptr) throw std::logic_error("a side file that was not asked for");
  return side->target;
}

void Outputs::Drop(SideKind kind) {
  std::erase_if(sides_, [kind](const auto& side) { return side->kind == kind; });
}

bool Outputs::TakesStandardOutput() const {
  if (IsStandardOutput(wave_)) return true;
  for (const auto& side : sides_) {
    if (IsStandardOutput(side->target)) return true;
  }
  return false;
}

void Outputs::NoteInput(const std::string& path, const os::FileIdentity& identity) {
  for (const auto& side : sides_) {
    if (!side->input && side->place.file && side->place.file->SameFileAs(identity)) side->input = Printable(path);
  }
}

std::string Outputs::Refused(const std::string& path, const std::string& why) const {
  return "Can't write " + path + ": " + why;
}

Outputs::Committed Outputs::Commit(const std::function<os::OutputFile::Committed()>& commitWave,
                                   const std::function<void(SideKind, const Sink&)>& text,
                                   os::OutputFile::Durability durability) {
  // Nothing is put in place while any file of the run may not be written.
  const os::Place wavePlace = os::PlaceOf(wave_.path);
  for (const auto& side : sides_) {
    // Where the path leads is looked at again: a link may have changed.
    if (side->target.IsFile() && wave_.IsFile() && os::PlaceOf(side->path).SameAs(wavePlace)) {
      throw OutputRefused(Refused(side->path, "it is the output"));
    }
    if (side->input) throw OutputRefused(Refused(side->path, "it is an input (" + *side->input + ")"));
  }
  for (const auto& side : sides_) {
    if (!side->file) continue;
    try {
      text(side->kind, [&](std::span<const std::byte> bytes) { side->file->Write(bytes); });
      // Where the files must reach the disk, a side file that cannot is
      // found while every old file is still there.
      if (durability == os::OutputFile::Durability::kWaited) side->file->Sync();
    } catch (const std::exception& e) {
      throw OutputRefused(Refused(side->path, e.what()));
    }
  }

  Committed committed;
  try {
    if (const auto wave = commitWave(); wave.folderNotSynced) {
      committed.foldersNotSynced.emplace_back(wave_.path, *wave.folderNotSynced);
    }
  } catch (const std::exception& e) {
    throw OutputRefused(Refused(wave_.path, e.what()));
  }

  // The wave is in place: a side file that cannot follow it must not be
  // left describing the wave it replaced, and the others still follow.
  std::optional<std::string> failure;
  for (const auto& side : sides_) {
    if (!side->file) continue;
    try {
      if (const auto placed = side->file->Commit(durability); placed.folderNotSynced) {
        committed.foldersNotSynced.emplace_back(side->path, *placed.folderNotSynced);
      }
    } catch (const std::exception& e) {
      side->file.reset();
      if (side->target.Replaces()) os::RemoveFile(side->target.finalPath);
      if (!failure) failure = Refused(side->path, e.what());
    }
  }
  // Last, what a reader takes in turn (a pipe may wait for its reader): by
  // then no file of the run is left describing another output.
  for (const auto& side : sides_) {
    if (side->target.IsFile()) continue;
    try {
      const std::unique_ptr<os::OutputFile> file = open_(side->target);
      text(side->kind, [&](std::span<const std::byte> bytes) { file->Write(bytes); });
      file->Commit();
    } catch (const std::exception& e) {
      if (!failure) failure = Refused(side->path, e.what());
    }
  }
  if (failure) throw OutputRefused(*failure);
  return committed;
}

}  // namespace tandrel
