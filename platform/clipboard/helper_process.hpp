// Running a helper program with a text on its standard input: posix_spawn with an argument
// vector (never a shell), the text written through a pipe, standard output discarded, the first
// line of standard error kept for the failure message, and a time limit.
//
// Thread-safety: run_with_input may run on several threads at once; it blocks SIGPIPE only on
// the calling thread while it writes, and never changes process-wide signal handling.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

namespace platform::clipboard {

// Runs argv[0] (a path; PATH is not searched) with argv, writes `input` to its standard input,
// closes it and waits for the program to exit. Succeeds when it read the whole text and exited
// with status 0. Otherwise the error names the program and what happened, for example
// "xclip exited with status 1: Error: Can't open display: :0". A program still running after
// `timeout` is killed. Descriptors of this process other than the three standard ones are not
// inherited. REQUIRES: !argv.empty().
Status run_with_input(const std::vector<std::string>& argv, std::string_view input,
                      std::chrono::milliseconds timeout);

}  // namespace platform::clipboard
