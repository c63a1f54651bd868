// Chapter files: where each entry of a join starts and what it is called,
// for the tools that make audiobooks and podcasts of the output: Podcasting
// 2.0 chapters (JSON) and FFmpeg's metadata text (ffmetadata), which ffmpeg
// maps into an M4B or MP3 with -map_chapters.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace tandrel {

// A chapter: the sample frames where it starts and where it ends, and its
// title.
struct Chapter {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::string title;
};

enum class ChapterFormat { kPodcastJson, kFfmetadata };

// The format a file name asks for: .json for Podcasting 2.0 chapters, .txt
// or .ffmeta for ffmetadata (in any case); nothing for any other name.
std::optional<ChapterFormat> ChapterFormatOf(const std::string& path);

// The text of a chapter file, at `sampleRate` frames a second, is its head,
// the text of each chapter in order (`first` set for the first), and its
// tail; so it can be written a chapter at a time.
//
// Podcasting 2.0 chapters, version 1.2.0: an object of "version" and
// "chapters", each chapter an object of "startTime" (seconds, with the
// fewest digits that give the frame back; see SecondsText) and "title" (see
// JsonString); the ends are not written.
//
// ffmetadata: ";FFMETADATA1", then for each chapter "[CHAPTER]",
// "TIMEBASE=1/RATE", "START=" and "END=" in frames, and "title=", each a
// line ending in LF. The title ends at its first zero byte (which ends an
// ffmetadata line), is made valid UTF-8 (see ValidUtf8), and has '=', ';',
// '#', '\', LF and CR escaped with a backslash. A title that ends in a
// backslash is followed by an empty line, since FFmpeg from 4.4 on takes the
// line end after an escaped backslash as escaped too: FFmpeg then reads the
// title with a line end after it, rather than the next chapter in it.
//
// A rate of 0 gives no time scale: every chapter then starts at 0 (and in
// ffmetadata ends there, in milliseconds).
std::string ChaptersHead(ChapterFormat format);
std::string ChapterText(ChapterFormat format, const Chapter& chapter, std::uint32_t sampleRate, bool first);
std::string ChaptersTail(ChapterFormat format);

// The whole text of a chapter file of `chapters`, as above.
std::string ChaptersText(ChapterFormat format, std::span<const Chapter> chapters, std::uint32_t sampleRate);

}  // namespace tandrel
