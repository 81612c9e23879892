// Variant to JSON, a row of a Variant struct array (see variant_json.hpp): shredded
// typed_value columns merged back with the encoded `value` column, as the format's shredding
// rules describe. A group whose `value` and `typed_value` are both null is a missing object
// field; at the top of the variant, or as an array element, it reads as JSON null. Where the
// rules forbid `value` beside `typed_value`, the typed value is taken; a key given twice keeps
// its first (typed) member, since JSON text cannot hold both.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include "platform/columnar/variant_decode.hpp"
#include "platform/columnar/variant_json.hpp"

namespace platform::columnar {

namespace {

bool is_binary(const TypePtr& t) {
  return t && (t->id == TypeId::Binary || t->id == TypeId::LargeBinary);
}

// The `value` and `typed_value` children of a group (either may be absent).
struct Group {
  const Array* value = nullptr;
  const Array* typed = nullptr;
  const Array* metadata = nullptr;
};

bool group_of(const Array& a, Group& g) {
  if (!a.type || a.type->id != TypeId::Struct || a.children.size() != a.type->children.size())
    return false;
  for (size_t k = 0; k < a.children.size(); ++k) {
    const std::string& name = a.type->children[k].name;
    const Array* child = a.children[k].get();
    if (name == "value" && is_binary(child->type))
      g.value = child;
    else if (name == "typed_value")
      g.typed = child;
    else if (name == "metadata" && is_binary(child->type))
      g.metadata = child;
    else
      return false;
  }
  return true;
}

template <typename T>
void append_number(TextSink& out, T v) {
  char buf[24];
  out.append(std::string_view(buf, static_cast<size_t>(std::to_chars(buf, buf + 24, v).ptr - buf)));
}

template <typename F>
void append_json_float(TextSink& out, F v) {
  if (!std::isfinite(v)) out.append("\"");
  out.append_float(v);
  if (!std::isfinite(v)) out.append("\"");
}

class Merger {
 public:
  Merger(const VariantMetadata& md, TextSink& out) : md_(md), out_(out) {}

  static bool present(const Group& g, int64_t row) {
    return (g.value && !g.value->is_null(row)) || (g.typed && !g.typed->is_null(row));
  }

  // The variant that group `g` holds at `row`. REQUIRES: present(g, row).
  //
  // Where the shredding rules forbid `value` beside `typed_value` (a typed scalar or array, or
  // a value that is no object beside a typed object), the typed value is taken and `value`
  // ignored, as other readers do, rather than giving up on the whole variant.
  bool group(const Group& g, int64_t row, int depth) {
    if (depth > kMaxVariantDepth) return false;
    const bool has_value = g.value && !g.value->is_null(row);
    if (!g.typed || g.typed->is_null(row)) {
      const std::string_view bytes = g.value->bytes(row);
      size_t budget = bytes.size();
      return append_variant_value(md_, bytes, out_, depth, budget);
    }
    const Array& t = *g.typed;
    switch (t.type->id) {
      case TypeId::Struct: {
        const std::string_view residual = has_value ? g.value->bytes(row) : std::string_view();
        const bool is_object = !residual.empty() && (residual[0] & 3) == 2;
        return object(t, row, is_object ? residual : std::string_view(), is_object, depth);
      }
      case TypeId::List:
      case TypeId::LargeList: {
        Group element;
        if (t.children.size() != 1 || !group_of(*t.children[0], element) || element.metadata)
          return false;
        out_.append("[");
        for (int64_t i = t.offsets[row]; i < t.offsets[row + 1]; ++i) {
          if (i > t.offsets[row]) out_.append(",");
          // An element may not be missing; one that is anyway reads as null, as a missing
          // top-level variant does, so that the array keeps its length.
          if (t.children[0]->is_null(i) || !present(element, i)) {
            out_.append("null");
            continue;
          }
          if (!group(element, i, depth + 1)) return false;
        }
        out_.append("]");
        return true;
      }
      default:
        return scalar(t, row);
    }
  }

 private:
  // A shredded object: its typed fields and the members left in `residual` (an encoded object
  // when `has_residual`), merged in key order as the variant itself orders them.
  bool object(const Array& t, int64_t row, std::string_view residual, bool has_residual,
              int depth) {
    const std::vector<Field>& fields = t.type->children;
    if (t.children.size() != fields.size()) return false;
    // The typed fields in name order, on the stack for objects of usual size.
    constexpr size_t kInline = 64;
    uint32_t inline_order[kInline];
    std::vector<uint32_t> heap_order;
    uint32_t* order = inline_order;
    if (fields.size() > kInline) {
      heap_order.resize(fields.size());
      order = heap_order.data();
    }
    for (uint32_t k = 0; k < fields.size(); ++k) order[k] = k;
    std::sort(order, order + fields.size(),
              [&](uint32_t a, uint32_t b) { return fields[a].name < fields[b].name; });
    VariantContainer rest;
    if (has_residual && !rest.parse(residual, true)) return false;
    size_t budget = residual.size();
    // Whether a typed field named `key` holds a value at this row: it wins over a member of
    // the same name left in `value`, which the rules forbid and JSON could not hold twice.
    auto typed_here = [&](std::string_view key) {
      const uint32_t* begin = order;
      const uint32_t* end = order + fields.size();
      const uint32_t* it = std::lower_bound(
          begin, end, key, [&](uint32_t a, std::string_view k) { return fields[a].name < k; });
      Group field;
      return it != end && fields[*it].name == key && group_of(*t.children[*it], field) &&
             !t.children[*it]->is_null(row) && present(field, row);
    };
    out_.append("{");
    bool any = false;
    RepeatedKeys repeated(md_, rest);
    auto rest_member = [&](uint32_t i, std::string_view key) {
      bool ok = true;
      if (repeated.repeats(i, key, ok) || typed_here(key)) return ok;
      std::string_view element;
      if (any) out_.append(",");
      any = true;
      out_.append_json_string(key);
      out_.append(":");
      return rest.element(i, element) &&
             append_variant_value(md_, element, out_, depth + 1, budget);
    };
    uint32_t next_rest = 0;
    std::string_view rest_key;
    for (size_t n = 0; n < fields.size(); ++n) {
      const uint32_t k = order[n];
      Group field;
      if (!group_of(*t.children[k], field) || field.metadata) return false;
      if (n > 0 && fields[order[n - 1]].name == fields[k].name) continue;  // the first is kept
      if (t.children[k]->is_null(row) || !present(field, row)) continue;
      while (next_rest < rest.size()) {
        if (!md_.key(rest.field_id(next_rest), rest_key)) return false;
        if (rest_key >= std::string_view(fields[k].name)) break;
        if (!rest_member(next_rest++, rest_key)) return false;
      }
      if (any) out_.append(",");
      any = true;
      out_.append_json_string(fields[k].name);
      out_.append(":");
      if (!group(field, row, depth + 1)) return false;
    }
    while (next_rest < rest.size()) {
      if (!md_.key(rest.field_id(next_rest), rest_key) || !rest_member(next_rest++, rest_key))
        return false;
    }
    out_.append("}");
    return true;
  }

  // A shredded scalar, as the variant primitive of the same type would read.
  bool scalar(const Array& a, int64_t row) {
    const DataType& t = *a.type;
    switch (t.id) {
      case TypeId::Boolean:
        out_.append(a.values[static_cast<size_t>(row)] ? "true" : "false");
        return true;
      case TypeId::Int8:
        append_number(out_, a.value<int8_t>(row));
        return true;
      case TypeId::Int16:
        append_number(out_, a.value<int16_t>(row));
        return true;
      case TypeId::Int32:
        append_number(out_, a.value<int32_t>(row));
        return true;
      case TypeId::Int64:
        append_number(out_, a.value<int64_t>(row));
        return true;
      case TypeId::UInt8:
        append_number(out_, a.value<uint8_t>(row));
        return true;
      case TypeId::UInt16:
        append_number(out_, a.value<uint16_t>(row));
        return true;
      case TypeId::UInt32:
        append_number(out_, a.value<uint32_t>(row));
        return true;
      case TypeId::UInt64:
        append_number(out_, a.value<uint64_t>(row));
        return true;
      case TypeId::Float32:
        append_json_float(out_, a.value<float>(row));
        return true;
      case TypeId::Float64:
        append_json_float(out_, a.value<double>(row));
        return true;
      case TypeId::Decimal128:
        out_.append_decimal(a.fixed_bytes(row, 16), t.scale);
        return true;
      case TypeId::Date32:
        out_.append("\"");
        out_.append_date(a.value<int32_t>(row));
        out_.append("\"");
        return true;
      case TypeId::Timestamp:
        if (t.int96) return false;
        out_.append("\"");
        if (!out_.append_timestamp(a.value<int64_t>(row), t.unit, t.timezone.has_value()))
          return false;
        out_.append("\"");
        return true;
      case TypeId::Time32:
      case TypeId::Time64: {
        const int64_t v = t.id == TypeId::Time32 ? a.value<int32_t>(row) : a.value<int64_t>(row);
        out_.append("\"");
        out_.append_time_of_day(v, t.unit);
        out_.append("\"");
        return true;
      }
      case TypeId::Utf8:
      case TypeId::LargeUtf8:
        out_.append_json_string(a.bytes(row));
        return true;
      case TypeId::Binary:
      case TypeId::LargeBinary:
        out_.append_json_binary(a.bytes(row));
        return true;
      case TypeId::FixedSizeBinary:
        if (!t.uuid || t.byte_width != 16) return false;
        out_.append("\"");
        out_.append_uuid(a.fixed_bytes(row, 16));
        out_.append("\"");
        return true;
      default:
        return false;
    }
  }

  const VariantMetadata& md_;
  TextSink& out_;
};

}  // namespace

bool is_variant_shape(const DataType& type) {
  if (type.id != TypeId::Struct) return false;
  bool metadata = false, value = false, typed = false;
  for (const Field& f : type.children) {
    if (f.name == "metadata" && is_binary(f.type) && !metadata)
      metadata = true;
    else if (f.name == "value" && is_binary(f.type) && !value)
      value = true;
    else if (f.name == "typed_value" && f.type && !typed)
      typed = true;
    else
      return false;
  }
  return metadata && (value || typed);
}

bool append_variant_json(const Array& variant, int64_t row, TextSink& out) {
  Group g;
  if (!group_of(variant, g) || !g.metadata || g.metadata->is_null(row)) return false;
  VariantMetadata md;
  if (!md.parse(g.metadata->bytes(row))) return false;
  if (!Merger::present(g, row)) {
    out.append("null");
    return true;
  }
  Merger m(md, out);
  return m.group(g, row, 0);
}

}  // namespace platform::columnar
