// What any input, however hostile, must give the wave reader and the
// playlist line reader. Shared by the fuzzers and the replay of their corpus
// in the ordinary tests. A broken promise prints what broke and aborts.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "os/file.h"
#include "app/playlist.h"

namespace tandrel::fuzz {

// Loads `bytes` as a wave. It is either refused with a WaveError, or loads
// into a record whose sizes agree with each other and with the input, whose
// header written back loads into the same format, and whose samples lie
// inside the input. When `file` is given, it holds the same bytes, and
// loading it through a FileSource must give the same refusal or the same
// record, with the file's identity in its sample piece and, for a file small
// enough for the whole-file window, the samples held in that window.
void CheckWaveReader(std::span<const std::byte> bytes, os::File* file = nullptr);

// Reads `bytes` as a playlist, through reads of sizes the first byte picks:
// the lines must be exactly the text-mode reading of the input, lines read
// with a limit their starts, and the playlist's first wave and entries those
// its rules pick from the lines.
void CheckLineReader(std::span<const std::byte> bytes);

// A LineReader's read function over `text` that gives at most `chunk`
// bytes a call.
LineReader::ReadFunction ReadingOf(std::string text, std::size_t chunk);

// The lines a LineReader gives for `text`, read through reads of at most
// `chunk` bytes, so that a CR LF can fall across two reads.
std::vector<std::string> ReadLines(const std::string& text, std::size_t chunk);

}  // namespace tandrel::fuzz
