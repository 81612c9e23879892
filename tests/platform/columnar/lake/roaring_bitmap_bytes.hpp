// Portable Roaring bitmaps built byte by byte, for the tests of the decoder and of the deletion
// vectors that hold such bitmaps.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace roaring_test {

// A bitmap of containers (key, count as stated, body), in the format without run containers,
// or with runs (each container's `run` flag).
struct Container {
  uint16_t key;
  uint32_t count;
  std::vector<uint8_t> body;
  bool run = false;
};

inline void put16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void put32(std::vector<uint8_t>& b, uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}

inline std::vector<uint8_t> bitmap(const std::vector<Container>& containers, bool with_runs) {
  std::vector<uint8_t> b;
  if (with_runs) {
    put32(b, 12347 | static_cast<uint32_t>(containers.size() - 1) << 16);
    std::vector<uint8_t> flags((containers.size() + 7) / 8, 0);
    for (size_t i = 0; i < containers.size(); ++i)
      if (containers[i].run) flags[i / 8] |= static_cast<uint8_t>(1 << (i % 8));
    b.insert(b.end(), flags.begin(), flags.end());
  } else {
    put32(b, 12346);
    put32(b, static_cast<uint32_t>(containers.size()));
  }
  for (const Container& c : containers) {
    put16(b, c.key);
    put16(b, c.count - 1);
  }
  if (!with_runs || containers.size() >= 4)
    for (size_t i = 0; i < containers.size(); ++i) put32(b, 0);  // offsets: not read
  for (const Container& c : containers) b.insert(b.end(), c.body.begin(), c.body.end());
  return b;
}

inline std::vector<uint8_t> array(const std::vector<uint16_t>& values) {
  std::vector<uint8_t> b;
  for (uint16_t v : values) put16(b, v);
  return b;
}
inline std::vector<uint8_t> runs(const std::vector<std::pair<uint16_t, uint16_t>>& start_and_less) {
  std::vector<uint8_t> b;
  put16(b, static_cast<uint32_t>(start_and_less.size()));
  for (const auto& [start, less] : start_and_less) {
    put16(b, start);
    put16(b, less);
  }
  return b;
}
inline std::vector<uint8_t> bits(uint32_t first, uint32_t count) {  // bits [first, first + count)
  std::vector<uint8_t> b(8192, 0);
  for (uint32_t v = first; v < first + count; ++v) b[v / 8] |= static_cast<uint8_t>(1 << (v % 8));
  return b;
}

// One bitset container whose header claims 4,097 values while all 65,536 bits are set (a count
// above 4,096 makes the container a bitset, and a trusting reader copies out by the count).
inline std::string bitset_holding_more_than_it_states() {
  const std::vector<uint8_t> b = bitmap({{0, 4097, bits(0, 65536)}}, false);
  return std::string(b.begin(), b.end());
}

}  // namespace roaring_test
