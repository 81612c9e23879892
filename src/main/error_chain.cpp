// ErrorChain construction and the failure report.
#include "src/main/error_chain.hpp"

#include <fmt/format.h>

#include <string_view>

namespace gridpeek {

// The old message goes in ahead of the old causes, which keeps the list outermost first: message
// "open" with cause "io", given context "read", becomes message "read" with causes "open", "io".
// The strings are moved out, so the chain it is called on must not be read afterwards.
ErrorChain ErrorChain::context(std::string message) && {
  ErrorChain out(std::move(message));
  out.causes_.reserve(causes_.size() + 1);
  out.causes_.push_back(std::move(message_));
  for (auto& c : causes_) out.causes_.push_back(std::move(c));
  return out;
}

ErrorChain context(const platform::Error& error, std::string message) {
  return ErrorChain(error.message()).context(std::move(message));
}

ErrorChain context(ErrorChain error, std::string message) {
  return std::move(error).context(std::move(message));
}

namespace {

// Appends `text`, putting `indent` after each line break inside it.
void append_indented(std::string& out, std::string_view text, std::string_view indent) {
  size_t start = 0;
  while (true) {
    const size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      out.append(text.substr(start));
      return;
    }
    out.append(text.substr(start, nl + 1 - start));
    out.append(indent);
    start = nl + 1;
  }
}

}  // namespace

std::string format_report(const ErrorChain& error) {
  std::string out = "Error: ";
  out += error.message();
  const auto& causes = error.causes();
  if (!causes.empty()) {
    out += "\n\nCaused by:";
    if (causes.size() == 1) {
      out += "\n    ";
      append_indented(out, causes[0], "    ");
    } else {
      for (size_t i = 0; i < causes.size(); ++i) {
        // Five columns of number plus ": " make seven, the width of the indent passed below, so
        // continuation lines of a cause start under its first character. Numbering starts at 0.
        out += fmt::format("\n{:>5}: ", i);
        append_indented(out, causes[i], "       ");
      }
    }
  }
  out += '\n';
  return out;
}

}  // namespace gridpeek
