// The conversion's progress bar.
#include "platform/progress/conversion_progress.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace platform::progress {

ProgressStyle conversion_style() {
  // Bar characters "=>-" and the blank finished frame are the style's defaults.
  return ProgressStyle{
      .template_text =
          "{spinner:.green} [{elapsed_precise}] [{bar:40.cyan/blue}] {pos}/{len} rows ({eta})",
      .spinner_frames = split_characters("⠁⠁⠉⠙⠚⠒⠂⠂⠒⠲⠴⠤⠄⠄⠤⠠⠠⠤⠦⠖⠒⠐⠐⠒⠓⠋⠉⠈⠈"),
  };
}

ConversionProgress::ConversionProgress(uint64_t total_rows)
    : bar_(total_rows, conversion_style(), STDERR_FILENO) {
  bar_.start_ticker(std::chrono::milliseconds(100));
}

void ConversionProgress::advance(uint64_t rows) {
  const ProgressState s = bar_.state();
  // The length grows before the position moves, so no frame shows more rows than the total. At 95
  // of 100, advancing by 10 sets the length to 105 first; a followed total below that sum is
  // overridden likewise.
  const uint64_t length = std::max(total_ ? total_() : s.length, s.position + rows);
  if (length != s.length) bar_.set_length(length);
  bar_.inc(rows);
}

void ConversionProgress::finish() {
  if (total_) {
    const ProgressState s = bar_.state();
    // bar_.finish() fills up to the current length, so the followed total has to be in place
    // before it. Rows already counted remain the lower bound.
    if (!s.finished) bar_.set_length(std::max(total_(), s.position));
  }
  bar_.finish();
}

}  // namespace platform::progress
