// ProgressBar: a one-line progress display on a terminal, described by a template.
//
// Template language: literal text with placeholders "{key}" or "{key:format}".
//   {spinner}          the current spinner frame ("" after finish: the finished frame)
//   {elapsed_precise}  elapsed time as HH:MM:SS
//   {bar}              the bar; format "40.cyan/blue" gives its width and the colours of the done
//                      and remaining parts
//   {pos} {len}        position and length;  {eta}  estimated time left ("12s", "3m", "2h")
//   {percent}          whole per cent done
// A format may end in ".colour" (black, red, green, yellow, blue, magenta, cyan, white) for the
// placeholder's colour; "{{" and "}}" are literal braces.
//
//   ProgressBar bar(total, style, STDERR_FILENO);   // draws only when the fd is a terminal
//   bar.start_ticker(std::chrono::milliseconds(100));
//   bar.inc(n); ... bar.finish();                    // the final state stays on screen
//
// Thread-safety: every member may be called from any thread; one lock serialises the state,
// which the ticker thread shares.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace platform::progress {

struct ProgressStyle {
  std::string template_text;
  std::string progress_chars = "=>-";  // done, head(s), remaining
  std::vector<std::string> spinner_frames;
  std::string finished_frame = " ";
  bool color = true;
};

struct ProgressState {
  uint64_t position = 0;
  uint64_t length = 0;
  std::chrono::nanoseconds elapsed{0};
  uint64_t tick = 0;  // spinner frame counter
  bool finished = false;
};

// The text of one line for `state`, without cursor movement. Pure.
std::string render(const ProgressStyle& style, const ProgressState& state);

// Splits UTF-8 text into one string per character (for spinner frames).
std::vector<std::string> split_characters(std::string_view text);

class ProgressBar {
 public:
  // Redraws closer together than this are skipped (at most 20 a second).
  static constexpr std::chrono::milliseconds kMinRedrawInterval{50};

  // Draws on `fd` only when it is a terminal (and `draw` is true).
  ProgressBar(uint64_t length, ProgressStyle style, int fd, bool draw = true);
  ~ProgressBar();  // stops the ticker; does not finish the bar
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  // Redraws every `interval` on a thread of its own until finish().
  void start_ticker(std::chrono::milliseconds interval);
  void inc(uint64_t delta);
  void set_length(uint64_t length);
  // Position to length, one last draw that stays on screen, ticker stopped. Idempotent.
  void finish();
  // As finish(), but the bar stays where it stands: a conversion that failed or stopped shows
  // what it did, not a full bar. Idempotent; after finish() it changes nothing.
  void abandon();

  // While hidden nothing is drawn, finish() included (someone else owns the terminal).
  void set_hidden(bool hidden);

  ProgressState state() const;
  bool drawing() const { return draw_; }

 private:
  void end(bool complete);
  void draw_locked(bool force);
  void stop_ticker();

  const ProgressStyle style_;
  const int fd_;
  const bool draw_;
  const std::chrono::steady_clock::time_point started_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  ProgressState state_;  // guarded by mutex_ (elapsed is filled in by state())
  std::chrono::steady_clock::time_point last_draw_{};
  bool stopping_ = false;
  bool hidden_ = false;  // guarded by mutex_
  std::thread ticker_;
};

}  // namespace platform::progress
