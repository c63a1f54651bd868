// A line on a terminal that tells how far a long run has come.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

namespace tandrel {

// Draws one line on `terminal`: the sample bytes joined so far and the entry
// at hand. Nothing shows during the first second, so short runs print
// nothing; after that the line is drawn again at most ten times a second.
// It is erased before other text goes to the terminal, and at the end.
class Progress {
 public:
  using Clock = std::chrono::steady_clock;
  using ClockFunction = std::function<Clock::time_point()>;

  // The widest line drawn on a terminal that does not tell its width, so
  // that it never wraps on a common one.
  static constexpr std::size_t kWidth = 79;

  // Starts the run's clock. `terminal` must outlive the object. `columns`
  // is the terminal's width, 0 when unknown: the line stays a column
  // narrower, so that it never wraps, which would leave its erase short.
  explicit Progress(std::ostream& terminal, ClockFunction now = Clock::now, std::size_t columns = 0);
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  // Erases the line.
  ~Progress();

  // Notes that `bytes` sample bytes have been joined and that `path` is the
  // entry at hand, and draws the line when it is due. `total`, when known,
  // is about what the whole join comes to.
  void Update(std::uint64_t bytes, const std::string& path, std::optional<std::uint64_t> total = std::nullopt);

  // Erases the line if it shows, so that other text can follow.
  void Erase();

  // How far a join with a known total has come.
  struct Total {
    std::uint64_t bytes = 0;
    // How long the join has taken so far.
    std::chrono::duration<double> elapsed{};
  };

  // The line for `bytes` and `path`, at most `width` characters: the start
  // of a long path gives way to "...". With a total, the line says how much
  // of it is joined, in percent, and about how long is left.
  static std::string LineFor(std::uint64_t bytes, const std::string& path, std::size_t width = kWidth,
                             std::optional<Total> total = std::nullopt);

 private:
  std::ostream& terminal_;
  ClockFunction now_;
  Clock::time_point start_;
  Clock::time_point nextDraw_;
  std::size_t width_;
  std::size_t shown_ = 0;  // characters on the terminal's line
};

}  // namespace tandrel
