/*
 * Turns chapters into the text of a chapter file in one of two formats. ChapterFormatOf picks the
 * format from a file name. ChaptersHead, then ChapterText for each chapter in turn, then
 * ChaptersTail build the text in pieces, and ChaptersText joins them for a whole list. Only
 * ffmetadata titles pass through FfmetadataValue; JSON titles go through JsonString.
 */
#include "app/chapters.h"

#include <string_view>

#include "app/entry_index.h"

namespace tandrel {

namespace {

// A title as an ffmetadata value.
std::string FfmetadataValue(std::string_view title) {
  std::string value;
  // The title is cut at its first zero byte before it is made valid UTF-8. With no zero byte, find
  // gives npos and substr keeps the whole title.
  for (const char c : ValidUtf8(title.substr(0, title.find('\0')))) {
    // CR ends a line as LF does for FFmpeg's reader, though the format names
    // only LF.
    if (c == '=' || c == ';' || c == '#' || c == '\\' || c == '\n' || c == '\r') value += '\\';
    value += c;
  }
  return value;
}

}  // namespace

std::optional<ChapterFormat> ChapterFormatOf(const std::string& path) {
  if (EndsWithIgnoringCase(path, ".json")) return ChapterFormat::kPodcastJson;
  if (EndsWithIgnoringCase(path, ".txt") || EndsWithIgnoringCase(path, ".ffmeta")) return ChapterFormat::kFfmetadata;
  return std::nullopt;
}

std::string ChaptersHead(ChapterFormat format) {
  return format == ChapterFormat::kPodcastJson ? "{\n  \"version\": \"1.2.0\",\n  \"chapters\": [" : ";FFMETADATA1\n";
}

std::string ChapterText(ChapterFormat format, const Chapter& chapter, std::uint32_t sampleRate, bool first) {
  if (format == ChapterFormat::kPodcastJson) {
    // Every chapter but the first opens with a comma, so the array stays valid JSON when chapters
    // are written one at a time.
    return std::string(first ? "" : ",") + "\n    {\"startTime\": " + SecondsText(chapter.start, sampleRate) +
           ", \"title\": " + JsonString(chapter.title) + "}";
  }
  const bool timed = sampleRate > 0;
  const std::string title = FfmetadataValue(chapter.title);
  // With a rate of 0, the time base is 1/1000 and START and END are both 0.
  return "[CHAPTER]\nTIMEBASE=1/" + std::to_string(timed ? sampleRate : 1000) +
         "\nSTART=" + std::to_string(timed ? chapter.start : 0) + "\nEND=" + std::to_string(timed ? chapter.end : 0) +
         "\ntitle=" + title + (title.ends_with('\\') ? "\n\n" : "\n");
}

std::string ChaptersTail(ChapterFormat format) { return format == ChapterFormat::kPodcastJson ? "\n  ]\n}\n" : ""; }

std::string ChaptersText(ChapterFormat format, std::span<const Chapter> chapters, std::uint32_t sampleRate) {
  std::string text = ChaptersHead(format);
  bool first = true;
  for (const Chapter& chapter : chapters) {
    text += ChapterText(format, chapter, sampleRate, first);
    first = false;
  }
  return text + ChaptersTail(format);
}

}  // namespace tandrel
