// Field trees: which groups are lists, maps and structs, and where each one's levels lie.
// A repeated field outside a LIST or MAP group is a required list of required elements; inside
// a LIST group the repeated field is the element itself when it is a primitive, a group of
// several fields, or a one-field group named "array" or "<list>_tuple" (the legacy two-level
// forms), and otherwise wraps the element (the standard three-level form).
#include "platform/columnar/parquet/field_tree.hpp"

#include <string>
#include <utility>

namespace platform::parquet {

namespace {

bool is_list(const SchemaElement& e) {
  return e.logical_type.kind == LogicalKind::List || e.converted_type == ConvertedType::List;
}

// MAP_KEY_VALUE belongs on the repeated key-value group, but some writers put it on the map
// group itself; on a repeated group outside a map it says nothing (a list of structs).
bool is_map(const SchemaElement& e) {
  return e.logical_type.kind == LogicalKind::Map || e.converted_type == ConvertedType::Map ||
         (e.converted_type == ConvertedType::MapKeyValue && e.repetition != Repetition::Repeated);
}

Error malformed(const SchemaElement& e, const std::string& what) {
  return Error::corruption("group '" + e.name + "': " + what);
}

struct Builder {
  const FileMetaData& md;

  const SchemaElement& el(const RawNode& r) const { return md.schema[r.index]; }

  // A field in its place in a group: a repeated one is a list of itself.
  Res<FieldNode> node(const RawNode& r, int16_t parent_def) {
    const SchemaElement& e = el(r);
    if (e.repetition != Repetition::Repeated) return element(r, false);
    FieldNode list;
    list.kind = FieldNode::Kind::List;
    list.name = e.name;
    list.element = r.index;
    list.nullable = false;
    list.def_level = parent_def;
    list.elem_def = r.def;
    list.elem_rep = r.rep;
    auto item = element(r, true);
    if (!item) return item.error();
    item->nullable = false;
    list.children.push_back(std::move(*item));
    return list;
  }

  // The value of element `r` itself (a repeated element taken as one item of its list).
  Res<FieldNode> element(const RawNode& r, bool as_item) {
    const SchemaElement& e = el(r);
    FieldNode out;
    out.name = e.name;
    out.element = r.index;
    out.nullable = !as_item && e.repetition == Repetition::Optional;
    out.def_level = r.def;
    if (r.column >= 0) {
      out.column = r.column;
      return out;
    }
    if (is_list(e)) return list(r, std::move(out));
    if (is_map(e)) return map(r, std::move(out));
    out.kind = FieldNode::Kind::Struct;
    out.variant = e.logical_type.kind == LogicalKind::Variant;
    for (const RawNode& c : r.children) {
      auto child = node(c, r.def);
      if (!child) return child.error();
      out.children.push_back(std::move(*child));
    }
    return out;
  }

  Res<FieldNode> list(const RawNode& r, FieldNode out) {
    const SchemaElement& e = el(r);
    if (r.children.size() != 1 || el(r.children[0]).repetition != Repetition::Repeated)
      return malformed(e, "a LIST group must hold exactly one repeated field");
    const RawNode& rep = r.children[0];
    const SchemaElement& re = el(rep);
    out.kind = FieldNode::Kind::List;
    out.elem_def = rep.def;
    out.elem_rep = rep.rep;
    const bool legacy = rep.column >= 0 || rep.children.size() > 1 || re.name == "array" ||
                        re.name == e.name + "_tuple";
    auto item = legacy ? element(rep, true) : node(rep.children[0], rep.def);
    if (!item) return item.error();
    out.children.push_back(std::move(*item));
    return out;
  }

  Res<FieldNode> map(const RawNode& r, FieldNode out) {
    const SchemaElement& e = el(r);
    if (r.children.size() != 1 || el(r.children[0]).repetition != Repetition::Repeated ||
        r.children[0].column >= 0 || r.children[0].children.empty() ||
        r.children[0].children.size() > 2)
      return malformed(e, "a MAP group must hold one repeated group of a key and a value");
    const RawNode& kv = r.children[0];
    // A map without values is read as the list of its keys.
    if (kv.children.size() == 1) {
      out.kind = FieldNode::Kind::List;
      out.elem_def = kv.def;
      out.elem_rep = kv.rep;
      auto key = node(kv.children[0], kv.def);
      if (!key) return key.error();
      out.children.push_back(std::move(*key));
      return out;
    }
    out.kind = FieldNode::Kind::Map;
    out.elem_def = kv.def;
    out.elem_rep = kv.rep;
    FieldNode entries;
    entries.kind = FieldNode::Kind::Struct;
    entries.name = "entries";
    entries.element = kv.index;
    entries.nullable = false;
    entries.def_level = kv.def;
    for (const RawNode& c : kv.children) {
      auto child = node(c, kv.def);
      if (!child) return child.error();
      entries.children.push_back(std::move(*child));
    }
    entries.children[0].nullable = false;
    out.children.push_back(std::move(entries));
    return out;
  }
};

}  // namespace

void leaf_columns(const FieldNode& node, std::vector<int>& out) {
  if (node.kind == FieldNode::Kind::Leaf) {
    out.push_back(node.column);
    return;
  }
  for (const FieldNode& c : node.children) leaf_columns(c, out);
}

Res<FieldNode> field_node(const RawNode& raw, const FileMetaData& md) {
  Builder b{md};
  return b.node(raw, 0);
}

void settle_types(FieldNode& node, const ArrowFieldHint* hint, const FileMetaData& md,
                  std::vector<ColumnDescriptor>& columns, int depth) {
  using columnar::TypeId;
  if (depth > kMaxSchemaDepth) hint = nullptr;
  auto child_hint = [&](size_t k) -> const ArrowFieldHint* {
    if (!hint || hint->children.size() != node.children.size()) return nullptr;
    return &hint->children[k];
  };
  switch (node.kind) {
    case FieldNode::Kind::Leaf: {
      ColumnDescriptor& c = columns[static_cast<size_t>(node.column)];
      if (hint) apply_hint(*hint, md.schema[c.schema_index], c);
      const LogicalKind kind = md.schema[c.schema_index].logical_type.kind;
      if ((kind == LogicalKind::Geometry || kind == LogicalKind::Geography) &&
          (c.type->id == TypeId::Binary || c.type->id == TypeId::LargeBinary))
        c.type = columnar::with_extension(c.type, columnar::Extension::Wkb);
      node.type = c.type;
      return;
    }
    case FieldNode::Kind::Struct: {
      std::vector<columnar::Field> fields;
      for (size_t k = 0; k < node.children.size(); ++k) {
        FieldNode& c = node.children[k];
        settle_types(c, child_hint(k), md, columns, depth + 1);
        fields.push_back(columnar::Field{c.name, c.type, c.nullable});
      }
      node.type = columnar::make_struct(std::move(fields));
      if (node.variant)
        node.type = columnar::with_extension(node.type, columnar::Extension::Variant);
      return;
    }
    case FieldNode::Kind::List: {
      FieldNode& c = node.children[0];
      const bool large = hint && hint->id == TypeId::LargeList;
      settle_types(c, hint && hint->children.size() == 1 ? &hint->children[0] : nullptr, md,
                   columns, depth + 1);
      node.type = columnar::make_list(columnar::Field{c.name, c.type, c.nullable}, large);
      return;
    }
    case FieldNode::Kind::Map: {
      FieldNode& entries = node.children[0];
      const ArrowFieldHint* eh = hint && hint->children.size() == 1 ? &hint->children[0] : nullptr;
      std::vector<columnar::Field> fields;
      for (size_t k = 0; k < entries.children.size(); ++k) {
        FieldNode& c = entries.children[k];
        const bool fits = eh && eh->children.size() == entries.children.size();
        settle_types(c, fits ? &eh->children[k] : nullptr, md, columns, depth + 2);
        fields.push_back(columnar::Field{c.name, c.type, c.nullable});
      }
      node.type = columnar::make_map(fields[0], fields[1]);
      entries.type = node.type->children[0].type;
      return;
    }
  }
}

}  // namespace platform::parquet
