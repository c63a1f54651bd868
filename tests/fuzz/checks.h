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
// into a record whose sizes agree with each other and with the input and
// whose samples lie inside the input. Written by Tandrel, alone or joined
// with itself, with the input's samples (in memory, as the output would
// hold them), it loads back into the same format and extra bytes with the
// sample count written, and joins the wave it came from either way round.
// When `file` is given, it holds the same bytes, and
// loading it through a FileSource must give the same refusal or the same
// record, with the file's identity in its sample piece and, for a file small
// enough for the whole-file window, the samples held in that window.
void CheckWaveReader(std::span<const std::byte> bytes, os::File* file = nullptr);

// Reads what a wave says of itself (the bext, iXML, LIST-INFO, cue and adtl
// chunks, as --keep-metadata reads them) from `bytes`: with a first byte
// of 0, the rest is a whole file; else the rest are the chunks after the
// data chunk of a small PCM wave. Each cue point is within 32 bits and
// without a zero byte in its texts, in frame order. Written by Tandrel
// with the chunks kept and the cue points, the wave reads back as the same
// take, time reference and cue points (none when it has no samples), and
// writing what was read back gives the same bytes.
void CheckMetadataReader(std::span<const std::byte> bytes);

// Reads the rest of `bytes` as a playlist, through reads of sizes its first
// byte picks (which also asks for M3U or not): the lines must be exactly the
// text-mode reading of the input, lines read with a limit their starts, and
// the playlist's first wave and entries (and an M3U playlist's titles)
// those its rules pick from the lines; an input that starts as a wave is
// refused as a playlist.
void CheckLineReader(std::span<const std::byte> bytes);

// A LineReader's read function over `text` that gives at most `chunk`
// bytes a call.
LineReader::ReadFunction ReadingOf(std::string text, std::size_t chunk);

// The lines a LineReader gives for `text`, read through reads of at most
// `chunk` bytes, so that a CR LF can fall across two reads.
std::vector<std::string> ReadLines(const std::string& text, std::size_t chunk);

}  // namespace tandrel::fuzz
