// Fuzz target: a Delta commit file (JSON lines) replayed into a plan, through the same path as a
// table on disk: the lines' JSON limits, the actions, the protocol and schema checks, partition
// values and inline deletion vectors. Any plan returned must hold its invariants: deleted rows
// ascending and unique, counted in the facts, one partition cell per partition column.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "platform/columnar/lake/delta/delta_log.hpp"

namespace {

// A table folder of this process, whose only commit each input rewrites; removed at exit.
struct Folder {
  std::string path =
      (std::filesystem::temp_directory_path() / ("delta_log_fuzz_" + std::to_string(::getpid())))
          .string();
  Folder() { std::filesystem::create_directories(path + "/_delta_log"); }
  ~Folder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

const std::string& table_root() {
  static const Folder folder;
  return folder.path;
}

void check(const platform::lake::LakePlan& plan) {
  size_t partitions = 0;
  for (const auto& column : plan.columns) partitions += column.partition ? 1 : 0;
  uint64_t deleted = 0;
  for (const auto& file : plan.files) {
    if (file.partition_cells.size() != partitions) std::abort();
    for (size_t i = 1; i < file.deleted_rows.size(); ++i)
      if (file.deleted_rows[i] <= file.deleted_rows[i - 1]) std::abort();
    deleted += file.deleted_rows.size();
  }
  if (deleted != plan.facts.deleted_rows) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    std::ofstream out(table_root() + "/_delta_log/00000000000000000000.json",
                      std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  auto plan = platform::lake::delta::read_delta_plan(table_root(), {});
  if (plan) check(*plan);
  return 0;
}
