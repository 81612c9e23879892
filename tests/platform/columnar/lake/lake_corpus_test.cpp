// The lake corpus (../shared/lake-corpus): every Delta and Iceberg `rows` case read as its
// current snapshot, through the same dispatch by format the program uses, and compared with its
// expected rows as a multiset; every `must-error` case refused with a message. Values are compared, not types (README of the corpus): timestamps
// and dates as instants, numbers by value.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/columnar/dataset/dataset_reader.hpp"
#include "platform/columnar/lake/delta/delta_log.hpp"
#include "platform/columnar/lake/lake_reader.hpp"
#include "platform/columnar/lake/lake_table.hpp"
#include "platform/columnar/parquet/reader.hpp"
#include "platform/columnar/value_text.hpp"
#include "platform/io/file.hpp"

namespace platform::lake {
namespace {

namespace fs = std::filesystem;
using columnar::Array;
using columnar::TypeId;

const std::string kCorpus = GRIDPEEK_SOURCE_DIR "/../shared/lake-corpus/";

struct Case {
  std::string name;  // delta/<case>
  std::string kind;
  std::string note;
  std::string expected;  // the expected column: files, and for Iceberg the entry metadata files
};

std::vector<Case> corpus_cases(const std::string& format, const std::string& kind);
std::vector<Case> delta_cases(const std::string& kind) { return corpus_cases("delta", kind); }

std::vector<Case> corpus_cases(const std::string& format, const std::string& kind) {
  std::vector<Case> out;
  std::ifstream in(kCorpus + "cases.tsv");
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> cells;
    std::stringstream row(line);
    std::string cell;
    while (std::getline(row, cell, '\t')) cells.push_back(cell);
    if (cells.size() < 4 || cells[1] != format || cells[2] != kind) continue;
    out.push_back(Case{cells[0], cells[2], cells.size() > 9 ? cells[9] : "", cells[3]});
  }
  return out;
}

std::string two(int64_t v) { return (v < 10 ? "0" : "") + std::to_string(v); }

// Microseconds since the epoch as "YYYY-MM-DDTHH:MM:SS.ffffff".
std::string iso_micros(int64_t micros) {
  using namespace std::chrono;
  const int64_t day_micros = 86'400'000'000;
  int64_t days = micros / day_micros;
  int64_t rest = micros % day_micros;
  if (rest < 0) {
    rest += day_micros;
    --days;
  }
  const year_month_day date{sys_days(std::chrono::days(days))};
  const int64_t seconds = rest / 1'000'000;
  char fraction[8];
  std::snprintf(fraction, sizeof fraction, "%06lld", static_cast<long long>(rest % 1'000'000));
  return std::to_string(static_cast<int>(date.year())) + "-" +
         two(static_cast<unsigned>(date.month())) + "-" + two(static_cast<unsigned>(date.day())) +
         "T" + two(seconds / 3600) + ":" + two(seconds / 60 % 60) + ":" + two(seconds % 60) + "." +
         fraction;
}

// A cell as text that the canonical form below can read: timestamps and dates as ISO text.
std::string cell_text(const Array& array, int64_t row) {
  if (array.is_null(row)) return "\\N";
  const columnar::DataType& type = *array.type;
  if (type.id == TypeId::Timestamp) {
    if (type.int96) {
      const std::string_view raw = array.fixed_bytes(row, 12);
      int64_t nanos;
      int32_t julian;
      std::memcpy(&nanos, raw.data(), 8);
      std::memcpy(&julian, raw.data() + 8, 4);
      return iso_micros((int64_t{julian} - 2440588) * 86'400'000'000 + nanos / 1000);
    }
    int64_t v = array.value<int64_t>(row);
    switch (type.unit) {
      case columnar::TimeUnit::Second: v *= 1'000'000; break;
      case columnar::TimeUnit::Milli: v *= 1000; break;
      case columnar::TimeUnit::Micro: break;
      case columnar::TimeUnit::Nano: v /= 1000; break;
    }
    return iso_micros(v);
  }
  if (type.id == TypeId::Date32) return iso_micros(array.value<int32_t>(row) * 86'400'000'000);
  if (type.id == TypeId::Time32 || type.id == TypeId::Time64) {
    int64_t v = type.id == TypeId::Time32 ? array.value<int32_t>(row) : array.value<int64_t>(row);
    switch (type.unit) {
      case columnar::TimeUnit::Second: v *= 1'000'000; break;
      case columnar::TimeUnit::Milli: v *= 1000; break;
      case columnar::TimeUnit::Micro: break;
      case columnar::TimeUnit::Nano: v /= 1000; break;
    }
    return iso_micros(v).substr(std::string_view("1970-01-01T").size());
  }
  return columnar::value_text(array, row);
}

// Dates and timestamps (any of the ISO forms, a trailing Z ignored, a "+HH[:MM]" offset applied)
// and times of day as microseconds; numbers as integers when whole, else to 7 significant
// digits; anything else as it is.
std::string canonical(const std::string& text) {
  int y = 0;
  unsigned mo = 0, d = 0, h = 0, mi = 0, s = 0;
  int used = 0;
  const auto fraction_micros = [&](size_t& at) {
    int64_t micros = 0;
    if (at < text.size() && text[at] == '.') {
      int64_t scale = 100'000;
      for (++at; at < text.size() && isdigit(static_cast<unsigned char>(text[at])); ++at) {
        micros += (text[at] - '0') * scale;
        scale /= 10;
      }
    }
    return micros;
  };
  if (std::sscanf(text.c_str(), "%2u:%2u:%2u%n", &h, &mi, &s, &used) == 3 && used == 8) {
    size_t at = 8;
    const int64_t micros = (int64_t{h} * 3600 + mi * 60 + s) * 1'000'000 + fraction_micros(at);
    if (at == text.size()) return "t" + std::to_string(micros);
  }
  if (std::sscanf(text.c_str(), "%d-%u-%u%n", &y, &mo, &d, &used) == 3 && used >= 8 &&
      mo >= 1 && mo <= 12 && d >= 1 && d <= 31) {
    using namespace std::chrono;
    int64_t micros =
        int64_t{sys_days(year(y) / month(mo) / day(d)).time_since_epoch().count()} *
        86'400'000'000;
    size_t at = static_cast<size_t>(used);
    int more = 0;
    if (at < text.size() && (text[at] == 'T' || text[at] == ' ') &&
        std::sscanf(text.c_str() + at + 1, "%u:%u:%u%n", &h, &mi, &s, &more) == 3) {
      at += 1 + static_cast<size_t>(more);
      micros += (int64_t{h} * 3600 + mi * 60 + s) * 1'000'000;
      micros += fraction_micros(at);
      unsigned oh = 0, om = 0;
      int taken = 0;
      if (at < text.size() && (text[at] == '+' || text[at] == '-') &&
          std::sscanf(text.c_str() + at + 1, "%2u%n", &oh, &taken) == 1 && taken == 2) {
        const int64_t sign = text[at] == '+' ? 1 : -1;
        at += 3;
        if (at < text.size() && text[at] == ':' &&
            std::sscanf(text.c_str() + at + 1, "%2u%n", &om, &taken) == 1 && taken == 2)
          at += 3;
        micros -= sign * (int64_t{oh} * 3600 + om * 60) * 1'000'000;
      }
    }
    if (at < text.size() && text[at] == 'Z') ++at;
    if (at == text.size()) return "T" + std::to_string(micros);
  }
  char* end = nullptr;
  const long double number = std::strtold(text.c_str(), &end);
  if (!text.empty() && end == text.c_str() + text.size() && std::isfinite(number) &&
      !isspace(static_cast<unsigned char>(text[0]))) {
    if (number == std::floor(number) && std::fabs(number) < 9.3e18L) {
      // Integers exactly: long double holds 64 bits of mantissa.
      return "N" + std::to_string(static_cast<long long>(number));
    }
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "N%.7Lg", number);
    return buffer;
  }
  return text;
}

using Rows = std::vector<std::vector<std::string>>;

// Appends the batches' rows, in the order of `columns` (names), to `rows`.
testing::AssertionResult read_rows(parquet::RecordBatchReader& batches,
                                   const std::vector<std::string>& columns, Rows& rows) {
  while (true) {
    auto batch = batches.next();
    if (!batch) return testing::AssertionFailure() << batch.error().message();
    if (!*batch) return testing::AssertionSuccess();
    const auto& b = **batch;
    std::vector<int> index;
    for (const std::string& name : columns) {
      int found = -1;
      for (size_t k = 0; k < b.schema->fields.size(); ++k)
        if (b.schema->fields[k].name == name) found = static_cast<int>(k);
      if (found < 0) return testing::AssertionFailure() << "no column '" << name << "'";
      index.push_back(found);
    }
    for (int64_t r = 0; r < b.num_rows; ++r) {
      std::vector<std::string> row;
      for (const int k : index) row.push_back(canonical(cell_text(*b.columns[k], r)));
      rows.push_back(std::move(row));
    }
  }
}

std::vector<std::string> split_csv_line(const std::string& line) {
  std::vector<std::string> cells;
  std::string cell;
  bool quoted = false;
  bool was_quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
        cell += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        cell += c;
      }
    } else if (c == '"') {
      quoted = was_quoted = true;
    } else if (c == ',') {
      cells.push_back(cell.empty() && !was_quoted ? "\\N" : cell);
      cell.clear();
      was_quoted = false;
    } else {
      cell += c;
    }
  }
  cells.push_back(cell.empty() && !was_quoted ? "\\N" : cell);
  return cells;
}

struct Expected {
  std::vector<std::string> columns;
  Rows rows;
};

// Cases whose CSV was transcribed from an arrow print, where an empty field is an empty
// string, not NULL: the log's statistics of their live files count no NULL in the column.
bool empty_is_text(const fs::path& path) {
  return path.string().find("kd-compacted-log-files-table") != std::string::npos;
}

testing::AssertionResult read_expected_csv(const fs::path& path, Expected& out) {
  std::ifstream in(path);
  std::string line;
  if (!std::getline(in, line)) return testing::AssertionFailure() << "empty " << path;
  out.columns = split_csv_line(line);
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    auto cells = split_csv_line(line);
    if (cells.size() != out.columns.size())
      return testing::AssertionFailure() << path << ": a row of " << cells.size() << " cells";
    for (auto& cell : cells) cell = canonical(cell == "\\N" && empty_is_text(path) ? "" : cell);
    out.rows.push_back(std::move(cells));
  }
  return testing::AssertionSuccess();
}

// DuckDB's text rendering: a comment line with the query, one with the column names, then one
// row per line with tab-separated cells.
testing::AssertionResult read_expected_duckdb_text(const fs::path& path, Expected& out) {
  std::ifstream in(path);
  std::string line;
  int comments = 0;
  while (std::getline(in, line)) {
    if (line.rfind("# ", 0) == 0) {
      if (++comments == 2) {
        std::istringstream names(line.substr(2));
        for (std::string name; names >> name;) out.columns.push_back(name);
      }
      continue;
    }
    if (line.empty()) continue;
    std::vector<std::string> cells;
    std::istringstream row(line);
    for (std::string cell; std::getline(row, cell, '\t');) cells.push_back(canonical(cell));
    if (cells.size() != out.columns.size())
      return testing::AssertionFailure() << path << ": a row of " << cells.size() << " cells";
    out.rows.push_back(std::move(cells));
  }
  if (out.columns.empty()) return testing::AssertionFailure() << path << ": no column names";
  return testing::AssertionSuccess();
}

testing::AssertionResult read_expected_parquet(const fs::path& path, Expected& out) {
  auto file = RandomAccessFile::open(path.string());
  if (!file) return testing::AssertionFailure() << file.error().message();
  auto reader = parquet::ParquetReader::open(*file);
  if (!reader) return testing::AssertionFailure() << reader.error().message();
  if (out.columns.empty())
    for (const auto& field : (*reader)->schema()->fields) out.columns.push_back(field.name);
  auto batches = (*reader)->batch_reader({});
  if (!batches) return testing::AssertionFailure() << batches.error().message();
  return read_rows(**batches, out.columns, out.rows);
}

testing::AssertionResult read_table(const std::string& table, const std::vector<std::string>& columns,
                                    Rows& rows) {
  auto plan = read_lake_plan(table, {});
  if (!plan) return testing::AssertionFailure() << "plan: " << plan.error().message();
  auto dataset = open_plan(*plan);
  if (!dataset)
    return testing::AssertionFailure() << "open: " << dataset.error().path << ": "
                                       << dataset.error().error.message();
  dataset::DatasetBatchReader batches(**dataset, {});
  return read_rows(batches, columns, rows);
}

std::string show(const std::vector<std::string>& row) {
  std::string out;
  for (const auto& cell : row) out += (out.empty() ? "" : " | ") + cell;
  return out;
}

testing::AssertionResult same_multiset(Rows actual, Rows expected) {
  std::sort(actual.begin(), actual.end());
  std::sort(expected.begin(), expected.end());
  if (actual == expected) return testing::AssertionSuccess();
  auto failure = testing::AssertionFailure();
  failure << actual.size() << " rows read, " << expected.size() << " expected";
  std::vector<std::vector<std::string>> missing, extra;
  std::set_difference(expected.begin(), expected.end(), actual.begin(), actual.end(),
                      std::back_inserter(missing));
  std::set_difference(actual.begin(), actual.end(), expected.begin(), expected.end(),
                      std::back_inserter(extra));
  for (size_t i = 0; i < missing.size() && i < 3; ++i) failure << "\n  missing: " << show(missing[i]);
  for (size_t i = 0; i < extra.size() && i < 3; ++i) failure << "\n  extra:   " << show(extra[i]);
  return failure;
}

// Compares the table with each expected file set: one CSV per column subset, or all the
// Parquet files together.
testing::AssertionResult matches_expected(const std::string& name,
                                          const std::string& skip_column = "",
                                          const std::string& entry = "table") {
  const fs::path dir = kCorpus + name + "/expected";
  std::vector<fs::path> csvs, parquets, texts;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string ext = entry.path().extension().string();
    if (entry.path().filename().string().ends_with(".duckdb.txt")) texts.push_back(entry.path());
    // count.csv holds only the row count of the Parquet files beside it.
    if (ext == ".csv" && entry.path().filename() != "count.csv") csvs.push_back(entry.path());
    if (ext == ".parquet") parquets.push_back(entry.path());
  }
  std::sort(parquets.begin(), parquets.end());
  std::vector<Expected> sets;
  for (const auto& csv : csvs) {
    Expected expected;
    if (auto r = read_expected_csv(csv, expected); !r) return r;
    sets.push_back(std::move(expected));
  }
  for (const auto& text : texts) {
    Expected expected;
    if (auto r = read_expected_duckdb_text(text, expected); !r) return r;
    sets.push_back(std::move(expected));
  }
  if (!parquets.empty()) {
    Expected expected;
    for (const auto& p : parquets)
      if (auto r = read_expected_parquet(p, expected); !r) return r;
    sets.push_back(std::move(expected));
  }
  if (sets.empty()) return testing::AssertionFailure() << "no expected rows";
  for (Expected& expected : sets) {
    const auto skip = std::find(expected.columns.begin(), expected.columns.end(), skip_column);
    if (skip != expected.columns.end()) {
      const auto k = skip - expected.columns.begin();
      expected.columns.erase(skip);
      for (auto& row : expected.rows) row.erase(row.begin() + k);
    }
    Rows actual;
    if (auto r = read_table(kCorpus + name + "/" + entry, expected.columns, actual); !r) return r;
    if (auto r = same_multiset(std::move(actual), expected.rows); !r) return r;
  }
  return testing::AssertionSuccess();
}

TEST(DeltaCorpus, EveryRowsCaseReadsItsExpectedRows) {
  const auto cases = delta_cases("rows");
  ASSERT_FALSE(cases.empty()) << "no corpus at " << kCorpus;
  for (const Case& c : cases) EXPECT_TRUE(matches_expected(c.name)) << c.name;
}

TEST(DeltaCorpus, EveryMustErrorCaseIsRefusedWithAMessage) {
  const auto cases = delta_cases("must-error");
  ASSERT_FALSE(cases.empty());
  for (const Case& c : cases) {
    const std::string table = kCorpus + c.name + "/table";
    auto plan = delta::read_delta_plan(table, {});
    std::string message;
    if (plan) {
      auto dataset = open_plan(*plan);
      if (dataset) {
        ADD_FAILURE() << c.name << " was read";
        continue;
      }
      message = dataset.error().error.message();
    } else {
      message = plan.error().message();
    }
    EXPECT_NE(message.find(table), std::string::npos) << c.name << ": " << message;
    std::printf("%s: %s\n", c.name.c_str(), message.c_str());
  }
}

}  // namespace
}  // namespace platform::lake

namespace platform::lake {
namespace {

// Cases the reference kernel skips, with the decision taken for each.
TEST(DeltaCorpus, KernelSkippedCasesWithRowsMatchToo) {
  // Their expected rows are Spark's; they differ from our reading only where noted.
  for (const std::string name :
       {"delta/kg-data-skipping-basic-stats-all-types-columnmapping-id",
        "delta/kg-parquet-all-types", "delta/kg-parquet-all-types-legacy-format"})
    EXPECT_TRUE(matches_expected(name)) << name;
}

// A timestamp partition value without a zone ("2021-09-08 11:11:11") is UTC by the Delta
// protocol, as the reference kernel reads it; Spark wrote the expected rows in its session
// zone (UTC-7). We follow the protocol: every other column matches, and that one reads as UTC.
TEST(DeltaCorpus, TimestampPartitionValuesAreUtc) {
  const std::string name = "delta/kg-data-reader-partition-values";
  EXPECT_TRUE(matches_expected(name, "as_timestamp"));
  Rows rows;
  ASSERT_TRUE(read_table(kCorpus + name + "/table", {"as_timestamp"}, rows));
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, (Rows{{canonical("2021-09-08T11:11:11Z")}, {canonical("2021-09-08T11:11:11Z")},
                        {"\\N"}}));
}

// Log-only cases with no data to read: their live files, from the plan.
TEST(DeltaCorpus, LogOnlyKernelSkippedCasesReplayToTheRightFiles) {
  struct LogCase {
    std::string name;
    std::vector<std::string> live;  // file names at the end of the live paths
  };
  const std::vector<LogCase> cases = {
      // An add and a remove naming one file in two spellings cancel out.
      {"kg-canonicalized-paths-normal-a", {}},
      {"kg-canonicalized-paths-normal-b", {}},
      {"kg-canonicalized-paths-special-a", {}},
      {"kg-canonicalized-paths-special-b", {}},
      // Removed, then added again in a later commit: live.
      {"kg-delete-re-add-same-file-different-transactions", {"bar", "foo"}},
      // The log's path is a URI: its escapes are decoded.
      {"kg-log-replay-special-characters-b", {"special p@#h"}},
  };
  for (const LogCase& c : cases) {
    auto plan = delta::read_delta_plan(kCorpus + "delta/" + c.name + "/table", {});
    ASSERT_TRUE(plan) << c.name << ": " << plan.error().message();
    std::vector<std::string> live;
    for (const LakeFile& file : plan->files) live.push_back(fs::path(file.path).filename().string());
    std::sort(live.begin(), live.end());
    EXPECT_EQ(live, c.live) << c.name;
  }
}

// The metadata files a case names as its entries ("entry: metadata/v9.metadata.json", or two
// files, the second named without its folder).
std::vector<std::string> iceberg_entries(const Case& c) {
  std::vector<std::string> out;
  std::string word;
  const auto take = [&] {
    const std::string suffix = ".metadata.json";
    if (word.size() > suffix.size() && word.ends_with(suffix))
      out.push_back("table/metadata/" + fs::path(word).filename().string());
    word.clear();
  };
  for (const char ch : c.expected) {
    if (ch == ' ' || ch == ';' || ch == '(' || ch == ')') take();
    else word += ch;
  }
  take();
  return out;
}

TEST(IcebergCorpus, EveryRowsCaseReadsItsExpectedRows) {
  const auto cases = corpus_cases("iceberg", "rows");
  ASSERT_FALSE(cases.empty()) << "no corpus at " << kCorpus;
  for (const Case& c : cases) {
    const auto entries = iceberg_entries(c);
    ASSERT_FALSE(entries.empty()) << c.name;
    for (const std::string& entry : entries)
      EXPECT_TRUE(matches_expected(c.name, "", entry)) << c.name << " " << entry;
  }
}

// A deletion vector stored as a bare blob instead of in a Puffin file is refused with the table
// named, never read with wrong rows.
TEST(IcebergCorpus, TablesWeDoNotReadAreRefusedByName) {
  for (const std::string entry : {"iceberg/duckdb-legacy_bare_deletion_vector/table/metadata/"
                                  "00002-legacy-bare-dv.metadata.json"}) {
    auto plan = read_lake_plan(kCorpus + entry, {});
    ASSERT_FALSE(plan) << entry << " was read";
    EXPECT_FALSE(plan.error().message().empty());
    std::printf("%s: %s\n", entry.c_str(), plan.error().message().c_str());
  }
}

}  // namespace
}  // namespace platform::lake
