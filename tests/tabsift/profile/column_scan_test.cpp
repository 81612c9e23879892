// The column scanner against the viewer's parser on awkward CSV (quotes, embedded line breaks,
// CR LF, blank lines, short records, an unclosed quote), texts and quoting, scanned whole and in
// ranges cut at every record start, with chunks small enough to cut every record; and the column
// summary over parts in parallel against the same summary in one pass.
#include "tabsift/profile/column_scan.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/csv/csv_parser.hpp"
#include "tabsift/profile/column_summary.hpp"
#include "tests/temp_path.hpp"

namespace tabsift {
namespace {

namespace csv = platform::csv;

struct Input {
  const char* name;
  std::string text;
  uint8_t delimiter = ',';
};

const std::vector<Input>& inputs() {
  static const std::vector<Input> all = {
      {"plain", "a,b,c\n1,2,3\n4,5,6\n"},
      {"quoted with line breaks", "a,b,c\n\"x\ny\",\"p,q\",z\n1,\"2\r\n3\",\"\"\n"},
      {"doubled quotes and text after the quote",
       "a,b,c\n\"say \"\"hi\"\"\",x\"y\",\"q\"tail\n\"\"\"\",\"a\"\"\",3\n"},
      {"quote after a later delimiter", "a,b,c,d\n1,x,\"long\nquoted,\n\",e\n2,y,z\"w,\"v\n"},
      {"CR LF, CR and blank lines", "a,b\r\n\r\n1,2\r\n\n\n3,4\r5,6\r\n"},
      {"short and long records", "a,b,c\n1\n2,3\n4,5,6,7,8\n,,\n"},
      {"no final line break", "a,b\n1,\"two\"\n3,four"},
      {"unclosed quote", "a,b\n1,2\n3,\"open\n4,5\n"},
      {"empty fields and trailing delimiter", "a,b,c\n,,\n1,,\n,\"\",x,\n"},
      {"semicolons", "a;b\n\"1;2\";3\n4;\"5\n6\"\n", ';'},
      {"quote as delimiter", "a\"b\"c\n1\"2\"3\n\"x\"\n", '"'},
      {"non-ASCII", "name,city\nJosé,Zürich\n\"Łódź, PL\",東京\n"},
  };
  return all;
}

std::string write_input(const Input& input, const std::string& tag) {
  std::string path = testing_files::process_temp_path("column_scan_", tag + ".csv");
  std::ofstream(path, std::ios::binary) << input.text;
  return path;
}

// A field's text with a '"' in front when it was quoted, so that comparing texts compares the
// quoting too (no field read without quotes starts with one where quoting applies).
std::string tagged(std::string_view text, bool quoted) {
  return quoted ? "\"" + std::string(text) : std::string(text);
}

// What the viewer's parser reads: every record's fields, tagged.
std::vector<std::vector<std::string>> parsed(const Input& input) {
  auto parser = csv::CsvParser::over_memory(input.text, csv::CsvDialect{input.delimiter});
  std::vector<std::vector<std::string>> records;
  for (;;) {
    auto got = parser.read_record();
    EXPECT_TRUE(got.ok()) << input.name;
    if (!got.ok() || !*got) break;
    const csv::CsvRecord& record = parser.record();
    std::vector<std::string> fields;
    for (size_t i = 0; i < record.size(); ++i) {
      fields.push_back(tagged(record[i], record.quoted(i)));
    }
    records.push_back(std::move(fields));
  }
  return records;
}

// Where the index thread would cut: every record start.
std::vector<csv::CsvPosition> record_starts(const Input& input) {
  auto parser = csv::CsvParser::over_memory(input.text, csv::CsvDialect{input.delimiter});
  auto starts = parser.skip_records_reporting(1000);
  EXPECT_TRUE(starts.ok());
  return {starts->begin(), starts->end()};
}

using Scanned = std::vector<std::vector<std::optional<std::string>>>;

// Scans `range`; a record is its kept value (one entry) or every field, tagged.
Scanned scan(const std::string& path, const Input& input, ScanRange range,
             std::optional<size_t> column, size_t chunk, std::vector<uint64_t>* numbers = nullptr) {
  auto scanner = ColumnScanner::open(path, input.delimiter, range, column, chunk);
  EXPECT_TRUE(scanner.ok());
  Scanned out;
  if (!scanner.ok()) return out;
  for (;;) {
    auto more = (*scanner)->next();
    EXPECT_TRUE(more.ok()) << input.name;
    if (!more.ok() || !*more) break;
    if (numbers) numbers->push_back((*scanner)->record_number());
    std::vector<std::optional<std::string>> record;
    if (column) {
      auto v = (*scanner)->value();
      record.push_back(v ? std::optional<std::string>(tagged(*v, (*scanner)->value_quoted()))
                         : std::nullopt);
    } else {
      for (size_t f = 0; f < (*scanner)->field_count(); ++f) {
        record.emplace_back(tagged((*scanner)->field(f), (*scanner)->field_quoted(f)));
      }
    }
    out.push_back(std::move(record));
  }
  if (column) {
    // The batched reading of the kept column finds the same values and record numbers.
    for (size_t max : {size_t{1}, size_t{3}, size_t{512}}) {
      auto batched = ColumnScanner::open(path, input.delimiter, range, column, chunk);
      EXPECT_TRUE(batched.ok());
      if (!batched.ok()) break;
      Scanned got;
      std::vector<std::optional<std::string_view>> values;
      uint64_t last_number = range.records_before;
      for (;;) {
        auto more = (*batched)->next_values(values, max);
        EXPECT_TRUE(more.ok()) << input.name;
        if (!more.ok() || !*more) break;
        EXPECT_TRUE(!values.empty() && values.size() <= max);
        const std::vector<size_t>& quoted = (*batched)->quoted_places();
        EXPECT_TRUE(std::is_sorted(quoted.begin(), quoted.end()));
        for (size_t i = 0; i < values.size(); ++i) {
          const bool is_quoted = std::binary_search(quoted.begin(), quoted.end(), i);
          got.push_back({values[i] ? std::optional<std::string>(tagged(*values[i], is_quoted))
                                   : std::nullopt});
        }
        last_number += values.size();
        EXPECT_EQ((*batched)->record_number(), last_number);
      }
      EXPECT_TRUE(values.empty());
      EXPECT_EQ(got, out) << "batches of " << max;
    }
  }
  return out;
}

// Each test runs with the CPU's wide masks (where it has them) and with the portable code.
class ColumnScannerWidth : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override { ColumnScanner::allow_wide_masks(GetParam()); }
  void TearDown() override { ColumnScanner::allow_wide_masks(true); }
};

INSTANTIATE_TEST_SUITE_P(Masks, ColumnScannerWidth, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "Wide" : "Portable";
                         });

TEST_P(ColumnScannerWidth, AgreesWithTheParserWholeAndInRanges) {
  for (const Input& input : inputs()) {
    const std::string path = write_input(input, "agree");
    const auto records = parsed(input);
    const auto starts = record_starts(input);
    ASSERT_EQ(starts.size(), records.size()) << input.name;
    size_t widest = 0;
    for (const auto& r : records) widest = std::max(widest, r.size());
    for (size_t chunk : {size_t{1}, size_t{7}, size_t{64}, ColumnScanner::kChunkBytes}) {
      SCOPED_TRACE(std::string(input.name) + ", chunk " + std::to_string(chunk));
      // Every field, whole file.
      Scanned expected_all;
      for (const auto& r : records) {
        expected_all.emplace_back(r.begin(), r.end());
      }
      std::vector<uint64_t> numbers;
      EXPECT_EQ(scan(path, input, ScanRange{}, std::nullopt, chunk, &numbers), expected_all);
      for (size_t i = 0; i < numbers.size(); ++i) EXPECT_EQ(numbers[i], i + 1);
      // One column (and one past the widest record), whole file and cut at each start.
      for (size_t column = 0; column <= widest; ++column) {
        Scanned expected;
        for (const auto& r : records) {
          expected.push_back(
              {column < r.size() ? std::optional<std::string>(r[column]) : std::nullopt});
        }
        EXPECT_EQ(scan(path, input, ScanRange{}, column, chunk), expected) << "column " << column;
        for (size_t cut = 1; cut < starts.size(); ++cut) {
          const csv::CsvPosition at = starts[cut];
          std::vector<uint64_t> later_numbers;
          Scanned joined = scan(path, input, ScanRange{0, at.byte_offset, 0}, column, chunk);
          const Scanned later =
              scan(path, input, ScanRange{at.byte_offset, std::nullopt, at.record_number}, column,
                   chunk, &later_numbers);
          ASSERT_FALSE(later_numbers.empty());
          EXPECT_EQ(later_numbers.front(), at.record_number + 1);
          joined.insert(joined.end(), later.begin(), later.end());
          EXPECT_EQ(joined, expected) << "column " << column << ", cut before record " << cut;
        }
      }
    }
  }
}

// Records of a few hundred bytes whose fields are of every width, so that fields and record ends
// fall anywhere in the scanner's 64-byte blocks and across its chunks: mostly plain, some with a
// quoted field (delimiters, "" and line breaks inside), a quote inside a field, a field that
// starts with a quote, CR LF, CR, blank lines, short and long records.
std::string mixed_records(uint8_t delimiter) {
  std::mt19937 random(7);
  auto below = [&](unsigned n) { return static_cast<unsigned>(random() % n); };
  const char d = static_cast<char>(delimiter);
  std::string text;
  for (int record = 0; record < 400; ++record) {
    const unsigned fields = below(10) == 0 ? 1 + below(3) : 6 + below(5);
    for (unsigned f = 0; f < fields; ++f) {
      if (f > 0) text += d;
      const unsigned width = below(6) == 0 ? below(90) : below(12);
      std::string field;
      for (unsigned i = 0; i < width; ++i) field += static_cast<char>('a' + below(26));
      switch (below(24)) {
        case 0:
          field = "\"" + field + d + "x\"\"y\nz\"";
          break;
        case 1:
          field = "\"" + field + "\"tail";
          break;
        case 2:
          if (field.size() >= 2) field[field.size() / 2] = '"';
          break;
        case 3:
          field = "\"" + field + "\r\n\"";
          break;
        default:
          break;
      }
      text += field;
    }
    switch (below(8)) {
      case 0: text += "\r\n"; break;
      case 1: text += "\r"; break;
      case 2: text += "\n\n"; break;
      default: text += "\n";
    }
  }
  return text;
}

TEST_P(ColumnScannerWidth, AgreesWithTheParserOnLongMixedRecords) {
  for (const uint8_t delimiter : {uint8_t{','}, uint8_t{';'}}) {
    const Input input{"mixed", mixed_records(delimiter), delimiter};
    const std::string path = write_input(input, "mixed");
    const auto records = parsed(input);
    const auto starts = record_starts(input);
    ASSERT_EQ(starts.size(), records.size());
    for (size_t chunk : {size_t{64}, size_t{1000}, size_t{1} << 16}) {
      for (size_t column = 0; column <= 11; ++column) {
        SCOPED_TRACE("chunk " + std::to_string(chunk) + ", column " + std::to_string(column));
        Scanned expected;
        for (const auto& r : records) {
          expected.push_back(
              {column < r.size() ? std::optional<std::string>(r[column]) : std::nullopt});
        }
        EXPECT_EQ(scan(path, input, ScanRange{}, column, chunk), expected);
        for (size_t cut = 1; cut < starts.size(); cut += 71) {
          const csv::CsvPosition at = starts[cut];
          Scanned joined = scan(path, input, ScanRange{0, at.byte_offset, 0}, column, chunk);
          const Scanned later = scan(
              path, input, ScanRange{at.byte_offset, std::nullopt, at.record_number}, column, chunk);
          joined.insert(joined.end(), later.begin(), later.end());
          EXPECT_EQ(joined, expected) << "cut before record " << cut;
        }
      }
    }
  }
}

TEST(ColumnScanner, ErrorsAndEmptyRanges) {
  EXPECT_FALSE(ColumnScanner::open("/nonexistent/x.csv", ',', ScanRange{}, 0).ok());
  EXPECT_FALSE(ColumnScanner::open(testing::TempDir(), ',', ScanRange{}, 0).ok());
  const Input input{"blank", "\n\r\n\n"};
  const std::string path = write_input(input, "blank");
  EXPECT_TRUE(ColumnScanner::open(path, '\n', ScanRange{}, 0).error().message().find("line end") !=
              std::string::npos);
  EXPECT_TRUE(scan(path, input, ScanRange{}, 0, 3).empty());
  // A range past the file's end holds nothing.
  EXPECT_TRUE(scan(path, input, ScanRange{100, std::nullopt, 0}, 0, 3).empty());
}

// --- The summary in parallel parts ---------------------------------------------------------------

ColumnFigures summary(const std::shared_ptr<const ReaderSettings>& settings, uint64_t column,
                      std::vector<RowPosition> starts, size_t parts,
                      std::optional<std::string> filter = std::nullopt) {
  SummaryRequest request{settings,          column, "c", std::nullopt, std::nullopt,
                         std::move(starts), parts};
  if (filter) request.filter = *platform::regex::Regex::compile(*filter);
  SummaryShared shared;
  run_column_summary(shared, request);
  const SummarySnapshot done = shared.snapshot();
  EXPECT_EQ(done.phase, SummarySnapshot::Phase::Finished) << done.error;
  return done.figures.value_or(ColumnFigures{});
}

// A summary cut into any number of parts (the cuts landing inside quoted fields with line
// breaks, on short records, next to the header) gives the one-pass figures; the mean may differ
// in its last bits only.
TEST(ColumnSummaryParts, SameFiguresAsOnePass) {
  std::string generated = "id,kind,amount,note\n";
  for (int i = 0; i < 3000; ++i) {
    generated += std::to_string(i) + ",k" + std::to_string(i % 37) + "," +
                 std::to_string((i * 7919) % 1000) + "." + std::to_string(i % 10);
    if (i % 11 == 0) generated += ",\"multi\nline, \"\"quoted\"\"\"";
    if (i % 13 == 0) generated += ",NULL";
    if (i % 17 == 0) generated += ",";
    generated += i % 19 == 0 ? "" : ",w" + std::to_string(i % 5);
    generated += i % 23 == 0 ? "\r\n" : "\n";
  }
  std::vector<Input> files = inputs();
  files.push_back({"generated", generated});
  for (const Input& input : files) {
    const std::string path = write_input(input, "parts");
    for (bool no_headers : {false, true}) {
      if (no_headers && input.text.size() < 1000) continue;  // the header case is in the table
      auto settings =
          std::make_shared<const ReaderSettings>(ReaderSettings{path, input.delimiter, no_headers});
      std::vector<RowPosition> starts = record_starts(input);
      if (!starts.empty()) starts.erase(starts.begin());  // the index never stores offset 0
      for (uint64_t column = 0; column < 4; ++column) {
        for (const std::optional<std::string>& filter :
             {std::optional<std::string>(), std::optional<std::string>("1|x")}) {
          if (filter && column != 1) continue;
          SCOPED_TRACE(std::string(input.name) + ", column " + std::to_string(column) +
                       (no_headers ? ", no header" : "") + (filter ? ", filtered" : ""));
          const ColumnFigures one = summary(settings, column, {}, 1, filter);
          for (size_t parts : {size_t{2}, size_t{7}}) {
            ColumnFigures cut = summary(settings, column, starts, parts, filter);
            ASSERT_EQ(cut.mean.has_value(), one.mean.has_value());
            if (cut.mean) {
              EXPECT_NEAR(*cut.mean, *one.mean, 1e-9 * std::max(1.0, std::abs(*one.mean)));
              cut.mean = one.mean;
            }
            EXPECT_EQ(cut, one) << parts << " parts";
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace tabsift
