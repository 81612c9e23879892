// WhereRequery: the Where: prompt of a program that embeds the viewer and reads its table itself.
// gridpeek answers a condition by reading its Parquet source again under it, rather than having
// the viewer filter the CSV it was given: the viewer then ends, and the program opens it again
// on the answer.
//
// Thread-safety: called on the viewer's thread.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace tabsift {

struct WhereRequery {
  // A condition typed at the prompt, or the empty text for the whole table (r, or Esc while a
  // condition is applied): what is wrong with it (the viewer shows the first line, "Where: ..."),
  // or nothing when the program takes it, and the viewer ends as on q.
  std::function<std::optional<std::string>(const std::string& condition)> submit;
  // The condition the table shown was read under: the status line shows it with the rows kept.
  std::optional<std::string> applied;
  // Shown once in the status line when the viewer opens: why the table asked for last could not
  // be shown, so that this one is shown in its place ("Where: ...").
  std::optional<std::string> message;
};

}  // namespace tabsift
