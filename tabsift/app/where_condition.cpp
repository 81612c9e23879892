// bind_where: the query room's parse and bind, with their errors as text.
#include "tabsift/app/where_condition.hpp"

#include "platform/columnar/query/expression.hpp"

namespace tabsift {

// Turns a condition's text into a bound expression: parsing comes first, binding to the schema
// second, and the first step to fail supplies the error text.
platform::Result<platform::query::Bound, std::string> bind_where(
    std::string_view text, const platform::columnar::Schema& schema) {
  auto parsed = platform::query::parse_expression(text);
  if (!parsed) return platform::query::syntax_error_text(text, parsed.error());
  auto bound = platform::query::bind(*parsed, schema);
  if (!bound) return bound.error().message();
  return std::move(*bound);
}

// Without a newline, find gives npos and substr keeps the whole message.
std::string first_line(std::string_view message) {
  return std::string(message.substr(0, message.find('\n')));
}

std::string where_problem_message(std::string_view problem) {
  return "Where: " + first_line(problem);
}

}  // namespace tabsift
