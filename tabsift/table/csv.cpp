// IndexedCsvReader: opening, the index thread and window fetches.
#include "tabsift/table/csv.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <thread>

namespace tabsift {
namespace {

using platform::csv::ByteSource;
using platform::csv::CsvDialect;
using platform::csv::CsvParser;

constexpr uint64_t kMinBucketWidth = 500;
// How long the index thread waits for a growing file before it looks at its stop flag again.
constexpr std::chrono::milliseconds kFollowWait{100};
// Records the index thread skips between looks at the stop flag.
constexpr size_t kIndexChunkRecords = 4096;
// The foreground reads at most about one bucket per seek, so it needs a smaller buffer.
constexpr size_t kFetchBufferBytes = size_t{128} << 10;

uint64_t saturating_add(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max()
                                                      : a + b;
}

// The file's bytes read with pread; with a feed, none past its published count.
class FileBytes : public ByteSource {
 public:
  FileBytes(int fd, std::shared_ptr<platform::GrowingFileFeed> feed)
      : fd_(fd), feed_(std::move(feed)) {}
  ~FileBytes() override { ::close(fd_); }
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;

  platform::Res<size_t> read_at(uint64_t offset, std::span<uint8_t> out) override {
    size_t wanted = out.size();
    if (feed_) {
      const uint64_t limit = feed_->complete_bytes();
      if (offset >= limit) return size_t{0};
      wanted = static_cast<size_t>(std::min<uint64_t>(wanted, limit - offset));
    }
    while (true) {
      ssize_t n = ::pread(fd_, out.data(), wanted, static_cast<off_t>(offset));
      if (n >= 0) return static_cast<size_t>(n);
      if (errno != EINTR) return platform::io_error(errno);
    }
  }

 private:
  int fd_;
  std::shared_ptr<platform::GrowingFileFeed> feed_;
};

// Drops every other stored position and doubles the width, once a growing file has made too
// many of them.
void thin_positions(std::vector<RowPosition>& positions, uint64_t& width) {
  size_t kept = 0;
  for (size_t i = 1; i < positions.size(); i += 2) positions[kept++] = positions[i];
  positions.resize(kept);
  width *= 2;
}

// Follows a growing file whose writer marks where its records start: positions and counts come
// from the marks, as the feed makes them readable, and no byte of the file is parsed. The marks'
// lines are not known (0); only error texts would use them.
void follow_marks(const ReaderSettings& settings, RowIndexState& state) {
  const platform::GrowingFileFeed& feed = *settings.feed;
  const uint64_t header_records = settings.no_headers ? 0 : 1;
  uint64_t width = kMinBucketWidth;
  uint64_t last_bucket = 0;
  uint64_t rows = 0;
  size_t next_mark = 0;
  while (true) {
    if (state.stop_requested.load(std::memory_order_relaxed)) return;
    const platform::FeedSnapshot now = feed.snapshot();
    const std::vector<platform::RecordMark> marks = feed.marks_within(next_mark, now.complete_bytes);
    next_mark += marks.size();
    {
      std::lock_guard lock(state.mutex);
      for (const platform::RecordMark& mark : marks) {
        rows = mark.rows;
        const uint64_t bucket = mark.byte_offset / width;
        if (mark.rows == 0 || bucket <= last_bucket) continue;  // the first rows need no seek
        state.positions.push_back(RowPosition{mark.byte_offset, 0, mark.rows + header_records});
        last_bucket = bucket;
        if (state.positions.size() >= 2 * kBucketsPerFile) {
          thin_positions(state.positions, width);
          last_bucket = mark.byte_offset / width;
        }
      }
      state.counted_rows = rows;
    }
    // Every mark within the final count was taken above: the feed has all of them once ended.
    if (now.ended()) break;
    feed.wait_beyond(now.complete_bytes, kFollowWait);
  }
  std::lock_guard lock(state.mutex);
  state.exact_rows = rows;
  state.complete = true;
}

// Reads the file once from start to end, storing sampled record starts and the final count;
// a growing file is followed until its feed ends. If the file cannot be opened again, indexing
// never completes and totals stay estimates.
void run_index_thread(std::shared_ptr<const ReaderSettings> settings,
                      std::shared_ptr<RowIndexState> state) {
  if (settings->feed && settings->feed->marks_records()) return follow_marks(*settings, *state);
  uint64_t size = 0;
  if (settings->feed) {
    size = settings->feed->complete_bytes();
  } else {
    struct stat st {};
    if (::stat(settings->path.c_str(), &st) != 0) return;
    size = static_cast<uint64_t>(st.st_size);
  }
  uint64_t width = bucket_width(size);
  auto parser = open_csv_parser(*settings);
  if (!parser) return;

  bool first_data_row = true;
  if (!settings->no_headers) {
    auto header = parser->skip_records(1);
    if (!header) return;
  }
  uint64_t previous_start = 0;
  uint64_t last_bucket = 0;
  uint64_t rows = 0;
  while (true) {
    if (state->stop_requested.load(std::memory_order_relaxed)) return;
    auto chunk = parser->skip_records_reporting(kIndexChunkRecords);
    if (!chunk) return;  // an input error, not a bad record: the count would be wrong
    for (RowPosition p : *chunk) {
      if (first_data_row && !settings->no_headers) {
        p = RowPosition{};  // the read that skipped the header started at the file's start
      }
      first_data_row = false;
      uint64_t bucket = previous_start / width;
      if (previous_start != 0 && bucket > last_bucket) {
        std::lock_guard lock(state->mutex);
        state->positions.push_back(p);
        last_bucket = bucket;
        if (state->positions.size() >= 2 * kBucketsPerFile) {
          thin_positions(state->positions, width);
          last_bucket = previous_start / width;
        }
      }
      previous_start = p.byte_offset;
      ++rows;
    }
    const bool at_end = chunk->size() < kIndexChunkRecords;
    {
      std::lock_guard lock(state->mutex);
      state->counted_rows = rows;
    }
    if (at_end && !await_more_input(*parser, *settings, kFollowWait)) break;
  }
  std::lock_guard lock(state->mutex);
  state->exact_rows = rows;
  state->complete = true;
}

}  // namespace

platform::Res<std::unique_ptr<ByteSource>> open_byte_source(const ReaderSettings& settings) {
  int fd = ::open(settings.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return platform::io_error(errno).with_context(settings.path);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    int err = S_ISDIR(st.st_mode) ? EISDIR : errno;
    ::close(fd);
    return platform::io_error(err).with_context(settings.path);
  }
  return std::unique_ptr<ByteSource>(std::make_unique<FileBytes>(fd, settings.feed));
}

platform::Res<CsvParser> open_csv_parser(const ReaderSettings& settings, size_t buffer_bytes) {
  const CsvDialect dialect{settings.delimiter};
  if (!settings.feed) return CsvParser::open(settings.path, dialect, buffer_bytes);
  auto source = open_byte_source(settings);
  if (!source) return source.error();
  return CsvParser::over_source(std::move(source).value(), dialect, buffer_bytes);
}

bool await_more_input(CsvParser& parser, const ReaderSettings& settings,
                      std::chrono::milliseconds timeout) {
  if (!settings.feed) return false;
  const uint64_t consumed = parser.position().byte_offset;
  const platform::FeedSnapshot now = settings.feed->snapshot();
  if (consumed >= now.complete_bytes) {
    if (now.ended()) return false;
    settings.feed->wait_beyond(consumed, timeout);
  }
  parser.forget_end();
  return true;
}

TableRow make_table_row(uint64_t row_number, const platform::csv::CsvRecord& record,
                        const platform::columnar::NullRule& rule) {
  TableRow row{row_number, record.to_strings(), {}};
  for (size_t i = 0; i < record.size(); ++i) {
    if (record.quoted(i) || !platform::columnar::is_null_text(record[i], rule)) continue;
    if (row.nulls.empty()) row.nulls.resize(record.size());
    row.nulls[i] = true;
  }
  return row;
}

uint64_t bucket_width(uint64_t file_size) {
  return std::max(file_size / kBucketsPerFile, kMinBucketWidth);
}

IndexedCsvReader::IndexedCsvReader(std::shared_ptr<const ReaderSettings> settings,
                                   CsvParser parser, std::vector<std::string> column_names,
                                   std::shared_ptr<RowIndexState> state)
    : settings_(std::move(settings)),
      parser_(std::move(parser)),
      column_names_(std::move(column_names)),
      state_(std::move(state)),
      header_rows_(settings_->no_headers ? 0 : 1) {}

IndexedCsvReader::~IndexedCsvReader() { state_->stop_requested.store(true); }

platform::Res<std::unique_ptr<IndexedCsvReader>> IndexedCsvReader::open(
    std::shared_ptr<const ReaderSettings> settings) {
  auto parser = open_csv_parser(*settings, kFetchBufferBytes);
  if (!parser) return parser.error();
  auto first = parser->read_record();
  if (!first) return first.error();
  std::vector<std::string> names;
  if (*first) {
    if (settings->no_headers) {
      for (size_t i = 0; i < parser->record().size(); ++i) names.push_back(std::to_string(i + 1));
    } else {
      names = parser->record().to_strings();
    }
  }
  auto state = std::make_shared<RowIndexState>();
  std::unique_ptr<IndexedCsvReader> reader(
      new IndexedCsvReader(settings, std::move(parser).value(), std::move(names), state));
  std::thread(run_index_thread, std::move(settings), std::move(state)).detach();
  return reader;
}

std::optional<uint64_t> IndexedCsvReader::exact_row_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->exact_rows;
}

std::optional<uint64_t> IndexedCsvReader::estimated_row_count() const {
  std::lock_guard lock(state_->mutex);
  if (settings_->feed) return state_->counted_rows;
  if (state_->positions.empty()) return std::nullopt;
  return state_->positions.back().record_number;
}

std::vector<RowPosition> IndexedCsvReader::positions_snapshot() const {
  std::lock_guard lock(state_->mutex);
  return state_->positions;
}

platform::Res<FetchResult> IndexedCsvReader::fetch_rows(std::span<const uint64_t> indices) {
  struct Wanted {
    uint64_t row;
    size_t place;
  };
  std::vector<Wanted> wanted;
  wanted.reserve(indices.size());
  for (size_t k = 0; k < indices.size(); ++k) wanted.push_back({indices[k], k});
  std::stable_sort(wanted.begin(), wanted.end(),
                   [](const Wanted& a, const Wanted& b) { return a.row < b.row; });

  parser_.seek(RowPosition{});
  if (settings_->feed) parser_.forget_end();  // the file may have grown since the last fetch
  FetchResult out;
  FetchStats& stats = out.stats;
  auto started = std::chrono::steady_clock::now();
  std::vector<RowPosition> snapshot;
  {
    std::lock_guard lock(state_->mutex);
    snapshot = state_->positions;
  }
  stats.position_copy_time = std::chrono::steady_clock::now() - started;
  stats.positions = snapshot.size();

  out.rows.resize(indices.size());
  const uint64_t h = header_rows_;
  auto data_row = [h](const RowPosition& p) { return p.record_number >= h ? p.record_number - h : 0; };
  size_t cursor = 0;  // == snapshot.size(): no cursor
  bool choose_seek = true;
  std::optional<size_t> highest_filled;

  for (size_t i = 0; i < wanted.size();) {
    const auto [row, place] = wanted[i];
    if (i > 0 && wanted[i - 1].row == row) {
      // A repeated index: the parser is already past it, so copy the row just read.
      if (out.rows[wanted[i - 1].place].row_number != 0) {
        out.rows[place] = out.rows[wanted[i - 1].place];
        highest_filled = std::max(highest_filled.value_or(0), place);
      }
      ++i;
      continue;
    }
    if (choose_seek) {
      choose_seek = false;
      if (cursor < snapshot.size() && data_row(snapshot[cursor]) <= row) {
        while (cursor + 1 < snapshot.size() && data_row(snapshot[cursor + 1]) <= row) ++cursor;
        parser_.seek(snapshot[cursor]);
        ++stats.seeks;
        ++cursor;
      }
    }
    const uint64_t target = saturating_add(row, h);
    uint64_t stop = target;
    if (cursor < snapshot.size()) stop = std::min(stop, snapshot[cursor].record_number);
    const uint64_t at = parser_.position().record_number;
    if (at < stop) {
      auto skipped = parser_.skip_records(stop - at);
      if (!skipped) return skipped.error();
      stats.records_parsed += *skipped;
      if (*skipped < stop - at) {
        ++stats.records_parsed;  // the read that met the end
        break;
      }
    }
    ++stats.records_parsed;
    if (stop == target && target != std::numeric_limits<uint64_t>::max()) {
      auto got = parser_.read_record();
      if (!got) return got.error();
      if (!*got) break;
      out.rows[place] = make_table_row(row + 1, parser_.record(), settings_->nulls);
      highest_filled = std::max(highest_filled.value_or(0), place);
      ++i;
    } else {
      auto skipped = parser_.skip_records(1);
      if (!skipped) return skipped.error();
      if (*skipped == 0) break;
    }
    if (cursor < snapshot.size() && stop >= snapshot[cursor].record_number) choose_seek = true;
  }
  out.rows.resize(highest_filled ? *highest_filled + 1 : 0);
  return out;
}

}  // namespace tabsift
