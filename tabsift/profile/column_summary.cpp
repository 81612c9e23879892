// The column summary's figures and its thread: one pass over the file by column scanners, cut at
// index positions into parts profiled in parallel and merged; every field is kept only when a
// row filter needs them.
#include "tabsift/profile/column_summary.hpp"

#include <pthread.h>
#include <sys/stat.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <exception>
#include <system_error>
#include <thread>

#include "platform/columnar/csv_columns/value_parse.hpp"
#include "tabsift/profile/column_scan.hpp"
#include "tabsift/table/column_types.hpp"

namespace tabsift {
namespace {

namespace columnar = platform::columnar;
using columnar::TypeId;
using Clock = std::chrono::steady_clock;

// Parts a file is cut into at most: each holds its own tables while it runs.
constexpr size_t kMaxParts = 8;
// Records a scanner hands over at a time when no row filter needs every field.
constexpr size_t kBatchRecords = 512;
// Longest wait for a growing file's next records before the stop flag is looked at again.
constexpr std::chrono::milliseconds kFollowWait{100};

using hash_detail::load64;  // a text's bytes read as the hash reads them

// The n (1 to 7) bytes at p as one word, zeros above them, from loads within them: two 4-byte
// loads overlap on the same bytes, and for 1 to 3 bytes the first, middle and last cover all.
uint64_t short_word(const char* p, size_t n) {
  if (n >= 4) {
    uint32_t a, b;
    std::memcpy(&a, p, sizeof a);
    std::memcpy(&b, p + n - 4, sizeof b);
    return a | static_cast<uint64_t>(b) << (8 * (n - 4));
  }
  return static_cast<uint64_t>(static_cast<uint8_t>(p[0])) |
         static_cast<uint64_t>(static_cast<uint8_t>(p[n / 2])) << (8 * (n / 2)) |
         static_cast<uint64_t>(static_cast<uint8_t>(p[n - 1])) << (8 * (n - 1));
}

constexpr uint64_t kHighBits = 0x8080808080808080ull;

// Bytes of a word that continue a UTF-8 sequence (10xxxxxx): the multiply sums their marks.
uint64_t continuations_in(uint64_t w) {
  const uint64_t marks = (w & ~(w << 1) & kHighBits) >> 7;
  return (marks * 0x0101010101010101ull) >> 56;
}

// Characters of valid UTF-8: every byte that does not continue a sequence starts one. Text of
// ASCII alone (most fields) is told by its high bits, read a word at a time.
[[gnu::always_inline]] inline uint64_t char_length(std::string_view text) {
  const char* p = text.data();
  const size_t n = text.size();
  if (n < 8) {
    if (n == 0) return 0;
    const uint64_t w = short_word(p, n);
    return (w & kHighBits) == 0 ? n : n - continuations_in(w);
  }
  uint64_t high = load64(p + n - 8);
  for (size_t i = 0; i + 8 <= n; i += 8) high |= load64(p + i);
  if ((high & kHighBits) == 0) return n;
  uint64_t continuations = 0;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) continuations += continuations_in(load64(p + i));
  if (i < n) continuations += continuations_in(short_word(p + i, n - i));
  return n - continuations;
}

// Byte order, as the sorter orders text: a < b. Most texts differ within their first eight
// bytes, compared as one big-endian word.
inline bool bytes_before(std::string_view a, std::string_view b) {
  if (a.size() >= 8 && b.size() >= 8) {
    const uint64_t x = __builtin_bswap64(load64(a.data()));
    const uint64_t y = __builtin_bswap64(load64(b.data()));
    if (x != y) return x < y;
  }
  return a < b;
}

std::string type_name(const columnar::DataType& type) {
  switch (type.id) {
    case TypeId::Null:
      return "empty";
    case TypeId::Boolean:
      return "boolean";
    case TypeId::Int64:
      return "integer";
    case TypeId::Float64:
      return "float";
    case TypeId::Date32:
      return "date";
    case TypeId::Timestamp:
      return "timestamp";
    default:
      return "text";
  }
}

// Whether an unquoted field is the null marker, by one 4-byte compare: string_view's == calls
// memcmp, which costs the summary of a column of short values a tenth of its time.
constexpr uint32_t kMarkerWord = std::bit_cast<uint32_t>(std::array<char, 4>{'N', 'U', 'L', 'L'});
static_assert(columnar::NullRule::kMarker == "NULL");
[[gnu::always_inline]] inline bool is_marker(std::string_view field) {
  if (field.size() != 4) return false;
  uint32_t word;
  std::memcpy(&word, field.data(), sizeof word);
  return word == kMarkerWord;
}

// Whether the column's values are texts, which have an empty value (by_kind's Utf8 kind).
bool text_like(TypeId id) {
  switch (id) {
    case TypeId::Boolean:
    case TypeId::Int64:
    case TypeId::Float64:
    case TypeId::Date32:
    case TypeId::Timestamp:
      return false;
    default:
      return true;
  }
}

std::chrono::nanoseconds since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start);
}

}  // namespace

// --- ColumnProfile -----------------------------------------------------------------------------

ColumnProfile::ColumnProfile(columnar::TypePtr type, columnar::NullRule nulls)
    : type_(type ? std::move(type) : columnar::make_type(TypeId::Utf8)),
      empty_is_null_(nulls.empty_is_null || !text_like(type_->id)),
      quoted_empty_apart_(nulls.empty_is_null && text_like(type_->id)) {
  switch (type_->id) {
    case TypeId::Null:
    case TypeId::Boolean:
      break;
    case TypeId::Int64:
    case TypeId::Float64:
    case TypeId::Date32:
    case TypeId::Timestamp:
      values_in_table_ = true;
      break;
    default:
      text_lengths_ = true;
  }
}

inline void ColumnProfile::count_length(uint64_t length) {
  if (length < kCountedLengths) {
    if (length_counts_.empty()) length_counts_.resize(kCountedLengths);
    ++length_counts_[length];
  } else {
    values_.add(static_cast<double>(length));
  }
}

bool ColumnProfile::counted_apart(std::string_view quoted_field) const {
  return quoted_field.empty() ? quoted_empty_apart_ : is_marker(quoted_field);
}

template <TypeId kType>
void ColumnProfile::add_apart(std::string_view field) {
  ++non_null_;
  if (field.empty()) {
    ++empty_texts_;
    ++quoted_empty_texts_;
  } else {
    ++marker_texts_;
  }
  const uint64_t length = field.size();  // "" or "NULL"
  shortest_ = std::min(shortest_, length);
  longest_ = std::max(longest_, length);
  if (text_lengths_) count_length(length);
  add_typed<kType>(field);
}

template <TypeId kType>
inline void ColumnProfile::add_one(std::string_view field, bool quoted) {
  ++rows_;
  if (quoted && counted_apart(field)) return add_apart<kType>(field);
  if (values_in_table_ && frequencies_.may_leave_exact(field)) feed_values();
  const FrequencyTable::Added added = frequencies_.add(field, hash_value(field));
  if (added.entry < facts_.size()) return add_again<kType>(facts_[added.entry], field);
  if (added.entry == FrequencyTable::Added::kNoEntry && !facts_.empty()) facts_ = {};
  // Facts are kept only in step with the numbering: a new entry right after the last known.
  const bool keep_facts = added.first && added.entry == facts_.size();
  if (field.empty()) {
    if (keep_facts) facts_.push_back(kEmpty);
    if (empty_is_null_) {
      ++empty_nulls_;
      return;
    }
    ++empty_texts_;
  } else if (is_marker(field)) {
    ++null_text_;
    if (keep_facts) facts_.push_back(kNull);
    return;
  }
  ++non_null_;
  const uint64_t length = char_length(field);
  shortest_ = std::min(shortest_, length);
  longest_ = std::max(longest_, length);
  if (text_lengths_) count_length(length);
  const bool typed = add_typed<kType>(field);
  if (field.empty()) return;  // its facts are kEmpty
  if (keep_facts) {
    facts_.push_back(static_cast<uint32_t>(std::min<uint64_t>(length, UINT32_MAX >> 2) << 2) |
                     (typed ? kTyped : kNotOfType));
  }
}

// Calls f.operator()<K>() with the kind of the column's type: one of the types the summary
// treats apart, or Utf8 for text and every other type.
template <typename F>
void ColumnProfile::by_kind(F&& f) {
  switch (type_->id) {
    case TypeId::Boolean:
      return f.template operator()<TypeId::Boolean>();
    case TypeId::Int64:
      return f.template operator()<TypeId::Int64>();
    case TypeId::Float64:
      return f.template operator()<TypeId::Float64>();
    case TypeId::Date32:
      return f.template operator()<TypeId::Date32>();
    case TypeId::Timestamp:
      return f.template operator()<TypeId::Timestamp>();
    default:
      return f.template operator()<TypeId::Utf8>();
  }
}

void ColumnProfile::add(std::string_view field, bool quoted) {
  by_kind([&]<TypeId kType>() { add_one<kType>(field, quoted); });
  settle();
}

void ColumnProfile::add_all(std::span<const std::optional<std::string_view>> fields,
                            std::span<const size_t> quoted_places) {
  by_kind([&]<TypeId kType>() {
    if constexpr (kType == TypeId::Int64 || kType == TypeId::Float64) {
      if (!values_in_table_ && !frequencies_.exact())
        return add_numbers<kType>(fields, quoted_places);
    }
    // The runs between quoted fields (most batches are one run) take the loop without quotes.
    size_t at = 0;
    for (const size_t place : quoted_places) {
      if (place >= fields.size()) break;
      for (const auto& field : fields.subspan(at, place - at)) {
        add_one<kType>(field.value_or(std::string_view()), false);
      }
      add_one<kType>(fields[place].value_or(std::string_view()), true);
      at = place + 1;
    }
    for (const auto& field : fields.subspan(at)) {
      add_one<kType>(field.value_or(std::string_view()), false);
    }
  });
  settle();
}

template <TypeId kType>
void ColumnProfile::add_numbers(std::span<const std::optional<std::string_view>> fields,
                                std::span<const size_t> quoted_places) {
  if (!facts_.empty()) facts_ = {};
  constexpr size_t kChunk = 512;
  double typed[kChunk];
  size_t next_quoted = 0;  // into quoted_places
  for (size_t from = 0; from < fields.size(); from += kChunk) {
    const auto chunk = fields.subspan(from, std::min(kChunk, fields.size() - from));
    rows_ += chunk.size();
    size_t kept = 0;
    for (size_t i = 0; i < chunk.size(); ++i) {
      const std::string_view field = chunk[i].value_or(std::string_view());
      const bool quoted =
          next_quoted < quoted_places.size() && quoted_places[next_quoted] == from + i;
      next_quoted += quoted ? 1 : 0;
      if (quoted && counted_apart(field)) {
        add_apart<kType>(field);
        continue;
      }
      frequencies_.add(field, hash_value(field));
      if (field.empty()) {
        ++empty_nulls_;  // numbers have no empty value
        continue;
      }
      if (is_marker(field)) {
        ++null_text_;
        continue;
      }
      ++non_null_;
      const auto v = [field] {
        if constexpr (kType == TypeId::Int64) {
          return columnar::parse_int64(field);
        } else {
          return columnar::parse_float64(field);
        }
      }();
      // A number that parses is ASCII: its length in characters is its size.
      const uint64_t length = v ? field.size() : char_length(field);
      shortest_ = std::min(shortest_, length);
      longest_ = std::max(longest_, length);
      if (!v) {
        ++not_of_type_;
        continue;
      }
      if constexpr (kType == TypeId::Int64) {
        sum_ += static_cast<long double>(*v);
        ++summed_;
        typed[kept++] = static_cast<double>(*v);
        keep_extremes<int64_t>(*v, field);
      } else {
        if (std::isnan(*v)) continue;  // parsed, but has no place in an order or a mean
        sum_ += static_cast<long double>(*v);
        ++summed_;
        if (std::isfinite(*v)) typed[kept++] = *v;
        keep_extremes<double>(*v, field);
      }
    }
    values_.add(std::span<const double>(typed, kept));
    moments_.add(std::span<const double>(typed, kept));
  }
}

void ColumnProfile::settle() {
  if (min_pending_) {
    min_text_.assign(min_view_);
    min_pending_ = false;
  }
  if (max_pending_) {
    max_text_.assign(max_view_);
    max_pending_ = false;
  }
}

template <TypeId kType>
void ColumnProfile::add_again(uint32_t facts, std::string_view field) {
  switch (facts & 3) {
    case kEmpty:
      if (empty_is_null_) {
        ++empty_nulls_;
        return;
      }
      ++empty_texts_;
      ++non_null_;
      if (text_lengths_) count_length(0);
      return;
    case kNull:
      ++null_text_;
      return;
    default:
      break;
  }
  ++non_null_;
  if (text_lengths_) count_length(facts >> 2);
  if ((facts & 3) == kNotOfType) {
    ++not_of_type_;
    return;
  }
  if constexpr (kType == TypeId::Int64 || kType == TypeId::Float64) {
    add_typed<kType>(field);  // the sum and the moments take every value
  } else if constexpr (kType == TypeId::Date32 || kType == TypeId::Timestamp) {
    if (!values_in_table_) add_typed<kType>(field);
  }
  // Other kinds: the extremes already cover it.
}

template <typename T>
void ColumnProfile::keep_extremes(T value, std::string_view field) {
  T& low = [&]() -> T& {
    if constexpr (std::is_same_v<T, double>)
      return min_float_;
    else
      return min_int_;
  }();
  T& high = [&]() -> T& {
    if constexpr (std::is_same_v<T, double>)
      return max_float_;
    else
      return max_int_;
  }();
  if (!have_extremes_ || value < low) {
    low = value;
    min_view_ = field;
    min_pending_ = true;
  }
  if (!have_extremes_ || value > high) {
    high = value;
    max_view_ = field;
    max_pending_ = true;
  }
  have_extremes_ = true;
}

template <TypeId kType>
bool ColumnProfile::add_typed(std::string_view field) {
  if constexpr (kType == TypeId::Boolean) {
    if (auto v = columnar::parse_boolean(field)) {
      keep_extremes<int64_t>(*v ? 1 : 0, field);
      return true;
    }
  } else if constexpr (kType == TypeId::Int64) {
    if (auto v = columnar::parse_int64(field)) {
      sum_ += static_cast<long double>(*v);
      ++summed_;
      if (!values_in_table_) values_.add(static_cast<double>(*v));
      moments_.add(static_cast<double>(*v));
      keep_extremes<int64_t>(*v, field);
      return true;
    }
  } else if constexpr (kType == TypeId::Float64) {
    if (auto v = columnar::parse_float64(field)) {
      if (std::isnan(*v)) return true;  // parsed, but has no place in an order or a mean
      sum_ += static_cast<long double>(*v);
      ++summed_;
      if (std::isfinite(*v)) {
        if (!values_in_table_) values_.add(*v);
        moments_.add(*v);
      }
      keep_extremes<double>(*v, field);
      return true;
    }
  } else if constexpr (kType == TypeId::Date32) {
    if (auto v = columnar::parse_date32(field)) {
      if (!values_in_table_) values_.add(static_cast<double>(*v));
      keep_extremes<int64_t>(*v, field);
      return true;
    }
  } else if constexpr (kType == TypeId::Timestamp) {
    if (auto v = columnar::parse_timestamp(field, *type_)) {
      if (!values_in_table_) values_.add(static_cast<double>(*v));
      keep_extremes<int64_t>(*v, field);
      return true;
    }
  } else {
    if (!have_extremes_ || bytes_before(field, min_pending_ ? min_view_ : std::string_view(min_text_))) {
      min_view_ = field;
      min_pending_ = true;
    }
    if (!have_extremes_ || bytes_before(max_pending_ ? max_view_ : std::string_view(max_text_), field)) {
      max_view_ = field;
      max_pending_ = true;
    }
    have_extremes_ = true;
    return true;
  }
  ++not_of_type_;
  return false;
}

// Parsed as add_typed() parses them: what does not parse, NaN and infinities stay out, as they
// stay out of values_.
void ColumnProfile::add_counted_values(QuantileSketch& into) const {
  frequencies_.for_each_held([&](std::string_view field, uint64_t count, uint64_t /*error*/) {
    if (field.empty() || is_marker(field)) return;  // nulls
    std::optional<double> value;
    switch (type_->id) {
      case TypeId::Int64:
        if (auto v = columnar::parse_int64(field)) value = static_cast<double>(*v);
        break;
      case TypeId::Float64:
        if (auto v = columnar::parse_float64(field); v && std::isfinite(*v)) value = *v;
        break;
      case TypeId::Date32:
        if (auto v = columnar::parse_date32(field)) value = static_cast<double>(*v);
        break;
      case TypeId::Timestamp:
        if (auto v = columnar::parse_timestamp(field, *type_)) value = static_cast<double>(*v);
        break;
      default:
        break;
    }
    if (value) into.add(*value, count);
  });
}

void ColumnProfile::feed_values() {
  add_counted_values(values_);
  values_in_table_ = false;
}

void ColumnProfile::merge(ColumnProfile&& later) {
  // Values left in the tables stay there only while the merged table is exact.
  if ((values_in_table_ || later.values_in_table_) &&
      !(values_in_table_ && later.values_in_table_ &&
        frequencies_.union_stays_exact(later.frequencies_))) {
    if (values_in_table_) feed_values();
    if (later.values_in_table_) later.feed_values();
  }
  rows_ += later.rows_;
  null_text_ += later.null_text_;
  empty_nulls_ += later.empty_nulls_;
  empty_texts_ += later.empty_texts_;
  marker_texts_ += later.marker_texts_;
  quoted_empty_texts_ += later.quoted_empty_texts_;
  not_of_type_ += later.not_of_type_;
  non_null_ += later.non_null_;
  sum_ += later.sum_;
  summed_ += later.summed_;
  shortest_ = std::min(shortest_, later.shortest_);
  longest_ = std::max(longest_, later.longest_);
  frequencies_.merge(std::move(later.frequencies_));
  values_.merge(std::move(later.values_));
  moments_.merge(later.moments_);
  if (length_counts_.empty()) {
    length_counts_ = std::move(later.length_counts_);
  } else {
    for (size_t i = 0; i < later.length_counts_.size(); ++i) length_counts_[i] += later.length_counts_[i];
  }
  if (!later.have_extremes_) return;
  // Strict comparisons: an equal value found later does not replace the earlier text.
  bool lower = false, higher = false;
  switch (type_->id) {
    case TypeId::Boolean:
    case TypeId::Int64:
    case TypeId::Date32:
    case TypeId::Timestamp:
      lower = later.min_int_ < min_int_;
      higher = later.max_int_ > max_int_;
      break;
    case TypeId::Float64:
      lower = later.min_float_ < min_float_;
      higher = later.max_float_ > max_float_;
      break;
    default:
      lower = later.min_text_ < min_text_;
      higher = later.max_text_ > max_text_;
      break;
  }
  if (!have_extremes_ || lower) {
    min_int_ = later.min_int_;
    min_float_ = later.min_float_;
    min_text_ = std::move(later.min_text_);
  }
  if (!have_extremes_ || higher) {
    max_int_ = later.max_int_;
    max_float_ = later.max_float_;
    max_text_ = std::move(later.max_text_);
  }
  have_extremes_ = true;
}

std::vector<ValueCount> ColumnProfile::frequent_candidates(size_t n) const {
  if (frequencies_.exact()) return {};
  return frequencies_.top(n, 2);
}

void ColumnProfile::rank_top(std::vector<ValueCount>& top, uint64_t least) const {
  // In the table "NULL" is always the null, "" the null or the empty text as the column has it.
  for (ValueCount& v : top) v.null = v.value.empty() ? empty_is_null_ : is_marker(v.value);
  const uint64_t shown = std::max<uint64_t>(least, 1);
  if (marker_texts_ >= shown) {
    top.push_back({std::string(columnar::NullRule::kMarker), marker_texts_, 0, false});
  }
  if (quoted_empty_texts_ >= shown) top.push_back({std::string(), quoted_empty_texts_, 0, false});
  std::sort(top.begin(), top.end(), more_frequent);
  if (top.size() > kTopValues) top.resize(kTopValues);
}

ColumnFigures ColumnProfile::figures() const {
  ColumnFigures f;
  f.type_name = type_name(*type_);
  f.rows = rows_;
  f.null_text = null_text_;
  f.empty = empty_nulls_ + empty_texts_;
  f.empty_is_null = empty_is_null_;
  f.not_of_type = not_of_type_;
  // The table holds the nulls as values and not the texts counted apart; the figure is the
  // other way round.
  const uint64_t nulls = (null_text_ > 0 ? 1 : 0) + (empty_nulls_ > 0 ? 1 : 0);
  const uint64_t apart = (marker_texts_ > 0 ? 1 : 0) + (quoted_empty_texts_ > 0 ? 1 : 0);
  const uint64_t distinct = frequencies_.distinct_values();
  // An estimate may exceed the fields it counted; no column has more values than fields.
  f.distinct = std::min((distinct > nulls ? distinct - nulls : 0) + apart, non_null_);
  f.distinct_estimated = !frequencies_.exact();
  if (have_extremes_) {
    f.minimum = min_text_;
    f.maximum = max_text_;
  }
  if (summed_ > 0) f.mean = static_cast<double>(sum_ / static_cast<long double>(summed_));
  if (non_null_ > 0) {
    f.shortest = shortest_;
    f.longest = longest_;
  }
  // Beyond the exact bound only values certain to repeat are listed: on a column of nearly
  // unique values the sketch's upper bounds would rank arbitrary values each seen once.
  const uint64_t least = frequencies_.exact() ? 0 : 2;
  f.top = frequencies_.top(kTopValues, least);
  rank_top(f.top, least);
  f.top_estimated = !frequencies_.exact();
  f.near_unique = non_null_ > 0 && static_cast<double>(f.distinct) >= 0.95 * static_cast<double>(non_null_);
  if (text_lengths_) {
    QuantileSketch lengths = values_;
    for (size_t i = 0; i < length_counts_.size(); ++i) lengths.add(static_cast<double>(i), length_counts_[i]);
    if (lengths.count() > 0) f.length_histogram = make_length_histogram(lengths);
  } else if (values_in_table_) {
    QuantileSketch values;
    add_counted_values(values);
    if (values.count() > 0) f.distribution = describe_distribution(values, type_, moments_);
  } else if (values_.count() > 0) {
    f.distribution = describe_distribution(values_, type_, moments_);
  }
  return f;
}

// --- SummaryShared -----------------------------------------------------------------------------

SummarySnapshot SummaryShared::snapshot() const {
  std::lock_guard lock(mutex_);
  return snapshot_;
}

bool SummaryShared::stop_requested() const {
  std::lock_guard lock(mutex_);
  return stop_requested_;
}

void SummaryShared::request_stop() {
  std::lock_guard lock(mutex_);
  stop_requested_ = true;
}

void SummaryShared::report(uint64_t records_scanned, std::chrono::nanoseconds elapsed) {
  std::lock_guard lock(mutex_);
  // Parts report in any order; the figure never goes back.
  snapshot_.records_scanned = std::max(snapshot_.records_scanned, records_scanned);
  snapshot_.elapsed = elapsed;
}

void SummaryShared::finish(ColumnFigures figures, uint64_t records_scanned,
                           std::chrono::nanoseconds elapsed) {
  std::lock_guard lock(mutex_);
  snapshot_.phase = SummarySnapshot::Phase::Finished;
  snapshot_.figures = std::move(figures);
  snapshot_.records_scanned = records_scanned;
  snapshot_.elapsed = elapsed;
}

void SummaryShared::start_recount() {
  std::lock_guard lock(mutex_);
  snapshot_.recounting = true;
  snapshot_.records_scanned = 0;
}

void SummaryShared::set_following(bool following) {
  std::lock_guard lock(mutex_);
  snapshot_.following = following;
}

void SummaryShared::set_waiting(bool waiting) {
  std::lock_guard lock(mutex_);
  snapshot_.waiting = waiting;
}

void SummaryShared::fail(std::string text) {
  std::lock_guard lock(mutex_);
  snapshot_.phase = SummarySnapshot::Phase::Failed;
  snapshot_.error = std::move(text);
}

// --- The thread --------------------------------------------------------------------------------

namespace {

bool field_is_null(const ColumnScanner& records, size_t i, const columnar::NullRule& rule) {
  return !records.field_quoted(i) && columnar::is_null_text(records.field(i), rule);
}

// Whether the current record is one the row filter keeps: the finder's rule, any field (or the
// one it is limited to) matching the expression (and, filtering on a cell's value, being a null
// just when that cell is).
bool kept_by_filter(const ColumnScanner& records, const SummaryRequest& request) {
  const size_t fields = records.field_count();
  if (request.range) {
    const size_t c = static_cast<size_t>(request.filter_column.value_or(0));
    return c < fields && request.range->contains(records.field(c));
  }
  auto matches = [&](size_t f) {
    return request.filter->is_match(records.field(f)) &&
           (!request.filter_null ||
            field_is_null(records, f, request.settings->nulls) == *request.filter_null);
  };
  if (request.filter_column) {
    return *request.filter_column < fields && matches(static_cast<size_t>(*request.filter_column));
  }
  for (size_t f = 0; f < fields; ++f) {
    if (matches(f)) return true;
  }
  return false;
}

// The recount's counts of the candidates, entries of the profile's frequency table: the texts
// the profile counted apart (a quoted "NULL", whose entry is the null) are left out.
class RecountSink {
 public:
  RecountSink(const std::vector<ValueCount>& candidates, const ColumnProfile& profile)
      : counts_(candidates), profile_(profile) {}
  void add(std::string_view field, bool quoted) {
    if (!quoted || !profile_.counted_apart(field)) counts_.add(field);
  }
  void add_all(std::span<const std::optional<std::string_view>> fields,
               std::span<const size_t> quoted_places) {
    size_t next_quoted = 0;
    for (size_t i = 0; i < fields.size(); ++i) {
      const bool quoted = next_quoted < quoted_places.size() && quoted_places[next_quoted] == i;
      next_quoted += quoted ? 1 : 0;
      add(fields[i].value_or(std::string_view()), quoted);
    }
  }
  void merge(const RecountSink& other) { counts_.merge(other.counts_); }
  std::vector<ValueCount> ranked(size_t n, uint64_t least) const {
    return counts_.ranked(n, least);
  }

 private:
  CandidateCounts counts_;
  const ColumnProfile& profile_;
};

// Cuts the file at index positions near equal shares of its bytes; one range when there are
// none (the index is not complete). A file still being written is read only as far as its
// published whole records, so that no record cut by the writer is counted.
std::vector<ScanRange> split_file(const SummaryRequest& request, size_t parts) {
  const ReaderSettings& settings = *request.settings;
  std::optional<uint64_t> limit;
  if (settings.feed) limit = settings.feed->complete_bytes();
  struct stat st {};
  if (!limit && ::stat(settings.path.c_str(), &st) == 0) limit = static_cast<uint64_t>(st.st_size);
  if (parts <= 1 || request.record_starts.empty() || !limit) return {ScanRange{0, limit, 0}};
  const uint64_t size = *limit;
  const std::vector<RowPosition>& starts = request.record_starts;
  std::vector<ScanRange> ranges{ScanRange{}};
  for (size_t k = 1; k < parts; ++k) {
    const uint64_t target = size / parts * k;
    auto it = std::lower_bound(
        starts.begin(), starts.end(), target,
        [](const RowPosition& p, uint64_t offset) { return p.byte_offset < offset; });
    if (it == starts.end() || it->byte_offset >= size) break;
    if (it->byte_offset <= ranges.back().begin) continue;
    ranges.back().end = it->byte_offset;
    ranges.push_back(ScanRange{it->byte_offset, std::nullopt, it->record_number});
  }
  ranges.back().end = limit;
  return ranges;
}

// What the scan of one part leaves: its profile, or why it did not finish.
struct PartResult {
  std::optional<ColumnProfile> profile;
  std::optional<std::string> error;
};

class SummaryRun {
 public:
  SummaryRun(SummaryShared& shared, const SummaryRequest& request, columnar::TypePtr type,
             Clock::time_point started)
      : shared_(shared), request_(request), type_(std::move(type)), started_(started) {}

  // One part of the file, profiled apart.
  void scan(const ScanRange& range, PartResult& out) {
    ColumnProfile profile(type_, nulls());
    if (scan_into(range, profile, out.error)) out.profile.emplace(std::move(profile));
  }

  // Adds the records of `range` to `profile` (a ColumnProfile, or the RecountSink of a
  // recount); false when it failed (`error` set) or was stopped.
  template <typename Sink>
  bool scan_into(const ScanRange& range, Sink& profile, std::optional<std::string>& error) {
    const ReaderSettings& settings = *request_.settings;
    const size_t column = static_cast<size_t>(request_.column);
    auto opened = ColumnScanner::open(
        settings.path, settings.delimiter, range,
        request_.filter ? std::nullopt : std::optional<size_t>(column));
    if (!opened) {
      error = opened.error().message();
      return false;
    }
    ColumnScanner& records = **opened;
    bool header = range.begin == 0 && !settings.no_headers;
    if (request_.kept) return scan_kept(records, range, header, profile, error);
    if (!request_.filter) return scan_values(records, header, profile, error);
    uint64_t unreported = 0;
    for (;;) {
      auto more = records.next();
      if (!more) {
        error = more.error().message();
        return false;
      }
      if (!*more) break;
      if (header) {
        header = false;
        continue;
      }
      if (++unreported == SummaryShared::kProgressRecords) {
        if (shared_.stop_requested()) return false;
        unreported = 0;
        shared_.report(scanned_.fetch_add(SummaryShared::kProgressRecords) +
                           SummaryShared::kProgressRecords,
                       since(started_));
      }
      if (!kept_by_filter(records, request_)) continue;
      if (column < records.field_count()) {
        profile.add(records.field(column), records.field_quoted(column));
      } else {
        profile.add(std::string_view(), false);
      }
    }
    scanned_.fetch_add(unreported);
    shared_.report(scanned_.load(), since(started_));
    return true;
  }

  // Every record's kept field, a batch at a time (no row filter).
  template <typename Sink>
  bool scan_values(ColumnScanner& records, bool header, Sink& profile,
                   std::optional<std::string>& error) {
    std::vector<std::optional<std::string_view>> values;
    std::vector<size_t> after_header;  // the first batch's quoted places, the header left out
    uint64_t unreported = 0;
    for (;;) {
      auto more = records.next_values(values, kBatchRecords);
      if (!more) {
        error = more.error().message();
        return false;
      }
      if (!*more) break;
      size_t i = 0;
      std::span<const size_t> quoted(records.quoted_places());
      if (header) {
        header = false;
        i = 1;
        for (const size_t place : quoted) {
          if (place > 0) after_header.push_back(place - 1);
        }
        quoted = after_header;
      }
      unreported += values.size() - i;
      profile.add_all(std::span(values).subspan(i), quoted);
      if (unreported >= SummaryShared::kProgressRecords) {
        if (shared_.stop_requested()) return false;
        shared_.report(scanned_.fetch_add(unreported) + unreported, since(started_));
        unreported = 0;
      }
    }
    scanned_.fetch_add(unreported);
    shared_.report(scanned_.load(), since(started_));
    return true;
  }

  // The kept field of the records the condition keeps (SummaryRequest::kept), a batch at a
  // time, each batch once the condition's scan has passed it.
  template <typename Sink>
  bool scan_kept(ColumnScanner& records, const ScanRange& range, bool header, Sink& profile,
                 std::optional<std::string>& error) {
    const KeptRows& kept = *request_.kept;
    const uint64_t header_records = request_.settings->no_headers ? 0 : 1;
    // The kept rows are numbered from the first data row; a range past the start is numbered
    // by the records before it, the header among them.
    uint64_t row = range.begin == 0
                       ? 0
                       : range.records_before - std::min(range.records_before, header_records);
    std::vector<std::optional<std::string_view>> values;
    std::vector<std::optional<std::string_view>> chosen;
    std::vector<size_t> chosen_quoted;
    uint64_t unreported = 0;
    for (;;) {
      auto more = records.next_values(values, kBatchRecords);
      if (!more) {
        error = more.error().message();
        return false;
      }
      if (!*more) break;
      const size_t first = header ? 1 : 0;
      header = false;
      const uint64_t count = values.size() - first;
      std::optional<KeptRows::Progress> now = wait_for_rows(kept, row + count);
      if (!now) return false;  // stopped
      chosen.clear();
      chosen_quoted.clear();
      const std::vector<size_t>& quoted = records.quoted_places();
      size_t q = 0;
      for (const uint64_t kept_row : kept.kept_between(row, row + count)) {
        const size_t place = first + static_cast<size_t>(kept_row - row);
        while (q < quoted.size() && quoted[q] < place) ++q;
        if (q < quoted.size() && quoted[q] == place) chosen_quoted.push_back(chosen.size());
        chosen.push_back(values[place]);
      }
      profile.add_all(std::span<const std::optional<std::string_view>>(chosen), chosen_quoted);
      row += count;
      unreported += count;
      if (unreported >= SummaryShared::kProgressRecords) {
        if (shared_.stop_requested()) return false;
        shared_.report(scanned_.fetch_add(unreported) + unreported, since(started_));
        unreported = 0;
      }
      // The scan ended before these rows (it failed or was stopped): none after them is kept.
      if (now->complete && now->evaluated <= row) break;
    }
    scanned_.fetch_add(unreported);
    shared_.report(scanned_.load(), since(started_));
    return true;
  }

  // Waits until the condition's scan has evaluated `rows` rows or is complete; nullopt when the
  // summary was stopped meanwhile.
  std::optional<KeptRows::Progress> wait_for_rows(const KeptRows& kept, uint64_t rows) {
    KeptRows::Progress now = kept.progress();
    if (now.complete || now.evaluated >= rows) return now;
    shared_.set_waiting(true);
    while (!now.complete && now.evaluated < rows) {
      if (shared_.stop_requested()) return std::nullopt;
      now = kept.wait_beyond(rows, kFollowWait);
    }
    shared_.set_waiting(false);
    return now;
  }

  const columnar::TypePtr& type() const { return type_; }
  columnar::NullRule nulls() const { return request_.settings->nulls; }
  Clock::time_point started() const { return started_; }
  uint64_t scanned() const { return scanned_.load(); }
  std::chrono::nanoseconds elapsed() const { return since(started_); }

 private:
  SummaryShared& shared_;
  const SummaryRequest& request_;
  const columnar::TypePtr type_;
  const Clock::time_point started_;
  std::atomic<uint64_t> scanned_{0};
};

// The second pass over `ranges`: the sketch's most frequent candidates counted exactly, in
// place of the upper bounds in figures.top. False when it failed (reported) or was stopped.
bool recount_top(SummaryShared& shared, const SummaryRequest& request, const SummaryRun& pass,
                 const ColumnProfile& profile, const std::vector<ScanRange>& ranges,
                 ColumnFigures& figures) {
  if (!figures.top_estimated || figures.top.empty()) return true;
  // Values the sketch counted since before it took over, and never lost, are counted exactly.
  if (std::all_of(figures.top.begin(), figures.top.end(),
                  [](const ValueCount& v) { return v.error == 0; })) {
    figures.top_estimated = false;
    return true;
  }
  // A near-unique numeric column shows its histogram in place of the frequent values.
  if (figures.near_unique && figures.distribution && figures.distribution->histogram &&
      !figures.distribution->histogram->bins.empty())
    return true;
  const std::vector<ValueCount> candidates = profile.frequent_candidates(kRecountCandidates);
  shared.start_recount();
  SummaryRun run(shared, request, pass.type(), pass.started());
  std::vector<std::optional<RecountSink>> counts(ranges.size());
  std::vector<std::optional<std::string>> errors(ranges.size());
  std::vector<char> done(ranges.size(), 0);
  tbb::parallel_for(
      tbb::blocked_range<size_t>(0, ranges.size(), 1),
      [&](const tbb::blocked_range<size_t>& r) {
        for (size_t i = r.begin(); i != r.end(); ++i) {
          counts[i].emplace(candidates, profile);
          done[i] = run.scan_into(ranges[i], *counts[i], errors[i]) ? 1 : 0;
        }
      },
      tbb::simple_partitioner());
  for (size_t i = 0; i < ranges.size(); ++i) {
    if (errors[i]) {
      shared.fail(*errors[i]);
      return false;
    }
    if (!done[i]) return false;  // stopped
  }
  for (size_t i = 1; i < counts.size(); ++i) counts[0]->merge(*counts[i]);
  figures.top = counts[0]->ranked(kTopValues, 2);
  profile.rank_top(figures.top, 2);
  figures.top_estimated = false;
  return true;
}

// A file still being written: its whole records are read as the writer publishes them, into one
// profile, until it has finished. A writer that fails or stops leaves the summary of what it
// wrote, as the table shows it.
void follow(SummaryShared& shared, const SummaryRequest& request, SummaryRun& run) {
  const platform::GrowingFileFeed& feed = *request.settings->feed;
  const uint64_t header_records = request.settings->no_headers ? 0 : 1;
  shared.set_following(true);
  ColumnProfile profile(run.type(), run.nulls());
  uint64_t read_to = 0;
  for (;;) {
    const platform::FeedSnapshot now = feed.snapshot();
    if (now.complete_bytes > read_to) {
      const uint64_t records_before = read_to == 0 ? 0 : header_records + run.scanned();
      std::optional<std::string> error;
      if (!run.scan_into(ScanRange{read_to, now.complete_bytes, records_before}, profile, error)) {
        if (error) shared.fail(*error);
        return;
      }
      read_to = now.complete_bytes;
    }
    if (now.ended()) break;
    if (shared.stop_requested()) return;
    feed.wait_beyond(read_to, kFollowWait);
  }
  shared.set_following(false);
  ColumnFigures figures = profile.figures();
  const uint64_t scanned = run.scanned();
  if (!recount_top(shared, request, run, profile, {ScanRange{0, read_to, 0}}, figures)) return;
  shared.finish(std::move(figures), scanned, run.elapsed());
}

void summarize(SummaryShared& shared, const SummaryRequest& request) {
  const auto started = Clock::now();
  const ReaderSettings& settings = *request.settings;
  // The sorter's types; a file it cannot type (ragged early records) is summarised as text.
  // A file still being written is typed by its whole records only: a record cut by the writer
  // would look ragged.
  std::optional<uint64_t> limit;
  if (settings.feed) limit = settings.feed->complete_bytes();
  columnar::TypePtr type;
  if (auto schema = column_schema(settings, limit); schema.ok()) {
    const columnar::Schema& columns = *schema->schema;
    if (request.column < columns.fields.size()) type = columns.fields[request.column].type;
  }
  if (!type) type = columnar::make_type(TypeId::Utf8);
  SummaryRun run(shared, request, type, started);
  if (settings.feed && !settings.feed->snapshot().ended()) return follow(shared, request, run);
  const size_t parts =
      request.parts > 0 ? request.parts
                        : static_cast<size_t>(std::max(1, tbb::this_task_arena::max_concurrency()));
  const std::vector<ScanRange> ranges = split_file(request, std::min(parts, kMaxParts));
  std::vector<PartResult> results(ranges.size());
  if (ranges.size() == 1) {
    run.scan(ranges[0], results[0]);
  } else {
    tbb::parallel_for(
        tbb::blocked_range<size_t>(0, ranges.size(), 1),
        [&](const tbb::blocked_range<size_t>& r) {
          for (size_t i = r.begin(); i != r.end(); ++i) run.scan(ranges[i], results[i]);
        },
        tbb::simple_partitioner());
  }
  for (PartResult& part : results) {
    if (part.error) return shared.fail(*part.error);
  }
  for (PartResult& part : results) {
    if (!part.profile) return;  // stopped
  }
  ColumnProfile& profile = *results[0].profile;
  for (size_t i = 1; i < results.size(); ++i) profile.merge(std::move(*results[i].profile));
  ColumnFigures figures = profile.figures();
  const uint64_t scanned = run.scanned();
  if (!recount_top(shared, request, run, profile, ranges, figures)) return;
  shared.finish(std::move(figures), scanned, run.elapsed());
}

}  // namespace

void run_column_summary(SummaryShared& shared, const SummaryRequest& request) {
  if (!request.settings) return shared.fail("No file to summarize");
  try {
    summarize(shared, request);
  } catch (const std::exception& e) {  // allocation failure on a huge value
    shared.fail(std::string("Summary failed: ") + e.what());
  }
}

std::unique_ptr<ColumnSummarizer> ColumnSummarizer::start(SummaryRequest request) {
  auto shared = std::make_shared<SummaryShared>();
  auto owned = std::make_shared<const SummaryRequest>(std::move(request));
  std::unique_ptr<ColumnSummarizer> summarizer(new ColumnSummarizer(owned, shared));
  try {
    std::thread([shared, owned] {
      pthread_setname_np(pthread_self(), "tabsift-summary");
      run_column_summary(*shared, *owned);
    }).detach();
  } catch (const std::system_error& e) {
    shared->fail(std::string("Cannot start the summary thread: ") + e.what());
  }
  return summarizer;
}

}  // namespace tabsift
