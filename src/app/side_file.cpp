/*
 * Keeps a side file off the output, the playlist and the run's inputs: the constructor records
 * where its path leads, Refusal checks that before reading, NoteInput keeps the first input found
 * to be it, and RefusalBeforeWriting checks again once the output is saved.
 */
#include "app/side_file.h"

#include <utility>

namespace tandrel {

SideFile::SideFile(std::string path) : path_(std::move(path)), place_(os::PlaceOf(path_)) {}

std::optional<std::string> SideFile::Refusal(const std::string& output,
                                             const std::optional<os::FileIdentity>& playlist) const {
  if (place_.SameAs(os::PlaceOf(output))) return Refused("it is the output");
  if (place_.file && playlist && place_.file->SameFileAs(*playlist)) return Refused("it is the playlist");
  return std::nullopt;
}

void SideFile::NoteInput(const std::string& path, const os::FileIdentity& identity) {
  if (!input_ && place_.file && place_.file->SameFileAs(identity)) input_ = path;
}

std::optional<std::string> SideFile::RefusalBeforeWriting(const std::string& output) const {
  // The path is looked up afresh, since the saved output may now be a file where before there was
  // only its name.
  if (os::PlaceOf(path_).SameAs(os::PlaceOf(output))) return Refused("it is the output");
  if (input_) return Refused("it is an input (" + *input_ + ")");
  return std::nullopt;
}

}  // namespace tandrel
