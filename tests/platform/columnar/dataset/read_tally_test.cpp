// DatasetReadTally: the bytes a dataset's parts fetched, summed over the parts still open (their
// counts as they grow) and those closed (their last count), each part once; local parts count
// nothing. A read of a dataset's rows goes through dataset_test.cpp; the bytes shown for a
// remote dataset through tests/e2e/peek_cost_e2e_test.cpp.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "platform/columnar/dataset/dataset_reader.hpp"
#include "platform/io/file.hpp"

namespace {

using platform::dataset::DatasetReadTally;

// A file whose fetched bytes the test sets; remote or local.
class CountedFile final : public platform::RandomAccessFile {
 public:
  explicit CountedFile(bool remote) : RandomAccessFile(1000, "part"), remote_(remote) {}
  platform::Status read_at(uint64_t, std::span<uint8_t>) const override { return {}; }
  bool remote() const override { return remote_; }
  std::optional<platform::RemoteFileStats> remote_stats() const override {
    if (!remote_) return std::nullopt;
    platform::RemoteFileStats stats;
    stats.size = size();
    stats.bytes = bytes.load();
    return stats;
  }
  std::atomic<uint64_t> bytes{0};

 private:
  const bool remote_;
};

TEST(DatasetReadTally, BytesOfOpenAndClosedPartsEachCountedOnce) {
  // Steps over three parts: 0 and 1 remote, 2 local (its file's counter is never asked).
  enum class Step { Open, Fetch, Close };
  const struct {
    Step step;
    size_t part;
    uint64_t bytes;     // Fetch: the part's count now
    uint64_t expected;  // the tally's bytes after the step
  } steps[] = {
      {Step::Open, 0, 0, 0},     {Step::Fetch, 0, 300, 300},  // an open part counts as it fetches
      {Step::Open, 1, 0, 300},   {Step::Fetch, 1, 50, 350},
      {Step::Close, 0, 0, 350},                               // its last count kept once closed
      {Step::Close, 0, 0, 350},                               // a second close changes nothing
      {Step::Open, 2, 0, 350},   {Step::Fetch, 2, 999, 350},  // a local part fetches nothing remote
      {Step::Fetch, 1, 80, 380}, {Step::Close, 1, 0, 380},
      {Step::Close, 2, 0, 380},  {Step::Close, 7, 0, 380},  // a part never opened
  };
  std::vector<std::shared_ptr<CountedFile>> files = {std::make_shared<CountedFile>(true),
                                                     std::make_shared<CountedFile>(true),
                                                     std::make_shared<CountedFile>(false)};
  DatasetReadTally tally;
  for (size_t i = 0; i < std::size(steps); ++i) {
    const auto& s = steps[i];
    switch (s.step) {
      case Step::Open:
        tally.part_opened(s.part, files[s.part]);
        break;
      case Step::Fetch:
        files[s.part]->bytes = s.bytes;
        break;
      case Step::Close:
        tally.part_closed(s.part);
        break;
    }
    EXPECT_EQ(tally.bytes_fetched(), s.expected) << "step " << i;
  }
  // A closed part's file is no longer held, nor asked.
  files[0]->bytes = 10'000;
  EXPECT_EQ(tally.bytes_fetched(), 380u);
  EXPECT_EQ(files[0].use_count(), 1);
}

}  // namespace
