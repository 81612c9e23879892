// Avro object container files: the writer schema from the header, then every record of every
// block decoded into a generic value tree. Iceberg keeps its manifest lists and manifests in this
// format; readers look fields up by name (or field id) in the writer's own schema, so no reader
// schema and no schema resolution are needed.
//
// Our own decoder rather than avro-c (libavro-dev 1.11.1): tried on the lake corpus, avro-c reads
// the files, but on cut and corrupt copies it asks malloc for lengths read from the file unchecked
// (negative lengths become allocations of 2^64 bytes), leaks on its error paths, and reads only
// through a FILE*. The binary encoding is small, and a decoder of our own checks every length,
// count and depth against the bytes that are there.
//
//   auto file = read_avro_file(bytes);       // Res<AvroFile>
//   for (const AvroValue& r : file->records)
//     if (const AvroValue* p = file->schema.field(r, "manifest_path")) use(p->text);
//
// Limits: schema and value nesting 64 deep; a block decompresses to at most 256 MiB and a file to
// 1 GiB; a file's decoded values take at most file_value_budget() (16 MiB plus 256 bytes per byte
// of its blocks, at most 512 MiB) and the values and block buffers of every file being decoded at
// once at most kMaxProcessValueBytes (1 GiB). Every value is charged its C++ size before it is
// allocated, a null as much as a record, so a few bytes of nulls cannot make the decoder loop or
// allocate without end.
// Codecs: null, deflate, zstandard, snappy.
//
// Thread safety: files may be decoded concurrently; they share only the process-wide budget.
// An AvroFile is a move-only value that holds its values' share of that budget until dropped.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.hpp"

namespace platform::avro {

// A file's decoded values may take kFileValueAllowance plus kValueBytesPerBlockByte for each
// byte of its (decompressed) blocks, at most kMaxFileValueBytes. A value takes 112 bytes
// (sizeof(AvroValue)) and a manifest spends a byte or more on each (an optional field's null is
// its union branch byte), so real files stay well within 256 bytes per byte even with arrays'
// spare capacity; values that take no bytes at all (bare nulls, empty records) only get the
// allowance. The ceiling is about 4.5 Mi values: a manifest of 10,000 data files holds 600 Ki.
inline constexpr uint64_t kFileValueAllowance = uint64_t{16} << 20;
inline constexpr uint64_t kValueBytesPerBlockByte = 256;
inline constexpr uint64_t kMaxFileValueBytes = uint64_t{512} << 20;
// The most the values and decompressed blocks of all files being decoded at once may take.
// Iceberg reads manifests in parallel (one per worker thread), so a per-file limit alone would
// multiply by the thread count; two files at their largest fit together.
inline constexpr uint64_t kMaxProcessValueBytes = uint64_t{1} << 30;

// The values budget of a file whose blocks decompress to `block_bytes`.
uint64_t file_value_budget(uint64_t block_bytes);

// A share of the process-wide budget, taken as it grows and given back when destroyed. Each
// share has its own ceiling as well.
class MemoryReservation {
 public:
  explicit MemoryReservation(uint64_t limit) : limit_(limit) {}
  MemoryReservation(MemoryReservation&& other) noexcept;
  MemoryReservation& operator=(MemoryReservation&& other) noexcept;
  MemoryReservation(const MemoryReservation&) = delete;
  MemoryReservation& operator=(const MemoryReservation&) = delete;
  ~MemoryReservation() { release(); }

  // Takes `bytes` more, or an error naming the ceiling or the process budget that they would
  // pass (nothing is taken then). `what` names the memory in the message.
  Status add(uint64_t bytes, const char* what);
  uint64_t bytes() const { return used_; }
  // Raises the ceiling (a file's grows with the blocks read); a lower one is ignored.
  void raise_limit(uint64_t limit) { limit_ = std::max(limit_, limit); }

  // What all reservations in the process hold together (in whole grants of 1 MiB).
  static uint64_t held_in_process();

 private:
  void release();

  uint64_t limit_;
  uint64_t used_ = 0;
  uint64_t granted_ = 0;  // taken from the process budget; at least used_
};

// Whether `error` is read_avro_file's refusal for want of the process-wide budget: the same file
// may decode once other files' values are dropped.
bool is_process_budget_error(const Error& error);

enum class AvroType : uint8_t {
  Null,
  Boolean,
  Int,
  Long,
  Float,
  Double,
  Bytes,
  String,
  Record,
  Enum,
  Array,
  Map,
  Union,
  Fixed,
};

struct AvroField {
  std::string name;
  std::optional<int32_t> field_id;  // the "field-id" attribute Iceberg writes
  int node = -1;                    // index into AvroSchema::nodes
};

struct AvroNode {
  AvroType type = AvroType::Null;
  std::string name;                  // full name of a named type (record, enum, fixed)
  std::string logical_type;          // "decimal", "date", "timestamp-micros", ...
  std::vector<AvroField> fields;     // Record
  std::vector<std::string> symbols;  // Enum
  std::vector<int> branches;         // Union
  int item = -1;                     // Array items, Map values
  int32_t size = 0;                  // Fixed
};

struct AvroValue;

// A parsed schema: nodes in a vector so that named types can be referenced (and recursive).
struct AvroSchema {
  std::vector<AvroNode> nodes;
  int root = -1;

  const AvroNode& node(int i) const { return nodes[static_cast<size_t>(i)]; }
  // The value of field `name` of a record value, nullptr when the record has no such field.
  const AvroValue* field(const AvroValue& record, std::string_view name) const;
  // The same by Iceberg field id.
  const AvroValue* field_by_id(const AvroValue& record, int32_t id) const;
};

// One decoded value. A union's value is its branch's value (a null branch gives type Null).
struct AvroValue {
  AvroType type = AvroType::Null;
  int node = -1;                  // the schema node the value was decoded with
  bool boolean = false;           // Boolean
  int64_t integer = 0;            // Int, Long; Enum: the symbol's index
  double real = 0;                // Float, Double
  std::string text;               // Bytes, String, Fixed; Enum: the symbol
  std::vector<AvroValue> items;   // Record: one per field, in order; Array items; Map values
  std::vector<std::string> keys;  // Map keys, one per item

  bool is_null() const { return type == AvroType::Null; }
  // Int or Long as an integer; nullopt for every other type (null included).
  std::optional<int64_t> as_int() const;
};

// Parses an Avro schema in its JSON form. Errors name what is wrong.
Res<AvroSchema> parse_avro_schema(std::string_view json);

struct AvroFile {
  AvroSchema schema;
  std::vector<std::pair<std::string, std::string>> metadata;  // header key-value pairs
  std::vector<AvroValue> records;
  // What `records` takes of the process budget, within file_value_budget().
  MemoryReservation held{kFileValueAllowance};

  // The header value for `key` ("avro.codec", "format-version", ...), nullptr when absent.
  const std::string* meta(std::string_view key) const;
};

// Decodes a whole object container file held in memory. A cut, corrupt or unsupported file is a
// Corruption (or NotSupported, for an unknown codec) error naming the block and what is wrong;
// one whose values pass file_value_budget() is a Corruption naming it, and one refused for want of
// the process budget an IOError that is_process_budget_error() recognises.
Res<AvroFile> read_avro_file(std::span<const uint8_t> bytes);

}  // namespace platform::avro
