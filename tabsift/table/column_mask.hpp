// Column filter: keeps the columns whose names match a regular expression. The mask is built
// from every column name of the file, so a new filter never starts from what an earlier one
// kept; when no name matches, every column is kept and the mask says so for the status line.
//
//   std::optional<ColumnMask> mask;   // owned by the application state
//   auto message = apply_column_filter(view, mask, "^id$", ignore_case);
//   if (!message) return message.error();          // a fetch error ends the run
//   if (*message) show_transient(**message);       // "Invalid regex: ..."
//
// Thread-safety: used by the application loop's thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "platform/regex/regex.hpp"
#include "tabsift/table/view.hpp"

namespace tabsift {

// What the status line shows while a column filter exists.
struct ColumnFilterSummary {
  std::string pattern;      // the expression's text, "(?i)" included
  uint64_t shown = 0;       // kept columns
  uint64_t total = 0;       // columns in the file
  bool no_match = false;    // nothing matched: every column is shown
  bool operator==(const ColumnFilterSummary&) const = default;
};

struct ColumnMask {
  platform::regex::Regex expression;
  std::vector<uint64_t> kept_columns;  // file column numbers, ascending
  std::vector<std::string> kept_names;
  uint64_t column_count = 0;
  bool no_match = false;

  // Tests `expression` against every name with an unanchored search.
  static ColumnMask build(platform::regex::Regex expression,
                          const std::vector<std::string>& column_names);
  ColumnFilterSummary summary() const;
  std::vector<ColumnHeading> headings() const;
};

// Builds the expression (ignore-case rule, not escaped), replaces `mask` and the view's
// headings and kept columns, and fetches the window. An expression that does not compile clears
// the filter instead; the result then holds the transient message "Invalid regex: " + the
// engine's text. The error is the fetch's.
platform::Res<std::optional<std::string>> apply_column_filter(RowWindow& view,
                                                              std::optional<ColumnMask>& mask,
                                                              std::string_view text,
                                                              bool ignore_case);

// Drops the filter, shows every column of the file and fetches the window.
platform::Status clear_column_filter(RowWindow& view, std::optional<ColumnMask>& mask);

}  // namespace tabsift
