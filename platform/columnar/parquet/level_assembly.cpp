// Level assembly. A node sits inside the elements of its nearest enclosing list (or at the top,
// rows): an entry of the node's first leaf is one slot of the node where its repetition level
// is at most that list's element level (a new element, or a new row) and its definition level
// reaches the level at which the element exists. A list's own elements are counted the same
// way one level down, which gives its offsets; a struct's fields are laid out from their own
// first leaves over the same slots, so their lengths must agree.
#include "platform/columnar/parquet/level_assembly.hpp"

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>

namespace platform::parquet {

namespace {

using columnar::Array;
using columnar::ArrayPtr;

std::string n(int64_t v) { return std::to_string(v); }

const FieldNode& first_leaf(const FieldNode& node) {
  const FieldNode* p = &node;
  while (p->kind != FieldNode::Kind::Leaf) p = &p->children[0];
  return *p;
}

Error mismatch(const FieldNode& node, const std::string& what) {
  return Error::corruption("nested field '" + node.name + "': " + what);
}

// Marks the slots whose definition level (slot_def[k] for slot k) is below `def_level` null.
void set_validity(Array& out, const std::vector<int16_t>& slot_def, int16_t def_level) {
  for (size_t k = 0; k < slot_def.size(); ++k) {
    if (slot_def[k] >= def_level) continue;
    if (out.validity.empty()) out.validity.assign(columnar::bitmap_bytes(out.length), 0xff);
    columnar::set_bit(out.validity, static_cast<int64_t>(k), false);
    ++out.null_count;
  }
}

// Copies the fixed-width values at `slots`, `W` bytes each: a constant width makes each copy
// one load and one store.
template <size_t W>
void gather_fixed(uint8_t* out, const uint8_t* values, const std::vector<int64_t>& slots) {
  for (int64_t s : slots) {
    std::memcpy(out, values + static_cast<size_t>(s) * W, W);
    out += W;
  }
}

// The values of the selected entries of a leaf. `slots` is strictly increasing.
void gather_leaf(Array& out, const Array& values, const std::vector<int64_t>& slots) {
  out.length = static_cast<int64_t>(slots.size());
  if (out.type->id == columnar::TypeId::Null) {
    out.validity.assign(columnar::bitmap_bytes(out.length), 0);
    out.null_count = out.length;
    return;
  }
  const bool variable = columnar::is_variable_length(out.type->id);
  const size_t w = variable ? 0 : static_cast<size_t>(columnar::fixed_width(*out.type));
  // Every entry a slot (no empty list or null parent among them, the common case): the
  // field's buffers are the leaf's, copied whole.
  const bool every = out.length == values.length &&
                     (slots.empty() || (slots.front() == 0 && slots.back() == values.length - 1));
  const bool whole = every && (variable ? values.offsets.size() == slots.size() + 1
                                        : values.values.size() >= slots.size() * w);
  if (whole) {
    out.null_count = values.null_count;
    if (values.null_count != 0) out.validity = values.validity;
    if (variable) {
      out.offsets = values.offsets;
      out.data = values.data;
    } else {
      out.values.assign(values.values.begin(),
                        values.values.begin() + static_cast<std::ptrdiff_t>(slots.size() * w));
    }
    return;
  }
  if (values.null_count != 0) {
    out.validity.assign(columnar::bitmap_bytes(out.length), 0xff);
    for (size_t k = 0; k < slots.size(); ++k) {
      if (!values.is_null(slots[k])) continue;
      columnar::set_bit(out.validity, static_cast<int64_t>(k), false);
      ++out.null_count;
    }
    if (out.null_count == 0) out.validity.clear();
  }
  if (variable) {
    size_t total = 0;
    for (int64_t s : slots)
      total += static_cast<size_t>(values.offsets[static_cast<size_t>(s) + 1] -
                                   values.offsets[static_cast<size_t>(s)]);
    out.offsets.resize(slots.size() + 1);
    out.data.resize(total);
    size_t at = 0;
    out.offsets[0] = 0;
    for (size_t k = 0; k < slots.size(); ++k) {
      const auto b = values.bytes(slots[k]);
      if (!b.empty()) std::memcpy(out.data.data() + at, b.data(), b.size());
      at += b.size();
      out.offsets[k + 1] = static_cast<int64_t>(at);
    }
    return;
  }
  out.values.resize(slots.size() * w);
  switch (w) {
    case 1: gather_fixed<1>(out.values.data(), values.values.data(), slots); return;
    case 2: gather_fixed<2>(out.values.data(), values.values.data(), slots); return;
    case 4: gather_fixed<4>(out.values.data(), values.values.data(), slots); return;
    case 8: gather_fixed<8>(out.values.data(), values.values.data(), slots); return;
    case 16: gather_fixed<16>(out.values.data(), values.values.data(), slots); return;
    default: break;
  }
  for (size_t k = 0; k < slots.size(); ++k)
    std::memcpy(out.values.data() + k * w, values.values.data() + static_cast<size_t>(slots[k]) * w,
                w);
}

struct Assembler {
  const std::vector<const LeafEntries*>& by_column;
  int first_column;

  Res<ArrayPtr> build(const FieldNode& node, int16_t elem_rep, int16_t elem_def, int depth) {
    if (depth > kMaxSchemaDepth)
      return mismatch(node, "nested deeper than " + n(kMaxSchemaDepth) + " levels");
    const int64_t at = int64_t{first_leaf(node).column} - first_column;
    if (at < 0 || static_cast<uint64_t>(at) >= by_column.size() || !by_column[at])
      return mismatch(node, "leaf column " + n(first_leaf(node).column) + " was not read");
    const LeafEntries& leaf = *by_column[static_cast<size_t>(at)];
    const bool list = node.kind == FieldNode::Kind::List || node.kind == FieldNode::Kind::Map;
    auto out = std::make_shared<Array>();
    out->type = node.type;
    std::vector<int64_t> mine;  // the entries that are slots of this node
    mine.reserve(leaf.rep.size());
    if (list) out->offsets.reserve(leaf.rep.size() + 1);
    int64_t elements = 0;
    for (size_t i = 0; i < leaf.rep.size(); ++i) {
      const int16_t r = leaf.rep[i], d = leaf.def[i];
      if (r <= elem_rep && d >= elem_def) {
        if (list) out->offsets.push_back(elements);
        mine.push_back(static_cast<int64_t>(i));
      }
      if (list && r <= node.elem_rep && d >= node.elem_def) ++elements;
    }
    out->length = static_cast<int64_t>(mine.size());
    if (node.kind == FieldNode::Kind::Leaf) {
      gather_leaf(*out, leaf.values, mine);
      return ArrayPtr(out);
    }
    std::vector<int16_t> slot_def;
    slot_def.reserve(mine.size());
    for (int64_t s : mine) slot_def.push_back(leaf.def[static_cast<size_t>(s)]);
    set_validity(*out, slot_def, node.def_level);
    if (list) {
      out->offsets.push_back(elements);
      auto child = build(node.children[0], node.elem_rep, node.elem_def, depth + 1);
      if (!child) return child.error();
      if ((*child)->length != elements)
        return mismatch(node, "the levels give " + n(elements) + " elements but its leaves hold " +
                                  n((*child)->length));
      out->children.push_back(std::move(*child));
      return ArrayPtr(out);
    }
    for (const FieldNode& c : node.children) {
      auto child = build(c, elem_rep, elem_def, depth + 1);
      if (!child) return child.error();
      if ((*child)->length != out->length)
        return mismatch(node, "field '" + c.name + "' holds " + n((*child)->length) +
                                  " values but the struct has " + n(out->length));
      out->children.push_back(std::move(*child));
    }
    return ArrayPtr(out);
  }
};

}  // namespace

Status check_levels(const LeafEntries& e, const ColumnDescriptor& column) {
  std::string name;
  for (const auto& p : column.path) name += (name.empty() ? "" : ".") + p;
  auto fail = [&](const std::string& what) {
    return Error::corruption("column '" + name + "': " + what);
  };
  if (e.def.size() != e.rep.size() || static_cast<int64_t>(e.def.size()) != e.values.length)
    return fail(n(static_cast<int64_t>(e.def.size())) + " definition levels, " +
                n(static_cast<int64_t>(e.rep.size())) + " repetition levels and " +
                n(e.values.length) + " values");
  if (!e.rep.empty() && e.rep[0] != 0) return fail("the first value continues an earlier row");
  const int16_t max_def = column.max_definition_level, max_rep = column.max_repetition_level;
  if (static_cast<size_t>(max_rep) != column.repeated_def.size())
    return fail("repetition levels disagree with the schema");
  const bool all_null = !e.values.type || e.values.type->id == columnar::TypeId::Null;
  for (size_t i = 0; i < e.def.size(); ++i) {
    const int16_t d = e.def[i], r = e.rep[i];
    if (d < 0 || d > max_def) return fail("definition level " + n(d) + " out of range");
    if (r < 0 || r > max_rep) return fail("repetition level " + n(r) + " out of range");
    if (r > 0 && d < column.repeated_def[static_cast<size_t>(r - 1)])
      return fail("value " + n(static_cast<int64_t>(i)) + " repeats a list that is absent");
    if (!all_null && (d == max_def) != e.values.is_valid(static_cast<int64_t>(i)))
      return fail("value " + n(static_cast<int64_t>(i)) + " disagrees with its definition level");
  }
  return {};
}

Res<ArrayPtr> assemble_field(const FieldNode& node,
                             const std::vector<const LeafEntries*>& by_column, int first_column) {
  Assembler a{by_column, first_column};
  return a.build(node, 0, 0, 0);
}

}  // namespace platform::parquet
