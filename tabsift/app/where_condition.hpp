// A condition on the rows (the Where: prompt, tabsift's --where), checked against a table's
// columns with the query room's parser and binder, so that one language with one meaning serves
// the standalone viewer and gridpeek alike.
//
//   auto bound = bind_where("amount > 10", *schema);
//   if (!bound) show("Where: " + first_line(bound.error()));   // the position, on one line
//
// Thread-safety: pure functions.
#pragma once

#include <string>
#include <string_view>

#include "platform/columnar/query/bind.hpp"
#include "platform/columnar/types.hpp"
#include "platform/result.hpp"

namespace tabsift {

// The condition bound to `schema`, or what is wrong with it: a syntax error with its position
// ("expected ')', not the end at character 8", then the text and a caret on the next lines), or
// the binder's message (an unknown column names the closest names).
platform::Result<platform::query::Bound, std::string> bind_where(
    std::string_view text, const platform::columnar::Schema& schema);

// The first line of a message: a status line has room for one.
std::string first_line(std::string_view message);

// The status line's message for a condition the prompt refuses: "Where: " and its first line.
std::string where_problem_message(std::string_view problem);

}  // namespace tabsift
