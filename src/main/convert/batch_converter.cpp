// Conversion of record batches into CSV bytes, row by row into one buffer.
#include "src/main/convert/batch_converter.hpp"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/csv/csv_writer.hpp"

namespace gridpeek {

namespace {

using platform::columnar::TypeId;

constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHighs = 0x8080808080808080ULL;

// Non-zero when a byte of `w` equals `c` (the classic zero-byte test; exact as a yes/no answer).
inline uint64_t has_byte(uint64_t w, char c) {
  const uint64_t x = w ^ (kOnes * static_cast<unsigned char>(c));
  return (x - kOnes) & ~x & kHighs;
}

inline uint64_t has_special(uint64_t w) {
  return has_byte(w, ',') | has_byte(w, '"') | has_byte(w, '\n') | has_byte(w, '\r');
}

// Encloses the bytes from `start` to the end in double quotes when the CSV rule asks for it.
void quote_tail(TextBuffer& out, size_t start) {
  const size_t n = out.size() - start;
  if (!needs_quoting_fast({out.data() + start, n})) return;
  const size_t quoted = platform::csv::quoted_size({out.data() + start, n});
  out.reserve(quoted - n);
  char* base = out.data() + start;
  // Grows only, so copying from the back never overwrites bytes still to be read.
  char* dst = base + quoted;
  *--dst = '"';
  for (size_t i = n; i-- > 0;) {
    *--dst = base[i];
    if (base[i] == '"') *--dst = '"';
  }
  *--dst = '"';
  out.commit(base + quoted);
}

void append_text_field(TextBuffer& out, std::string_view s) {
  if (!needs_quoting_fast(s)) {
    out.append(s);
    return;
  }
  char* p = out.reserve(platform::csv::quoted_size(s));
  out.commit(platform::csv::write_quoted(p, s));
}

}  // namespace

bool needs_quoting_fast(std::string_view s) {
  const char* p = s.data();
  const size_t n = s.size();
#if defined(__SSE2__)
  if (n >= 8) {
    const __m128i comma = _mm_set1_epi8(','), quote = _mm_set1_epi8('"');
    const __m128i lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r');
    const auto special = [&](__m128i v) {
      const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, comma), _mm_cmpeq_epi8(v, quote)),
                                       _mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr)));
      return _mm_movemask_epi8(hit) != 0;
    };
    const auto load = [](const char* at) {
      return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    };
    if (n < 16) {  // the first and the last eight bytes, overlapping, in one register
      uint64_t head, tail;
      std::memcpy(&head, p, 8);
      std::memcpy(&tail, p + n - 8, 8);
      return special(_mm_set_epi64x(static_cast<int64_t>(tail), static_cast<int64_t>(head)));
    }
    for (size_t i = 0; i + 16 <= n; i += 16)
      if (special(load(p + i))) return true;
    return special(load(p + n - 16));  // the last sixteen bytes, overlapping bytes already seen
  }
#endif
  if (n < 8) {
    for (size_t i = 0; i < n; ++i)
      if (platform::csv::is_special_byte(p[i])) return true;
    return false;
  }
  uint64_t w;
  for (size_t i = 0; i + 8 <= n; i += 8) {
    std::memcpy(&w, p + i, 8);
    if (has_special(w)) return true;
  }
  // The last eight bytes, overlapping bytes already seen: no loop over a tail.
  std::memcpy(&w, p + n - 8, 8);
  return has_special(w) != 0;
}

ConvStatus BatchConverter::append(const platform::columnar::RecordBatch& batch, int64_t rows) {
  plans_.clear();
  for (const auto& column : batch.columns) plans_.push_back(make_plan(*column, rows));
  const size_t columns = plans_.size();
  TextBuffer& out = text_;
  for (int64_t row = 0; row < rows; ++row) {
    const size_t record_start = out.size();
    for (size_t c = 0; c < columns; ++c) {
      if (c) out.push_back(',');
      const ColumnPlan& plan = plans_[c];
      if (plan.broken) {
        out.truncate(record_start);
        return cell_failure(row, c, CellError::Cast, plan.type);
      }
      if (plan.array->is_null(row)) {
        out.append("NULL");
        continue;
      }
      const TypeId id = plan.type->id;
      if (id == TypeId::Utf8 || id == TypeId::LargeUtf8) {
        append_text_field(out, plan.array->bytes(row));
        continue;
      }
      if (plan.nested) {
        CellError e = CellError::None;
        if (append_quoted_nested(plan, row, out, e)) {
          if (e == CellError::None) continue;
          out.truncate(record_start);
          return cell_failure(row, c, e, plan.type);
        }
      }
      const size_t start = out.size();
      if (CellError e = plan.format(plan, row, out); e != CellError::None) {
        out.truncate(record_start);
        return cell_failure(row, c, e, plan.type);
      }
      if (plan.may_need_quoting) quote_tail(out, start);
    }
    // A record of one empty field would be an empty line.
    if (columns == 1 && out.size() == record_start) out.append("\"\"");
    out.push_back('\n');
  }
  return {};
}

}  // namespace gridpeek
