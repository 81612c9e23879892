// ConversionProgress: the progress bar shown on standard error while a file is converted,
// counting rows: "⠙ [00:00:03] [=====>----] 2048/10000 rows (9s)".
//
// Thread-safety: as ProgressBar, every member may be called from any thread.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/progress/progress_bar.hpp"

namespace platform::progress {

// The bar's look: template, bar characters and spinner frames.
ProgressStyle conversion_style();

class ConversionProgress {
 public:
  // Starts ticking every 100 ms at once; draws only when standard error is a terminal.
  explicit ConversionProgress(uint64_t total_rows);
  // Counts `rows` more; the length grows when the file holds more rows than announced.
  void advance(uint64_t rows);
  // For a total learnt as the read goes (a dataset's parts, judged one by one as they open):
  // `total` gives the rows now expected in all, and each advance takes it as the length (never
  // below the rows counted). REQUIRES: called before the first advance; advance and finish then
  // from one thread.
  void follow_total(std::function<uint64_t()> total) { total_ = std::move(total); }
  // The bar full at its total (the followed one, when every part ruled out left nothing to
  // advance by).
  void finish();
  // The rows converted so far stay on screen, of the total: the conversion failed or stopped.
  void abandon() { bar_.abandon(); }
  // Hidden while the viewer owns the terminal.
  void set_hidden(bool hidden) { bar_.set_hidden(hidden); }
  ProgressState state() const { return bar_.state(); }

 private:
  ProgressBar bar_;
  std::function<uint64_t()> total_;
};

}  // namespace platform::progress
