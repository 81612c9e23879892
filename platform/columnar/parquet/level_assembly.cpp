// Level assembly. A node sits inside the elements of its nearest enclosing list (or at the top,
// rows): an entry of the node's first leaf is one slot of the node where its repetition level
// is at most that list's element level (a new element, or a new row) and its definition level
// reaches the level at which the element exists. A list's own elements are counted the same
// way one level down, which gives its offsets; a struct's fields are laid out from their own
// first leaves over the same slots, so their lengths must agree.
#include "platform/columnar/parquet/level_assembly.hpp"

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

// The values of the selected entries of a leaf.
void gather_leaf(Array& out, const Array& values, const std::vector<int64_t>& slots) {
  out.length = static_cast<int64_t>(slots.size());
  if (out.type->id == columnar::TypeId::Null) {
    out.validity.assign(columnar::bitmap_bytes(out.length), 0);
    out.null_count = out.length;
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
  if (columnar::is_variable_length(out.type->id)) {
    out.offsets.reserve(slots.size() + 1);
    out.offsets.push_back(0);
    for (int64_t s : slots) {
      const auto b = values.bytes(s);
      out.data.insert(out.data.end(), b.begin(), b.end());
      out.offsets.push_back(static_cast<int64_t>(out.data.size()));
    }
    return;
  }
  const size_t w = static_cast<size_t>(columnar::fixed_width(*out.type));
  out.values.resize(slots.size() * w);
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
