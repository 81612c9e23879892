// gridpeek's entry: command line, worker pool, conversion, failure report and exit status.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/columnar/dataset/discovery.hpp"
#include "platform/columnar/lake/detect.hpp"
#include "platform/remote/locator.hpp"
#include "platform/remote/remote_file.hpp"
#include "src/main/args.hpp"
#include "src/main/convert/conversion.hpp"
#include "src/main/convert/dataset_conversion.hpp"
#include "src/main/convert/reread.hpp"
#include "src/main/convert/worker_pool.hpp"
#include "src/main/describe/dataset_report.hpp"
#include "src/main/describe/file_report.hpp"
#include "src/main/describe/history_report.hpp"
#include "src/main/error_chain.hpp"
#include "src/main/format/size_text.hpp"
#include "platform/remote/presentable.hpp"
#include "platform/remote/remote_file.hpp"

namespace {

// A server that ignores byte ranges sends each object whole before anything can be shown: say
// how far the download has got, on a terminal only, at most ten times a second, and clear the
// line when it ends. Parts of a dataset may be opened on several threads at once.
void show_stream_progress() {
  if (isatty(STDERR_FILENO) != 1) return;
  platform::remote::set_stream_progress(
      [](const std::string& shown, uint64_t done, uint64_t total, bool finished) {
        static std::mutex mu;
        static std::chrono::steady_clock::time_point last;
        std::lock_guard lock(mu);
        if (finished) {
          std::fputs("\r\033[K", stderr);
          last = {};
          return;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now - last < std::chrono::milliseconds(100)) return;
        last = now;
        // The name's end tells objects apart; the line must fit a terminal's width.
        const std::string name = shown.size() <= 40 ? shown : "..." + shown.substr(shown.size() - 37);
        std::string line = "\r\033[KDownloading " + name +
                           " whole (the server ignores byte ranges): " + gridpeek::format_size(done);
        if (total > 0)
          line += " of " + gridpeek::format_size(total) + " (" +
                  std::to_string(done * 100 / total) + "%)";
        std::fputs(line.c_str(), stderr);
      });
}

// The failure report on standard error. Every message is built to hold no secret; masking
// each URL in it and cutting out the secrets the process knows is the last check before
// anything is printed.
void print_failure(const gridpeek::ErrorChain& error) {
  std::fputs(platform::remote::presentable_text(gridpeek::format_report(error)).c_str(), stderr);
}

// "s3://bucket/table" (or gs://) names one object. When no such object exists but keys lie below
// "table/", the folder was meant (a dataset or a lake table), as a local folder is opened
// without its trailing '/'. Asked only after the object failed to open, or when only a table
// will do, so opening an object that exists costs no more requests.
std::optional<std::string> folder_of_missing_object(const std::string& path) {
  namespace remote = platform::remote;
  if (!remote::is_listable(path) || path.empty() || path.back() == '/' ||
      path.find_first_of("*?[{") != std::string::npos)
    return std::nullopt;
  auto object = remote::open_location(path);
  if (object || object.error().kind() != platform::Error::Kind::NotFound) return std::nullopt;
  auto below = remote::list_folder(path + "/", {.max_files = 1});
  if (!below || below->empty()) return std::nullopt;
  return path + "/";
}

// The viewer or export of args' paths, or the report it asks for; the exit status.
int run(gridpeek::Args& args) {
  using namespace gridpeek;
  // A lake table (a folder, or an Iceberg metadata file) is read through the dataset path.
  const auto is_lake = [&] {
    return args.paths.size() == 1 &&
           platform::lake::detect_lake_format(args.paths[0]) != platform::lake::LakeFormat::None;
  };
  bool lake = is_lake();
  if ((args.as_of || args.history) && !lake && args.paths.size() == 1) {
    if (auto folder = folder_of_missing_object(args.paths[0])) {
      args.paths = {*folder};
      args.file = *folder;
      lake = is_lake();
    }
  }
  const bool dataset = platform::dataset::names_dataset(args.paths) || lake;
  if (args.history) {
    if (args.paths.size() != 1) {
      std::fputs(usage_error_text("--history takes one Delta Lake or Iceberg table").c_str(),
                 stderr);
      return 2;
    }
    if (ConvStatus done = print_history(args); !done) {
      print_failure(done.error());
      return 1;
    }
    return 0;
  }
  // Only a table has versions: a plain file or dataset read whole would look like the answer.
  if (args.as_of && !lake) {
    const std::string what = args.paths.size() == 1
                                 ? "'" + platform::remote::presentable_url(args.paths[0]) +
                                       "' is not one"
                                 : std::to_string(args.paths.size()) + " paths are not one table";
    std::fputs(usage_error_text("--as-of needs a Delta Lake or Iceberg table (a folder holding "
                                "_delta_log/ or metadata/*.metadata.json), and " +
                                what)
                   .c_str(),
               stderr);
    return 2;
  }
  // Failed as one object: read as the folder of that name when there is one.
  const auto as_folder = [&]() -> bool {
    if (dataset) return false;
    auto folder = folder_of_missing_object(args.paths[0]);
    if (!folder) return false;
    args.paths = {*folder};
    args.file = *folder;
    return true;
  };
  if (args.schema || args.info) {  // the footer alone answers: no pool, no conversion
    ConvStatus done = dataset ? print_dataset_report(args) : print_file_report(args);
    if (!done && as_folder()) return run(args);
    if (!done) {
      print_failure(done.error());
      return 1;
    }
    return 0;
  }
  auto pool = WorkerPool::create(args.threads);
  if (!pool) {
    print_failure(pool.error());
    return 1;
  }
  // The viewer's Where: prompt reads the table again: each round is one conversion.
  ConvStatus done = run_rereading(args, **pool,
                                  dataset ? TableConversion(run_dataset_conversion)
                                          : TableConversion(run_conversion));
  if (!done && as_folder()) {
    pool->reset();  // the folder's run makes its own
    return run(args);
  }
  if (!done) {
    print_failure(done.error());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace gridpeek;
  const std::vector<std::string> arguments(argv, argv + argc);
  auto args = parse_command_line(arguments);
  if (!args) {
    std::fputs(args.error().out.c_str(), stdout);
    std::fputs(args.error().err.c_str(), stderr);
    return args.error().status;
  }
  show_stream_progress();
  return run(*args);
}
