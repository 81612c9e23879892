// Stored Arrow schema: base64, the IPC message framing and a checked flatbuffer walk over
// Message -> Schema -> [Field] -> type union. Layout of the tables (field ids) per Arrow's
// Schema.fbs and Message.fbs.
#include "platform/columnar/parquet/arrow_schema.hpp"

#include <cstdint>
#include <cstring>

namespace platform::parquet {

namespace {

using columnar::TimeUnit;
using columnar::TypeId;

// A flatbuffer that checks every read against its size; reads outside give std::nullopt.
class FlatBuffer {
 public:
  // The bytes are borrowed, not copied: `p` must stay valid for as long as this reader is used.
  // Positions in every method count from `p`.
  FlatBuffer(const uint8_t* p, size_t n) : p_(p), n_(n) {}

  // A table whose extents table_at has checked: `pos` and `vtable` are positions in the buffer,
  // the sizes are in bytes. field() relies on those checks, so a Table should come from table_at
  // or table_via.
  struct Table {
    size_t pos = 0;
    size_t vtable = 0;
    uint16_t vtable_size = 0;
    uint16_t table_size = 0;
  };

  template <typename T>
  std::optional<T> scalar(size_t at) const {
    // Testing `at > n_` first keeps `n_ - at` from wrapping, and comparing the remainder avoids an
    // overflow in `at + sizeof(T)`.
    if (at > n_ || n_ - at < sizeof(T)) return std::nullopt;
    T v;
    // Copied rather than cast, because a position taken from the input may not be aligned for T.
    std::memcpy(&v, p_ + at, sizeof(T));
    return v;
  }

  // The table that the offset at `at` points to.
  std::optional<Table> table_via(size_t at) const {
    auto target = follow(at);
    if (!target) return std::nullopt;
    return table_at(*target);
  }

  std::optional<Table> table_at(size_t pos) const {
    auto soff = scalar<int32_t>(pos);
    if (!soff) return std::nullopt;
    // The offset is signed and is subtracted, so the vtable may lie on either side of its table: a
    // table at 40 with offset 12 has its vtable at 28, with offset -20 at 60.
    const int64_t vt = static_cast<int64_t>(pos) - *soff;
    if (vt < 0 || static_cast<uint64_t>(vt) >= n_) return std::nullopt;
    Table t;
    t.pos = pos;
    t.vtable = static_cast<size_t>(vt);
    auto vsize = scalar<uint16_t>(t.vtable);
    auto tsize = scalar<uint16_t>(t.vtable + 2);
    // A vtable opens with two 16-bit sizes, its own and the table's, hence the minimum of 4. Both
    // extents have to end inside the buffer.
    if (!vsize || !tsize || *vsize < 4 || t.vtable + *vsize > n_ || pos + *tsize > n_)
      return std::nullopt;
    t.vtable_size = *vsize;
    t.table_size = *tsize;
    return t;
  }

  // Position of field `id` of table t, or 0 when absent.
  size_t field(const Table& t, int id) const {
    // The entries follow the two sizes, two bytes each: id 3 is at byte 10, so a vtable of 10
    // bytes ends after id 2 and id 3 counts as absent.
    const size_t slot = 4 + 2 * static_cast<size_t>(id);
    if (slot + 2 > t.vtable_size) return 0;
    auto off = scalar<uint16_t>(t.vtable + slot);
    // An entry of 0 marks a field left at its default. An offset past the table's end is treated
    // the same way.
    if (!off || *off == 0 || *off >= t.table_size) return 0;
    return t.pos + *off;
  }

  // Flatbuffer writers leave out fields that hold their default, so `fallback` must be the
  // schema's default for that field, not just a convenient value.
  template <typename T>
  T field_or(const Table& t, int id, T fallback) const {
    const size_t at = field(t, id);
    if (at == 0) return fallback;
    return scalar<T>(at).value_or(fallback);
  }

  std::optional<size_t> follow(size_t at) const {
    auto off = scalar<uint32_t>(at);
    // Offsets are relative to where they are stored: 24 at position 16 leads to 40. The read
    // before this proves that `at` lies inside the buffer, so the subtraction cannot wrap.
    if (!off || *off == 0 || *off >= n_ - at) return std::nullopt;
    return at + *off;
  }

  // Absent and unreadable both give std::nullopt; a caller that must tell them apart asks field()
  // as well.
  std::optional<std::string> string_field(const Table& t, int id) const {
    const size_t at = field(t, id);
    if (at == 0) return std::nullopt;
    auto s = follow(at);
    if (!s) return std::nullopt;
    auto len = scalar<uint32_t>(*s);
    if (!len || *len > n_ - *s - 4) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(p_ + *s + 4), *len);
  }

  // Start and length of a vector of offsets (u32 elements).
  std::optional<std::pair<size_t, uint32_t>> offset_vector(const Table& t, int id) const {
    const size_t at = field(t, id);
    if (at == 0) return std::nullopt;
    auto v = follow(at);
    if (!v) return std::nullopt;
    auto len = scalar<uint32_t>(*v);
    // The room left is divided by 4 instead of multiplying the length, so a huge element count
    // cannot overflow its way past the check.
    if (!len || *len > (n_ - *v - 4) / 4) return std::nullopt;
    return std::make_pair(*v + 4, *len);
  }

 private:
  const uint8_t* p_;
  size_t n_;
};

// Anything but 0, 1 and 2 reads as nanoseconds, so an unknown unit is not an error.
TimeUnit unit_of(int16_t u) {
  switch (u) {
    case 0:
      return TimeUnit::Second;
    case 1:
      return TimeUnit::Milli;
    case 2:
      return TimeUnit::Micro;
    default:
      return TimeUnit::Nano;
  }
}

// Arrow's Type union: the member numbers this reader refines types with.
constexpr uint8_t kTypeBinary = 4, kTypeUtf8 = 5, kTypeDate = 8, kTypeTime = 9, kTypeTimestamp = 10,
                  kTypeList = 12, kTypeStruct = 13, kTypeMap = 17, kTypeDuration = 18,
                  kTypeLargeBinary = 19, kTypeLargeUtf8 = 20, kTypeLargeList = 21;
// Bounds the recursion of read_field. Top-level fields are at depth 0, so a field at depth 64 is
// still read and one at 65 fails the whole schema.
constexpr int kMaxHintDepth = 64;
// Fields of one schema: tables may be shared between vectors, so a small message could
// otherwise describe an exponentially large tree.
constexpr size_t kMaxHintFields = size_t{1} << 16;
constexpr uint8_t kHeaderSchema = 1;

// Reads a field and then its children, depth first. `budget` is shared by the whole schema and
// drops by one per field. A failure anywhere below is passed up, so the caller gets a complete
// tree or nothing.
std::optional<ArrowFieldHint> read_field(const FlatBuffer& fb, const FlatBuffer::Table& f,
                                        int depth, size_t& budget) {
  if (depth > kMaxHintDepth || budget == 0) return std::nullopt;
  --budget;
  ArrowFieldHint hint;
  auto name = fb.string_field(f, 0);
  if (!name) return std::nullopt;
  hint.name = std::move(*name);
  const uint8_t type_type = fb.field_or<uint8_t>(f, 2, 0);
  std::optional<FlatBuffer::Table> type;
  // The type's own table is needed only where it carries parameters; the cases that use it check
  // it, and the others ignore a missing one.
  if (const size_t at = fb.field(f, 3); at != 0) type = fb.table_via(at);
  switch (type_type) {
    case kTypeBinary:
      hint.id = TypeId::Binary;
      break;
    case kTypeUtf8:
      hint.id = TypeId::Utf8;
      break;
    case kTypeLargeBinary:
      hint.id = TypeId::LargeBinary;
      break;
    case kTypeLargeUtf8:
      hint.id = TypeId::LargeUtf8;
      break;
    case kTypeDate:
      if (!type) return std::nullopt;
      // The default date unit is 1, milliseconds, so a date whose unit is left out becomes Date64;
      // only an explicit 0 means days.
      hint.date_in_days = fb.field_or<int16_t>(*type, 0, 1) == 0;
      hint.id = hint.date_in_days ? TypeId::Date32 : TypeId::Date64;
      break;
    case kTypeTimestamp:
      if (!type) return std::nullopt;
      hint.id = TypeId::Timestamp;
      // The default unit here is 0, seconds, whereas Time and Duration default to 1, milliseconds.
      hint.unit = unit_of(fb.field_or<int16_t>(*type, 0, 0));
      hint.timezone = fb.string_field(*type, 1);
      if (!hint.timezone && fb.field(*type, 1) != 0) return std::nullopt;  // present, unreadable
      if (hint.timezone && hint.timezone->empty()) hint.timezone.reset();
      break;
    case kTypeTime:
      if (!type) return std::nullopt;
      hint.unit = unit_of(fb.field_or<int16_t>(*type, 0, 1));
      hint.id = fb.field_or<int32_t>(*type, 1, 32) == 64 ? TypeId::Time64 : TypeId::Time32;
      break;
    case kTypeDuration:
      if (!type) return std::nullopt;
      hint.id = TypeId::Duration;
      hint.unit = unit_of(fb.field_or<int16_t>(*type, 0, 1));
      break;
    case kTypeList:
      hint.id = TypeId::List;
      break;
    case kTypeLargeList:
      hint.id = TypeId::LargeList;
      break;
    case kTypeStruct:
      hint.id = TypeId::Struct;
      break;
    case kTypeMap:
      hint.id = TypeId::Map;
      break;
    default:
      hint.id = TypeId::Null;
      break;  // nothing to refine
  }
  // Asking field() first separates a leaf, which has no children vector, from a vector that cannot
  // be read, which is an error.
  if (fb.field(f, 5) != 0) {
    auto vec = fb.offset_vector(f, 5);
    if (!vec) return std::nullopt;
    for (uint32_t i = 0; i < vec->second; ++i) {
      // Each element is an offset relative to its own slot, so the slot's position is passed, not
      // the start of the vector.
      auto c = fb.table_via(vec->first + 4 * static_cast<size_t>(i));
      if (!c) return std::nullopt;
      auto child = read_field(fb, *c, depth + 1, budget);
      if (!child) return std::nullopt;
      hint.children.push_back(std::move(*child));
    }
  }
  return hint;
}

// Accepts the standard and the URL alphabet, even mixed. Everything else gives -1, including a
// line break or '=' inside the text; decode_base64 strips those only at the end.
int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+' || c == '-') return 62;
  if (c == '/' || c == '_') return 63;
  return -1;
}

}  // namespace

std::optional<std::string> decode_base64(std::string_view text) {
  while (!text.empty() && (text.back() == '=' || text.back() == '\n')) text.remove_suffix(1);
  std::string out;
  out.reserve(text.size() * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    const int v = base64_value(c);
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xff));
    }
  }
  return out;
}

std::optional<std::vector<ArrowFieldHint>> read_arrow_schema(std::string_view message) {
  const auto* p = reinterpret_cast<const uint8_t*>(message.data());
  size_t n = message.size();
  // Eight bytes are enough to read both the marker and the length after it without another check.
  if (n < 8) return std::nullopt;
  uint32_t first;
  std::memcpy(&first, p, 4);
  size_t prefix = 4;
  uint32_t length = first;
  if (first == 0xFFFFFFFFu) {  // continuation marker, then the length
    std::memcpy(&length, p + 4, 4);
    prefix = 8;
  }
  if (length > n - prefix) return std::nullopt;
  // Positions now count from the message itself, whose first word is the offset of the root table.
  FlatBuffer fb(p + prefix, length);
  auto msg = fb.table_via(0);
  if (!msg) return std::nullopt;
  if (fb.field_or<uint8_t>(*msg, 1, 0) != kHeaderSchema) return std::nullopt;
  const size_t header_at = fb.field(*msg, 2);
  if (header_at == 0) return std::nullopt;
  auto schema = fb.table_via(header_at);
  if (!schema) return std::nullopt;
  std::vector<ArrowFieldHint> fields;
  size_t budget = kMaxHintFields;
  // An empty list, not std::nullopt, so that a schema without fields differs from one that cannot
  // be read.
  if (fb.field(*schema, 1) == 0) return fields;  // a schema without fields
  auto vec = fb.offset_vector(*schema, 1);
  if (!vec) return std::nullopt;
  for (uint32_t i = 0; i < vec->second; ++i) {
    auto f = fb.table_via(vec->first + 4 * static_cast<size_t>(i));
    if (!f) return std::nullopt;
    auto hint = read_field(fb, *f, 0, budget);
    if (!hint) return std::nullopt;
    fields.push_back(std::move(*hint));
  }
  return fields;
}

}  // namespace platform::parquet
