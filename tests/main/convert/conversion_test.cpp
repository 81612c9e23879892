// The batch loop: the same bytes as converting batch by batch at every unit size and thread
// count, the row limit, failures in file order, exceptions in worker tasks, and the hooks.
#include "src/main/convert/conversion.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/columnar/parquet/reader.hpp"
#include "platform/csv/csv_writer.hpp"
#include "platform/progress/conversion_progress.hpp"
#include "src/main/convert/batch_converter.hpp"
#include "tests/main/arrays.hpp"

namespace gridpeek {
namespace {

using namespace gridpeek::testing;
using platform::columnar::make_timestamp;
using platform::columnar::make_type;
using platform::columnar::RecordBatch;
using platform::columnar::TimeUnit;
using platform::columnar::TypeId;

// Batches from a list; batch `fail_at` is a read error and batch `throw_at` throws instead.
class ListReader final : public platform::parquet::RecordBatchReader {
 public:
  explicit ListReader(std::vector<RecordBatch> batches) : batches_(std::move(batches)) {}
  size_t fail_at = std::numeric_limits<size_t>::max();
  size_t throw_at = std::numeric_limits<size_t>::max();
  size_t read = 0;  // batches handed out

  platform::Res<std::optional<RecordBatch>> next() override {
    if (next_ == throw_at) throw std::bad_alloc();
    if (next_ == fail_at) return platform::Error::corruption("page 3 is damaged");
    if (next_ == batches_.size()) return std::optional<RecordBatch>();
    ++read;
    return std::optional<RecordBatch>(batches_[next_++]);
  }

 private:
  std::vector<RecordBatch> batches_;
  size_t next_ = 0;
};

// Batch `index` of a file cut into batches of 1024 rows: a counter, text that needs quoting now
// and then, a float and a timestamp (invalid at row `bad_row` of batch `bad_batch`).
RecordBatch batch(int64_t index, int64_t rows, int64_t bad_batch = -1, int64_t bad_row = -1) {
  std::vector<int64_t> ids, stamps;
  std::vector<std::string> texts;
  std::vector<double> floats;
  for (int64_t r = 0; r < rows; ++r) {
    const int64_t i = index * 1024 + r;
    ids.push_back(i);
    texts.push_back(i % 7 == 0 ? "a,\"b\"" : "row " + std::to_string(i));
    floats.push_back(static_cast<double>(i) * 1.37);
    stamps.push_back(index == bad_batch && r == bad_row ? std::numeric_limits<int64_t>::max()
                                                        : i * 86400123);
  }
  return batch_of(
      {{"id", fixed<int64_t>(make_type(TypeId::Int64), ids)},
       {"text", strings(make_type(TypeId::Utf8), texts)},
       {"amount", fixed<double>(make_type(TypeId::Float64), floats)},
       {"at", fixed<int64_t>(make_timestamp(TimeUnit::Milli, "Europe/Paris"), stamps)}});
}

std::vector<RecordBatch> file_of(int64_t rows, int64_t bad_batch = -1, int64_t bad_row = -1) {
  std::vector<RecordBatch> out;
  for (int64_t i = 0; i * 1024 < rows; ++i)
    out.push_back(batch(i, std::min<int64_t>(1024, rows - i * 1024), bad_batch, bad_row));
  return out;
}

// The CSV the loop should write: batch by batch, one converter, up to `limit` rows.
std::string expected(const std::vector<RecordBatch>& batches, uint64_t limit) {
  BatchConverter converter;
  for (const RecordBatch& b : batches) {
    const auto rows =
        static_cast<int64_t>(std::min<uint64_t>(static_cast<uint64_t>(b.num_rows), limit));
    limit -= static_cast<uint64_t>(rows);
    EXPECT_TRUE(converter.append(b, rows).ok());
  }
  return std::string(converter.text());
}

struct LoopResult {
  ConvStatus status;
  std::string file;
  uint64_t progress = 0;
  std::vector<uint64_t> written;
};

// Runs the loop into a temporary file.
LoopResult run_loop(ListReader& reader, WorkerPool& pool, size_t per_unit,
                    uint64_t limit = std::numeric_limits<uint64_t>::max(),
                    BatchLoopHooks hooks = {},
                    std::shared_ptr<const platform::query::RowFilter> filter = nullptr) {
  LoopResult run;
  std::FILE* f = std::tmpfile();
  EXPECT_NE(f, nullptr);
  {
    platform::csv::FdOutput output(fileno(f), 4096);
    platform::csv::CsvWriter writer(output);
    platform::progress::ConversionProgress progress(0);
    BatchLoopPlan plan;
    plan.fields = 4;
    plan.limit = limit;
    plan.batches_per_unit = per_unit;
    plan.filter = std::move(filter);
    auto user_hook = hooks.written;
    hooks.written = [&](uint64_t bytes, uint64_t rows) {
      run.written.push_back(bytes);
      if (user_hook) user_hook(bytes, rows);
    };
    run.status = convert_batches(reader, plan, pool, writer, progress, hooks);
    EXPECT_TRUE(writer.flush().ok());
    run.progress = progress.state().position;
  }
  const off_t size = lseek(fileno(f), 0, SEEK_END);
  run.file.resize(static_cast<size_t>(size));
  EXPECT_EQ(pread(fileno(f), run.file.data(), run.file.size(), 0), size);
  std::fclose(f);
  return run;
}

WorkerPool& pool_of(uint64_t threads) {
  static std::unique_ptr<WorkerPool> pools[4];
  if (!pools[threads]) pools[threads] = std::move(*WorkerPool::create(threads));
  return *pools[threads];
}

TEST(ConvertBatches, SameBytesInFileOrderForEveryUnitSizeThreadCountAndLimit) {
  const auto batches = file_of(20 * 1024 + 300);
  for (uint64_t threads : {1, 2, 3}) {
    for (size_t per_unit : {1, 3, 64}) {
      for (uint64_t limit : {std::numeric_limits<uint64_t>::max(), uint64_t{0}, uint64_t{1},
                             uint64_t{5000}, uint64_t{20 * 1024}}) {
        ListReader reader(batches);
        const LoopResult run = run_loop(reader, pool_of(threads), per_unit, limit);
        const std::string where = std::to_string(threads) + " threads, " +
                                  std::to_string(per_unit) + " per unit, limit " +
                                  std::to_string(limit);
        ASSERT_TRUE(run.status.ok()) << where << ": " << run.status.error().message();
        const std::string want = expected(batches, limit);
        ASSERT_EQ(run.file.size(), want.size()) << where;
        EXPECT_TRUE(run.file == want) << where;
        EXPECT_EQ(run.progress, std::min<uint64_t>(limit, 20 * 1024 + 300)) << where;
        // No batch past the limit is read, and each unit is published once written.
        const uint64_t needed = std::min<uint64_t>(21, limit / 1024 + (limit % 1024 != 0));
        EXPECT_EQ(reader.read, needed) << where;
        ASSERT_FALSE(run.written.empty() && !want.empty()) << where;
        for (size_t i = 1; i < run.written.size(); ++i)
          EXPECT_LT(run.written[i - 1], run.written[i]) << where;
        if (!want.empty()) {
          EXPECT_EQ(run.written.back(), want.size()) << where;
        }
      }
    }
  }
}

TEST(ConvertBatches, AFilterKeepsMatchingRowsTheLimitCountsThemAndTheBarCountsRowsRead) {
  const auto batches = file_of(20 * 1024 + 300);
  // The first three batches hold no match: units with nothing to write must not end the loop.
  auto filter = platform::query::RowFilter::make("id BETWEEN 5000 AND 5002 OR id % 4096 = 4095",
                                                 "id", *batches[0].schema);
  ASSERT_TRUE(filter.ok()) << filter.error().message();
  const auto shared = std::make_shared<const platform::query::RowFilter>(std::move(*filter));
  const struct {
    uint64_t limit;
    std::string csv;
    uint64_t rows_read;
  } cases[] = {
      {std::numeric_limits<uint64_t>::max(), "4095\n5000\n5001\n5002\n8191\n12287\n16383\n20479\n",
       20 * 1024 + 300},
      {3, "4095\n5000\n5001\n", 5 * 1024},
      {0, "", 0},
  };
  for (uint64_t threads : {1, 3}) {
    for (const auto& c : cases) {
      ListReader reader(batches);
      const LoopResult run = run_loop(reader, pool_of(threads), 1, c.limit, {}, shared);
      ASSERT_TRUE(run.status.ok()) << run.status.error().message();
      EXPECT_EQ(run.file, c.csv) << c.limit;
      EXPECT_EQ(run.progress, c.rows_read) << c.limit;
    }
  }
}

// The cause of the bad cell that file_of plants.
const std::string kBadTimestamp =
    "Invalid timestamp in column 'at': 9223372036854775807 milliseconds since 1970-01-01 lies "
    "outside years -262143 to 262142";

TEST(ConvertBatches, TheFirstFailureInFileOrderWins) {
  struct Case {
    const char* name;
    int64_t bad_batch, bad_row;
    size_t fail_at;
    std::string message, cause;
    size_t records;  // records written before the failure
  };
  const Case cases[] = {
      {"cell before a read error of the same unit", 5, 700, 7, "Failed to process row 700 column 3",
       kBadTimestamp, 5 * 1024},
      {"read error before a cell failure of the same unit", 5, 700, 4, "Failed to read batch",
       "page 3 is damaged", 4 * 1024},
      {"cell failure in a later unit", 13, 2, 100, "Failed to process row 2 column 3",
       kBadTimestamp, 12 * 1024},
      {"read error in the first batch", -1, -1, 0, "Failed to read batch", "page 3 is damaged", 0},
  };
  for (uint64_t threads : {1, 2}) {
    for (const Case& c : cases) {
      ListReader reader(file_of(16 * 1024, c.bad_batch, c.bad_row));
      reader.fail_at = c.fail_at;
      const LoopResult run = run_loop(reader, pool_of(threads), 8);
      ASSERT_FALSE(run.status.ok()) << c.name;
      EXPECT_EQ(run.status.error().message(), c.message) << c.name;
      EXPECT_EQ(run.status.error().causes(), std::vector<std::string>{c.cause}) << c.name;
      // Only records before the failure reach the file, unchanged.
      const std::string good = expected(file_of(16 * 1024), UINT64_MAX);
      EXPECT_LE(static_cast<size_t>(std::count(run.file.begin(), run.file.end(), '\n')), c.records)
          << c.name;
      EXPECT_EQ(good.substr(0, run.file.size()), run.file) << c.name;
    }
  }
}

// A table read from several files: a cell's failure names the file its batch came from.
TEST(ConvertBatches, ACellFailureNamesTheSourceFile) {
  std::vector<RecordBatch> batches = file_of(6 * 1024, 4, 3);
  for (size_t i = 0; i < batches.size(); ++i) {
    batches[i].source = std::make_shared<const std::string>(i < 3 ? "a.parquet" : "b.parquet");
  }
  ListReader reader(std::move(batches));
  const LoopResult run = run_loop(reader, pool_of(2), 2);
  ASSERT_FALSE(run.status.ok());
  EXPECT_EQ(run.status.error().message(), "Failed to convert parquet file 'b.parquet'");
  EXPECT_EQ(run.status.error().causes(),
            (std::vector<std::string>{"Failed to process row 3 column 3", kBadTimestamp}));
}

TEST(ConvertBatches, ExceptionsInWorkerTasksEndTheLoopWithAReport) {
  for (uint64_t threads : {1, 2, 3}) {
    // While reading: an allocation failure in the reader.
    ListReader throwing(file_of(40 * 1024));
    throwing.throw_at = 9;
    const LoopResult read = run_loop(throwing, pool_of(threads), 2);
    ASSERT_FALSE(read.status.ok());
    EXPECT_EQ(read.status.error().message(), "Failed to read batch");
    EXPECT_EQ(read.status.error().causes(), std::vector<std::string>{"out of memory"});
    EXPECT_EQ(read.file, expected(file_of(8 * 1024), UINT64_MAX));

    // While writing: the published-bytes hook throws on the third unit.
    ListReader reader(file_of(40 * 1024));
    BatchLoopHooks hooks;
    int calls = 0;
    hooks.written = [&](uint64_t, uint64_t) {
      if (++calls == 3) throw std::runtime_error("viewer went away");
    };
    const LoopResult written = run_loop(reader, pool_of(threads), 2, UINT64_MAX, hooks);
    ASSERT_FALSE(written.status.ok());
    EXPECT_EQ(written.status.error().message(), "Failed to write CSV record");
    EXPECT_EQ(written.status.error().causes(), std::vector<std::string>{"viewer went away"});
    EXPECT_EQ(calls, 3);
    EXPECT_LT(reader.read, 40u);  // it stopped reading instead of running to the end
  }
}

TEST(ConvertBatches, StopsPromptlyWhenAsked) {
  ListReader reader(file_of(200 * 1024));
  std::atomic<bool> stop{false};
  BatchLoopHooks hooks;
  hooks.stop = &stop;
  hooks.written = [&](uint64_t, uint64_t) { stop = true; };
  const LoopResult run = run_loop(reader, pool_of(2), 4, UINT64_MAX, hooks);
  ASSERT_TRUE(run.status.ok());
  // Units already read when the flag was set may still be written, no more.
  EXPECT_LE(reader.read, 4u * (2 + 2 + 1));
  EXPECT_EQ(run.file, expected(file_of(static_cast<int64_t>(run.progress)), UINT64_MAX));
  EXPECT_EQ(run.written.back(), run.file.size());
}

// A reader that keeps only matching rows itself: each batch reads 1024 rows and keeps the first
// `kept(batch)` of them. Records how many batches each run asks for.
class ChoosingReader final : public platform::parquet::RecordBatchReader {
 public:
  ChoosingReader(size_t batches, std::function<int64_t(size_t)> kept)
      : batches_(batches), kept_(std::move(kept)) {}
  std::vector<size_t> asked;

  platform::Res<std::optional<RecordBatch>> next() override {
    auto run = next_run(1);
    if (run.batches.empty()) return std::optional<RecordBatch>();
    return std::optional<RecordBatch>(std::move(run.batches[0]));
  }
  platform::parquet::BatchRun next_run(size_t count) override {
    asked.push_back(count);
    platform::parquet::BatchRun run;
    for (; run.batches.size() < count && next_ < batches_; ++next_) {
      run.batches.push_back(batch(static_cast<int64_t>(next_), kept_(next_)));
      run.rows_read.push_back(1024);
    }
    return run;
  }
  std::vector<RecordBatch> all() const {
    std::vector<RecordBatch> out;
    for (size_t i = 0; i < batches_; ++i) out.push_back(batch(static_cast<int64_t>(i), kept_(i)));
    return out;
  }

 private:
  size_t batches_;
  std::function<int64_t(size_t)> kept_;
  size_t next_ = 0;
};

TEST(ConvertBatches, RunsUnderTheReadersConditionGrowAsItKeepsFewerRows) {
  // Units of 4 batches; after a run keeping one row in N the runs grow by doubling up to N times
  // as many batches, at most 16 times, and fall back at once; the file ends with a run that
  // returns fewer batches than it asked, or none.
  struct Case {
    const char* name;
    size_t batches;
    std::function<int64_t(size_t)> kept;  // of the 1024 rows of batch i
    std::vector<size_t> asked;
  };
  const auto every = [](int64_t rows) { return [rows](size_t) { return rows; }; };
  const std::vector<Case> cases = {
      {"every row kept", 40, every(1024), {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4}},
      {"a quarter kept", 40, every(256), {4, 8, 16, 16}},
      {"one row in 64 kept", 40, every(16), {4, 8, 16, 32}},
      {"no row kept", 200, every(0), {4, 8, 16, 32, 64, 64, 64}},
      {"none kept, then every row", 60, [](size_t i) { return i < 28 ? 0 : 1024; },
       {4, 8, 16, 32, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChoosingReader reader(c.batches, c.kept);
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    {
      platform::csv::FdOutput output(fileno(f), 4096);
      platform::csv::CsvWriter writer(output);
      platform::progress::ConversionProgress progress(0);
      BatchLoopPlan plan;
      plan.fields = 4;
      plan.batches_per_unit = 4;
      plan.rows_chosen_by_reader = true;
      ASSERT_TRUE(convert_batches(reader, plan, pool_of(2), writer, progress).ok());
      ASSERT_TRUE(writer.flush().ok());
    }
    std::string file(static_cast<size_t>(lseek(fileno(f), 0, SEEK_END)), '\0');
    EXPECT_EQ(pread(fileno(f), file.data(), file.size(), 0), static_cast<ssize_t>(file.size()));
    std::fclose(f);
    EXPECT_EQ(reader.asked, c.asked);
    EXPECT_EQ(file, expected(reader.all(), std::numeric_limits<uint64_t>::max()));
  }
}

TEST(ConvertBatches, UnitSizeFollowsTheBytesPerRow) {
  EXPECT_EQ(batches_per_unit(0, 1024), 16u);  // unknown
  EXPECT_EQ(batches_per_unit(8, 1024), 64u);  // small rows: the cap
  EXPECT_EQ(batches_per_unit(256, 1024), 4u);
  EXPECT_EQ(batches_per_unit(1 << 20, 1024), 1u);  // huge rows: one batch at a time
}

}  // namespace
}  // namespace gridpeek
