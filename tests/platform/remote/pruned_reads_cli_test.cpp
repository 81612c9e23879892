// What a remote read fetches under --where and --columns: gridpeek exports a file of sorted ids
// in three row groups from the tests' HTTP server, and the byte ranges it asked for must touch
// only the column chunks the answer needs (the footer probe aside). Each chunk is larger than the
// footer probe, so the probe holds none of the chunks read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/columnar/parquet/metadata.hpp"
#include "platform/columnar/parquet/reader.hpp"
#include "platform/io/file.hpp"
#include "tests/platform/columnar/parquet/parquet_builder.hpp"
#include "tests/main/cli_run.hpp"
#include "tests/platform/remote/http_server_helper.hpp"

namespace {

using testing_http::Request;
using testing_http::TestServer;

constexpr int64_t kGroupRows = 40000;  // 320 KB per chunk, beyond the 256 KiB footer probe
// Bytes of a chunk that may be asked for with its neighbour (a page header read ahead).
constexpr uint64_t kSlack = 4096;

std::string le64(int64_t v) {
  std::string s(8, '\0');
  for (int i = 0; i < 8; ++i) s[static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
  return s;
}

// id 0..3 * kGroupRows - 1 in three row groups, and payload = 2 * id; PLAIN, uncompressed.
std::vector<uint8_t> sorted_ids() {
  using namespace parquet_test;
  FileLayout layout;
  layout.columns = {{"id", PhysicalType::Int64, platform::parquet::Repetition::Required},
                    {"payload", PhysicalType::Int64, platform::parquet::Repetition::Required}};
  for (int64_t g = 0; g < 3; ++g) {
    std::vector<int64_t> id, payload;
    for (int64_t i = 0; i < kGroupRows; ++i) {
      id.push_back(g * kGroupRows + i);
      payload.push_back(2 * id.back());
    }
    RowGroupLayout group{kGroupRows, {}};
    for (const auto* values : {&id, &payload}) {
      PageLayout page;
      page.num_values = static_cast<int32_t>(kGroupRows);
      page.values = plain_int64(*values);
      ChunkLayout chunk{{page}};
      chunk.min_value = le64(values->front());
      chunk.max_value = le64(values->back());
      chunk.null_count = 0;
      group.chunks.push_back(chunk);
    }
    layout.row_groups.push_back(group);
  }
  return build_parquet(layout);
}

using cli_test::slurp;

using cli_test::Outcome;

Outcome gridpeek(const std::vector<std::string>& args) {
  return cli_test::run_in_env(args, {"NO_PROXY=127.0.0.1", "TMPDIR=" GRIDPEEK_BINARY_DIR,
                                     "AWS_EC2_METADATA_DISABLED=true"});
}

// The [first, last] bytes of a "bytes=a-b" Range header; a suffix or open range counts as
// reaching the end of the file.
std::pair<uint64_t, uint64_t> asked(const Request& r, uint64_t size) {
  const auto it = r.headers.find("range");
  if (it == r.headers.end()) return {0, size - 1};
  const std::string range_text = it->second.substr(it->second.find('=') + 1);
  const size_t dash = range_text.find('-');
  if (dash == 0)
    return {size - std::min<uint64_t>(size, std::stoull(range_text.substr(1))), size - 1};
  const uint64_t first = std::stoull(range_text.substr(0, dash));
  const uint64_t last =
      dash + 1 < range_text.size() ? std::stoull(range_text.substr(dash + 1)) : size - 1;
  return {first, last};
}

struct Chunk {
  int group, column;
  uint64_t first, last;
};

std::vector<Chunk> chunks_of(const std::string& path) {
  auto file = platform::RandomAccessFile::open(path);
  EXPECT_TRUE(file);
  auto reader = platform::parquet::ParquetReader::open(*file);
  EXPECT_TRUE(reader);
  std::vector<Chunk> out;
  const auto& groups = (*reader)->metadata().row_groups;
  for (size_t g = 0; g < groups.size(); ++g)
    for (size_t c = 0; c < groups[g].columns.size(); ++c) {
      const auto& meta = *groups[g].columns[c].meta_data;
      const auto start =
          static_cast<uint64_t>(meta.dictionary_page_offset
                                    ? std::min(*meta.dictionary_page_offset, meta.data_page_offset)
                                    : meta.data_page_offset);
      out.push_back({static_cast<int>(g), static_cast<int>(c), start,
                     start + static_cast<uint64_t>(meta.total_compressed_size) - 1});
    }
  return out;
}

TEST(PrunedReads, ARemoteReadFetchesOnlyTheChunksTheAnswerNeeds) {
  const std::string path = parquet_test::write_temp("pruned_ids.parquet", sorted_ids());
  const std::string body = slurp(path);
  const std::vector<Chunk> chunks = chunks_of(path);
  ASSERT_EQ(chunks.size(), 6u);  // 3 row groups of id and payload
  const struct {
    std::vector<std::string> args;
    std::string csv;
    std::set<std::pair<int, int>> needed;   // (row group, column)
    std::set<std::pair<int, int>> allowed;  // needed, and what reading ahead may add
  } cases[] = {
      {{"--where", "id = 50000", "--columns", "id"}, "id\n50000\n", {{1, 0}}, {{1, 0}}},
      {{"--where", "id = 39999 OR id = 40000", "--columns", "payload"},
       "payload\n79998\n80000\n",
       {{0, 0}, {0, 1}, {1, 0}, {1, 1}},
       {{0, 0}, {0, 1}, {1, 0}, {1, 1}}},
      {{"--where", "id < 0", "--columns", "payload"}, "payload\n", {}, {}},
      {{"--columns", "payload", "--rows", "1"}, "payload\n0\n", {{0, 1}}, {{0, 1}, {1, 1}, {2, 1}}},
  };
  for (const auto& c : cases) {
    TestServer server(
        [&](const Request& r) { return testing_http::range_reply(r, body, "\"e\""); });
    std::vector<std::string> args = {"--export", "-"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(server.url("/ids.parquet"));
    const Outcome r = gridpeek(args);
    ASSERT_EQ(r.status, 0) << c.args[1] << ": " << r.err;
    EXPECT_EQ(r.out, c.csv) << c.args[1];
    std::set<std::pair<int, int>> fetched;
    for (const Request& q : server.requests()) {
      if (q.method == "HEAD") continue;  // no body
      // The footer probe: a suffix asked before anything is known of the file.
      if (auto h = q.headers.find("range");
          h != q.headers.end() && h->second.rfind("bytes=-", 0) == 0)
        continue;
      const auto [first, last] = asked(q, body.size());
      // A chunk counts as fetched when more than a page header's slack of it was asked for.
      for (const Chunk& k : chunks)
        if (std::min(last, k.last) + 1 > std::max(first, k.first) + kSlack)
          fetched.insert({k.group, k.column});
    }
    for (const auto& chunk : c.needed)
      EXPECT_EQ(fetched.count(chunk), 1u) << c.args[1] << ": group " << chunk.first << " column "
                                          << chunk.second << " was not fetched";
    for (const auto& chunk : fetched)
      EXPECT_EQ(c.allowed.count(chunk), 1u)
          << c.args[1] << ": group " << chunk.first << " column " << chunk.second << " was fetched";
  }
}

}  // namespace
