// CompactReader: a decoder of the Thrift compact protocol over one begin/end byte range, for the
// Parquet footer and page headers. It never reads outside the range, checks every length and
// count against the bytes that remain, and limits struct/container nesting to kMaxThriftDepth.
//
//   CompactReader in(bytes.data(), bytes.data() + bytes.size());
//   if (auto s = in.begin_struct(); !s) return s.error();
//   while (true) {
//     auto f = in.read_field_header();          // Stop ends the struct
//     if (!f) return f.error();
//     if (f->type == ThriftType::Stop) break;
//     switch (f->id) { case 1: ...; default: if (auto s = in.skip(f->type); !s) return ...; }
//   }
//   in.end_struct();
//
// Thread safety: a CompactReader is used by one thread; the bytes must outlive it.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/error.hpp"

namespace platform::parquet {

// Deeper nesting than Parquet's own metadata ever needs (about 6 levels); the limit keeps hostile
// input from exhausting the stack through skip().
inline constexpr int kMaxThriftDepth = 64;

// Wire types of the compact protocol. BoolTrue/BoolFalse carry the value of a bool field.
enum class ThriftType : uint8_t {
  Stop = 0,
  BoolTrue = 1,
  BoolFalse = 2,
  Byte = 3,
  I16 = 4,
  I32 = 5,
  I64 = 6,
  Double = 7,
  Binary = 8,
  List = 9,
  Set = 10,
  Map = 11,
  Struct = 12,
};

struct ThriftField {
  ThriftType type = ThriftType::Stop;  // Stop: end of the struct
  int16_t id = 0;
};

struct ThriftList {
  ThriftType element = ThriftType::Stop;
  uint32_t size = 0;
};

struct ThriftMap {
  ThriftType key = ThriftType::Stop;
  ThriftType value = ThriftType::Stop;
  uint32_t size = 0;
};

class CompactReader {
 public:
  CompactReader(const uint8_t* begin, const uint8_t* end) : pos_(begin), begin_(begin), end_(end) {}

  // Enters a struct (or union): checks the depth limit and starts its field-id deltas afresh.
  Status begin_struct();
  // REQUIRES: a matching begin_struct() succeeded.
  void end_struct();

  Res<ThriftField> read_field_header();
  // Bool value of the field header just read (BoolTrue/BoolFalse), or one list element byte.
  Res<bool> read_bool_field(ThriftType field_type) const;
  Res<bool> read_bool_element();
  Res<ThriftList> read_list_header();  // lists and sets
  Res<ThriftMap> read_map_header();
  // Containers nest like structs; every begin_container() needs an end_container().
  Status begin_container();
  void end_container() { --depth_; }

  Res<int8_t> read_byte();
  Res<int16_t> read_i16();
  Res<int32_t> read_i32();
  Res<int64_t> read_i64();
  Res<double> read_double();
  // A view into the input; valid while the input bytes are.
  Res<std::string_view> read_binary();

  // Skips one value of type `type` (a field of a bool type has no bytes left to skip).
  Status skip(ThriftType type);

  size_t consumed() const { return static_cast<size_t>(pos_ - begin_); }
  size_t remaining() const { return static_cast<size_t>(end_ - pos_); }

 private:
  Res<uint64_t> read_varint(int max_bytes);
  Status skip_element(ThriftType type);  // skip() for container elements (bools take a byte)

  const uint8_t* pos_;
  const uint8_t* begin_;
  const uint8_t* end_;
  int depth_ = 0;
  int16_t last_field_id_ = 0;
  // Field ids of the enclosing structs, restored by end_struct().
  int16_t saved_ids_[kMaxThriftDepth + 1] = {};
};

}  // namespace platform::parquet
