#include "app/entry_checks.h"

#include "app/playlist.h"
#include "wave/message_text.h"

namespace tandrel {

EntryChecks::EntryChecks(const CommandLine& command, const os::OutputTarget& target)
    : operands_(!command.playlist),
      // A device, a pipe or standard output that is an input ends the run in
      // the session, before a byte is written to it.
      output_(target.Replaces() ? os::IdentityOf(target.path) : std::nullopt) {}

std::optional<std::string> EntryChecks::Refusal(const std::string& path, const std::string& open, bool first) const {
  if (!first && operands_ && output_) {
    if (const auto identity = os::IdentityOf(open); identity && identity->SameFileAs(*output_)) {
      return "it is the output";
    }
  }
  // A player's playlist may list streams; the system's "No such file or
  // directory" would not say why one is not read.
  if (WrittenAsAUrl(path) && !os::IdentityOf(open)) return "Can't load a URL; Tandrel reads files only";
  return std::nullopt;
}

std::string EntryChecks::Note(const std::string& path, const EntryResult& result, bool first) {
  if (!result.joined || result.timeReferenceNotFollowed) lost_ = true;
  if (first || !result.joined || !output_ || !result.identity || !result.identity->SameFileAs(*output_)) return {};
  // Joined as it was before the run: the last run's output, most likely,
  // caught by the list (ls *.wav > list.txt).
  lost_ = true;
  return "Warning: " + Printable(path) + ": it is the output; what it held before this run is joined in\n";
}

}  // namespace tandrel
