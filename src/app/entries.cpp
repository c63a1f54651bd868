/*
 * Hands out the entries of a run one at a time, from the playlist or from the wave operands, and
 * picks an entry's title. The constructor opens the playlist. First must come before Next: it
 * reads the first wave, and for operands Fetch starts at index 1. Next serves entries from a queue
 * that Fetch fills. After ReadAhead, Next also keeps fetching ahead while the read-ahead wants
 * more, offering it each new path to open.
 */
#include "app/entries.h"

#include <array>
#include <span>
#include <utility>

#include "app/cue_sheet.h"
#include "app/run_failure.h"
#include "wave/message_text.h"
#include "wave/wave_file.h"

namespace tandrel {

std::string TitleOf(const Entry& entry, const EntryResult& result) {
  if (entry.title) return *entry.title;
  if (result.title) return *result.title;
  return TitleOf(entry.path);
}

bool NamesAWave(const std::string& path) {
  // A title that names no file, the usual case, is settled without opening.
  if (!os::IdentityOf(path)) return false;
  try {
    os::File file = os::File::OpenRead(path);
    std::array<std::byte, kWaveHeadSize> head{};
    // Reads at most a header's worth from offset 0; first() trims the span to the bytes actually
    // read, so a short file is judged on what it holds.
    return StartsAsWave(std::span(head).first(file.ReadAt(0, head)));
  } catch (const std::exception&) {
    return false;  // not a file that can be read: no wave to warn of
  }
}

// Calls `read` on the playlist, whose failures end the run.
template <class Step>
auto Entries::FromPlaylist(Step read) {
  try {
    return read();
  } catch (const std::exception& e) {
    throw RunFailure("Can't read playlist " + *command_.playlist + ": " + e.what());
  }
}

Entries::Entries(const CommandLine& command) : command_(command) {
  if (!command.playlist) return;
  const std::string& name = *command.playlist;
  try {
    playlistFile_ = name == "-" ? os::File::StandardInput() : os::File::OpenSequential(name);
  } catch (const std::exception& e) {
    throw RunFailure("Can't open playlist " + name + ": " + e.what());
  }
  // A playlist that is not a regular file may block on its next line, so ReadAhead leaves
  // read-ahead off for it.
  mayWait_ = !playlistFile_.IsRegularFile();
  playlist_.emplace([this](std::span<std::byte> into) { return playlistFile_.Read(into); }, name);
}

std::optional<os::FileIdentity> Entries::PlaylistIdentity() const {
  if (!command_.playlist) return std::nullopt;
  return playlistFile_.Identity();
}

Entry Entries::First() {
  // ParseCommandLine only gives kJoin with -o when at least one wave operand is given, so front()
  // has an element.
  if (!playlist_) return Made(command_.waves.front());
  std::string first = FromPlaylist([&] { return playlist_->FirstWavePath(); });
  if (playlist_->NamesNoWave()) throw RunFailure("Playlist " + *command_.playlist + " names no wave");
  // Only a non-empty title that opens as a wave draws the warning; Printable shapes the title for
  // the message.
  if (const auto& title = playlist_->TitleAsPath(); title && !title->empty() && NamesAWave(*title)) {
    titleWarning_ = "Warning: " + *command_.playlist + ": line 1 names a wave (" + Printable(*title) +
                    ") but is read as the title and skipped; put a title line first, or use -o OUTPUT WAVE...\n";
  }
  return Made(std::move(first));
}

void Entries::ReadAhead() {
  if (!mayWait_) ahead_.emplace();
}

std::optional<Entry> Entries::Next() {
  if (queue_.empty()) {
    // A failure met while reading ahead ends the run where it would have.
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
    if (!Fetch()) return std::nullopt;
  }
  Entry entry = std::move(queue_.front());
  queue_.pop_front();
  if (ahead_) {
    // Tells the read-ahead which path the caller has reached, then tops the queue up while it
    // wants more.
    ahead_->Reached(entry.open);
    while (!ended_ && !failure_ && ahead_->Wanted()) {
      try {
        if (!Fetch()) break;
      } catch (...) {
        failure_ = std::current_exception();
      }
      if (!queue_.empty() && (failure_ == nullptr)) ahead_->Offer(queue_.back().open);
    }
  }
  return entry;
}

std::optional<std::uint64_t> Entries::Total() const {
  // Nothing with a playlist, whose entries are not known in advance; an operand that cannot be
  // found adds nothing to the total.
  if (playlist_) return std::nullopt;
  std::uint64_t total = 0;
  for (const std::string& wave : command_.waves) {
    if (const auto identity = os::IdentityOf(wave)) total += identity->size;
  }
  return total;
}

Entry Entries::Made(std::string path) const {
  Entry entry;
  // The open path comes from the playlist's PathToOpen, while path keeps the text as written;
  // operands are opened as given.
  entry.open = playlist_ ? playlist_->PathToOpen(path) : path;
  entry.path = std::move(path);
  // Only M3U playlists give entry titles.
  if (playlist_ && playlist_->IsM3u()) entry.title = playlist_->EntryTitle();
  return entry;
}

// Reads one more entry into the queue; false at the end.
bool Entries::Fetch() {
  // Once the end has been met, the playlist is not read again.
  if (ended_) return false;
  std::optional<Entry> entry;
  if (!playlist_) {
    if (++next_ < command_.waves.size()) entry = Made(command_.waves[next_]);
  } else if (std::optional<std::string> path = FromPlaylist([&] { return playlist_->NextEntry(); })) {
    entry = Made(std::move(*path));
  }
  if (!entry) {
    ended_ = true;
    return false;
  }
  queue_.push_back(std::move(*entry));
  return true;
}

}  // namespace tandrel
