// Pieces of the variant decoder shared by its two entry points (variant_json.cpp for the
// encoded form, variant_shredded.cpp for shredded columns). Internal to platform/columnar.
//
// Thread-safety: the views are read-only once parsed; the functions are pure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/columnar/text_sink.hpp"

namespace platform::columnar {

// A view of a variant metadata buffer: its dictionary of field names.
class VariantMetadata {
 public:
  // False when `bytes` is not version-1 metadata whose offset table fits in it.
  bool parse(std::string_view bytes);
  // The name of field `id`; false when the id or its offsets fall outside the dictionary.
  bool key(uint64_t id, std::string_view& out) const;

 private:
  const uint8_t* offsets_ = nullptr;
  const uint8_t* strings_ = nullptr;
  uint64_t size_ = 0;
  size_t strings_size_ = 0;
  int width_ = 1;
};

// A view of an encoded object or array: its element count, field ids and offset table, each
// checked to lie within the value.
class VariantContainer {
 public:
  // Parses the encoded value `value` if it is an object (`object`) or an array.
  bool parse(std::string_view value, bool object);
  uint32_t size() const { return count_; }
  uint64_t field_id(uint32_t i) const;  // objects only
  // The bytes from element i's start to the end of the values; false when its offset lies
  // outside them.
  bool element(uint32_t i, std::string_view& out) const;

 private:
  uint32_t count_ = 0;
  const uint8_t* ids_ = nullptr;
  const uint8_t* offsets_ = nullptr;
  const uint8_t* values_ = nullptr;
  size_t values_size_ = 0;
  int id_width_ = 0, offset_width_ = 1;
};

// Objects whose keys are out of order (which the encoding forbids) are searched for repeated
// keys only up to this many members; a larger one is malformed.
inline constexpr uint32_t kMaxUnorderedMembers = 1024;

// Finds the members of one object that repeat an earlier member's key (forbidden; JSON text
// keeps the first). While keys come in order, as the encoding stores them, that is one
// comparison per member; once one is out of order, the earlier members are searched.
class RepeatedKeys {
 public:
  RepeatedKeys(const VariantMetadata& metadata, const VariantContainer& object)
      : metadata_(metadata), object_(object) {}
  // Whether member `i`, whose key is `key`, repeats an earlier key. Ask for members 0, 1, 2...
  // in turn. `ok` turns false when a field id is outside the dictionary or an unordered
  // object is too large to search.
  bool repeats(uint32_t i, std::string_view key, bool& ok);

 private:
  const VariantMetadata& metadata_;
  const VariantContainer& object_;
  std::string_view last_;
  bool ordered_ = true;
};

// Appends the JSON of the encoded value at the front of `value`, nested `depth` levels inside
// its variant. Each value decoded takes one from `budget`; at zero the value is malformed.
// Every encoded value takes at least one byte of its own, so a budget of the value's size is
// enough for any well-formed value; offsets that share bytes (an output bomb) run it out.
bool append_variant_value(const VariantMetadata& metadata, std::string_view value, TextSink& out,
                          int depth, size_t& budget);

}  // namespace platform::columnar
