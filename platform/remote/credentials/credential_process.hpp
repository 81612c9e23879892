// Credentials from a profile's `credential_process`: the user's own command, run as the AWS
// tools run it, whose standard output is a JSON document
//   {"Version": 1, "AccessKeyId": "...", "SecretAccessKey": "...", "SessionToken": "...",
//    "Expiration": "2030-01-01T00:00:00Z"}
// (SessionToken and Expiration optional; with an Expiration the command is run again before
// it passes).
//
// The command line is split into words as a POSIX shell splits them (blanks, '...' and "..."
// quoting, backslash escapes) and run without a shell. A command that uses what only a shell
// gives (pipes, redirections, ';', '&', '$' expansions, backquotes, globs, '~') is run by
// /bin/sh -c instead, as it would be typed. Its standard input is /dev/null, its standard
// error is kept for the message when it fails; it inherits the environment.
//
// Bounds: kMaxProcessOutputBytes of output, kCredentialProcessTimeoutMs in all (then it is
// killed). A command that fails, times out or prints anything else is an error naming the
// profile, never showing what it printed on standard output (which may hold a secret).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.hpp"
#include "platform/remote/credentials/refreshing_keys.hpp"

namespace platform::remote {

// A credential document is a few hundred bytes.
inline constexpr size_t kMaxProcessOutputBytes = 64 * 1024;
// A credential helper may ask a vault or an identity provider over the network, but one that
// has not answered in a minute is stuck.
inline constexpr long kCredentialProcessTimeoutMs = 60'000;

// What a command printed (standard output up to kMaxProcessOutputBytes, the start of standard
// error) and how it ended (a wait status).
struct CommandOutput {
  std::string out, err;
  bool timed_out = false, too_large = false;
  int status = 0;
};
// Runs `argv` without a shell (argv[0] looked up on PATH), standard input /dev/null; killed
// after `timeout_ms` or once its output passes the bound. Other credential helpers (the Azure
// CLI) are run by it too.
Res<CommandOutput> run_bounded_command(const std::vector<std::string>& argv, long timeout_ms);

// The words of `command` when it can be run without a shell; nothing when it needs one (or is
// quoted wrongly, which the shell then reports).
std::optional<std::vector<std::string>> split_command(const std::string& command);

// Runs `command` once and reads its document. `what` prefixes its errors ("profile 'x'").
Res<AccessKeys> run_credential_process(const std::string& command, const std::string& what,
                                       long timeout_ms = kCredentialProcessTimeoutMs);

// The source: runs it now, and again before each Expiration.
Res<FoundKeys> credential_process_keys(const std::string& command, const std::string& profile);

}  // namespace platform::remote
