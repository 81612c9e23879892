// run_viewer, until the interactive viewer is built into this program: it reports that the
// viewer is missing, so callers take their error path.
#include "tabsift/runner.hpp"

namespace tabsift {

platform::Result<std::optional<std::string>, ViewerError> run_viewer(
    std::vector<std::string> arguments) {
  (void)arguments;
  return ViewerError::io(
      platform::Error::not_supported("the table viewer is not available in this build"));
}

}  // namespace tabsift
