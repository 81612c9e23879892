// run_conversion: Parquet file to CSV, then the viewer.
#include "src/main/convert/conversion.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_pipeline.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/columnar/parquet/metadata.hpp"
#include "platform/columnar/parquet/reader.hpp"
#include "platform/columnar/parquet/schema.hpp"
#include "platform/columnar/query/parquet_prune.hpp"
#include "platform/csv/csv_writer.hpp"
#include "platform/progress/conversion_progress.hpp"
#include "platform/remote/locator.hpp"
#include "platform/remote/presentable.hpp"
#include "platform/remote/remote_file.hpp"
#include "src/main/convert/background_conversion.hpp"
#include "src/main/convert/batch_converter.hpp"
#include "src/main/convert/output_file.hpp"
#include "src/main/convert/read_plan.hpp"
#include "src/main/convert/viewer_types.hpp"
#include "src/main/describe/file_report.hpp"
#include "src/main/describe/parquet_open_error.hpp"
#include "tabsift/app/runner.hpp"
#include "tabsift/app/where_condition.hpp"

namespace gridpeek {

namespace {

using platform::columnar::RecordBatch;
using platform::progress::ConversionProgress;

// Units of about this much uncompressed data: hand-over costs vanish beside their conversion,
// and a few in flight stay far below the file.
constexpr double kUnitBytes = 1024.0 * 1024;
constexpr size_t kMaxBatchesPerUnit = 64;
// When the reader keeps only the matching rows, a unit reads up to this many times its batches,
// as many more as the rows it keeps are fewer: a unit then holds about the rows of one unit
// (the condition's columns of all the rows read, at most this many times theirs), and a run long
// enough that the reader's workers decode the other columns while the condition's column reads
// on. Short runs of a rare condition leave one of them idle for most of each run.
constexpr size_t kMaxFilteredRunGrowth = 16;

// One unit of the pipeline: a run of consecutive batches, their records, the first failure.
struct Unit {
  std::vector<RecordBatch> batches;
  std::vector<int64_t> rows;  // rows of each batch to convert (the limit may cut the last)
  uint64_t row_count = 0;
  uint64_t rows_read = 0;             // before the filter: what the progress bar counts
  std::optional<ErrorChain> failure;  // the first in file order, records before it are kept
  BatchConverter converter;           // the records, kept with their buffer for the next unit

  void reset() {
    batches.clear();
    rows.clear();
    row_count = 0;
    rows_read = 0;
    failure.reset();
    converter.clear();
  }
};

// Runs one step of a unit; an exception (an allocation failure first of all) becomes the unit's
// failure, with `what` as its context, in place of any failure later in the unit.
template <typename Step>
void guarded(Unit& unit, const char* what, Step&& step) {
  try {
    step();
  } catch (const std::bad_alloc&) {
    unit.failure = ErrorChain("out of memory").context(what);
  } catch (const std::exception& e) {
    unit.failure = ErrorChain(e.what()).context(what);
  } catch (...) {
    unit.failure = ErrorChain("unknown exception").context(what);
  }
}

// Cuts the reader's batches into units, up to the row limit; serial.
class UnitSource {
 public:
  UnitSource(platform::parquet::RecordBatchReader& reader, const BatchLoopPlan& plan)
      : reader_(reader), plan_(plan), remaining_(plan.limit) {}

  // Fills `unit` with the next run of batches; false when there is nothing left to read.
  bool load(Unit& unit) {
    if (done_ || remaining_ == 0) return false;
    // No batch beyond the limit is read: its pages may be damaged where the rows asked are not.
    const uint64_t per_batch = static_cast<uint64_t>(std::max<int64_t>(1, plan_.batch_size));
    const bool filtered =
        plan_.rows_chosen_by_reader || (plan_.filter && plan_.filter->selects_rows());
    // How many batches hold the rows still wanted is known only without a condition.
    const uint64_t needed =
        filtered ? UINT64_MAX : remaining_ / per_batch + (remaining_ % per_batch != 0);
    const auto want =
        static_cast<size_t>(std::min<uint64_t>(plan_.batches_per_unit * run_growth_, needed));
    platform::parquet::BatchRun run = reader_.next_run(std::max<size_t>(1, want));
    if (run.batches.size() < want && !run.error) done_ = true;  // the end of the file
    if (plan_.rows_chosen_by_reader) grow_runs(run);
    // The condition is evaluated on the run's batches in parallel; the limit then takes their
    // kept rows in file order.
    std::vector<std::optional<platform::Res<RecordBatch>>> kept(plan_.filter ? run.batches.size()
                                                                             : 0);
    if (plan_.filter) {
      tbb::parallel_for(size_t{0}, run.batches.size(), [&](size_t k) {
        if (well_formed(run.batches[k])) kept[k] = plan_.filter->apply(run.batches[k]);
      });
    }
    for (size_t k = 0; k < run.batches.size(); ++k) {
      RecordBatch& batch = run.batches[k];
      if (!well_formed(batch)) {
        unit.failure = context(
            platform::Error::corruption("the batch has " + std::to_string(batch.columns.size()) +
                                        " columns for " + std::to_string(plan_.fields) + " fields"),
            "Failed to read batch");
        done_ = true;
        return true;
      }
      unit.rows_read +=
          static_cast<uint64_t>(k < run.rows_read.size() ? run.rows_read[k] : batch.num_rows);
      if (plan_.filter) {
        platform::Res<RecordBatch>& chosen = *kept[k];
        if (!chosen) {
          unit.failure = context(chosen.error(), "Failed to apply --where");
          if (batch.source)
            unit.failure = std::move(*unit.failure)
                               .context("Failed to convert parquet file '" + *batch.source + "'");
          done_ = true;
          return true;
        }
        batch = std::move(*chosen);
      }
      if (batch.num_rows == 0) continue;
      const auto rows = static_cast<int64_t>(
          std::min<uint64_t>(static_cast<uint64_t>(batch.num_rows), remaining_));
      remaining_ -= static_cast<uint64_t>(rows);
      unit.rows.push_back(rows);
      unit.row_count += static_cast<uint64_t>(rows);
      unit.batches.push_back(std::move(batch));
      if (remaining_ == 0) return true;
    }
    if (run.error) {
      const char* what = run.predicate_failed ? "Failed to apply --where" : "Failed to read batch";
      unit.failure = context(*std::move(run.error), what);
      done_ = true;
    }
    // A unit whose rows all failed the condition still moves the progress bar.
    return !unit.batches.empty() || unit.failure || unit.rows_read > 0;
  }

  void stop() { done_ = true; }

 private:
  // The next run's length under the reader's condition: by the share of its rows the last run
  // kept, so that a unit holds about the same rows.
  void grow_runs(const platform::parquet::BatchRun& run) {
    uint64_t read = 0, kept = 0;
    for (int64_t r : run.rows_read) read += static_cast<uint64_t>(std::max<int64_t>(0, r));
    for (const RecordBatch& b : run.batches)
      kept += static_cast<uint64_t>(std::max<int64_t>(0, b.num_rows));
    if (read == 0) return;
    const uint64_t growth = kept == 0 ? kMaxFilteredRunGrowth : read / kept;
    const auto target = static_cast<size_t>(
        std::clamp<uint64_t>(growth, 1, static_cast<uint64_t>(kMaxFilteredRunGrowth)));
    // Down at once, up by doubling: a condition that starts keeping rows after a stretch that
    // kept none (a range of sorted values) then meets a run a few times longer, not the longest,
    // which would hold its rows and their conversion back all at once.
    run_growth_ = std::min(target, run_growth_ * 2);
  }

  bool well_formed(const RecordBatch& batch) const {
    if (batch.num_rows < 0 || batch.columns.size() != plan_.fields) return false;
    return std::all_of(batch.columns.begin(), batch.columns.end(),
                       [](const auto& c) { return c != nullptr; });
  }

  platform::parquet::RecordBatchReader& reader_;
  const BatchLoopPlan& plan_;
  uint64_t remaining_;
  bool done_ = false;
  size_t run_growth_ = 1;  // times plan_.batches_per_unit the next run reads
};

void convert_unit(Unit& unit) {
  for (size_t j = 0; j < unit.batches.size(); ++j) {
    if (ConvStatus s = unit.converter.append(unit.batches[j], unit.rows[j]); !s) {
      unit.failure = std::move(s).error();  // before any read failure that ends the unit
      if (const auto& source = unit.batches[j].source) {
        unit.failure =
            std::move(*unit.failure).context("Failed to convert parquet file '" + *source + "'");
      }
      break;
    }
  }
  unit.batches.clear();  // the decoded columns go as soon as their text is made
}

}  // namespace

size_t units_in_flight(const WorkerPool& pool) { return pool.concurrency() + 2; }

size_t batches_per_unit(double bytes_per_row, int64_t batch_size) {
  if (!(bytes_per_row > 0) || batch_size <= 0) return 16;
  const double batches = kUnitBytes / (bytes_per_row * static_cast<double>(batch_size));
  if (batches >= static_cast<double>(kMaxBatchesPerUnit)) return kMaxBatchesPerUnit;
  return batches < 1 ? 1 : static_cast<size_t>(batches);
}

// The pipeline: units read in order (their columns decoded in parallel inside the reader),
// converted in parallel, written in order. A unit's slot in the ring is free again once it has
// been written, because the pipeline never holds more units than the ring has slots.
ConvStatus convert_batches(platform::parquet::RecordBatchReader& batches, const BatchLoopPlan& plan,
                           WorkerPool& pool, platform::csv::CsvWriter& writer,
                           ConversionProgress& progress, const BatchLoopHooks& hooks) {
  const size_t in_flight = units_in_flight(pool);
  std::vector<Unit> ring(in_flight);
  UnitSource source(batches, plan);
  std::atomic<bool> failed{false};
  std::optional<ErrorChain> failure;  // set by the serial output stage only
  uint64_t file_bytes = plan.header_bytes;
  size_t loaded = 0;

  auto fail = [&](ErrorChain e) {
    failure = std::move(e);
    failed.store(true, std::memory_order_relaxed);
  };
  auto read = [&](tbb::flow_control& fc) -> Unit* {
    const bool stopped = hooks.stop && hooks.stop->load(std::memory_order_relaxed);
    Unit& unit = ring[loaded % ring.size()];
    unit.reset();
    bool more = false;
    if (!stopped && !failed.load(std::memory_order_relaxed))
      guarded(unit, "Failed to read batch", [&] { more = source.load(unit); });
    if (unit.failure) {
      source.stop();
      more = true;
    }
    if (!more) {
      fc.stop();
      return nullptr;
    }
    ++loaded;
    return &unit;
  };
  const auto stopped = [&] { return hooks.stop && hooks.stop->load(std::memory_order_relaxed); };
  auto convert = [&](Unit* unit) -> Unit* {
    if (!failed.load(std::memory_order_relaxed) && !stopped())
      guarded(*unit, "Failed to convert batch", [&] { convert_unit(*unit); });
    return unit;
  };
  auto write = [&](Unit* unit) {
    // Once stopped, the units still in flight are dropped rather than written.
    if (failed.load(std::memory_order_relaxed) || stopped()) return;
    if (unit->failure) return fail(*std::move(unit->failure));  // none of a failed unit
    const std::string_view text = unit->converter.text();
    guarded(*unit, "Failed to write CSV record", [&] {
      if (auto s = writer.write_encoded(text); !s) {
        unit->failure = context(s.error(), "Failed to write CSV record");
        return;
      }
      progress.advance(plan.filter ? unit->rows_read : unit->row_count);
      file_bytes += text.size();
      if (hooks.written) hooks.written(file_bytes, unit->row_count);
    });
    if (unit->failure) fail(*std::move(unit->failure));
  };

  try {
    pool.execute([&] {
      tbb::parallel_pipeline(
          in_flight, tbb::make_filter<void, Unit*>(tbb::filter_mode::serial_in_order, read) &
                         tbb::make_filter<Unit*, Unit*>(tbb::filter_mode::parallel, convert) &
                         tbb::make_filter<Unit*, void>(tbb::filter_mode::serial_in_order, write));
    });
  } catch (const std::bad_alloc&) {
    return ErrorChain("out of memory").context("Failed to convert batch");
  } catch (const std::exception& e) {
    return ErrorChain(e.what()).context("Failed to convert batch");
  }
  if (failure) return *std::move(failure);
  return {};
}

namespace {

// Ends the bar on every path, so a failure report appears below it; a path that did not
// finish the bar leaves it at the rows really converted.
struct FinishOnExit {
  ConversionProgress& progress;
  ~FinishOnExit() { progress.abandon(); }
};

uint64_t written_size(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

struct FdCloser {
  int fd = -1;
  ~FdCloser() {
    if (fd >= 0) close(fd);
  }
};

}  // namespace

namespace {

// The Where: prompt's answer: a condition that binds to the table goes to `reread`.
tabsift::WhereRequery where_requery(const Args& args, platform::columnar::SchemaPtr schema,
                                    const RereadSink& reread) {
  tabsift::WhereRequery requery;
  requery.applied = args.where;
  if (reread.opened) requery.message = reread.opened();
  requery.submit = [schema = std::move(schema),
                    reread = reread](const std::string& condition) -> std::optional<std::string> {
    if (condition.empty()) {
      reread.ask(std::nullopt);
      return std::nullopt;
    }
    if (!schema) return std::string("the table has no schema to check the condition against");
    auto bound = tabsift::bind_where(condition, *schema);
    if (!bound) return std::move(bound).error();
    reread.ask(condition);
    return std::nullopt;
  };
  return requery;
}

}  // namespace

ConvStatus convert_and_show(const Args& args, WorkerPool& pool, ConversionInput input,
                            const RereadSink& reread) {
  BatchLoopPlan& plan = input.plan;
  ConversionProgress progress(input.total_rows);
  if (input.rows_total) progress.follow_total(input.rows_total);
  FinishOnExit finish_bar{progress};

  std::unique_ptr<TempFile> temp;
  std::unique_ptr<ExportFile> exported;
  FdCloser second;  // the writer's handle, closed before the temporary file is deleted
  int out_fd = -1;
  if (args.export_path) {
    auto created = input.create_export(*args.export_path);
    if (!created) return created.error();
    exported = std::move(*created);
    out_fd = exported->fd();
  } else {
    auto created = TempFile::create();
    if (!created) return created.error();
    temp = std::move(*created);
    second.fd = open(temp->path().c_str(), O_RDWR | O_CLOEXEC);
    if (second.fd < 0) return context(platform::io_error(errno), "Failed to reopen temporary file");
    out_fd = second.fd;
  }

  const uint64_t buffer_bytes =
      args.buffer_size > kMaxBufferBytes / 1024 ? kMaxBufferBytes : args.buffer_size * 1024;
  std::optional<platform::csv::FdOutput> output;
  try {
    output.emplace(out_fd, static_cast<size_t>(buffer_bytes));
  } catch (const std::bad_alloc&) {
    return ErrorChain("out of memory")
        .context("Failed to allocate an output buffer of " + std::to_string(buffer_bytes) +
                 " bytes");
  }
  platform::csv::CsvWriter writer(*output);

  std::string header;
  platform::csv::append_record(header, std::span<const std::string>(input.column_names));
  if (auto s = writer.write_encoded(header); !s)
    return context(s.error(), "Failed to write CSV headers");
  plan.header_bytes = header.size();

  platform::parquet::RecordBatchReader& batches = *input.batches;
  const BatchLoop loop = [&](const BatchHook& hook) -> ConvStatus {
    if (!hook) return convert_batches(batches, plan, pool, writer, progress);
    // The hook runs in the loop's serial write stage; its failure or "stop" ends the loop.
    std::atomic<bool> stop{false};
    std::optional<ErrorChain> hook_failure;
    BatchLoopHooks hooks;
    hooks.stop = &stop;
    hooks.written = [&](uint64_t, uint64_t rows) {
      if (stop.load(std::memory_order_relaxed)) return;
      auto go_on = hook(rows);
      if (!go_on) hook_failure = std::move(go_on).error();
      if (!go_on || !*go_on) stop.store(true, std::memory_order_relaxed);
    };
    ConvStatus s = convert_batches(batches, plan, pool, writer, progress, hooks);
    if (hook_failure) return *std::move(hook_failure);
    return s;
  };
  const ViewerCall viewer = [&](const tabsift::ViewerContext& shown_as) {
    tabsift::ViewerContext context = shown_as;
    context.info_page = input.info_page();
    context.nulls.empty_is_null = false;  // a null is NULL; an empty field is an empty text
    if (input.schema) context.column_types = viewer_column_types(*input.schema);
    context.about = std::string(kHelpAbout);
    if (reread) {
      context.where =
          where_requery(args, input.table_schema ? input.table_schema : input.schema, reread);
      context.history = reread.history;
    }
    return tabsift::run_viewer({"tabsift", temp->path()}, context);
  };
  if (!exported && viewer_follows(args)) {
    FollowedConversion run{input.display_name, temp_directory(), out_fd, input.total_rows};
    run.limits = look_ahead_limits(run.temp_directory);
    run.limits.units_ahead = units_in_flight(pool) - 1;
    run.source_cost = input.source_cost;
    run.rows_total = input.rows_total;
    return convert_and_view(run, loop, writer, progress, viewer);
  }
  // A full temporary directory is named in the error; an export target is the user's own.
  const auto space_error = [&](ErrorChain error) {
    if (exported) return error;
    return temp_space_error(std::move(error), temp_directory(), written_size(out_fd));
  };
  if (ConvStatus s = loop(nullptr); !s) return space_error(std::move(s).error());
  input.batches.reset();  // its buffers are not needed while the viewer runs

  if (auto s = writer.flush(); !s)
    return space_error(context(s.error(), "Failed to flush CSV writer"));
  progress.finish();

  if (exported) return exported->commit();
  report_viewer_outcome(viewer(tabsift::ViewerContext{input.display_name, nullptr}));
  return {};
}

bool viewer_follows(const Args& args) {
  return !args.export_path && isatty(STDERR_FILENO) == 1;
}

uint64_t followed_prefetch_bytes(const Args& args) {
  return viewer_follows(args) ? look_ahead_limits(temp_directory()).reader_bytes : 0;
}

ConvResult<std::shared_ptr<const platform::query::RowFilter>> make_row_filter(
    const Args& args, const platform::columnar::Schema& schema,
    std::vector<std::string>& column_names) {
  column_names.clear();
  if (!args.where && !args.columns) {
    for (const auto& field : schema.fields) column_names.push_back(field.name);
    return std::shared_ptr<const platform::query::RowFilter>();
  }
  auto filter = platform::query::RowFilter::make(args.where, args.columns, schema);
  if (!filter) return ErrorChain(filter.error().message());
  for (const auto& field : filter->schema()->fields) column_names.push_back(field.name);
  return std::make_shared<const platform::query::RowFilter>(std::move(*filter));
}

ConvStatus run_conversion(const Args& args, WorkerPool& pool, const RereadSink& reread) {
  // Every column of every row is coming: a remote file's first row groups are asked for beside
  // its footer, in the same round trip. An export takes all it can keep in flight; the viewer
  // one piece, so that the first rows do not share the link with many more, and no more than
  // its look-ahead allows.
  const bool whole = args.rows < 0 && !args.where && !args.columns;
  uint64_t head = whole ? platform::remote::kHeadPieceBytes : 0;
  if (whole && args.export_path) head = platform::remote::kHeadPrefetchBytes;
  const uint64_t look_ahead = followed_prefetch_bytes(args);
  if (look_ahead > 0) head = std::min(head, look_ahead);
  platform::remote::set_head_prefetch_bytes(head);
  auto file = platform::remote::open_location(args.file);
  const std::string shown = platform::remote::presentable_url(args.file);
  if (!file) return context(file.error(), "Failed to open parquet file '" + shown + "'");
  auto reader = platform::parquet::ParquetReader::open(*file);
  if (!reader) return parquet_open_error(reader.error(), **file);
  const platform::columnar::SchemaPtr schema = (*reader)->schema();
  const platform::parquet::FileMetaData& md = (*reader)->metadata();
  const uint64_t limit =
      args.rows < 0 ? std::numeric_limits<uint64_t>::max() : static_cast<uint64_t>(args.rows);
  ConversionInput input;
  auto filter = make_row_filter(args, *schema, input.column_names);
  if (!filter) return filter.error();

  platform::parquet::BatchReaderOptions options;
  options.threads = static_cast<int>(pool.concurrency());
  std::optional<uint64_t> pages_rows;  // the rows read when pages are chosen
  input.plan.filter = *filter;
  input.plan.fields = schema->fields.size();
  if (*filter) {
    // Only the columns shown and those the condition reads are fetched and decoded.
    std::vector<int> needed = (*filter)->needed_columns();
    if (needed.empty() && !schema->fields.empty()) needed.push_back(0);  // rows need a column
    if (needed.size() < schema->fields.size()) {
      options.columns = needed;
      input.plan.filter =
          std::make_shared<const platform::query::RowFilter>((*filter)->reading(needed));
      input.plan.fields = needed.size();
    }
    // Row groups whose statistics show no row can match are never fetched.
    if (const platform::query::Bound* condition = (*filter)->condition()) {
      const platform::parquet::DerivedSchema& derived = (*reader)->derived_schema();
      auto groups = platform::query::row_groups_to_read(**file, md, derived, *condition, nullptr,
                                                        options.columns);
      if (groups) options.row_groups = std::move(*groups);
      // Inside the groups kept, only the pages whose index says a row may match are read.
      pages_rows = plan_pages(**reader, derived, *condition, options);
      // The condition's columns are decoded first, the others only where rows match.
      input.plan.filter = read_matching_rows(input.plan.filter, options);
      input.plan.rows_chosen_by_reader = options.predicate.has_value();
    }
  }
  options.prefetch_bytes = look_ahead;
  auto batches = (*reader)->batch_reader(options);
  if (!batches) return context(batches.error(), "Failed to build batch reader");
  input.batches = std::move(*batches);
  const uint64_t file_rows = (*reader)->total_rows();
  // The bar counts rows read: with a condition, all those of the groups kept may be.
  uint64_t rows_read = file_rows;
  if (options.row_groups) {
    rows_read = 0;
    for (int g : *options.row_groups)
      rows_read += static_cast<uint64_t>(
          std::max<int64_t>(0, md.row_groups[static_cast<size_t>(g)].num_rows));
  }
  if (pages_rows) rows_read = *pages_rows;
  input.total_rows = args.where ? rows_read : std::min(file_rows, limit);
  input.plan.limit = limit;
  input.plan.batch_size = options.batch_size;
  double stored_bytes = 0;
  for (const auto& group : md.row_groups)
    stored_bytes += static_cast<double>(std::max<int64_t>(0, group.total_byte_size));
  input.plan.batches_per_unit = batches_per_unit(
      file_rows > 0 ? stored_bytes / static_cast<double>(file_rows) : 0, options.batch_size);
  input.schema = *filter ? (*filter)->schema() : schema;
  input.table_schema = schema;
  input.display_name = shown;
  input.create_export = [&](const std::string& target) {
    return ExportFile::create(target, args.file);
  };
  input.info_page = [&] {
    return info_page_content(args.file, (*file)->size(), (*reader)->metadata(),
                             (*file)->remote_stats());
  };
  if ((*file)->remote()) {
    input.source_cost = [source = *file](uint64_t) {
      const std::optional<platform::RemoteFileStats> stats = source->remote_stats();
      return stats ? SourceCost{stats->bytes, stats->size} : SourceCost{0, source->size()};
    };
  }
  return convert_and_show(args, pool, std::move(input), reread);
}

}  // namespace gridpeek
