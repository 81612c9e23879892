// Benchmark of the finder: how long the finder thread takes to search a whole large CSV file,
// how soon the first match near the start is known, and how long the viewer's passes (update
// and draw) take while a search runs. Prints figures; asserts nothing.
//
//   bench_find_bench search FILE PATTERN [ignore-case]   one full search: seconds, MB/s, matches
//   bench_find_bench first FILE PATTERN                   time until the first match is known
//   bench_find_bench frames FILE PATTERN                  frame times while the search runs
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "platform/regex/pattern.hpp"
#include "platform/terminal/test_backend.hpp"
#include "tabsift/app/app.hpp"
#include "tabsift/app/app_loop.hpp"
#include "tabsift/table/find.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double file_mib(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return static_cast<double>(st.st_size) / (1024.0 * 1024.0);
}

std::unique_ptr<tabsift::MatchFinder> start(const std::string& path, const std::string& text,
                                            bool ignore_case) {
  auto pattern = platform::regex::compile_pattern(text, ignore_case, false);
  if (!pattern.ok()) {
    std::fprintf(stderr, "invalid pattern: %s\n", pattern.error().message().c_str());
    std::exit(2);
  }
  auto settings = std::make_shared<const tabsift::ReaderSettings>(
      tabsift::ReaderSettings{path, ',', false});
  return tabsift::MatchFinder::start(settings, std::move(pattern).value(), std::nullopt, nullptr,
                                     false);
}

int search(const std::string& path, const std::string& text, bool ignore_case) {
  const auto started = Clock::now();
  auto finder = start(path, text, ignore_case);
  while (!finder->is_complete()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const double seconds = seconds_since(started);
  std::printf("search pattern=%s ignore_case=%d seconds=%.3f mib_per_s=%.0f matches=%llu\n",
              text.c_str(), ignore_case ? 1 : 0, seconds, file_mib(path) / seconds,
              static_cast<unsigned long long>(finder->match_count()));
  return 0;
}

int first(const std::string& path, const std::string& text) {
  const auto started = Clock::now();
  auto finder = start(path, text, false);
  while (finder->match_count() == 0 && !finder->is_complete()) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  const double ms = seconds_since(started) * 1000;
  // The loop draws right after Enter and then once a tick while no key comes, so the match is
  // on screen at the first tick after it is known.
  const double tick = std::chrono::duration<double, std::milli>(tabsift::kTick).count();
  const double on_screen = std::max(1.0, std::ceil(ms / tick)) * tick;
  std::printf("first pattern=%s first_match_ms=%.1f found=%d on_screen_ms=%.0f\n", text.c_str(),
              ms, finder->match_count() > 0 ? 1 : 0, on_screen);
  finder->stop();
  return 0;
}

// Passes of the real loop (update and draw into a 200 x 50 test terminal) every 16 ms while the
// finder runs.
int frames(const std::string& path, const std::string& text) {
  tabsift::AppOptions options;
  options.path = path;
  options.filename = path;
  auto app = tabsift::App::create(options);
  if (!app.ok()) {
    std::fprintf(stderr, "%s\n", app.error().display().c_str());
    return 2;
  }
  tabsift::AppLoop loop(std::move(*app), platform::Error::io("no clipboard"));
  platform::terminal::TestTerminal terminal(200, 50);
  auto pass = [&] {
    const auto started = Clock::now();
    if (!loop.update().ok()) std::exit(3);
    auto drawn = terminal.terminal.draw([&](platform::terminal::Frame& f) {
      if (!loop.draw(f).ok()) std::exit(3);
    });
    if (!drawn.ok()) std::exit(3);
    return seconds_since(started) * 1000;
  };
  pass();
  pass();
  loop.apply(tabsift::ViewerCommand::with_text(tabsift::ViewerCommand::Kind::Find, text));
  std::vector<double> times;
  const auto started = Clock::now();
  while (!loop.app().finder || !loop.app().finder->is_complete()) {
    times.push_back(pass());
    if (times.size() % 8 == 0) loop.apply(tabsift::ViewerCommand::of(tabsift::ViewerCommand::Kind::ScrollDown));
    std::this_thread::sleep_for(std::chrono::milliseconds(16));
  }
  std::sort(times.begin(), times.end());
  const auto at = [&](double q) { return times[std::min(times.size() - 1, size_t(q * times.size()))]; };
  std::printf("frames pattern=%s search_seconds=%.2f passes=%zu median_ms=%.3f p99_ms=%.3f "
              "max_ms=%.3f\n",
              text.c_str(), seconds_since(started), times.size(), at(0.5), at(0.99), times.back());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() >= 3 && args[0] == "search") {
    return search(args[1], args[2], args.size() > 3 && args[3] == "ignore-case");
  }
  if (args.size() == 3 && args[0] == "first") return first(args[1], args[2]);
  if (args.size() == 3 && args[0] == "frames") return frames(args[1], args[2]);
  std::fprintf(stderr,
               "usage: bench_find_bench search FILE PATTERN [ignore-case]\n"
               "       bench_find_bench first FILE PATTERN\n"
               "       bench_find_bench frames FILE PATTERN\n");
  return 2;
}
