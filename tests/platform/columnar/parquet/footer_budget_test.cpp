// Footers against the reader's memory limits: a stated footer length above the footer cap, and
// footers whose decoded structs would outgrow the metadata budget, each refused with an error
// naming the limit; a dense footer of a wide file with many row groups still decodes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "parquet_builder.hpp"
#include "platform/columnar/parquet/footer.hpp"
#include "platform/columnar/parquet/metadata.hpp"
#include "platform/columnar/parquet/reader.hpp"

namespace platform::parquet {
namespace {

using parquet_test::CompactWriter;

constexpr uint8_t kStruct = 12, kBinary = 8, kI32 = 5;

// A file of `stated_size` bytes of which only the last bytes are held, as a server states an
// object's size and serves its tail: reading anything else is an error.
class TailFile final : public RandomAccessFile {
 public:
  TailFile(std::vector<uint8_t> tail, uint64_t stated_size)
      : RandomAccessFile(stated_size, "tail.parquet"), tail_(std::move(tail)) {}

  Status read_at(uint64_t offset, std::span<uint8_t> out) const override {
    if (!is_cached(offset, out.size()))
      return Error::io("read of " + std::to_string(out.size()) + " bytes outside the held tail");
    std::memcpy(out.data(), tail_.data() + (offset - (size() - tail_.size())), out.size());
    return {};
  }
  bool is_cached(uint64_t offset, uint64_t length) const override {
    return offset >= size() - tail_.size() && length <= size() - offset;
  }

 private:
  std::vector<uint8_t> tail_;
};

// The footer, its length `stated_length` and "PAR1".
std::vector<uint8_t> footer_tail(const std::vector<uint8_t>& footer, uint32_t stated_length) {
  std::vector<uint8_t> out = footer;
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(stated_length >> (8 * i)));
  out.insert(out.end(), {'P', 'A', 'R', '1'});
  return out;
}

// A whole file of a footer that names no data: "PAR1", then the footer's tail.
std::vector<uint8_t> framed(const std::vector<uint8_t>& footer) {
  std::vector<uint8_t> out = {'P', 'A', 'R', '1'};
  auto tail = footer_tail(footer, static_cast<uint32_t>(footer.size()));
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

// FileMetaData with a root and one INT32 column; `body` writes the fields after num_rows.
template <typename F>
std::vector<uint8_t> file_metadata(F&& body) {
  CompactWriter w;
  w.begin_struct();
  w.i32(1, 2);
  w.list_field(2, kStruct, 2);
  w.begin_struct();
  w.str(4, "root");
  w.i32(5, 1);
  w.end_struct();
  w.begin_struct();
  w.i32(1, 1);
  w.i32(3, 0);
  w.str(4, "a");
  w.end_struct();
  w.i64(3, 0);
  body(w);
  w.end_struct();
  return w.bytes;
}

// A list of `count` empty structs: one byte each on the wire.
void empty_structs(CompactWriter& w, int16_t id, uint32_t count) {
  w.list_field(id, kStruct, count);
  w.bytes.insert(w.bytes.end(), count, 0);
}

TEST(FooterBudget, HostileFootersAreRefusedByTheLimitTheyExceed) {
  struct Case {
    const char* what;
    std::vector<uint8_t> tail;
    uint64_t stated_size;  // 0: the tail is the whole file
    const char* message;
  };
  std::vector<Case> cases;
  // Stated footer lengths of 2 GiB and 4 GiB - 1 at the end of a file claiming to be larger.
  for (uint32_t length : {uint32_t{1} << 31, uint32_t{0xffffffff}})
    cases.push_back({"stated footer length", footer_tail({}, length), uint64_t{length} + 4096,
                     "exceeds the limit of 268435456 bytes (256 MiB) on Parquet footers"});
  // 8 MiB of empty column chunks in one row group: 496 bytes each once decoded.
  cases.push_back({"empty column chunks", framed(file_metadata([](CompactWriter& w) {
                     w.list_field(4, kStruct, 1);
                     w.begin_struct();
                     empty_structs(w, 1, 8u << 20);
                     w.end_struct();
                   })),
                   0, "decoded metadata would exceed its budget"});
  // 2 Mi empty key-value entries.
  cases.push_back({"empty key-value entries", framed(file_metadata([](CompactWriter& w) {
                     w.list_field(4, kStruct, 0);
                     empty_structs(w, 5, 2u << 20);
                   })),
                   0, "decoded metadata would exceed its budget"});
  // Many lists, each small enough on its own: the budget is the footer's, not per list.
  cases.push_back({"row groups of empty chunks", framed(file_metadata([](CompactWriter& w) {
                     w.list_field(4, kStruct, 4096);
                     for (int g = 0; g < 4096; ++g) {
                       w.begin_struct();
                       empty_structs(w, 1, 1024);
                       w.end_struct();
                     }
                   })),
                   0, "decoded metadata would exceed its budget"});
  // Structs nested past the Thrift depth limit inside a field the reader skips.
  cases.push_back({"deep nesting", framed(file_metadata([](CompactWriter& w) {
                     w.list_field(4, kStruct, 0);
                     for (int i = 0; i < 200; ++i) w.struct_field(1);
                     for (int i = 0; i < 200; ++i) w.end_struct();
                   })),
                   0, "nested deeper than 64"});
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A stated size of 0: the tail is the whole file.
    const uint64_t size = c.stated_size ? c.stated_size : c.tail.size();
    auto file = std::make_shared<TailFile>(std::move(c.tail), size);
    auto reader = ParquetReader::open(file);
    ASSERT_FALSE(reader);
    EXPECT_NE(reader.error().message().find(c.message), std::string::npos)
        << reader.error().message();
  }
}

TEST(FooterBudget, DenseFooterOfAWideFileWithManyRowGroupsDecodes) {
  // 1000 columns in 100 row groups, each chunk with the fields writers always set and short
  // statistics: about 40 bytes a chunk, the densest real footers come (4 MB here).
  constexpr int kColumns = 1000, kGroups = 100;
  CompactWriter w;
  w.begin_struct();
  w.i32(1, 2);
  w.list_field(2, kStruct, kColumns + 1);
  w.begin_struct();
  w.str(4, "root");
  w.i32(5, kColumns);
  w.end_struct();
  for (int c = 0; c < kColumns; ++c) {
    w.begin_struct();
    w.i32(1, 1);
    w.i32(3, 1);
    w.str(4, "c" + std::to_string(c));
    w.end_struct();
  }
  w.i64(3, 0);
  w.list_field(4, kStruct, kGroups);
  for (int g = 0; g < kGroups; ++g) {
    w.begin_struct();
    w.list_field(1, kStruct, kColumns);
    for (int c = 0; c < kColumns; ++c) {
      w.begin_struct();
      w.i64(2, 4);
      w.struct_field(3);
      w.i32(1, 1);
      w.list_field(2, kI32, 2);
      w.zigzag(0);
      w.zigzag(8);
      w.list_field(3, kBinary, 1);
      const std::string name = "c" + std::to_string(c);
      w.varint(name.size());
      w.bytes.insert(w.bytes.end(), name.begin(), name.end());
      w.i32(4, 1);
      w.i64(5, 0);
      w.i64(6, 2);
      w.i64(7, 2);
      w.i64(9, 4);
      w.struct_field(12);
      w.i64(3, 0);
      w.end_struct();
      w.end_struct();
      w.end_struct();
    }
    w.i64(2, 0);
    w.i64(3, 0);
    w.end_struct();
  }
  w.end_struct();
  ASSERT_GT(w.bytes.size(), size_t{3} << 20);
  auto md = decode_file_metadata(w.bytes.data(), w.bytes.data() + w.bytes.size());
  ASSERT_TRUE(md) << md.error().message();
  ASSERT_EQ(md->row_groups.size(), size_t{kGroups});
  EXPECT_EQ(md->row_groups.back().columns.size(), size_t{kColumns});
  EXPECT_EQ(md->row_groups.back().columns.back().meta_data->path, std::vector<std::string>{"c999"});
}

}  // namespace
}  // namespace platform::parquet
