// tabsift: the table viewer on its own, for any CSV file or standard input. A value chosen with
// Enter is printed on standard output once the terminal is back, so it can feed a pipe. A
// malformed --where exits with 2, as a usage error does.
#include <cstdio>
#include <string>
#include <vector>

#include "tabsift/app/runner.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv, argv + argc);
  auto result = tabsift::run_viewer(std::move(arguments));
  if (!result) {
    std::fprintf(stderr, "Error: %s\n", result.error().display().c_str());
    // A condition that does not parse or bind is a mistake on the command line, as in gridpeek.
    return result.error().kind() == tabsift::ViewerError::Kind::InvalidCondition ? 2 : 1;
  }
  if (*result) {
    std::fwrite(result->value().data(), 1, result->value().size(), stdout);
    std::fputc('\n', stdout);
  }
  return 0;
}
