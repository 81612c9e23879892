// gridpeek's entry: command line, worker pool, conversion, failure report and exit status.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/columnar/dataset/discovery.hpp"
#include "platform/columnar/lake/detect.hpp"
#include "src/main/args.hpp"
#include "src/main/convert/conversion.hpp"
#include "src/main/convert/dataset_conversion.hpp"
#include "src/main/describe/dataset_report.hpp"
#include "src/main/error_chain.hpp"
#include "src/main/describe/file_report.hpp"
#include "src/main/convert/worker_pool.hpp"

int main(int argc, char** argv) {
  using namespace gridpeek;
  const std::vector<std::string> arguments(argv, argv + argc);
  auto args = parse_command_line(arguments);
  if (!args) {
    std::fputs(args.error().out.c_str(), stdout);
    std::fputs(args.error().err.c_str(), stderr);
    return args.error().status;
  }
  // A lake table (a folder, or an Iceberg metadata file) is read through the dataset path.
  const bool dataset = platform::dataset::names_dataset(args->paths) ||
                       (args->paths.size() == 1 &&
                        platform::lake::detect_lake_format(args->paths[0]) !=
                            platform::lake::LakeFormat::None);
  if (args->schema || args->info) {  // the footer alone answers: no pool, no conversion
    if (ConvStatus done = dataset ? print_dataset_report(*args) : print_file_report(*args); !done) {
      std::fputs(format_report(done.error()).c_str(), stderr);
      return 1;
    }
    return 0;
  }
  auto pool = WorkerPool::create(args->threads);
  if (!pool) {
    std::fputs(format_report(pool.error()).c_str(), stderr);
    return 1;
  }
  if (ConvStatus done =
          dataset ? run_dataset_conversion(*args, **pool) : run_conversion(*args, **pool);
      !done) {
    std::fputs(format_report(done.error()).c_str(), stderr);
    return 1;
  }
  return 0;
}
