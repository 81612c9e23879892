// Deletion vectors and Puffin files against the Java-authored fixtures of the lake corpus
// (expected positions in go-dv-fixtures/expected/positions.json), plus framing faults.
#include "platform/columnar/lake/iceberg/deletion_vector.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "tests/platform/columnar/lake/roaring_bitmap_bytes.hpp"

namespace platform::iceberg {
namespace {

namespace fs = std::filesystem;
const fs::path kFixtures =
    fs::path(GRIDPEEK_SOURCE_DIR) / "../shared/lake-corpus/iceberg/go-dv-fixtures";

// A file that cannot be opened gives an empty vector and no failure here, so a missing fixture
// first shows up in the caller's decode or assertion.
std::vector<uint8_t> read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Parses the file afresh on each call. If it is missing or malformed, nlohmann's parse throws,
// which gtest reports as a failure of the running test.
nlohmann::json expected_positions() {
  std::ifstream in(kFixtures / "expected/positions.json");
  return nlohmann::json::parse(in);
}

// The entry of positions.json whose key starts with `file`.
nlohmann::json expected_for(const std::string& file) {
  // Needs to be a named local: items() refers to the object it was called on, so looping over a
  // temporary's items would dangle.
  const nlohmann::json all = expected_positions();
  // rfind with position 0 is a prefix test, and the first matching key wins. A `file` that is also
  // the start of another key could therefore pick the wrong entry.
  for (const auto& [key, value] : all.items())
    if (key.rfind(file, 0) == 0) return value;
  // Records the failure without stopping. The null value returned next makes a caller's
  // get<std::vector<int64_t>>() throw.
  ADD_FAILURE() << "no expectation for " << file;
  return {};
}

// Uses EXPECT because gtest's ASSERT macros only work in functions returning void. A failed open
// returns null, so callers assert on the pointer before using it.
std::shared_ptr<RandomAccessFile> open(const fs::path& p) {
  auto f = RandomAccessFile::open(p.string());
  EXPECT_TRUE(f) << p;
  return f ? *f : nullptr;
}

TEST(DeletionVector, BlobsDecodeToTheirPositions) {
  for (const char* name :
       {"small-alternating-values-position-index.bin", "empty-position-index.bin",
        "small-and-large-values-position-index.bin"}) {
    SCOPED_TRACE(name);
    auto positions = decode_deletion_vector_blob(read_all(kFixtures / "files" / name));
    ASSERT_TRUE(positions) << positions.error().message();
    // Compares whole vectors, so order and duplicates count as well as membership.
    EXPECT_EQ(*positions, expected_for(name).get<std::vector<int64_t>>());
  }
  // For this fixture the expectation holds a cardinality and samples of present and absent
  // positions instead of a full list, so the result is checked by size, order and lookup.
  auto all = decode_deletion_vector_blob(
      read_all(kFixtures / "files/all-container-types-position-index.bin"));
  ASSERT_TRUE(all) << all.error().message();
  auto want = expected_for("all-container-types-position-index.bin");
  EXPECT_EQ(all->size(), want["cardinality"].get<size_t>());
  // The binary searches below mean something only on sorted positions.
  EXPECT_TRUE(std::is_sorted(all->begin(), all->end()));
  for (int64_t p : want["contains"].get<std::vector<int64_t>>())
    EXPECT_TRUE(std::binary_search(all->begin(), all->end(), p)) << p;
  for (int64_t p : want["absent"].get<std::vector<int64_t>>())
    EXPECT_FALSE(std::binary_search(all->begin(), all->end(), p)) << p;
}

TEST(DeletionVector, PortableRoaring64Maps) {
  for (const char* name : {"64map32bitvals.bin", "64mapempty.bin"}) {
    SCOPED_TRACE(name);
    auto positions = decode_roaring64(read_all(kFixtures / "files" / name));
    ASSERT_TRUE(positions) << positions.error().message();
    EXPECT_EQ(*positions, expected_for(name).get<std::vector<int64_t>>());
  }
  auto spread = decode_roaring64(read_all(kFixtures / "files/64mapspreadvals.bin"));
  ASSERT_TRUE(spread) << spread.error().message();
  std::vector<int64_t> want;  // keys 0..9 (high 32 bits) x low values 0..9
  // Pushes in ascending order, as the comparison is ordered. The shift binds tighter than the or:
  // hi = 1, lo = 2 gives 4294967296 + 2 = 4294967298. The 64-bit type of hi keeps the shift from
  // overflowing.
  for (int64_t hi = 0; hi < 10; ++hi)
    for (int64_t lo = 0; lo < 10; ++lo) want.push_back(hi << 32 | lo);
  EXPECT_EQ(*spread, want);
  // Keys above the positions a file can have are refused.
  auto high = decode_roaring64(read_all(kFixtures / "files/64maphighvals.bin"));
  ASSERT_FALSE(high);
  EXPECT_NE(high.error().message().find("beyond the positions"), std::string::npos);
}


// A bitmap that holds more values than it states is refused, never copied out by its count
// (which wrote past the buffer).
TEST(DeletionVector, ABitmapHoldingMoreThanItsCountIsRefused) {
  // The bucket count is eight little-endian bytes, so setting byte 0 alone states one bucket. The
  // four key bytes follow, and the bitmap starts at offset 12.
  std::string map(8, '\0');
  map[0] = 1;                  // one bucket
  map += std::string(4, '\0');  // key 0
  map += roaring_test::bitset_holding_more_than_it_states();
  // Only a view of `map`, which must stay alive and unchanged until the decode returns.
  const auto bytes = std::span(reinterpret_cast<const uint8_t*>(map.data()), map.size());
  auto positions = decode_roaring64(bytes, int64_t{1} << 20);
  ASSERT_FALSE(positions);
  EXPECT_NE(positions.error().message().find("holds more values than its header states"), std::string::npos)
      << positions.error().message();
}

TEST(DeletionVector, PuffinFilesListTheirBlobsByReferencedDataFile) {
  struct Case {
    fs::path file;
    const char* expectation;
  };
  for (const Case& c : {Case{kFixtures / "files/single-blob-dv.puffin", "single-blob-dv.puffin"},
                        Case{kFixtures / "files/multi-blob-dv.puffin", "multi-blob-dv.puffin"},
                        Case{kFixtures / "puffin-testdata/deletion-vector-v1.puffin",
                             "puffin-testdata/deletion-vector-v1.puffin"}}) {
    SCOPED_TRACE(c.file.string());
    auto file = open(c.file);
    ASSERT_TRUE(file);
    auto blobs = read_puffin_footer(*file);
    ASSERT_TRUE(blobs) << blobs.error().message();
    auto want = expected_for(c.expectation);
    // Equal counts are required first, since the loop below starts from the blobs and would not
    // notice an expected entry that no blob refers to.
    ASSERT_EQ(blobs->size(), want.size());
    for (const PuffinBlob& b : *blobs) {
      EXPECT_EQ(b.type, "deletion-vector-v1");
      // The offset and length come straight from the footer, so a wrong footer entry fails here
      // too.
      auto positions = read_deletion_vector(*file, b.offset, b.length);
      ASSERT_TRUE(positions) << positions.error().message();
      bool found = false;
      for (const auto& [key, value] : want.items()) {
        // Matches by substring, so a key may carry more text than the blob's path.
        if (key.find(b.referenced_data_file) == std::string::npos) continue;
        EXPECT_EQ(*positions, value.get<std::vector<int64_t>>()) << key;
        found = true;
      }
      // Without this flag, a blob whose data file matches no key would pass with its positions
      // never compared.
      EXPECT_TRUE(found) << b.referenced_data_file;
    }
  }
}

TEST(DeletionVector, RefusesBareBlobsAndDamagedFraming) {
  // A blob written without its Puffin envelope (an old writer's) is refused by name.
  auto bare = open(fs::path(GRIDPEEK_SOURCE_DIR) /
                   "../shared/lake-corpus/iceberg/duckdb-legacy_bare_deletion_vector/table/data/"
                   "legacy-bare-deletion-vector.puffin");
  ASSERT_TRUE(bare);
  // The range covers the whole file, so the refusal concerns its content and not an out-of-range
  // read.
  auto r = read_deletion_vector(*bare, 0, static_cast<int64_t>(bare->size()));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("not a Puffin file"), std::string::npos)
      << r.error().message();

  auto good = read_all(kFixtures / "files/small-alternating-values-position-index.bin");
  // Shows that the undamaged blob decodes, so each failure below is due to the damage done to it.
  ASSERT_TRUE(decode_deletion_vector_blob(good));
  struct Case {
    const char* what;
    size_t byte;  // flipped, or the cut length when `cut`
    bool cut;
    const char* message;
  };
  // The expected messages also pin the order of the checks. Flipping byte 5 spoils the checksum as
  // well, yet "wrong magic" must be reported; cutting three bytes leaves a partial checksum, yet
  // the length mismatch must come first. Byte 3 is the low byte of the big-endian length, so
  // flipping 0x10 there shifts the stated length by 16.
  for (const Case& c :
       {Case{"checksum", good.size() - 1, false, "CRC-32"}, Case{"magic", 5, false, "wrong magic"},
        Case{"length", 3, false, "blob states"}, Case{"bitmap byte", 20, false, "CRC-32"},
        Case{"cut", good.size() - 3, true, "blob states"}}) {
    SCOPED_TRACE(c.what);
    // A fresh copy for each case keeps the damage from adding up.
    auto bytes = good;
    if (c.cut)
      bytes.resize(c.byte);
    else
      bytes[c.byte] ^= 0x10;
    auto d = decode_deletion_vector_blob(bytes);
    ASSERT_FALSE(d);
    EXPECT_NE(d.error().message().find(c.message), std::string::npos) << d.error().message();
  }
  // Every cut of a Roaring64 map is an error or a shorter valid map, never a crash.
  auto map = read_all(kFixtures / "files/64mapspreadvals.bin");
  // Runs from the empty prefix to one byte short of the full map, and each must be refused. Below
  // 8 bytes the bucket count itself is incomplete; beyond that it still states more buckets than
  // the remaining bytes hold in full.
  for (size_t cut = 0; cut < map.size(); ++cut) {
    auto d = decode_roaring64(std::span(map.data(), cut));
    EXPECT_FALSE(d) << cut;
  }
}

}  // namespace
}  // namespace platform::iceberg
