// Iceberg metadata JSON, metadata file discovery and path relocation; see table_metadata.hpp.
#include "platform/columnar/lake/iceberg/table_metadata.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <iterator>
#include <nlohmann/json.hpp>

#include "platform/json_limits.hpp"
#include "platform/remote/locator.hpp"
#include "platform/remote/table_path.hpp"

namespace platform::iceberg {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

// Schemas and name mappings nest as deeply as the JSON says and are parsed recursively; this
// bounds the stack they can use.
constexpr int kMaxDepth = 64;
constexpr uintmax_t kMaxMetadataBytes = uintmax_t{512} << 20;

// A missing key, another JSON type and a number with a fraction part such as 3.0 all give nullopt,
// so callers handle a single case of "not there".
std::optional<int64_t> get_int(const Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<int64_t>();
}
// A number outside 32 bits counts as absent instead of being truncated, since a cut id could match
// a different field.
std::optional<int32_t> get_int32(const Json& j, const char* key) {
  auto v = get_int(j, key);
  if (!v || *v < INT32_MIN || *v > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(*v);
}
std::optional<std::string> get_string(const Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}
// Anything but a literal true is false, so a column that does not say "required" is read as
// nullable.
bool get_bool(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_boolean() && it->get<bool>();
}

// Declared ahead because fields and types are mutually recursive: a field has a type, and a struct
// type has fields.
Res<IcebergField> parse_type(const Json& type, IcebergField field, int depth);

// Reads the field's own attributes and hands the half-built field to parse_type, which adds the
// type and the children and returns it complete.
Res<IcebergField> parse_field(const Json& j, int depth) {
  if (!j.is_object()) return Error::corruption("Iceberg schema: a field is not an object");
  auto id = get_int32(j, "id");
  auto name = get_string(j, "name");
  auto type = j.find("type");
  if (!id || !name || type == j.end())
    return Error::corruption("Iceberg schema: a field lacks its id, name or type");
  IcebergField field{.id = *id, .name = *name, .required = get_bool(j, "required")};
  // The default is kept as JSON text, so a string keeps its quotes: "a" is stored with them. An
  // explicit null is the same as no default.
  if (auto d = j.find("initial-default"); d != j.end() && !d->is_null())
    field.initial_default = d->dump();
  return parse_type(*type, std::move(field), depth);
}

// Takes over a field with its id, name and nullability set and fills in type_name, type and, for
// nested types, children. `depth` is 1 for a top-level column and grows by one for each struct,
// list or map entered, so a column 65 levels down is refused.
Res<IcebergField> parse_type(const Json& type, IcebergField field, int depth) {
  if (depth > kMaxDepth) return Error::corruption("Iceberg schema: nested deeper than 64 levels");
  if (type.is_string()) {
    // Recorded before the lookup, so the field carries the type's own spelling, parameters
    // included, beside the columnar type made from it.
    field.type_name = type.get<std::string>();
    auto t = iceberg_primitive_type(field.type_name);
    if (!t) return t.error().with_context("column '" + field.name + "'");
    field.type = *t;
    return field;
  }
  if (!type.is_object())
    return Error::corruption("Iceberg schema: column '" + field.name + "' has a malformed type");
  auto kind = get_string(type, "type");
  if (!kind)
    return Error::corruption("Iceberg schema: column '" + field.name +
                             "' has a type without a kind");
  field.type_name = *kind;
  if (*kind == "struct") {
    auto fields = type.find("fields");
    if (fields == type.end() || !fields->is_array())
      return Error::corruption("Iceberg schema: struct '" + field.name + "' has no fields");
    std::vector<columnar::Field> columns;
    for (const Json& f : *fields) {
      auto child = parse_field(f, depth + 1);
      if (!child) return child.error();
      // The name and type are copied into the columnar struct before the child is moved away on
      // the next step; in the reverse order they would be read from a moved-from object. Iceberg
      // states "required", the columnar type "nullable", hence the negation.
      columns.push_back({child->name, child->type, !child->required});
      field.children.push_back(std::move(*child));
    }
    field.type = columnar::make_struct(std::move(columns));
    return field;
  }
  if (*kind == "list") {
    auto id = get_int32(type, "element-id");
    auto element = type.find("element");
    if (!id || element == type.end())
      return Error::corruption("Iceberg schema: list '" + field.name + "' lacks its element");
    // A list's element has an id but no name in the JSON, so it gets the fixed name "element" and
    // becomes the only child.
    IcebergField child{
        .id = *id, .name = "element", .required = get_bool(type, "element-required")};
    auto e = parse_type(*element, std::move(child), depth + 1);
    if (!e) return e.error();
    field.type = columnar::make_list({"element", e->type, !e->required});
    field.children.push_back(std::move(*e));
    return field;
  }
  if (*kind == "map") {
    auto key_id = get_int32(type, "key-id");
    auto value_id = get_int32(type, "value-id");
    auto key = type.find("key");
    auto value = type.find("value");
    // Both ids are required because columns inside nested types are looked up by field id as well.
    if (!key_id || !value_id || key == type.end() || value == type.end())
      return Error::corruption("Iceberg schema: map '" + field.name + "' lacks its key or value");
    // Map keys are required whatever the JSON says, so only the value's nullability is read from
    // it.
    auto k =
        parse_type(*key, IcebergField{.id = *key_id, .name = "key", .required = true}, depth + 1);
    if (!k) return k.error();
    auto v = parse_type(
        *value,
        IcebergField{
            .id = *value_id, .name = "value", .required = get_bool(type, "value-required")},
        depth + 1);
    if (!v) return v.error();
    field.type = columnar::make_map({"key", k->type, false}, {"value", v->type, !v->required});
    field.children.push_back(std::move(*k));
    field.children.push_back(std::move(*v));
    return field;
  }
  // An unknown kind may be valid in a newer table, so it is reported as not supported and not as
  // corruption.
  return Error::not_supported("Iceberg schema: column '" + field.name + "' has type '" + *kind +
                              "', which is not read");
}

// The top level is parsed like a struct but kept as a plain list of fields. A schema without an id
// gets 0, which is also what a table with a single embedded schema then uses as its current id.
Res<IcebergSchema> parse_schema(const Json& j) {
  if (!j.is_object()) return Error::corruption("Iceberg metadata: a schema is not an object");
  IcebergSchema schema;
  schema.schema_id = get_int32(j, "schema-id").value_or(0);
  auto fields = j.find("fields");
  if (fields == j.end() || !fields->is_array())
    return Error::corruption("Iceberg metadata: a schema has no fields");
  for (const Json& f : *fields) {
    auto field = parse_field(f, 1);
    if (!field) return field.error();
    schema.fields.push_back(std::move(*field));
  }
  if (auto ids = j.find("identifier-field-ids"); ids != j.end() && ids->is_array())
    for (const Json& id : *ids)
      if (id.is_number_integer()) schema.identifier_field_ids.push_back(id.get<int32_t>());
  return schema;
}

Res<Partitioning> parse_partitioning(const Json& fields, int32_t spec_id) {
  if (!fields.is_array())
    return Error::corruption("Iceberg metadata: partition fields are not a list");
  Partitioning partitioning{.spec_id = spec_id};
  int32_t next_id = 1000;  // v1 partitionings may omit field ids; they were assigned from 1000 on
  for (const Json& f : fields) {
    if (!f.is_object())
      return Error::corruption("Iceberg metadata: a partition field is not an object");
    auto source = get_int32(f, "source-id");
    auto name = get_string(f, "name");
    auto transform = get_string(f, "transform");
    if (!source || !name || !transform)
      return Error::corruption(
          "Iceberg metadata: a partition field lacks its source-id, name or transform");
    // An explicit id restarts the numbering: fields with no id, id 1005 and no id get 1000, 1005
    // and 1006.
    int32_t id = get_int32(f, "field-id").value_or(next_id);
    next_id = id + 1;
    partitioning.fields.push_back({*source, id, *name, *transform});
  }
  return partitioning;
}

// Only the snapshot id is indispensable; the sequence number and time default to 0. The manifests
// come either as the path of a manifest list or as paths embedded in the snapshot itself.
Res<Snapshot> parse_snapshot(const Json& j) {
  if (!j.is_object()) return Error::corruption("Iceberg metadata: a snapshot is not an object");
  auto id = get_int(j, "snapshot-id");
  if (!id) return Error::corruption("Iceberg metadata: a snapshot has no snapshot-id");
  Snapshot s{.snapshot_id = *id,
             .parent_id = get_int(j, "parent-snapshot-id"),
             .sequence_number = get_int(j, "sequence-number").value_or(0),
             .timestamp_ms = get_int(j, "timestamp-ms").value_or(0),
             .manifest_list = get_string(j, "manifest-list").value_or(""),
             .schema_id = get_int32(j, "schema-id")};
  if (auto m = j.find("manifests"); m != j.end() && m->is_array())
    for (const Json& p : *m)
      if (p.is_string()) s.manifests.push_back(p.get<std::string>());
  // The key's presence is tested as well as the list's content, because an empty embedded list is
  // a valid snapshot without files, while a snapshot with neither key cannot be read.
  if (s.manifest_list.empty() && s.manifests.empty() && j.find("manifests") == j.end())
    return Error::corruption("Iceberg metadata: snapshot " + std::to_string(*id) +
                             " has neither a manifest list nor manifests");
  if (auto summary = j.find("summary"); summary != j.end() && summary->is_object())
    s.operation = get_string(*summary, "operation").value_or("");
  return s;
}

// An entry may lack a field id, which stays unset, and still carry names and nested entries. Names
// that are not strings are skipped, but a malformed nested entry fails the whole mapping.
Res<NameMapping> parse_mapping_entry(const Json& j, int depth) {
  if (depth > kMaxDepth) return Error::corruption("name mapping: nested deeper than 64 levels");
  if (!j.is_object()) return Error::corruption("name mapping: an entry is not an object");
  NameMapping m{.field_id = get_int32(j, "field-id")};
  if (auto names = j.find("names"); names != j.end() && names->is_array())
    for (const Json& n : *names)
      if (n.is_string()) m.names.push_back(n.get<std::string>());
  if (auto fields = j.find("fields"); fields != j.end() && fields->is_array())
    for (const Json& f : *fields) {
      auto child = parse_mapping_entry(f, depth + 1);
      if (!child) return child.error();
      m.fields.push_back(std::move(*child));
    }
  return m;
}

bool has_scheme(std::string_view p) {
  size_t colon = p.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  return std::all_of(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '.' || c == '-';
  });
}

// One spelling of a path or location, so that a table's location and the paths under it
// compare whatever way each was written: "file:/x", "file:///x" and "file://host/x" as "/x";
// a scheme in lower case, with s3a and s3n as s3; "." segments dropped, repeated slashes
// collapsed (past a scheme's "//") and a trailing slash removed. ".." segments are kept: the
// table path check refuses those that leave the table. Only for comparing: an object key may
// hold "//", so what is opened keeps the path's own spelling.
std::string spelling(std::string_view p) {
  std::string out;
  std::string_view rest = p;
  if (rest.rfind("file:", 0) == 0) {
    rest.remove_prefix(5);
    if (rest.rfind("//", 0) == 0) {
      rest.remove_prefix(2);
      rest.remove_prefix(std::min(rest.find('/'), rest.size()));  // the host, usually empty
    }
  } else if (const size_t scheme = rest.find("://");
             scheme != std::string_view::npos && has_scheme(rest.substr(0, scheme + 1))) {
    std::string name(rest.substr(0, scheme));
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name == "s3a" || name == "s3n") name = "s3";
    rest.remove_prefix(scheme + 3);
    // The authority is copied as written and kept out of the segment loop, so only the scheme
    // changes case and the "//" after it is not collapsed.
    const size_t authority = std::min(rest.find('/'), rest.size());
    out = name + "://" + std::string(rest.substr(0, authority));
    rest.remove_prefix(authority);
  }
  const bool absolute = !rest.empty() && rest.front() == '/';
  size_t start = 0;
  bool first = true;
  while (start <= rest.size()) {
    size_t end = std::min(rest.find('/', start), rest.size());
    const std::string_view segment = rest.substr(start, end - start);
    if (!segment.empty() && segment != ".") {
      // The slash is left out only before the first segment of a relative path, so "a/./b" becomes
      // "a/b" and does not turn absolute.
      if (!first || absolute || !out.empty()) out += '/';
      out += segment;
      first = false;
    }
    start = end + 1;
  }
  // Paths such as "/", "//" and "/." have no segment left, and would otherwise look the same as an
  // empty relative path.
  if (out.empty() && absolute) out = "/";
  return out;
}

// The part of `path` below `location`, as `path` spells it: the first cut at a '/' whose
// prefix is the location in one spelling.
std::optional<std::string_view> under(std::string_view path, std::string_view location) {
  const std::string want = spelling(location);
  // An empty location or the root names no folder of its own, so nothing can be said to lie below
  // it.
  if (want.empty() || want == "/") return std::nullopt;
  for (size_t cut = path.find('/'); cut != std::string_view::npos; cut = path.find('/', cut + 1)) {
    if (spelling(path.substr(0, cut)) != want) continue;
    std::string_view rest = path.substr(cut + 1);
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    // Only slashes after the location mean the path is the location itself, which is not a file
    // below it.
    if (!rest.empty()) return rest;
  }
  return std::nullopt;
}

// An empty root adds no slash, since that would make a relative path absolute.
std::string join(std::string_view root, std::string_view rest) {
  std::string out(root);
  if (!out.empty() && out.back() != '/') out += '/';
  out += rest;
  return out;
}

// The version a metadata file name states: "v12.metadata.json" and "00012-<uuid>.metadata.json"
// give 12; other names -1.
int64_t metadata_version(const std::string& name) {
  std::string_view s = name;
  if (!s.empty() && s.front() == 'v') s.remove_prefix(1);
  int64_t v = -1;
  // Parsing is decimal, so the leading zeros of "00012-" do no harm. The number must be followed
  // by '.' or '-': "12abc.metadata.json" gives -1, and so does a bare "12".
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end == s.data() + s.size() || (*end != '.' && *end != '-')) return -1;
  return v;
}


}  // namespace

// Searches nested fields too, with an explicit stack instead of recursion. The order of the visit
// matters only if an id occurs twice. The pointer leads into this schema and lasts as long as its
// field lists stay unchanged.
const IcebergField* IcebergSchema::find(int32_t id) const {
  std::vector<const IcebergField*> stack;
  for (const auto& f : fields) stack.push_back(&f);
  while (!stack.empty()) {
    const IcebergField* f = stack.back();
    stack.pop_back();
    if (f->id == id) return f;
    for (const auto& c : f->children) stack.push_back(&c);
  }
  return nullptr;
}

// A "void" transform gives NULL for every row and so divides nothing. A partitioning with no
// fields also counts, as all_of is true for an empty range.
bool Partitioning::unpartitioned() const {
  return std::all_of(fields.begin(), fields.end(),
                     [](const PartitionField& f) { return f.transform == "void"; });
}

// The lookups by id return a pointer into this object's vectors, or nullptr when the id is not
// listed; with duplicate ids the first one wins.
const IcebergSchema* TableMetadata::schema(int32_t id) const {
  for (const auto& s : schemas)
    if (s.schema_id == id) return &s;
  return nullptr;
}
const Partitioning* TableMetadata::partitioning(int32_t id) const {
  for (const auto& s : partitionings)
    if (s.spec_id == id) return &s;
  return nullptr;
}
const Snapshot* TableMetadata::snapshot(int64_t id) const {
  for (const auto& s : snapshots)
    if (s.snapshot_id == id) return &s;
  return nullptr;
}
// The pointer is to the stored value, so an empty value can be told from an absent key, which
// gives nullptr.
const std::string* TableMetadata::property(std::string_view key) const {
  for (const auto& [k, v] : properties)
    if (k == key) return &v;
  return nullptr;
}

// Plain names are matched exactly, first against the table and then one by one; names with
// parameters are taken apart at the end. Whatever fits nothing, bad parameters included, is
// reported as not supported.
Res<columnar::TypePtr> iceberg_primitive_type(std::string_view name) {
  using columnar::TimeUnit;
  using columnar::TypeId;
  static const std::pair<std::string_view, TypeId> kSimple[] = {
      {"boolean", TypeId::Boolean}, {"int", TypeId::Int32},      {"long", TypeId::Int64},
      {"float", TypeId::Float32},   {"double", TypeId::Float64}, {"date", TypeId::Date32},
      {"string", TypeId::Utf8},     {"binary", TypeId::Binary},  {"unknown", TypeId::Null},
  };
  for (const auto& [n, id] : kSimple)
    if (n == name) return columnar::make_type(id);
  if (name == "time") return columnar::make_time(TypeId::Time64, TimeUnit::Micro);
  // The zone is what separates the two kinds: none for a local timestamp, "UTC" for an instant.
  // The same holds for the nanosecond pair.
  if (name == "timestamp") return columnar::make_timestamp(TimeUnit::Micro, std::nullopt);
  if (name == "timestamptz") return columnar::make_timestamp(TimeUnit::Micro, "UTC");
  if (name == "timestamp_ns") return columnar::make_timestamp(TimeUnit::Nano, std::nullopt);
  if (name == "timestamptz_ns") return columnar::make_timestamp(TimeUnit::Nano, "UTC");
  if (name == "uuid") return columnar::make_fixed_size_binary(16, /*uuid=*/true);
  // Matched by prefix because these names may be followed by parameters, which are not interpreted
  // here. The values are carried as binary marked as WKB.
  if (name.rfind("geometry", 0) == 0 || name.rfind("geography", 0) == 0)
    return columnar::with_extension(columnar::make_type(TypeId::Binary), columnar::Extension::Wkb);
  int a = 0, b = 0;
  // The whole text must be a number once spaces around it are trimmed: " 2" is accepted, "2x" and
  // an empty text are not.
  auto number = [](std::string_view s, int& out) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size();
  };
  // "fixed[16]" has 9 characters, so substr(6, 9 - 7) gives "16". back() is safe to call because
  // the prefix test already showed that the name is not empty. Lengths from 1 byte to 1 MiB are
  // accepted.
  if (name.rfind("fixed[", 0) == 0 && name.back() == ']' &&
      number(name.substr(6, name.size() - 7), a) && a > 0 && a <= (1 << 20))
    return columnar::make_fixed_size_binary(a);
  if (name.rfind("decimal(", 0) == 0 && name.back() == ')') {
    std::string_view inner = name.substr(8, name.size() - 9);
    size_t comma = inner.find(',');
    // "decimal(10, 2)" gives the inner text "10, 2", split into "10" and " 2". Precision must be 1
    // to 38 and the scale 0 to the precision, so "decimal(5,6)" is refused.
    if (comma != std::string_view::npos && number(inner.substr(0, comma), a) &&
        number(inner.substr(comma + 1), b) && a >= 1 && a <= 38 && b >= 0 && b <= a)
      return columnar::make_decimal(a, b);
  }
  return Error::not_supported("Iceberg type '" + std::string(name) + "' is not read");
}

Res<std::vector<NameMapping>> parse_name_mapping(std::string_view json) {
  Json j;
  {
    // The guard runs on the raw text before the parser, so what it refuses is not parsed at all.
    auto guard = guard_json(json);
    if (!guard) return guard.error().with_context("name mapping");
    // With exceptions turned off, a syntax error gives a discarded value, which the next test
    // catches.
    j = Json::parse(json.begin(), json.end(), nullptr, false);
  }
  if (j.is_discarded() || !j.is_array()) return Error::corruption("name mapping: not a JSON list");
  std::vector<NameMapping> out;
  for (const Json& e : j) {
    auto m = parse_mapping_entry(e, 1);
    if (!m) return m.error();
    out.push_back(std::move(*m));
  }
  return out;
}

// Builds the metadata in dependency order: the version first, since it decides whether the rest
// can be read, then schemas, partitionings, properties and snapshots, and last the current
// snapshot, which is looked up among those already read.
Res<TableMetadata> parse_table_metadata(std::string_view json) {
  Json j;
  {
    auto guard = guard_json(json);
    if (!guard) return guard.error().with_context("Iceberg metadata");
    j = Json::parse(json.begin(), json.end(), nullptr, false);
  }
  if (j.is_discarded() || !j.is_object())
    return Error::corruption("Iceberg metadata: not a JSON object");
  try {
    TableMetadata m;
    auto version = get_int(j, "format-version");
    if (!version) return Error::corruption("Iceberg metadata: no format-version");
    if (*version < 1 || *version > 3)
      return Error::not_supported("Iceberg format version " + std::to_string(*version) +
                                  " is not read");
    m.format_version = static_cast<int>(*version);
    auto location = get_string(j, "location");
    if (!location) return Error::corruption("Iceberg metadata: no location");
    m.location = *location;

    // The list wins over the single "schema" of older files when both are there, because only the
    // list has every schema that snapshots may refer to.
    if (auto schemas = j.find("schemas"); schemas != j.end() && schemas->is_array()) {
      for (const Json& s : *schemas) {
        auto schema = parse_schema(s);
        if (!schema) return schema.error();
        m.schemas.push_back(std::move(*schema));
      }
      auto current = get_int32(j, "current-schema-id");
      // With a list there is no telling which schema applies, so the id is required here, whereas
      // the single schema below supplies its own.
      if (!current) return Error::corruption("Iceberg metadata: no current-schema-id");
      m.current_schema_id = *current;
    } else if (auto schema = j.find("schema"); schema != j.end()) {  // v1
      auto s = parse_schema(*schema);
      if (!s) return s.error();
      m.current_schema_id = s->schema_id;
      m.schemas.push_back(std::move(*s));
    } else {
      return Error::corruption("Iceberg metadata: no schema");
    }
    // After this test, a lookup of the current schema in the returned metadata finds one.
    if (m.schema(m.current_schema_id) == nullptr)
      return Error::corruption("Iceberg metadata: current schema " +
                               std::to_string(m.current_schema_id) + " is not listed");

    if (auto partitionings = j.find("partition-specs");
        partitionings != j.end() && partitionings->is_array()) {
      for (const Json& s : *partitionings) {
        if (!s.is_object() || s.find("fields") == s.end())
          return Error::corruption("Iceberg metadata: a partition layout has no fields");
        auto partitioning = parse_partitioning(s["fields"], get_int32(s, "spec-id").value_or(0));
        if (!partitioning) return partitioning.error();
        m.partitionings.push_back(std::move(*partitioning));
      }
      m.default_spec_id = get_int32(j, "default-spec-id").value_or(0);
    } else if (auto partitioning = j.find("partition-spec"); partitioning != j.end()) {  // v1
      auto s = parse_partitioning(*partitioning, 0);
      if (!s) return s.error();
      m.partitionings.push_back(std::move(*s));
    }
    // Guarantees at least one partitioning, here one without fields, so that an unpartitioned
    // table needs no separate case.
    if (m.partitionings.empty()) m.partitionings.push_back(Partitioning{});

    // Properties are text; a value of another JSON type is skipped and does not fail the table.
    if (auto props = j.find("properties"); props != j.end() && props->is_object())
      for (const auto& [k, v] : props->items())
        if (v.is_string()) m.properties.emplace_back(k, v.get<std::string>());
    // The mapping is JSON stored inside a string property, so it goes through the guard and the
    // parser a second time. A broken mapping fails the table, since columns matched by name could
    // not be resolved.
    if (const std::string* mapping = m.property("schema.name-mapping.default")) {
      auto parsed = parse_name_mapping(*mapping);
      if (!parsed) return parsed.error();
      m.name_mapping = std::move(*parsed);
    }

    if (auto snapshots = j.find("snapshots"); snapshots != j.end() && snapshots->is_array())
      for (const Json& s : *snapshots) {
        auto snapshot = parse_snapshot(s);
        if (!snapshot) return snapshot.error();
        m.snapshots.push_back(std::move(*snapshot));
      }
    // The main branch is the current snapshot; -1 (older writers) means none.
    std::optional<int64_t> current = get_int(j, "current-snapshot-id");
    // The "main" reference overrides current-snapshot-id when it holds a usable id; otherwise the
    // older key stands.
    if (auto refs = j.find("refs"); refs != j.end() && refs->is_object())
      if (auto main = refs->find("main"); main != refs->end() && main->is_object())
        if (auto id = get_int(*main, "snapshot-id")) current = id;
    if (current && *current != -1) {
      // A dangling id is refused, as reading on without it would show the table as empty.
      if (m.snapshot(*current) == nullptr)
        return Error::corruption("Iceberg metadata: current snapshot " + std::to_string(*current) +
                                 " is not listed");
      m.current_snapshot_id = current;
    }
    return m;
  } catch (const std::exception& e) {  // a JSON accessor on an unexpected shape
    return Error::corruption(std::string("Iceberg metadata: ") + e.what());
  }
}

namespace {

// The folder above a file's folder: "t/metadata/v1.metadata.json" gives "t".
std::string grandparent(const std::string& path) {
  // For "t/metadata/v1.metadata.json" the cut moves from the end to 10 and then to 1, leaving "t".
  // With fewer than two slashes, as in "metadata/v1.metadata.json", it ends at npos and the folder
  // is ".".
  size_t cut = path.size();
  for (int up = 0; up < 2 && cut != std::string::npos && cut > 0; ++up)
    cut = path.find_last_of('/', cut - 1);
  return cut == std::string::npos ? std::string(".") : path.substr(0, cut);
}

}  // namespace

// Accepts either a metadata file, which is used as it is, or a table's folder, where the current
// file is picked by the version hint or else by the highest version. The result pairs the table's
// root with the metadata file.
Res<MetadataLocation> locate_metadata(const std::string& path) {
  std::error_code ec;
  const bool remote = remote::is_url(path);
  // A local path is asked whether it is a file, so a folder whose name ends in .metadata.json
  // still counts as a table. For a URL only the name decides.
  if (remote ? path.ends_with(".metadata.json") : fs::is_regular_file(path, ec)) {
    if (!path.ends_with(".metadata.json"))
      return Error::invalid_argument(path + ": not an Iceberg metadata file (*.metadata.json)");
    if (!remote) return MetadataLocation{fs::path(path).parent_path().parent_path().string(), path};
    return MetadataLocation{grandparent(path), path};
  }
  const std::string dir = remote::join_location(path, "metadata");
  auto listed = remote::list_folder(dir, {.one_level = true});
  // Only "not found" may become "not an Iceberg table"; other failures, such as a refused access,
  // are passed on so that they are not mistaken for a missing table.
  if (!listed && listed.error().kind() != Error::Kind::NotFound) return listed.error();
  // An empty remote listing is taken as a missing folder. An empty local folder does exist and
  // gets the more exact error further down.
  if (!listed || (remote && listed->empty()))
    return Error::not_found(path + ": not an Iceberg table (no metadata folder)");
  // A metadata file or hint the listing left out for not being a regular file.
  const auto metadata_file = [](std::string_view name) {
    return name == "version-hint.text" || (name.ends_with(".metadata.json") && name[0] != '.');
  };
  if (auto s = remote::refuse_irregular_entries(dir, metadata_file); !s) return s.error();
  std::vector<std::string> names;
  for (const auto& f : *listed)
    if (f.relative.ends_with(".metadata.json") && f.relative.front() != '.')
      names.push_back(f.relative);
  if (names.empty())
    return Error::not_found(path + ": Iceberg metadata folder holds no *.metadata.json");
  auto found = [&](const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  const bool hinted = std::any_of(listed->begin(), listed->end(), [](const auto& f) {
    return f.relative == "version-hint.text";
  });
  // The version hint names the current version ("7") or, from some writers, the file.
  if (hinted) {
    // A hint that cannot be read is no error: the search falls through to the highest version.
    if (auto hint = remote::read_table_file(remote::join_location(dir, "version-hint.text"),
                                            kMaxMetadataBytes)) {
      std::string h = *hint;
      while (!h.empty() && std::isspace(static_cast<unsigned char>(h.back()))) h.pop_back();
      while (!h.empty() && std::isspace(static_cast<unsigned char>(h.front()))) h.erase(0, 1);
      int64_t v = -1;
      auto [end, err] = std::from_chars(h.data(), h.data() + h.size(), v);
      for (const std::string& name : names) {
        // A hint that is a number throughout is compared by version, so "7" finds both
        // "v7.metadata.json" and "00007-<uuid>.metadata.json". Any other hint must equal the file
        // name, with or without its suffix.
        bool match = (err == std::errc() && end == h.data() + h.size())
                         ? metadata_version(name) == v
                         : name == h || name == h + ".metadata.json";
        // The hint is used only if it leads to a listed file, so a stale one naming a removed
        // version does not end the search.
        if (match && !h.empty()) return MetadataLocation{path, remote::join_location(dir, name)};
      }
      if (found(h)) return MetadataLocation{path, remote::join_location(dir, h)};
    }
  }
  // Versions are compared as numbers because "v10" sorts before "v9" as text. Names without a
  // version count as -1 and come first, and equal versions fall back to the name, so the choice
  // does not depend on the listing's order.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    int64_t va = metadata_version(a), vb = metadata_version(b);
    return va != vb ? va < vb : a < b;
  });
  return MetadataLocation{path, remote::join_location(dir, names.back())};
}

Res<std::string> resolve_table_path(std::string_view recorded, std::string_view location,
                                    std::string_view root) {
  if (recorded.empty()) return Error::corruption("an empty path in the table's metadata");
  std::string named;
  const auto rest = under(recorded, location);
  // Else an absolute path or a URL stays itself, allowed only if it points into the table.
  if (rest)
    named = join(root, *rest);
  else if (recorded.rfind("file:", 0) == 0)
    named = spelling(recorded);  // the local path
  else if (recorded.front() == '/' || has_scheme(recorded))
    named = recorded;
  else
    named = join(root, recorded);
  // Every outcome above passes this check, including a path just moved under the root: ".."
  // segments survive both join and spelling and could still lead out of the table.
  auto allowed = remote::check_table_path(root, named);
  // Only for a URL that did not lie below the location is the location added to the error, as
  // there the mismatch between the two explains the refusal.
  if (!allowed && !rest && has_scheme(recorded) && recorded.rfind("file:", 0) != 0)
    return allowed.error().with_context("outside the table's location '" + std::string(location) +
                                        "'");
  return allowed;
}

}  // namespace platform::iceberg
