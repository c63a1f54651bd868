/*
 * Draws and erases a one-line progress report on a terminal stream. Update() does nothing until
 * one quiet second has passed since construction, then redraws at most every 100 ms, overwriting
 * the line after a carriage return with text built by LineFor(). shown_ keeps the widest line
 * drawn, so the padding, Erase() and the destructor cover every character left behind. LineFor()
 * is static and uses no state: it joins a size, an optional percent and time estimate, and the
 * tail of the path, cut to fit.
 */
#include "app/progress.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace tandrel {

namespace {
constexpr auto kQuiet = std::chrono::seconds(1);
constexpr auto kRedraw = std::chrono::milliseconds(100);

std::string SizeText(std::uint64_t bytes) {
  static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  if (bytes < 1024) return std::to_string(bytes) + " B";
  double value = static_cast<double>(bytes) / 1024;
  std::size_t unit = 0;
  // Divides until the value is under 1024 or the units run out: 5,242,880 bytes is 5120 after the
  // first division, then 5.0 MiB.
  while (value >= 1024 && unit + 1 < std::size(kUnits)) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  return text;
}
// About `seconds`, as a person reads it.
std::string TimeText(double seconds) {
  // Rounds to whole seconds, then picks a unit: 7325 s gives 7325 / 3600 = 2 h and 7325 / 60 % 60
  // = 2 min.
  const auto whole = static_cast<std::uint64_t>(seconds + 0.5);
  if (whole < 120) return std::to_string(whole) + " s";
  if (whole < 7200) return std::to_string(whole / 60) + " min";
  return std::to_string(whole / 3600) + " h " + std::to_string(whole / 60 % 60) + " min";
}

}  // namespace

Progress::Progress(std::ostream& terminal, ClockFunction now, std::size_t columns)
    : terminal_(terminal),
      now_(std::move(now)),
      start_(now_()),
      nextDraw_(start_ + kQuiet),
      width_(columns > 0 ? columns - 1 : kWidth) {}

Progress::~Progress() { Erase(); }

void Progress::Update(std::uint64_t bytes, const std::string& path, std::optional<std::uint64_t> total) {
  const Clock::time_point now = now_();
  // Updates before the due time are dropped, not queued; the next due one draws its own numbers.
  if (now < nextDraw_) return;
  nextDraw_ = now + kRedraw;
  std::optional<Total> sofar;
  if (total) sofar = Total{*total, now - start_};
  const std::string line = LineFor(bytes, path, width_, sofar);
  // Spaces cover what a longer line before it left; the line is then as
  // wide as the widest drawn, which is what Erase() clears.
  terminal_ << '\r' << line << std::string(shown_ > line.size() ? shown_ - line.size() : 0, ' ') << std::flush;
  shown_ = std::max(shown_, line.size());
}

void Progress::Erase() {
  if (shown_ == 0) return;
  terminal_ << '\r' << std::string(shown_, ' ') << '\r' << std::flush;
  shown_ = 0;
}

std::string Progress::LineFor(std::uint64_t bytes, const std::string& path, std::size_t width,
                              std::optional<Total> total) {
  std::string head = SizeText(bytes) + " joined, now ";
  if (total && total->bytes > 0) {
    const std::uint64_t percent = std::min<std::uint64_t>(bytes * 100 / total->bytes, 100);
    head = SizeText(bytes) + " of " + SizeText(total->bytes) + " (" + std::to_string(percent) + "%)";
    if (bytes > 0 && bytes < total->bytes) {
      // Assumes the rate so far holds: 100 of 400 units in 10 s leaves 10 × 300 / 100 = 30 s.
      const double left = total->elapsed.count() * static_cast<double>(total->bytes - bytes) / static_cast<double>(bytes);
      head += ", " + TimeText(left) + " left";
    }
    head += ", now ";
  }
  std::string shown;
  // Control bytes become '?' so that a path cannot move the cursor or break the line.
  for (char c : path) shown.push_back(static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c);
  if (head.size() + shown.size() > width) {
    const std::size_t room = width > head.size() + 3 ? width - head.size() - 3 : 0;
    std::size_t from = shown.size() - std::min(room, shown.size());
    // Not in the middle of a UTF-8 character.
    while (from < shown.size() && (static_cast<unsigned char>(shown[from]) & 0xC0) == 0x80) ++from;
    shown = "..." + shown.substr(from);
  }
  // This last cut also covers a head that is wider than `width` on its own.
  return (head + shown).substr(0, width);
}

}  // namespace tandrel
