// A program running in a real terminal: a detached tmux session on a private server, keys sent
// with send-keys, the screen read with capture-pane.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "tests/eventually.hpp"

namespace e2e {

// The programs under test and the fixtures they open.
inline const std::string kBinaryDir = GRIDPEEK_BINARY_DIR;
inline const std::string kFixtures = std::string(GRIDPEEK_SOURCE_DIR) + "/tests/fixtures/";

// A private folder below the test's temporary directory, removed with everything in it.
class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string& prefix);
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Runs `command` through /bin/sh and returns what it printed on standard output.
std::string run(const std::string& command);
// Quotes `s` for /bin/sh.
std::string shell_quote(const std::string& s);

class TmuxSession {
 public:
  // Starts `command` (a shell command line) in a width x height window.
  TmuxSession(const std::string& command, int width, int height);
  ~TmuxSession();
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  // Keys in tmux send-keys syntax ("j", "Enter", "C-c", "Escape"); literal text with `literal`.
  void keys(const std::string& keys, bool literal = false);
  // The visible screen, lines joined with "\n"; with escapes, the colours too.
  std::string screen(bool escapes = false);
  // Waits until `holds` is true of the screen; returns false after `timeout`. A program's
  // answer to a key is a condition to wait for, never a time to sleep.
  bool wait_until(const std::function<bool(const std::string& screen)>& holds,
                  std::chrono::milliseconds timeout = testing_wait::kPatience);
  // Waits until the screen contains `text`.
  bool wait_for(const std::string& text,
                std::chrono::milliseconds timeout = testing_wait::kPatience);
  // Waits until the screen no longer contains `text`.
  bool wait_gone(const std::string& text,
                 std::chrono::milliseconds timeout = testing_wait::kPatience);
  void resize(int width, int height);
  // Runs a tmux command on this session's server ("show-buffer") and returns its output.
  std::string tmux_command(const std::string& arguments);

 private:
  std::string tmux() const;
  std::string socket_;
};

}  // namespace e2e
