// A path that opens an already open file anew, so that a temporary file can be unlinked as soon
// as it is created: whatever ends the process (a crash, kill -9, the OOM killer), the system
// frees the file with the last descriptor and nothing is left on disk.
//
// Thread-safety: a pure function of the process's descriptor table.
#pragma once

#include <optional>
#include <string>

namespace platform {

// "/proc/self/fd/N" when opening it reaches the file behind `fd` (checked by device and inode),
// else nothing (no /proc). Each open() of the path is a new open file description with its own
// offset, valid while `fd` stays open in this process; another process must not be given it.
std::optional<std::string> reopenable_path(int fd);

}  // namespace platform
