// Per-type cell text: the formatter chosen for each column, and nested values as JSON.
#include "src/main/format/cell_formatter.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/columnar/variant_json.hpp"
#include "platform/csv/csv_writer.hpp"
#include "src/main/format/byte_scan.hpp"
#include "src/main/format/cell_text.hpp"
#include "src/main/format/extension_text.hpp"

namespace gridpeek {

namespace {

using platform::columnar::Array;
using platform::columnar::DataType;
using platform::columnar::TimeUnit;
using platform::columnar::TypeId;

// Nesting deeper than this is refused as malformed rather than followed.
constexpr int kMaxNestingDepth = 64;

// The fmt_ functions share one signature so that choose_format can store any of them in
// ColumnPlan::format. Those that read a value do not test for null: append_json does so before it
// calls them, and a new caller must do the same.
template <typename T>
CellError fmt_signed(const ColumnPlan& p, int64_t row, TextBuffer& out) {
  append_int(out, p.array->value<T>(row));
  return CellError::None;
}

template <typename T>
CellError fmt_unsigned(const ColumnPlan& p, int64_t row, TextBuffer& out) {
  append_uint(out, p.array->value<T>(row));
  return CellError::None;
}

template <typename T>
CellError fmt_float(const ColumnPlan& p, int64_t row, TextBuffer& out) {
  append_float(out, p.array->value<T>(row));
  return CellError::None;
}

CellError fmt_float16(const ColumnPlan& p, int64_t row, TextBuffer& out) {
  append_float16(out, p.array->value<uint16_t>(row));
  return CellError::None;
}

CellError fmt_bool(const ColumnPlan& p, int64_t row, TextBuffer& out) {
  const bool v = p.array->values[static_cast<size_t>(row)] != 0;
  // Eight bytes are reserved although at most five are kept: the store below always writes eight,
  // and commit then ends the text after the 4 letters of true or the 5 of false. Both literals are
  // padded with NULs to that size.
  char* o = out.reserve(8);
  std::memcpy(o, v ? "true\0\0\0\0" : "false\0\0\0", 8);  // one fixed-size store
  out.commit(o + (v ? 4 : 5));
  return CellError::None;
}

// Shared end of the timestamp formatters. `any_year` is set for INT96 only and lifts the range
// check; for the other units an instant out of range is an error and leaves `out` untouched.
CellError finish_timestamp(const ColumnPlan& p, SplitTime t, TextBuffer& out, bool any_year) {
  // The range first: a zone's rules do calendar arithmetic that overflows on extreme instants,
  // so an INT96 instant beyond the range takes the zone's offset at the range's end.
  const bool in_range = timestamp_in_range(t.seconds);
  if (!in_range && !any_year) return CellError::InvalidTimestamp;
  constexpr int64_t kEdge = 8000000000000;  // seconds: about year 255,000, inside the range
  const int64_t zone_at = in_range ? t.seconds : std::clamp(t.seconds, -kEdge, kEdge);
  const int64_t offset = p.zone ? p.zone->offset_at(zone_at) : 0;
  if (!append_timestamp(out, t.seconds, t.nanos, offset, any_year))
    return CellError::InvalidTimestamp;
  // Tests the type's timezone, not p.zone. A zone name that TimeZone::find does not know leaves
  // p.zone null, so the time is written with offset 0 and followed by the "UTC" that plan_for put
  // in zone_text.
  if (p.type->timezone) {
    out.push_back(' ');
    out.append(p.zone_text);
  }
  return CellError::None;
}

// The unit is a template argument, so it is chosen once per column in choose_format and not again
// for each cell.
template <TimeUnit unit>
CellError fmt_timestamp(const ColumnPlan& p, int64_t row, TextBuffer& out) {
  return finish_timestamp(p, split_timestamp(p.array->value<int64_t>(row), unit), out, false);
}

CellError fmt_int96(const ColumnPlan& p, int64_t row, TextBuffer& out) {
  return finish_timestamp(p, split_int96(p.array->fixed_bytes(row, 12).data()), out, true);
}

CellError fmt_date32(const ColumnPlan& p, int64_t row, TextBuffer& out) {
  append_date(out, p.array->value<int32_t>(row));
  return CellError::None;
}

CellError fmt_date64(const ColumnPlan& p, int64_t row, TextBuffer& out) {
  const int64_t ms = p.array->value<int64_t>(row);
  const SplitTime t = split_timestamp(ms, TimeUnit::Milli);
  // Division truncates toward zero, so a negative remainder takes one day off to round down.
  // Second -1 gives quotient 0 and remainder -1, hence day -1 (1969-12-31); second -86400 gives -1
  // with remainder 0 and stays day -1.
  append_date(out, t.seconds / 86400 - (t.seconds % 86400 < 0 ? 1 : 0));
  return CellError::None;
}

CellError fmt_text(const ColumnPlan& p, int64_t row, TextBuffer& out) {
  out.append(p.array->bytes(row));
  return CellError::None;
}

CellError fmt_binary(const ColumnPlan& p, int64_t row, TextBuffer& out) {
  append_blob(out, p.array->bytes(row));
  return CellError::None;
}

CellError fmt_fixed_binary(const ColumnPlan& p, int64_t row, TextBuffer& out) {
  const auto bytes = p.array->fixed_bytes(row, p.type->byte_width);
  // The uuid flag alone is not enough: a flagged column of another width is written as a blob,
  // since a UUID has exactly 16 bytes. plan_for makes the same test when it rules out quoting, so
  // the two must change together.
  if (p.type->uuid && p.type->byte_width == 16)
    append_uuid(out, bytes);
  else
    append_blob(out, bytes);
  return CellError::None;
}

CellError fmt_decimal(const ColumnPlan& p, int64_t row, TextBuffer& out) {
  const int32_t width = p.type->id == TypeId::Decimal128 ? 16 : 32;
  append_decimal(out, p.array->fixed_bytes(row, width), p.type->scale);
  return CellError::None;
}

CellError fmt_time(const ColumnPlan& p, int64_t row, TextBuffer& out) {
  // Time32 values are stored in four bytes and Time64 in eight; reading with the wrong width would
  // mix neighbouring rows.
  const int64_t v = p.type->id == TypeId::Time32 ? p.array->value<int32_t>(row)
                                                 : p.array->value<int64_t>(row);
  append_time_of_day(out, v, p.type->unit);
  return CellError::None;
}

CellError fmt_duration(const ColumnPlan& p, int64_t row, TextBuffer& out) {
  append_duration(out, p.array->value<int64_t>(row), p.type->unit);
  return CellError::None;
}

CellError fmt_interval(const ColumnPlan& p, int64_t row, TextBuffer& out) {
  append_interval(out, p.array->fixed_bytes(row, 12).data());
  return CellError::None;
}

// The upper-case word is for a cell of its own; inside nested text append_json writes the JSON
// null for this type before any formatter is called.
CellError fmt_null(const ColumnPlan&, int64_t, TextBuffer& out) {
  out.append("NULL");
  return CellError::None;
}

// Writes nothing and reports the failure when a cell is asked for, so that an unusable column
// needs no special case while plans are made.
CellError fmt_cast_failure(const ColumnPlan&, int64_t, TextBuffer&) { return CellError::Cast; }

// Declared ahead because the two depend on each other: append_json recognises a variant by
// comparing p.format with fmt_variant, and fmt_variant calls append_json.
template <bool kDoubled>
CellError append_json(const ColumnPlan& p, int64_t row, TextBuffer& out);
CellError fmt_variant(const ColumnPlan& p, int64_t row, TextBuffer& out);

// With kDoubled, nested text is written as it stands inside a quoted CSV field: every '"'
// doubled. The JSON writers below only ever write a '"' through these two, or through text
// made aside and copied with append_doubled.
void append_doubled(TextBuffer& out, std::string_view s) {
  // Room for the worst case, a text made only of quotes, so the loop can write without checking
  // the space left.
  char* p = out.reserve(s.size() * 2);
  for (char c : s) {
    *p++ = c;
    if (c == '"') *p++ = '"';
  }
  out.commit(p);
}

// Whether `s` holds no byte that JSON escapes ('"', '\\' and controls below 0x20).
bool json_plain(std::string_view s) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\');
  const __m128i control = _mm_set1_epi8(0x1f);
  const auto marks = [&](__m128i v) {
    // SSE2 compares bytes for order only as signed, which would take UTF-8 bytes from 0x80 up for
    // negative and so for controls. The unsigned maximum avoids that: for 0x0A it is 0x1f and
    // equals `control`, for 0xC3 it stays 0xC3 and does not.
    const __m128i low = _mm_cmpeq_epi8(_mm_max_epu8(v, control), control);  // v <= 0x1f
    return _mm_or_si128(low, _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
  };
#else
  // Only fills the parameter: without SSE2 any_byte ignores it and asks the byte test alone.
  const int marks = 0;
#endif
  return !any_byte(s, marks, [](unsigned char c) { return c == '"' || c == '\\' || c < 0x20; });
}

// append_json_string's text with every '"' doubled, in one pass.
void append_json_string_doubled(TextBuffer& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  if (json_plain(s)) {  // most strings: copied between doubled quotes as they stand
    // The four extra bytes are the two doubled quotes around the text.
    char* p = out.reserve(s.size() + 4);
    *p++ = '"', *p++ = '"';
    // An empty view may hold a null pointer, which memcpy must not be given even for a length of
    // zero.
    if (!s.empty()) std::memcpy(p, s.data(), s.size());
    p += s.size();
    *p++ = '"', *p++ = '"';
    out.commit(p);
    return;
  }
  char* p = out.reserve(s.size() * 6 + 4);
  *p++ = '"', *p++ = '"';
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    // JSON escapes the quote with a backslash and CSV then doubles the quote but not the
    // backslash, so one byte becomes a backslash and two quotes.
    if (c == '"') {
      *p++ = '\\', *p++ = '"', *p++ = '"';
    } else if (c == '\\') {
      *p++ = '\\', *p++ = '\\';
    } else if (c >= 0x20) {
      *p++ = ch;
    } else if (c == '\n') {
      *p++ = '\\', *p++ = 'n';
    } else if (c == '\r') {
      *p++ = '\\', *p++ = 'r';
    } else if (c == '\t') {
      *p++ = '\\', *p++ = 't';
    } else {
      std::memcpy(p, "\\u00", 4);
      p += 4;
      *p++ = kHex[c >> 4];
      *p++ = kHex[c & 15];
    }
  }
  *p++ = '"', *p++ = '"';
  out.commit(p);
}

// A string inside nested text: JSON-quoted (and doubled in a CSV field).
template <bool kDoubled>
void append_json_text(TextBuffer& out, std::string_view s) {
  if constexpr (kDoubled)
    append_json_string_doubled(out, s);
  else
    append_json_string(out, s);
}

// A field name or a map key, as a string.
template <bool kDoubled>
void append_json_key(TextBuffer& out, std::string_view s) {
  append_json_text<kDoubled>(out, s);
}

// A scalar inside a nested value: numbers and booleans bare, everything else a JSON string.
template <bool kDoubled>
CellError append_json_scalar(const ColumnPlan& p, int64_t row, TextBuffer& out) {
  // The first group goes straight to `out` without escaping or doubling, which holds only while
  // its formatters write no quote, backslash or control byte. plan_for sets json_bare for the same
  // types, so a type added to one list belongs in the other.
  switch (p.type->id) {
    case TypeId::Boolean:
    case TypeId::Int8: case TypeId::Int16: case TypeId::Int32: case TypeId::Int64:
    case TypeId::UInt8: case TypeId::UInt16: case TypeId::UInt32: case TypeId::UInt64:
    case TypeId::Decimal128: case TypeId::Decimal256:
      return p.format(p, row, out);
    case TypeId::Float16: case TypeId::Float32: case TypeId::Float64: {
      const size_t start = out.size();
      const CellError e = p.format(p, row, out);
      // The first letter tells a word from a number: N for NaN, i for infinity, or a minus
      // followed by i. This relies on the formatter having written at least one character.
      const char first = out.data()[start];
      if (first == 'N' || first == 'i' || (first == '-' && out.data()[start + 1] == 'i')) {
        // The word is copied aside first, because `out` is cut back to `start` and the same place
        // is then written again with quotes. The buffer is kept per thread, so its storage can be
        // reused from value to value.
        thread_local TextBuffer word;  // NaN and the infinities are no JSON numbers
        word.clear();
        word.append(out.view().substr(start));
        out.truncate(start);
        append_json_text<kDoubled>(out, word.view());
      }
      return e;
    }
    case TypeId::Utf8: case TypeId::LargeUtf8:
      append_json_text<kDoubled>(out, p.array->bytes(row));
      return CellError::None;
    default: {
      // Dates, times, blobs and the like are formatted as plain text here first, since their
      // formatters know nothing of JSON; only then can the result be quoted and escaped as a
      // whole.
      thread_local TextBuffer scratch;
      scratch.clear();
      const CellError e = p.format(p, row, scratch);
      append_json_text<kDoubled>(out, scratch.view());
      return e;
    }
  }
}

template <bool kDoubled>
CellError append_json(const ColumnPlan& p, int64_t row, TextBuffer& out) {
  if (p.array->is_null(row) || p.type->id == TypeId::Null) {
    out.append("null");
    return CellError::None;
  }
  switch (p.type->id) {
    case TypeId::List:
    case TypeId::LargeList: {
      const ColumnPlan& element = p.children[0];
      out.push_back('[');
      // Offsets are positions in the child array, not counts from the row's start. With offsets 0,
      // 2, 5, row 1 holds elements 2, 3 and 4, so the comma test compares with the row's first
      // offset instead of zero.
      for (int64_t i = p.array->offsets[row]; i < p.array->offsets[row + 1]; ++i) {
        if (i > p.array->offsets[row]) out.push_back(',');
        CellError e;
        // The shortcut calls the element's formatter directly and so has to make append_json's
        // null test itself.
        if (element.json_bare)  // lists of numbers: no dispatch on the type per element
          e = element.array->is_null(i) ? (out.append("null"), CellError::None)
                                        : element.format(element, i, out);
        else
          e = append_json<kDoubled>(element, i, out);
        if (e != CellError::None) return e;
      }
      out.push_back(']');
      return CellError::None;
    }
    case TypeId::Struct: {
      // The format pointer marks a variant, whose type is an ordinary struct. If its bytes do not
      // decode, control falls through to the struct text below, so append_variant_text must leave
      // `out` as it was when it returns false.
      if (p.format == fmt_variant) {
        if constexpr (kDoubled) {
          // A variant's text comes with single quotes throughout, so for a CSV field it is made
          // aside and doubled while it is copied.
          thread_local TextBuffer variant;
          variant.clear();
          if (append_variant_text(*p.array, row, variant)) {
            append_doubled(out, variant.view());
            return CellError::None;
          }
        } else if (append_variant_text(*p.array, row, out)) {
          return CellError::None;
        }
      }
      out.push_back('{');
      for (size_t k = 0; k < p.children.size(); ++k) {
        if (k) out.push_back(',');
        // The prepared key includes its quotes and colon; kDoubled serves as the index, 0 for
        // plain and 1 for doubled. A struct's children are read at the struct's own row, without
        // offsets.
        out.append(p.children[k].json_key[kDoubled]);
        if (CellError e = append_json<kDoubled>(p.children[k], row, out); e != CellError::None)
          return e;
      }
      out.push_back('}');
      return CellError::None;
    }
    case TypeId::Map: {
      // The single child is the struct of entries, with keys first and values second; shape_ok has
      // checked that there are exactly two.
      const ColumnPlan& entries = p.children[0];
      out.push_back('{');
      for (int64_t i = p.array->offsets[row]; i < p.array->offsets[row + 1]; ++i) {
        if (i > p.array->offsets[row]) out.push_back(',');
        thread_local TextBuffer key;
        key.clear();
        if (CellError e = append_cell(entries.children[0], i, key); e != CellError::None) return e;
        // JSON keys must be strings, so a key is formatted as a cell and then quoted: the integer
        // 1 becomes "1". The text goes to `out` before the value is written, because a map inside
        // that value clears the same buffer.
        append_json_key<kDoubled>(out, key.view());
        out.push_back(':');
        if (CellError e = append_json<kDoubled>(entries.children[1], i, out); e != CellError::None)
          return e;
      }
      out.push_back('}');
      return CellError::None;
    }
    default:
      return append_json_scalar<kDoubled>(p, row, out);
  }
}

// Writes undoubled JSON, so quoting it for CSV is a separate step; append_quoted_nested does both
// in one pass where it can.
CellError fmt_nested(const ColumnPlan& p, int64_t row, TextBuffer& out) {
  return append_json<false>(p, row, out);
}

// Geometries and variants: bytes that do not decode keep their binary or nested text.
CellError fmt_wkb(const ColumnPlan& p, int64_t row, TextBuffer& out) {
  return append_wkt_text(p.array->bytes(row), out) ? CellError::None : fmt_binary(p, row, out);
}

// This does not loop back: append_json handles structs itself and never calls p.format for them.
CellError fmt_variant(const ColumnPlan& p, int64_t row, TextBuffer& out) {
  return append_json<false>(p, row, out);
}

// Whether the array and its children are laid out as their types say.
bool shape_ok(const Array& a, int depth) {
  // The depth is tested before anything else, so malformed nesting cannot exhaust the stack. The
  // top array has depth 0, and an array at depth 65 is refused. plan_for and append_json recurse
  // without a limit of their own and rely on this check.
  if (depth > kMaxNestingDepth || !a.layout_ok()) return false;
  const DataType& t = *a.type;
  switch (t.id) {
    case TypeId::List:
    case TypeId::LargeList:
      // The child's type is tested before the recursion because the call dereferences it at once;
      // make_plan does the same for the top array.
      return a.children.size() == 1 && a.children[0]->type && shape_ok(*a.children[0], depth + 1);
    case TypeId::Map: {
      if (a.children.size() != 1 || !a.children[0]->type) return false;
      const Array& entries = *a.children[0];
      return entries.type->id == TypeId::Struct && entries.children.size() == 2 &&
             entries.type->children.size() == 2 && shape_ok(entries, depth + 1);
    }
    case TypeId::Struct:
      for (const auto& c : a.children)
        if (!c->type || !shape_ok(*c, depth + 1)) return false;
      return true;
    case TypeId::Timestamp:
      return !t.int96 || t.unit == TimeUnit::Nano;
    case TypeId::FixedSizeBinary:
      return t.byte_width > 0;
    default:
      return true;
  }
}

ColumnPlan::Format choose_format(const DataType& t) {
  using platform::columnar::Extension;
  // Extensions come before the type id, as their storage is an ordinary binary or struct type that
  // would match below. An extension on storage of another shape is ignored, and the column is
  // written as what it physically is.
  if (t.extension == Extension::Wkb && is_variable_length(t.id)) return fmt_wkb;
  if (t.extension == Extension::Variant && is_variant_shape(t)) return fmt_variant;
  switch (t.id) {
    case TypeId::Null: return fmt_null;
    case TypeId::Boolean: return fmt_bool;
    case TypeId::Int8: return fmt_signed<int8_t>;
    case TypeId::Int16: return fmt_signed<int16_t>;
    case TypeId::Int32: return fmt_signed<int32_t>;
    case TypeId::Int64: return fmt_signed<int64_t>;
    case TypeId::UInt8: return fmt_unsigned<uint8_t>;
    case TypeId::UInt16: return fmt_unsigned<uint16_t>;
    case TypeId::UInt32: return fmt_unsigned<uint32_t>;
    case TypeId::UInt64: return fmt_unsigned<uint64_t>;
    case TypeId::Float16: return fmt_float16;
    case TypeId::Float32: return fmt_float<float>;
    case TypeId::Float64: return fmt_float<double>;
    case TypeId::Date32: return fmt_date32;
    case TypeId::Date64: return fmt_date64;
    case TypeId::Time32:
    case TypeId::Time64: return fmt_time;
    case TypeId::Timestamp:
      // Must come before the units: shape_ok lets INT96 columns through only with unit Nano, so
      // the switch would read their 12-byte values as 64-bit ones.
      if (t.int96) return fmt_int96;
      switch (t.unit) {
        case TimeUnit::Second: return fmt_timestamp<TimeUnit::Second>;
        case TimeUnit::Milli: return fmt_timestamp<TimeUnit::Milli>;
        case TimeUnit::Micro: return fmt_timestamp<TimeUnit::Micro>;
        case TimeUnit::Nano: return fmt_timestamp<TimeUnit::Nano>;
      }
      return fmt_cast_failure;
    case TypeId::Duration: return fmt_duration;
    case TypeId::Interval: return fmt_interval;
    case TypeId::Decimal128:
    case TypeId::Decimal256: return fmt_decimal;
    case TypeId::Utf8:
    case TypeId::LargeUtf8: return fmt_text;
    case TypeId::Binary:
    case TypeId::LargeBinary: return fmt_binary;
    case TypeId::FixedSizeBinary: return fmt_fixed_binary;
    case TypeId::List:
    case TypeId::LargeList:
    case TypeId::Struct:
    case TypeId::Map: return fmt_nested;
  }
  return fmt_cast_failure;
}

// Whether the type alone rules out bytes that CSV must quote. A type not listed counts as free of
// them, so a new type with free text has to be added here. plan_for narrows the answer for
// timestamps and UUIDs.
bool quote_free(TypeId id) {
  switch (id) {
    case TypeId::Utf8: case TypeId::LargeUtf8: case TypeId::Binary: case TypeId::LargeBinary:
    case TypeId::FixedSizeBinary: case TypeId::List: case TypeId::LargeList: case TypeId::Struct:
    case TypeId::Map: case TypeId::Timestamp:
      return false;
    default:
      return true;
  }
}

// Expects an array that passed shape_ok. The plan borrows: it points at the array and its type,
// and zone_text may view the type's timezone string, so the array must outlive the plan.
ColumnPlan plan_for(const Array& array) {
  ColumnPlan p;
  p.array = &array;
  p.type = array.type.get();
  const DataType& t = *p.type;
  p.format = choose_format(t);
  // False for a variant, whose format is fmt_variant even though its type is a struct.
  p.nested = p.format == fmt_nested;
  p.may_need_quoting = !quote_free(t.id);
  if (t.id == TypeId::FixedSizeBinary && t.uuid && t.byte_width == 16) p.may_need_quoting = false;
  if (t.id == TypeId::Timestamp) {
    // The digits and separators of a timestamp need no quotes, so the zone text alone decides,
    // once for the whole column.
    p.may_need_quoting = false;
    if (t.timezone) {
      p.zone = TimeZone::find(*t.timezone);
      p.zone_text = p.zone ? std::string_view(*t.timezone) : std::string_view("UTC");
      p.may_need_quoting = platform::csv::needs_quoting(p.zone_text);
    }
  }
  switch (t.id) {
    case TypeId::Boolean:
    case TypeId::Int8: case TypeId::Int16: case TypeId::Int32: case TypeId::Int64:
    case TypeId::UInt8: case TypeId::UInt16: case TypeId::UInt32: case TypeId::UInt64:
    case TypeId::Decimal128: case TypeId::Decimal256:
      p.json_bare = true;  // as append_json_scalar writes them
      break;
    default:
      break;
  }
  for (const auto& child : array.children) p.children.push_back(plan_for(*child));
  if (t.id == TypeId::Struct) {
    // Field names are written in every row: their JSON text is made once.
    TextBuffer key;
    // For a field named a, entry 0 becomes "a": and entry 1 becomes ""a"": with the quotes already
    // doubled for a CSV field.
    for (size_t k = 0; k < p.children.size() && k < t.children.size(); ++k) {
      key.clear();
      append_json_key<false>(key, t.children[k].name);
      key.push_back(':');
      p.children[k].json_key[0] = std::string(key.view());
      key.clear();
      append_json_key<true>(key, t.children[k].name);
      key.push_back(':');
      p.children[k].json_key[1] = std::string(key.view());
    }
  }
  return p;
}

}  // namespace

// Writes a nested cell as a finished CSV field in one pass, if it is certain beforehand to need
// quotes. On false nothing was written and the caller must format the cell another way; on true
// `error` has been set and must be checked, as the text may be incomplete. A null row is not
// tested for here.
bool append_quoted_nested(const ColumnPlan& plan, int64_t row, TextBuffer& out, CellError& error) {
  const Array& a = *plan.array;
  bool certain = false;  // a ',' or a '"' is sure to be in the text
  switch (plan.type->id) {
    case TypeId::Struct:
      certain = !plan.children.empty();  // "name": ...
      break;
    case TypeId::Map:
      certain = a.offsets[row + 1] > a.offsets[row];  // "key": ...
      break;
    case TypeId::List:
    case TypeId::LargeList:
      // Two elements guarantee a comma. A list of one, such as [5], may need no quotes at all, so
      // it is left to the caller.
      certain = a.offsets[row + 1] - a.offsets[row] >= 2;  // [x,y]
      break;
    default:
      break;
  }
  if (!certain || plan.broken || !plan.nested) return false;
  out.push_back('"');
  error = append_json<true>(plan, row, out);
  out.push_back('"');
  return true;
}

// Does not fail itself: an unusable array gets a plan whose every cell reports a cast failure, and
// its type may be null, which cast_message allows for. Requiring at least `rows` values lets the
// formatters index any row below that without a check.
ColumnPlan make_plan(const Array& array, int64_t rows) {
  if (array.type == nullptr || array.length < rows || !shape_ok(array, 0)) {
    ColumnPlan p;
    p.array = &array;
    p.type = array.type.get();
    p.format = fmt_cast_failure;
    p.broken = true;
    return p;
  }
  return plan_for(array);
}

std::string cast_message(const DataType* t) {
  if (t == nullptr) return "Failed to cast array";
  const DataType& type = *t;
  std::string name;
  switch (type.id) {
    case TypeId::Utf8: name = "UTF8"; break;
    case TypeId::Timestamp:
      switch (type.unit) {
        case TimeUnit::Second: name = "TimestampSecond"; break;
        case TimeUnit::Milli: name = "TimestampMillisecond"; break;
        case TimeUnit::Micro: name = "TimestampMicrosecond"; break;
        case TimeUnit::Nano: name = "TimestampNanosecond"; break;
      }
      break;
    default: name = type.to_string(); break;
  }
  return "Failed to cast " + name + " array";
}

namespace {

// What the file holds for a timestamp that no date text can show, for the error.
std::string stored_timestamp(const ColumnPlan& plan, int64_t row) {
  // INT96 is left out because its values are not 64-bit integers, and nested columns because the
  // failing timestamp lies somewhere inside the cell. The message then does without the stored
  // number.
  if (plan.array == nullptr || plan.type == nullptr || plan.nested ||
      plan.type->id != TypeId::Timestamp || plan.type->int96)
    return {};
  static constexpr const char* kUnits[] = {"seconds", "milliseconds", "microseconds",
                                           "nanoseconds"};
  // Indexing by the enum's value needs TimeUnit to run Second, Milli, Micro, Nano from zero, in
  // the order of kUnits.
  return std::to_string(plan.array->value<int64_t>(row)) + " " +
         kUnits[static_cast<size_t>(plan.type->unit)] + " since 1970-01-01";
}

}  // namespace

// Builds a chain of two: the outer message gives row and column by number, such as "Failed to
// process row 7 column 2", and the cause gives the reason. Only the timestamp cause uses `name`,
// and an empty one is left out.
ErrorChain cell_failure(int64_t row, size_t column, CellError error, const ColumnPlan& plan,
                        std::string_view name) {
  std::string cause;
  if (error == CellError::InvalidTimestamp) {
    cause = "Invalid timestamp";
    if (!name.empty()) cause += " in column '" + std::string(name) + "'";
    if (const std::string stored = stored_timestamp(plan, row); !stored.empty())
      cause += ": " + stored + " lies outside years " + std::to_string(kMinYear) + " to " +
               std::to_string(kMaxYear);
  } else {
    cause = cast_message(plan.type);
  }
  return std::move(ErrorChain(std::move(cause)))
      .context("Failed to process row " + std::to_string(row) + " column " +
               std::to_string(column));
}

ConvStatus format_timestamp(int64_t seconds, uint32_t nanos, const std::optional<std::string>& zone,
                            std::string& out) {
  std::shared_ptr<const TimeZone> tz = zone ? TimeZone::find(*zone) : nullptr;
  TextBuffer text;
  // The range is tested first, so that offset_at is never asked about an extreme instant. The text
  // is built in a buffer of its own, and `out` stays unchanged on failure.
  if (!timestamp_in_range(seconds) ||
      !append_timestamp(text, seconds, nanos, tz ? tz->offset_at(seconds) : 0))
    return ErrorChain("Invalid timestamp");
  if (zone) {
    text.push_back(' ');
    text.append(tz ? std::string_view(*zone) : std::string_view("UTC"));
  }
  out.append(text.view());
  return {};
}

// Plans are made anew for each call, which suits single rows rather than whole batches. `row` must
// lie below batch.num_rows, as only the column lengths are checked. The first failing cell ends
// the row, and its error is returned in place of any cells.
ConvResult<std::vector<std::string>> convert_row(const platform::columnar::RecordBatch& batch,
                                                 int64_t row) {
  std::vector<std::string> cells;
  cells.reserve(batch.columns.size());
  TextBuffer text;
  for (size_t c = 0; c < batch.columns.size(); ++c) {
    const ColumnPlan plan = make_plan(*batch.columns[c], batch.num_rows);
    text.clear();
    const CellError e = append_cell(plan, row, text);
    if (e != CellError::None)
      return cell_failure(row, c, e, plan,
                          batch.schema && c < batch.schema->fields.size()
                              ? std::string_view(batch.schema->fields[c].name)
                              : std::string_view());
    cells.emplace_back(text.view());
  }
  return cells;
}

}  // namespace gridpeek
