// Test files under the build folder. ctest runs every test in its own process, two at a time:
// a file named by the process id cannot be rewritten or removed by another test while this one
// reads it. The files are removed when the process ends.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace testing_files {

// GRIDPEEK_BINARY_DIR/<prefix><pid>_<name>, listed for removal at exit.
inline std::string process_temp_path(const std::string& prefix, const std::string& name) {
  struct Written {
    std::vector<std::string> paths;
    ~Written() {
      for (const std::string& p : paths) std::remove(p.c_str());
    }
  };
  static Written written;
  std::string path =
      std::string(GRIDPEEK_BINARY_DIR) + "/" + prefix + std::to_string(::getpid()) + "_" + name;
  if (std::find(written.paths.begin(), written.paths.end(), path) == written.paths.end()) {
    written.paths.push_back(path);
  }
  return path;
}

}  // namespace testing_files
