// Every table of the lake corpus (../shared/lake-corpus) that opens, asked conditions on its own
// values: for each flat top-level column, equality with and order against values it holds, and
// IS NULL. The rows read with files judged by their metadata must be those of the whole table
// filtered by the same row filter: a file wrongly left out loses rows here.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/columnar/dataset/dataset_reader.hpp"
#include "platform/columnar/query/row_filter.hpp"
#include "platform/columnar/value_text.hpp"
#include "src/main/describe/dataset_report.hpp"

namespace gridpeek {
namespace {

namespace fs = std::filesystem;
using platform::columnar::TypeId;

const fs::path kCorpus = GRIDPEEK_SOURCE_DIR "/../shared/lake-corpus";

Args args_for(const fs::path& table, const std::optional<std::string>& where) {
  Args args;
  args.paths = {table.string()};
  args.file = table.string();
  args.where = where;
  return args;
}

// Each row's cells as text, and the batches' columns' types.
struct Rows {
  std::vector<std::vector<std::string>> cells;
  bool ok = true;
};

Rows read_rows(const OpenedTable& table, const std::optional<std::string>& where) {
  Rows out;
  std::optional<platform::query::RowFilter> filter;
  if (where) {
    auto made = platform::query::RowFilter::make(where, std::nullopt, *table.dataset->schema());
    if (!made) {
      out.ok = false;
      return out;
    }
    filter = *std::move(made);
  }
  platform::dataset::DatasetBatchReader batches(*table.dataset, {});
  while (true) {
    auto batch = batches.next();
    if (!batch) {
      out.ok = false;
      return out;
    }
    if (!*batch) break;
    platform::columnar::RecordBatch b = **std::move(batch);
    if (filter) {
      auto kept = filter->apply(std::move(b));
      if (!kept) {
        out.ok = false;
        return out;
      }
      b = *std::move(kept);
    }
    for (int64_t r = 0; r < b.num_rows; ++r) {
      std::vector<std::string> row;
      for (const auto& column : b.columns) {
        row.push_back(column->is_null(r) ? std::string("\x01NULL")
                                         : platform::columnar::value_text(*column, r));
      }
      out.cells.push_back(std::move(row));
    }
  }
  std::sort(out.cells.begin(), out.cells.end());
  return out;
}

// A literal for a value of the column as its text shows it, or none for a type not asked about.
std::optional<std::string> literal(const platform::columnar::DataType& type,
                                   const std::string& text) {
  switch (type.id) {
    case TypeId::Int8:
    case TypeId::Int16:
    case TypeId::Int32:
    case TypeId::Int64:
    case TypeId::Decimal128:
    case TypeId::Float64:
      return text;
    case TypeId::Utf8:
    case TypeId::Date32:
    case TypeId::Timestamp: {
      std::string quoted = "'";
      for (const char c : text) quoted += c == '\'' ? std::string("''") : std::string(1, c);
      return quoted + "'";
    }
    default:
      return std::nullopt;
  }
}

std::string quoted_name(const std::string& name) {
  std::string out = "\"";
  for (const char c : name) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

TEST(CorpusPruning, ConditionsOnEveryTableGiveTheRowsOfTheWholeTable) {
  ASSERT_TRUE(fs::exists(kCorpus));
  int tables = 0;
  for (const char* format : {"delta", "iceberg"}) {
    for (const auto& entry : fs::directory_iterator(kCorpus / format)) {
      const fs::path table = entry.path() / "table";
      if (!fs::is_directory(table)) continue;
      auto whole = open_table(args_for(table, std::nullopt));
      if (!whole) continue;  // the corpus holds tables that are refused on purpose
      const Rows all = read_rows(*whole, std::nullopt);
      if (!all.ok || all.cells.empty()) continue;
      ++tables;
      const auto& fields = whole->dataset->schema()->fields;
      for (size_t c = 0; c < fields.size() && c < 6; ++c) {
        // The smallest, a middle and the largest value by text, as conditions the statistics
        // can answer either way.
        std::vector<std::string> values;
        for (const auto& row : all.cells)
          if (row[c] != "\x01NULL") values.push_back(row[c]);
        std::sort(values.begin(), values.end());
        std::vector<std::string> conditions = {quoted_name(fields[c].name) + " IS NULL"};
        for (const size_t at : {size_t{0}, values.size() / 2, values.size() - 1}) {
          if (values.empty()) break;
          const auto lit = literal(*fields[c].type, values[at]);
          if (!lit) break;
          for (const char* op : {" = ", " < ", " >= "})
            conditions.push_back(quoted_name(fields[c].name) + op + *lit);
        }
        for (const std::string& where : conditions) {
          const Rows expected = read_rows(*whole, where);
          if (!expected.ok) continue;  // a literal that does not bind to this column's type
          auto pruned = open_table(args_for(table, where));
          ASSERT_TRUE(pruned) << table << " " << where << ": " << pruned.error().message();
          const Rows got = read_rows(*pruned, where);
          ASSERT_TRUE(got.ok) << table << " " << where;
          EXPECT_EQ(got.cells, expected.cells) << table << " " << where;
        }
      }
    }
  }
  EXPECT_GT(tables, 20);
}

}  // namespace
}  // namespace gridpeek
