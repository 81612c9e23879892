// RowFilter: "which rows and which columns" of a table, from --where and --columns, applied to
// record batches after they are decoded and before their cells are formatted.
//
//   auto filter = RowFilter::make(where, columns, *schema);   // errors before any data is read
//   if (!filter) fail(filter.error().message());
//   auto kept = filter->apply(std::move(batch));              // the matching rows, chosen columns
//
// The filter only decides; it never decodes. Later readers that skip row groups and pages ask
// the same bound condition whether any row there can match.
//
// Thread-safety: immutable after make(); apply() may run on many threads at once.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/columnar/array.hpp"
#include "platform/columnar/query/bind.hpp"
#include "platform/error.hpp"
#include "platform/result.hpp"

namespace platform::query {

// More names than a table could have columns is not a list someone typed.
inline constexpr size_t kMaxColumnNames = 100000;

// The names of a --columns list: comma-separated, spaces around a name ignored, a name in
// double quotes taken as written (commas and "" inside). The error says what is wrong and where:
// an empty name, an unterminated quote, too many names.
Result<std::vector<std::string>, std::string> parse_column_list(std::string_view text);

class RowFilter {
 public:
  // `where` and `columns` as given on the command line (nullopt: not given). Errors are those of
  // parse_expression (as syntax_error_text), bind, parse_column_list and resolve_column.
  static Res<RowFilter> make(const std::optional<std::string>& where,
                             const std::optional<std::string>& columns,
                             const columnar::Schema& schema);

  // The schema of the batches apply() returns.
  const columnar::SchemaPtr& schema() const { return schema_; }
  // Whether rows are chosen (a --where was given); without one every row is kept.
  bool selects_rows() const { return condition_.has_value(); }
  // The bound --where, over the schema make() was given; null without one.
  const Bound* condition() const { return condition_ ? &*condition_ : nullptr; }
  // The columns of that schema the output and the condition read, ascending, each once: a
  // reader needs to decode no other.
  std::vector<int> needed_columns() const;
  // The same filter for batches holding only the columns `fields` (ascending, a superset of
  // needed_columns()), in that order.
  RowFilter reading(const std::vector<int>& fields) const;

  // The rows of `batch` that match, with the chosen columns in their order. REQUIRES: the batch
  // has the columns of the schema make() was given.
  Res<columnar::RecordBatch> apply(columnar::RecordBatch batch) const;

  // Late materialisation (parquet::RowPredicate): the columns the condition reads, and the rows
  // of a batch that match (ascending), where only those columns need be filled.
  std::vector<int> condition_columns() const;
  Res<std::vector<int64_t>> matching_rows(const columnar::RecordBatch& batch) const;
  // The same choice of columns, without the condition: for batches whose rows a reader already
  // chose by matching_rows().
  RowFilter without_condition() const;

 private:
  std::optional<Bound> condition_;
  std::vector<int> columns_;  // source column of each output column
  std::vector<std::vector<std::string>> paths_;  // and the nested field below it (empty: none)
  columnar::SchemaPtr schema_;
};

}  // namespace platform::query
