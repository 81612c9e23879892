// A point lookup in a remote file with a page index asks the server for a few small ranges (the
// pages holding the rows), not for whole chunks.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/columnar/parquet/metadata.hpp"
#include "platform/columnar/parquet/reader.hpp"
#include "platform/columnar/value_text.hpp"
#include "platform/remote/remote_file.hpp"
#include "tests/platform/columnar/parquet/parquet_builder.hpp"
#include "tests/platform/remote/http_server_helper.hpp"

namespace platform::parquet {
namespace {

using testing_http::Request;
using testing_http::TestServer;

constexpr int kPages = 50;
constexpr int kPageRows = 2000;

// Two flat columns of small pages ("id" = the row number, "v" = three times it) with a page
// index, and between them a chunk of 2 MiB that the lookup does not read: the pages of "id" and
// "v" lie farther apart than the remote reader merges, so each range asked for shows.
std::string lookup_file() {
  using namespace parquet_test;
  FileLayout f;
  f.page_index = true;
  f.columns.push_back({"id", PhysicalType::Int32, Repetition::Required});
  f.columns.push_back({"pad", PhysicalType::ByteArray, Repetition::Required});
  f.columns.push_back({"v", PhysicalType::Int64, Repetition::Required});
  RowGroupLayout g;
  g.num_rows = kPages * kPageRows;
  ChunkLayout id, pad, v;
  for (int p = 0; p < kPages; ++p) {
    std::vector<int32_t> ids;
    std::vector<int64_t> vs;
    for (int r = 0; r < kPageRows; ++r) {
      ids.push_back(p * kPageRows + r);
      vs.push_back(int64_t{3} * (p * kPageRows + r));
    }
    id.pages.push_back({PageType::DataPage, kPageRows, PageEncoding::Plain, {}, plain_int32(ids)});
    v.pages.push_back({PageType::DataPage, kPageRows, PageEncoding::Plain, {}, plain_int64(vs)});
  }
  std::vector<std::string> pads(kPages * kPageRows);
  pads[0] = std::string(size_t{2} << 20, 'x');
  pad.pages.push_back(
      {PageType::DataPage, kPages * kPageRows, PageEncoding::Plain, {}, plain_strings(pads)});
  g.chunks = {id, pad, v};
  f.row_groups.push_back(g);
  const auto bytes = build_parquet(f);
  return std::string(bytes.begin(), bytes.end());
}

// Bytes asked for by "Range: bytes=a-b" requests.
uint64_t range_bytes(const Request& r) {
  auto it = r.headers.find("range");
  if (it == r.headers.end()) return 0;
  unsigned long long a = 0, b = 0;
  if (std::sscanf(it->second.c_str(), "bytes=%llu-%llu", &a, &b) != 2) return 0;
  return b - a + 1;
}

TEST(RemotePageRanges, APointLookupFetchesOnlyThePagesHoldingTheRow) {
  const std::string body = lookup_file();
  TestServer server([&](const Request& r) { return testing_http::range_reply(r, body, "\"v\""); });
  remote::RemoteTarget target;
  target.shown = server.url("/t.parquet");
  const std::string url = target.shown;
  target.url_for = [url](const std::string&) { return url; };
  auto file = remote::RemoteFile::open(target, remote::HttpClient::shared());
  ASSERT_TRUE(file) << file.error().message();
  ASSERT_TRUE((*file)->remote());
  auto reader = ParquetReader::open(*file);
  ASSERT_TRUE(reader) << reader.error().message();
  const FileMetaData& md = (*reader)->metadata();
  const std::vector<int> groups = {0}, columns = {0, 2};

  const size_t before = server.requests().size();
  const PageIndexes indexes = (*reader)->read_page_indexes(groups, columns, false);
  ASSERT_NE(indexes.find(0, 0), nullptr);
  ASSERT_NE(indexes.find(0, 2), nullptr);
  EXPECT_LE(server.requests().size() - before, 1u) << "the indexes take one request";

  uint64_t chunks = 0;  // what reading the two chunks whole would fetch
  for (int c : columns)
    chunks += static_cast<uint64_t>(md.row_groups[0].columns[c].meta_data->total_compressed_size);

  const size_t start = server.requests().size();
  BatchReaderOptions options;
  options.columns = columns;
  options.row_ranges = {RowRanges{{31234, 31236}}};
  auto batches = (*reader)->batch_reader(options);
  ASSERT_TRUE(batches) << batches.error().message();
  std::vector<std::string> rows;
  while (true) {
    auto b = (*batches)->next();
    ASSERT_TRUE(b) << b.error().message();
    if (!*b) break;
    for (int64_t r = 0; r < (*b)->num_rows; ++r)
      rows.push_back(columnar::value_text(*(*b)->columns[0], r) + " " +
                     columnar::value_text(*(*b)->columns[1], r));
  }
  batches->reset();
  EXPECT_EQ(rows, (std::vector<std::string>{"31234 93702", "31235 93705"}));
  const std::vector<Request> requests = server.requests();
  uint64_t fetched = 0;
  for (size_t i = start; i < requests.size(); ++i) fetched += range_bytes(requests[i]);
  // One page of each column: 8 KB and 16 KB of the chunks' 1.2 MB.
  EXPECT_GT(fetched, 0u);
  EXPECT_LT(fetched * 20, chunks) << fetched << " bytes fetched of the chunks' " << chunks;
  EXPECT_LE(requests.size() - start, 2u);
}

}  // namespace
}  // namespace platform::parquet
