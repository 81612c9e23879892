// Benchmark of the viewer's frames: for one-row scrolls, pages and jumps to the bottom and top of
// a large CSV file, the time from applying the key's command to the end of the frame's flush
// (the loop's update and draw into a 200 x 50 in-memory terminal), and the bytes written to the
// terminal, beside a full redraw. Prints figures; asserts nothing.
//
//   bench_render_bench generate FILE [ROWS]   writes a 20-column CSV (default 5.4M rows, ~1 GB)
//   bench_render_bench run FILE               the figures, while indexing and after it
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/terminal/test_backend.hpp"
#include "tabsift/app/app.hpp"
#include "tabsift/app/app_loop.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using Kind = tabsift::ViewerCommand::Kind;

// Columns: id, then 19 of mixed kinds (integers, decimals, words, dates, longer text), about
// 190 bytes a row.
int generate(const std::string& path, uint64_t rows) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) {
    std::perror(path.c_str());
    return 1;
  }
  static const char* kWords[] = {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot",
                                 "golf", "hotel", "india", "juliett", "kilo", "lima"};
  // The fixed seed makes equal ROWS give equal file contents, so figures from separately generated
  // files can be compared.
  std::mt19937_64 rng(7);
  std::string header = "id";
  for (int c = 1; c < 20; ++c) header += ",col_" + std::to_string(c);
  header += '\n';
  std::fputs(header.c_str(), out);
  std::string line;
  char cell[64];
  for (uint64_t i = 0; i < rows; ++i) {
    line = std::to_string(i);
    for (int c = 1; c < 20; ++c) {
      const uint64_t r = rng();
      // The remainder picks the kind of cell: columns 5, 10 and 15 are integers, 1, 6, 11 and 16
      // decimals, and so on, which gives three integer columns and four of each other kind.
      switch (c % 5) {
        case 0: std::snprintf(cell, sizeof cell, ",%lld", static_cast<long long>(r % 2000000) - 1000000); break;
        case 1: std::snprintf(cell, sizeof cell, ",%.4f", static_cast<double>(r % 10000000) / 997.0); break;
        case 2: std::snprintf(cell, sizeof cell, ",%s", kWords[r % 12]); break;
        // Days stop at 28 so that the date exists in every month; years run from 2000 to 2029.
        case 3: std::snprintf(cell, sizeof cell, ",20%02d-%02d-%02d", int(r % 30), int(r % 12) + 1, int(r % 28) + 1); break;
        default: std::snprintf(cell, sizeof cell, ",%s %s %s", kWords[r % 12], kWords[(r >> 8) % 12], kWords[(r >> 16) % 12]); break;
      }
      line += cell;
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), out);
  }
  // fclose writes out what stdio still buffers, so a failure of that last write becomes exit
  // status 1.
  return std::fclose(out) == 0 ? 0 : 1;
}

struct Figures {
  std::vector<double> ms;
  std::vector<uint64_t> bytes;
};

// Borrows the loop, which must outlive it, and keeps one terminal for all its passes, so the
// view's position and the terminal's state carry over from one pass to the next.
class Bench {
 public:
  explicit Bench(tabsift::AppLoop& loop) : loop_(loop), terminal_(200, 50) {}

  // One pass for `command`: apply, update, draw and flush. Returns the time and the bytes.
  std::pair<double, uint64_t> pass(const tabsift::ViewerCommand& command) {
    // bytes_written is a running total, so the pass's own count is a difference: 12000 before and
    // 12450 after gives 450.
    const uint64_t before = terminal_.terminal.bytes_written();
    const auto started = Clock::now();
    if (loop_.apply(command)) std::exit(3);
    if (!loop_.update().ok()) std::exit(3);
    auto drawn = terminal_.terminal.draw([&](platform::terminal::Frame& f) {
      if (!loop_.draw(f).ok()) std::exit(3);
    });
    if (!drawn.ok()) std::exit(3);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    // Dropped only after the time is taken, so the clearing is not measured and the captured
    // output does not pile up over hundreds of passes.
    terminal_.output.data.clear();
    return {ms, terminal_.terminal.bytes_written() - before};
  }

  // Records `repeats` passes of `kind`. With an `undo`, an unrecorded pass follows each one to
  // move the view back; without it, a second jump to the bottom would start from the bottom and
  // have nothing to scroll.
  void measure(const char* label, Kind kind, int repeats, Kind undo = Kind::NoOp) {
    Figures f;
    for (int i = 0; i < repeats; ++i) {
      auto [ms, bytes] = pass(tabsift::ViewerCommand::of(kind));
      f.ms.push_back(ms);
      f.bytes.push_back(bytes);
      if (undo != Kind::NoOp) pass(tabsift::ViewerCommand::of(undo));
    }
    report(label, f);
  }

  void full_redraw() {
    Figures f;
    for (int i = 0; i < 20; ++i) {
      // A NoOp leaves the view as it was, so the terminal is invalidated before each pass to make
      // the frame a full repaint.
      terminal_.terminal.invalidate();
      auto [ms, bytes] = pass(tabsift::ViewerCommand::of(Kind::NoOp));
      f.ms.push_back(ms);
      f.bytes.push_back(bytes);
    }
    report("full redraw", f);
  }

 private:
  // Sorts both lists in place and separately, so the median time and the median byte count may
  // come from different passes.
  static void report(const char* label, Figures& f) {
    std::sort(f.ms.begin(), f.ms.end());
    std::sort(f.bytes.begin(), f.bytes.end());
    // Picks by rank, capped at the last index. With 300 values, 0.99 gives index 297; with 10
    // values it gives 9, which is the maximum, and 0.5 gives 5, the upper of the two middle
    // values. The list must not be empty, as size() - 1 would wrap.
    const auto at = [](const auto& v, double q) { return v[std::min(v.size() - 1, size_t(q * v.size()))]; };
    std::printf("  %-22s n=%-4zu median %.3f ms  p99 %.3f ms  max %.3f ms  bytes median %llu max %llu\n",
                label, f.ms.size(), at(f.ms, 0.5), at(f.ms, 0.99), f.ms.back(),
                static_cast<unsigned long long>(at(f.bytes, 0.5)),
                static_cast<unsigned long long>(f.bytes.back()));
  }

  tabsift::AppLoop& loop_;
  platform::terminal::TestTerminal terminal_;
};

void run_all(Bench& b) {
  // An unrecorded jump gives both calls of run_all the same starting place, wherever the previous
  // one left the view.
  b.pass(tabsift::ViewerCommand::of(Kind::GoToTop));
  // Each upward series is shorter than the downward one before it: 300 rows down and 100 up leave
  // the view 200 rows below the top of a long file, so the upward scrolls are not cut off by the
  // edge.
  b.measure("scroll down one row", Kind::ScrollDown, 300);
  b.measure("scroll up one row", Kind::ScrollUp, 100);
  b.measure("page down", Kind::WindowDown, 100);
  b.measure("page up", Kind::WindowUp, 50);
  b.measure("jump to bottom", Kind::GoToBottom, 10, Kind::GoToTop);
  b.measure("jump to top", Kind::GoToTop, 10, Kind::GoToBottom);
  b.full_redraw();
}

int run(const std::string& path) {
  tabsift::AppOptions options;
  options.path = path;
  options.filename = path;
  const auto opened = Clock::now();
  auto app = tabsift::App::create(options);
  if (!app.ok()) {
    std::fprintf(stderr, "%s\n", app.error().display().c_str());
    return 2;
  }
  const double open_ms = std::chrono::duration<double, std::milli>(Clock::now() - opened).count();
  tabsift::AppLoop loop(std::move(*app), platform::Error::io("no clipboard"));
  Bench bench(loop);
  // Two unrecorded passes draw the first frames, keeping their one-time work out of the figures.
  bench.pass(tabsift::ViewerCommand::of(Kind::NoOp));
  bench.pass(tabsift::ViewerCommand::of(Kind::NoOp));
  std::printf("file %s: viewer ready in %.1f ms; 200 x 50 terminal\n", path.c_str(), open_ms);
  // This holds only for the moment it is read: the index can still finish while the first run_all
  // is measuring.
  const bool indexing = !loop.app().row_window.reader().exact_row_count();
  std::printf("while the index thread runs%s:\n", indexing ? "" : " (it had already finished)");
  run_all(bench);
  const auto waited = Clock::now();
  // Polling every 20 ms can make the printed waiting time longer than the real one by about that
  // much.
  while (!loop.app().row_window.reader().exact_row_count()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::printf("after indexing (%.1f s more):\n",
              std::chrono::duration<double>(Clock::now() - waited).count());
  run_all(bench);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() >= 2 && args[0] == "generate") {
    return generate(args[1], args.size() > 2 ? std::stoull(args[2]) : 5400000);
  }
  if (args.size() == 2 && args[0] == "run") return run(args[1]);
  std::fprintf(stderr, "usage: bench_render_bench generate FILE [ROWS] | run FILE\n");
  return 2;
}
