// ColumnScanner: chunked reads of a byte range, the record parser that stops at the kept field,
// and the quote-aware jump to the record's end.
#include "tabsift/profile/column_scan.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define TABSIFT_AVX2_MASKS 1
#endif

#include "platform/csv/csv_parser.hpp"

namespace tabsift {
namespace {

// Readable bytes past the data, so that a 64-byte block load never leaves the buffer.
constexpr size_t kPadding = 64;
// Fields kept per record when every field is kept; the parser refuses records with more.
constexpr size_t kMaxKeptFields = platform::csv::CsvParser::kMaxFields;

// Bits of a block's bytes that equal each of the bytes the scanner looks for.
struct RawMasks {
  uint64_t delimiters, quotes, breaks;
};

#ifdef TABSIFT_AVX2_MASKS
// The masks of `blocks` 64-byte blocks from p, two 32-byte loads a block, for CPUs that have AVX2
// (checked at run time: the build targets plain x86-64).
__attribute__((target("avx2"))) void avx2_masks(const char* p, size_t blocks,
                                                uint8_t delimiter_byte, RawMasks* out) {
  const __m256i delimiter = _mm256_set1_epi8(static_cast<char>(delimiter_byte));
  const __m256i quote = _mm256_set1_epi8('"');
  const __m256i lf = _mm256_set1_epi8('\n');
  const __m256i cr = _mm256_set1_epi8('\r');
  for (size_t k = 0; k < blocks; ++k, p += 64) {
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    const uint64_t breaks_low = static_cast<uint32_t>(_mm256_movemask_epi8(
        _mm256_or_si256(_mm256_cmpeq_epi8(low, lf), _mm256_cmpeq_epi8(low, cr))));
    const uint64_t breaks_high = static_cast<uint32_t>(_mm256_movemask_epi8(
        _mm256_or_si256(_mm256_cmpeq_epi8(high, lf), _mm256_cmpeq_epi8(high, cr))));
    const uint64_t delimiters_low =
        static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(low, delimiter)));
    const uint64_t delimiters_high =
        static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(high, delimiter)));
    const uint64_t quotes_low =
        static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(low, quote)));
    const uint64_t quotes_high =
        static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(high, quote)));
    out[k] = {delimiters_low | delimiters_high << 32, quotes_low | quotes_high << 32,
              breaks_low | breaks_high << 32};
  }
}

// AVX2 for the masks, and BMI1 and POPCNT (which CPUs with AVX2 have too) for the walk over them.
bool has_avx2() {
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
         __builtin_cpu_supports("popcnt");
}
#else
bool has_avx2() { return false; }
#endif

std::atomic<bool> wide_masks_allowed{true};

void narrow_masks(const char* p, size_t blocks, uint8_t delimiter_byte, RawMasks* out) {
  for (size_t k = 0; k < blocks; ++k, p += 64) {
    uint64_t delimiters = 0, quotes = 0, breaks = 0;
#ifdef __SSE2__
    const __m128i delimiter = _mm_set1_epi8(static_cast<char>(delimiter_byte));
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    for (int i = 0; i < 4; ++i) {
      const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
      const auto b = static_cast<uint16_t>(
          _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(block, lf), _mm_cmpeq_epi8(block, cr))));
      const auto d = static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, delimiter)));
      const auto q = static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, quote)));
      breaks |= static_cast<uint64_t>(b) << (16 * i);
      delimiters |= static_cast<uint64_t>(d) << (16 * i);
      quotes |= static_cast<uint64_t>(q) << (16 * i);
    }
#else
    for (unsigned i = 0; i < 64; ++i) {
      const auto c = static_cast<uint8_t>(p[i]);
      breaks |= static_cast<uint64_t>(c == '\n' || c == '\r') << i;
      delimiters |= static_cast<uint64_t>(c == delimiter_byte) << i;
      quotes |= static_cast<uint64_t>(c == '"') << i;
    }
#endif
    out[k] = {delimiters, quotes, breaks};
  }
}

}  // namespace

platform::Res<std::unique_ptr<ColumnScanner>> ColumnScanner::open(const std::string& path,
                                                                  uint8_t delimiter,
                                                                  ScanRange range,
                                                                  std::optional<size_t> column,
                                                                  size_t chunk_bytes) {
  if (delimiter == '\n' || delimiter == '\r') {
    return platform::Error::invalid_argument("Csv error: the delimiter cannot be a line end");
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return platform::io_error(errno).with_context(path);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    const int err = S_ISDIR(st.st_mode) ? EISDIR : errno;
    ::close(fd);
    return platform::io_error(err).with_context(path);
  }
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  const uint64_t limit = std::min(range.end.value_or(size), size);
  if (range.begin < limit) {
    (void)posix_fadvise(fd, static_cast<off_t>(range.begin),
                        static_cast<off_t>(limit - range.begin), POSIX_FADV_SEQUENTIAL);
  }
  return std::unique_ptr<ColumnScanner>(
      new ColumnScanner(fd, path, delimiter, range, column, limit,
                        std::clamp<size_t>(chunk_bytes, 1, kMaxRecordBytes)));
}

ColumnScanner::ColumnScanner(int fd, std::string path, uint8_t delimiter, ScanRange range,
                             std::optional<size_t> column, uint64_t limit, size_t chunk_bytes)
    : fd_(fd),
      path_(std::move(path)),
      delimiter_(delimiter),
      quoting_(delimiter != '"'),
      column_(column),
      limit_(limit),
      buffer_offset_(std::min(range.begin, limit)),
      buffer_(chunk_bytes + kPadding, 0),
      capacity_(chunk_bytes),
      record_number_(range.records_before),
      wide_masks_(wide_masks_allowed.load(std::memory_order_relaxed) && has_avx2()) {}

void ColumnScanner::allow_wide_masks(bool allow) {
  wide_masks_allowed.store(allow, std::memory_order_relaxed);
}

ColumnScanner::~ColumnScanner() { ::close(fd_); }

std::optional<std::string_view> ColumnScanner::value() const {
  if (!has_value_) return std::nullopt;
  const char* base = kept_.in_scratch ? scratch_.data() : buffer_.data();
  return std::string_view(base + kept_.offset, kept_.length);
}

std::string_view ColumnScanner::field(size_t i) const {
  const FieldRef& ref = fields_[i];
  const char* base = ref.in_scratch ? scratch_.data() : buffer_.data();
  return {base + ref.offset, ref.length};
}

platform::Res<bool> ColumnScanner::next() {
  for (;;) {
    const bool at_end = buffer_offset_ + end_ >= limit_;
    scratch_.clear();
    switch (parse_record(at_end)) {
      case Parse::Record:
        pos_ = next_pos_;
        ++record_number_;
        return true;
      case Parse::End:
        return false;
      case Parse::NeedMore:
        break;
    }
    if (auto s = refill(); !s) return s.error();
  }
}

platform::Res<bool> ColumnScanner::next_values(std::vector<std::optional<std::string_view>>& values,
                                               size_t max) {
  max = std::max<size_t>(max, 1);
  values.resize(max);
  scratch_refs_.clear();
  scratch_.clear();
  quoted_places_.clear();
  size_t n = 0;
  for (;;) {
    const bool at_end = buffer_offset_ + end_ >= limit_;
    bool more = true;  // the range goes on past the bytes read
    while (n < max) {
      n += scan_plain_records(values.data() + n, max - n);
      if (n == max) break;
      const Parse parsed = parse_record(at_end);
      if (parsed != Parse::Record) {
        more = parsed == Parse::NeedMore;
        break;
      }
      if (has_value_ && kept_.quoted) quoted_places_.push_back(n);
      if (!has_value_) {
        values[n] = std::nullopt;
      } else if (kept_.in_scratch) {
        scratch_refs_.emplace_back(n, kept_);
      } else {
        values[n] = std::string_view(buffer_.data() + kept_.offset, kept_.length);
      }
      ++n;
      pos_ = next_pos_;
      ++record_number_;
    }
    if (n > 0) break;
    if (!more) {
      values.clear();
      return false;
    }
    if (auto s = refill(); !s) return s.error();
  }
  values.resize(n);
  for (const auto& [i, ref] : scratch_refs_) values[i] = std::string_view(scratch_.data() + ref.offset, ref.length);
  return true;
}

// The walk costs a few instructions per record and per delimiter before the kept field, fewer
// with BMI1 (tzcnt, blsi, blsr) and POPCNT: one body, inlined into a portable build and one for
// those, the latter chosen at run time.
template <typename Emit>
[[gnu::always_inline]] inline size_t ColumnScanner::walk_plain(Emit&& emit, size_t room) {
  const char* const buf = buffer_.data();
  const size_t end = end_;
  const size_t column = *column_;
  size_t p = pos_;  // start of the record being walked (or of blank lines before it)
  if (room == 0 || p >= end) return 0;
  size_t n = 0;
  // The block being walked: its stops not yet passed, and whether the walk must end in it (a
  // quote, from which on the record is the general parser's, or the end of the bytes read).
  size_t base = 0;
  uint64_t stops = 0, breaks = 0;
  bool last = false;
  auto enter = [&](size_t block) {
    base = block;
    const Masks& m = masks_at(block);
    uint64_t valid = end - block < 64 ? (uint64_t{1} << (end - block)) - 1 : ~uint64_t{0};
    const uint64_t quotes = m.quote & valid;
    last = end - block <= 64 || quotes != 0;
    if (quotes != 0) valid &= (quotes & (0 - quotes)) - 1;
    stops = m.stop & valid;
    breaks = m.brk;
  };
  enter(p & ~size_t{63});
  stops &= ~uint64_t{0} << (p - base);
  while (n < room) {
    // Pass the delimiters before the kept field, a block at a time: those before the block's
    // first line break are counted, and the kept field's start is found among them when it is
    // in the block. A line break first ends a short record (or is a blank line).
    size_t to_pass = column;
    size_t field_start = p;
    std::optional<std::string_view> kept;
    for (;;) {
      if (stops == 0) {
        if (last) goto done;
        enter(base + 64);
        continue;
      }
      const uint64_t first_break = (stops & breaks) & (0 - (stops & breaks));  // 0 when none
      const uint64_t delimiters = first_break != 0 ? stops & (first_break - 1) : stops;
      const auto count = static_cast<size_t>(__builtin_popcountll(delimiters));
      if (count > to_pass) {
        if (to_pass > 0) {
          for (; to_pass > 1; --to_pass) stops &= stops - 1;
          field_start = base + static_cast<size_t>(__builtin_ctzll(stops)) + 1;
          stops &= stops - 1;
        }
        break;  // the next stop ends the kept field
      }
      if (first_break == 0) {
        to_pass -= count;
        if (count > 0) field_start = base + static_cast<size_t>(63 - __builtin_clzll(delimiters)) + 1;
        stops = 0;
        continue;
      }
      const size_t at = base + static_cast<size_t>(__builtin_ctzll(first_break));
      stops &= ~(first_break | (first_break - 1));
      if (count == 0 && at == p && to_pass == column) {  // a blank line, or the LF of a CR LF
        p = field_start = at + 1;
        continue;
      }
      if (count == to_pass) {  // the kept field is the record's last
        if (count > 0) field_start = base + static_cast<size_t>(63 - __builtin_clzll(delimiters)) + 1;
        kept = std::string_view(buf + field_start, at - field_start);
      }
      emit(n++, kept);
      p = at + 1;
      goto next_record;
    }
    // The kept field ends at the next stop; from a delimiter, on to the line break.
    for (;;) {
      if (stops != 0) {
        const uint64_t bit = stops & (0 - stops);
        stops ^= bit;
        const size_t at = base + static_cast<size_t>(__builtin_ctzll(bit));
        kept = std::string_view(buf + field_start, at - field_start);
        if ((breaks & bit) != 0) {
          emit(n++, kept);
          p = at + 1;
          goto next_record;
        }
        break;
      }
      if (last) goto done;
      enter(base + 64);
    }
    for (;;) {
      const uint64_t ends = stops & breaks;
      if (ends != 0) {
        const uint64_t bit = ends & (0 - ends);
        stops &= ~(bit | (bit - 1));
        emit(n++, kept);
        p = base + static_cast<size_t>(__builtin_ctzll(bit)) + 1;
        break;
      }
      if (last) goto done;
      enter(base + 64);
    }
  next_record:;
  }
done:
  pos_ = p;
  record_number_ += n;
  return n;
}

size_t ColumnScanner::scan_plain_records(std::optional<std::string_view>* out, size_t room) {
#ifdef TABSIFT_AVX2_MASKS
  if (wide_masks_) return scan_plain_records_bmi(out, room);
#endif
  return walk_plain([out](size_t i, const std::optional<std::string_view>& v) { out[i] = v; }, room);
}

#ifdef TABSIFT_AVX2_MASKS
__attribute__((target("bmi,popcnt"))) size_t ColumnScanner::scan_plain_records_bmi(
    std::optional<std::string_view>* out, size_t room) {
  return walk_plain([out](size_t i, const std::optional<std::string_view>& v) { out[i] = v; }, room);
}
#endif

platform::Status ColumnScanner::refill() {
  if (pos_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + pos_, end_ - pos_);
    buffer_offset_ += pos_;
    end_ -= pos_;
    pos_ = 0;
  }
  if (end_ == capacity_) {
    if (capacity_ >= kMaxRecordBytes) {
      return platform::Error::corruption(path_ + ": CSV record " +
                                         std::to_string(record_number_ + 1) + " is larger than " +
                                         std::to_string(kMaxRecordBytes >> 20) + " MiB");
    }
    capacity_ *= 2;
    buffer_.resize(capacity_ + kPadding);
  }
  block_base_ = SIZE_MAX;
  window_blocks_ = 0;
  while (end_ < capacity_ && buffer_offset_ + end_ < limit_) {
    const size_t want =
        static_cast<size_t>(std::min<uint64_t>(capacity_ - end_, limit_ - buffer_offset_ - end_));
    const ssize_t n =
        ::pread(fd_, buffer_.data() + end_, want, static_cast<off_t>(buffer_offset_ + end_));
    if (n < 0) {
      if (errno == EINTR) continue;
      return platform::io_error(errno).with_context(path_);
    }
    if (n == 0) {
      limit_ = buffer_offset_ + end_;  // the file shrank: what was read is all there is
      break;
    }
    end_ += static_cast<size_t>(n);
  }
  return {};
}

void ColumnScanner::fill_window(size_t base) {
  // Blocks that start before end_ (the buffer's padding holds the last one's tail).
  const size_t blocks = std::min(kWindowBlocks, (std::max(end_, base + 1) - base + 63) / 64);
  RawMasks raw[kWindowBlocks];
#ifdef TABSIFT_AVX2_MASKS
  if (wide_masks_) {
    avx2_masks(buffer_.data() + base, blocks, delimiter_, raw);
  } else
#endif
  {
    narrow_masks(buffer_.data() + base, blocks, delimiter_, raw);
  }
  for (size_t k = 0; k < blocks; ++k) {
    Masks& m = window_[k];
    m.stop = raw[k].delimiters | raw[k].breaks;
    m.brk = raw[k].breaks;
    m.quote = quoting_ ? raw[k].quotes : 0;
    m.quote_break = m.quote | raw[k].breaks;
  }
  window_base_ = base;
  window_blocks_ = blocks;
}

size_t ColumnScanner::next_stop(size_t p) {
  for (;;) {
    if (p >= end_) return end_;
    const size_t base = p & ~size_t{63};
    if (base != block_base_) load_block(base);
    const uint64_t bits = masks_.stop >> (p - base);
    if (bits != 0) return std::min(end_, p + static_cast<size_t>(__builtin_ctzll(bits)));
    p = base + 64;
  }
}

size_t ColumnScanner::next_quote_or_break(size_t p) {
  for (;;) {
    if (p >= end_) return end_;
    const size_t base = p & ~size_t{63};
    if (base != block_base_) load_block(base);
    const uint64_t bits = masks_.quote_break >> (p - base);
    if (bits != 0) return std::min(end_, p + static_cast<size_t>(__builtin_ctzll(bits)));
    p = base + 64;
  }
}

std::optional<size_t> ColumnScanner::closing_quote(size_t p, bool at_end, bool& doubled) const {
  const char* buf = buffer_.data();
  size_t q = p + 1;
  for (;;) {
    const void* hit = q < end_ ? std::memchr(buf + q, '"', end_ - q) : nullptr;
    if (hit == nullptr) {
      if (!at_end) return std::nullopt;
      return end_;  // unclosed: the field runs to the end of the file
    }
    q = static_cast<size_t>(static_cast<const char*>(hit) - buf);
    if (q + 1 < end_ && buf[q + 1] == '"') {
      doubled = true;
      q += 2;
      continue;
    }
    if (q + 1 == end_ && !at_end) return std::nullopt;  // a "" may straddle the refill
    return q;
  }
}

ColumnScanner::FieldRef ColumnScanner::unescape(size_t content, size_t close, size_t after,
                                                size_t stop, bool doubled) {
  const char* buf = buffer_.data();
  const size_t start = scratch_.size();
  if (doubled) {
    for (size_t i = content; i < close; ++i) {
      scratch_.push_back(buf[i]);
      if (buf[i] == '"') ++i;  // the second quote of a doubled pair
    }
  } else {
    scratch_.append(buf + content, close - content);
  }
  scratch_.append(buf + after, stop - after);  // text after the closing quote, as it stands
  return {start, scratch_.size() - start, true};
}

std::optional<size_t> ColumnScanner::record_end(size_t p, bool at_end) {
  // A quote opens a field only right after a delimiter; inside one only its closing quote
  // matters.
  const char* buf = buffer_.data();
  for (;;) {
    const size_t i = next_quote_or_break(p);
    if (i >= end_) {
      if (!at_end) return std::nullopt;
      return end_;
    }
    if (buf[i] != '"') return i + 1;
    if (quoting_ && static_cast<uint8_t>(buf[i - 1]) == delimiter_) {
      bool doubled = false;
      const std::optional<size_t> close = closing_quote(i, at_end, doubled);
      if (!close) return std::nullopt;
      p = std::min(*close + 1, end_);
    } else {
      p = i + 1;
    }
  }
}

std::optional<ColumnScanner::Parse> ColumnScanner::cut_unquoted(size_t p, bool at_end) {
  size_t to_pass = *column_;  // delimiters before the kept field
  size_t start = p;           // of the field being walked
  for (size_t at = p;;) {
    if (at >= end_) return std::nullopt;
    const size_t base = at & ~size_t{63};
    if (base != block_base_) load_block(base);
    const unsigned shift = static_cast<unsigned>(at - base);
    uint64_t stops = masks_.stop >> shift;
    const uint64_t quotes = masks_.quote >> shift;
    const uint64_t breaks = masks_.brk >> shift;
    while (stops != 0) {
      const auto i = static_cast<unsigned>(__builtin_ctzll(stops));
      const size_t stop = at + i;
      // Bytes past end_ are stale; a quote may open a field: both are the field loop's.
      if (stop >= end_ || (quotes & ((uint64_t{2} << i) - 1)) != 0) return std::nullopt;
      if ((breaks >> i & 1) != 0) {
        // The record ends here: at the kept field, or before it (too short to hold it).
        has_value_ = to_pass == 0;
        kept_ = {start, stop - start, false};
        next_pos_ = stop + 1;
        return Parse::Record;
      }
      if (to_pass == 0) {
        const std::optional<size_t> end = record_end(stop + 1, at_end);
        if (!end) return Parse::NeedMore;
        has_value_ = true;
        kept_ = {start, stop - start, false};
        next_pos_ = *end;
        return Parse::Record;
      }
      --to_pass;
      start = stop + 1;
      stops &= stops - 1;
    }
    if (quotes != 0) return std::nullopt;
    at = base + 64;
  }
}

ColumnScanner::Parse ColumnScanner::parse_record(bool at_end) {
  const char* buf = buffer_.data();
  size_t p = pos_;
  // Blank lines hold no record; this also takes the LF of a CR LF ending the previous record.
  while (p < end_ && (buf[p] == '\n' || buf[p] == '\r')) ++p;
  if (p >= end_) {
    if (!at_end) return Parse::NeedMore;
    pos_ = p;
    return Parse::End;
  }
  has_value_ = false;
  if (column_) {
    if (const std::optional<Parse> cut = cut_unquoted(p, at_end)) return *cut;
    has_value_ = false;
  } else {
    fields_.clear();
  }
  size_t count = 0;
  for (;;) {
    const bool keep = column_ ? count == *column_ : count < kMaxKeptFields;
    size_t stop;
    FieldRef ref;
    if (quoting_ && p < end_ && buf[p] == '"') {
      bool doubled = false;
      const std::optional<size_t> close = closing_quote(p, at_end, doubled);
      if (!close) return Parse::NeedMore;
      const size_t after = std::min(*close + 1, end_);
      stop = next_stop(after);
      if (stop == end_ && !at_end) return Parse::NeedMore;
      if (keep) {
        ref = !doubled && stop == after ? FieldRef{p + 1, *close - (p + 1), false}
                                        : unescape(p + 1, *close, after, stop, doubled);
        ref.quoted = true;
      }
    } else {
      stop = next_stop(p);
      if (stop == end_ && !at_end) return Parse::NeedMore;
      ref = {p, stop - p, false};
    }
    if (keep) {
      if (column_) {
        kept_ = ref;
      } else {
        fields_.push_back(ref);
      }
      has_value_ = true;
    }
    ++count;
    if (stop >= end_) {
      p = end_;
      break;
    }
    p = stop + 1;
    if (static_cast<uint8_t>(buf[stop]) != delimiter_) break;  // CR or LF
    if (column_ && count > *column_) {
      // The kept field is behind: only the record's end matters now.
      const std::optional<size_t> end = record_end(p, at_end);
      if (!end) return Parse::NeedMore;
      p = *end;
      break;
    }
  }
  next_pos_ = p;
  return Parse::Record;
}

}  // namespace tabsift
