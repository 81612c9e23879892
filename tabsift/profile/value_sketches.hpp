// Bounded-memory counting of a column's values for the column summary: a distinct-count
// estimator (HyperLogLog) and a frequency table that is exact up to a bound of distinct values
// and then turns into a heavy-hitters sketch (space-saving), so that a column of 16 million
// unique values costs the same memory as one of 100,000. Tables filled apart (parts of a file
// scanned in parallel) merge into one: exact tables into the exact union while it fits the
// bounds, anything else into a sketch by the mergeable rule (counts summed, a value one side does
// not hold given that side's smallest count as count and error, the largest counts kept).
//
//   FrequencyTable table;
//   for (auto v : values) table.add(v, hash_value(v));
//   auto top = table.top(20);              // by count, ties by value bytes ascending
//   uint64_t n = table.distinct_values();  // exact, or the estimate once the sketch took over
//
// Thread-safety: plain values; one thread at a time.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tabsift/profile/huge_page_allocator.hpp"

namespace tabsift {

namespace hash_detail {

inline constexpr uint64_t kPrime1 = 0x9E3779B185EBCA87ull;
inline constexpr uint64_t kPrime2 = 0xC2B2AE3D27D4EB4Full;
inline constexpr uint64_t kPrime3 = 0x165667B19E3779F9ull;

inline uint64_t load64(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

inline uint64_t load32(const char* p) {
  uint32_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// The two halves of a 128-bit product folded together: one multiply mixes every input bit into
// the middle of the result.
inline uint64_t fold_multiply(uint64_t a, uint64_t b) {
  __extension__ typedef unsigned __int128 Uint128;
  const Uint128 product = static_cast<Uint128>(a) * b;
  return static_cast<uint64_t>(product) ^ static_cast<uint64_t>(product >> 64);
}

uint64_t hash_long(std::string_view value);

}  // namespace hash_detail

// A well-mixed 64-bit hash of the bytes of `value` (the estimator needs every bit to be even).
// Inline for the short values most fields are.
inline uint64_t hash_value(std::string_view value) {
  using namespace hash_detail;
  const char* p = value.data();
  const size_t n = value.size();
  if (n > 16) return hash_long(value);
  // Two (possibly overlapping) loads cover every byte, and two folded multiplies mix them, the
  // length included so that "a" and "a\0" differ.
  uint64_t a = 0, b = 0;
  if (n >= 8) {
    a = load64(p);
    b = load64(p + n - 8);
  } else if (n >= 4) {
    a = load32(p);
    b = load32(p + n - 4);
  } else if (n > 0) {
    a = (uint64_t{static_cast<uint8_t>(p[0])} << 16) |
        (uint64_t{static_cast<uint8_t>(p[n / 2])} << 8) | static_cast<uint8_t>(p[n - 1]);
  }
  return fold_multiply(fold_multiply(a ^ kPrime1, b ^ kPrime2) ^ n, kPrime3 ^ kPrime1);
}

// HyperLogLog with 2^16 one-byte registers (64 KiB) and Ertl's improved estimator, which needs
// no bias tables and is unbiased from small to huge counts. Standard error 1.04 / 256 = 0.4 %,
// so an estimate is off by more than 2 % only at five standard errors.
class DistinctEstimator {
 public:
  static constexpr unsigned kPrecision = 16;
  static constexpr size_t kRegisters = size_t{1} << kPrecision;

  DistinctEstimator() : registers_(kRegisters, 0) {}
  void add(uint64_t hash) {
    const size_t index = static_cast<size_t>(hash >> (64 - kPrecision));
    // The rank: position of the first 1 among the remaining 64 - p bits, 65 - p when all are 0.
    const uint64_t rest = hash << kPrecision;
    const unsigned rank =
        rest == 0 ? 65 - kPrecision : static_cast<unsigned>(std::countl_zero(rest)) + 1;
    uint8_t& r = registers_[index];
    if (rank > r) r = static_cast<uint8_t>(rank);
  }
  // Afterwards the estimator stands for the union of both inputs.
  void merge(const DistinctEstimator& other);
  uint64_t estimate() const;

 private:
  std::vector<uint8_t> registers_;
};

struct ValueCount {
  std::string value;
  uint64_t count = 0;  // exact, or the sketch's upper bound
  uint64_t error = 0;  // how much of `count` may be overcounted (0 when exact)
  bool null = false;   // a null written as `value` (NULL, or an empty field), not a text
  bool operator==(const ValueCount&) const = default;
};

// The one order of the summary's table: count descending, then value bytes ascending, a null
// before the text that reads the same.
bool more_frequent(const ValueCount& a, const ValueCount& b);

class FrequencyTable {
 public:
  // Distinct values counted exactly; beyond either bound the sketch takes over.
  static constexpr size_t kExactValues = 100'000;
  // Bytes of distinct values kept in exact mode: a column of long unique texts must not grow
  // the table beyond this.
  static constexpr size_t kExactBytes = size_t{32} << 20;
  // Counters of the sketch. Any value whose share exceeds 1 / kSketchSlots is certain to be
  // held, and every count is overstated by at most rows / kSketchSlots.
  static constexpr size_t kSketchSlots = 8192;
  // Values longer than this are counted by their first kMaxValueBytes bytes in the sketch
  // (exact mode keeps them whole): the sketch's slots must stay small.
  static constexpr size_t kMaxValueBytes = 1024;
  // Buckets of the sketch's arrival filter (see arrivals_): many more than counters, so that few
  // values of a column of unique ones get past it.
  static constexpr size_t kFilterBuckets = size_t{1} << 18;

  // What add() did. In exact mode entries are numbered from 0 in order of first sight, and a
  // number stays the value's while the table is exact (a merge only appends).
  struct Added {
    static constexpr uint32_t kNoEntry = UINT32_MAX;
    uint32_t entry = kNoEntry;  // kNoEntry once the sketch counts
    bool first = false;         // the value was not held before
  };
  // REQUIRES: hash == hash_value(value).
  Added add(std::string_view value, uint64_t hash) {
    if (sketch_.empty()) return add_exact(value, hash);
    distinct_.add(hash);
    add_to_sketch(value, hash);
    return {};
  }
  Added add(std::string_view value) { return add(value, hash_value(value)); }
  bool exact() const { return sketch_.empty(); }
  // Distinct values: exact, then the estimator's figure (it is fed only once the sketch takes
  // over, with every value held at that moment, so exact counting pays nothing for it).
  uint64_t distinct_values() const { return exact() ? entries_.size() : distinct_.estimate(); }
  // Distinct values seen (exact mode only).
  size_t size() const { return entries_.size(); }
  uint64_t count_of(std::string_view value) const;  // 0 when not held
  // The `n` most frequent values: count descending, then value bytes ascending; only those
  // certain to have occurred at least `least` times (count - error >= least).
  std::vector<ValueCount> top(size_t n, uint64_t least = 0) const;
  // Adds what `other` counted; the result is as if this table had seen both inputs (exactly so
  // while the union stays within the exact bounds).
  void merge(FrequencyTable&& other);
  // Whether add(value) might end exact counting: false means it certainly does not (a cheap
  // test, so that an owner deriving figures from the exact counts can take them just in time).
  bool may_leave_exact(std::string_view value) const {
    return exact() && (entries_.size() >= kExactValues || exact_bytes_ + value.size() > kExactBytes);
  }
  // Whether merge(other) keeps the counts exact.
  bool union_stays_exact(const FrequencyTable& other) const;
  // Every held value with its count and error, in no particular order.
  std::vector<ValueCount> held() const;
  // Calls f(value, count, error) for every held value, as held() lists them, without copying
  // them.
  template <typename F>
  void for_each_held(F&& f) const {
    if (sketch_.empty()) {
      for (const Entry& e : entries_) f(text_of(e), entry_count(e), uint64_t{0});
      return;
    }
    for (const Slot& slot : sketch_) {
      if (slot.used) f(std::string_view(slot.value), slot.count, slot.error);
    }
  }

 private:
  struct Slot {
    std::string value;
    uint64_t hash = 0;  // hash_value(value)
    uint64_t count = 0;
    uint64_t error = 0;
    uint32_t index_at = 0;  // the slot's position in index_, when used
    bool used = false;
  };
  // An index position: 0 when empty, else the low 32 bits of the value's hash above the entry
  // or slot number + 1, so that probing and moving entries never touch the entries themselves
  // unless the hashes agree.
  static uint64_t packed_entry(uint64_t hash, size_t number) {
    return (hash << 32) | static_cast<uint64_t>(number + 1);
  }
  static size_t number_of(uint64_t entry) { return static_cast<size_t>(entry & 0xFFFFFFFFu) - 1; }
  static bool hash_agrees(uint64_t entry, uint64_t hash) { return (entry >> 32) == (hash & 0xFFFFFFFFu); }
  // Positions in the sketch's index: four per slot keeps probe runs short.
  static constexpr size_t kIndexSize = 4 * kSketchSlots;

  void to_sketch();
  // Fills the sketch with the first values of `ranked` (most frequent first).
  void build_sketch(const std::vector<ValueCount>& ranked);
  void add_to_sketch(std::string_view value, uint64_t hash) {
    // Most values of a column of many stop at the arrival filter (see arrivals_).
    if (value.size() <= kMaxValueBytes && arrivals_bound_counts_) {
      uint16_t& arrivals = arrivals_[bucket_of(hash)];
      if (arrivals != kArrivalsSaturated && arrivals < smallest_count_) {
        ++arrivals;
        return;
      }
    }
    add_to_sketch_slowly(value, hash);
  }
  void add_to_sketch_slowly(std::string_view value, uint64_t hash);
  Added add_exact(std::string_view value, uint64_t hash);
  static size_t bucket_of(uint64_t hash) {
    return static_cast<size_t>(hash >> 20) & (kFilterBuckets - 1);
  }
  // Adds what `table` counted to `arrivals` (sized kFilterBuckets), bucket by bucket.
  static void add_arrivals(const FrequencyTable& table, std::vector<uint16_t>& arrivals);
  // A bucket's figure once it reached this: it bounds nothing any more.
  static constexpr uint16_t kArrivalsSaturated = UINT16_MAX;
  // The smallest count of the sketch (0 while a slot is unused), with at_smallest_ listing the
  // slots that hold it.
  uint64_t smallest_count();
  // The index position holding the slot of `value`, or the empty position where it would go.
  size_t probe(std::string_view value, uint64_t hash, bool& found) const;
  void erase_from_index(size_t at);
  uint32_t take_smallest_slot();
  // The count any value not held may have had.
  uint64_t floor() const;

  // Exact mode: values back to back in one text, their entries in order of first sight, and an
  // open-addressing index of 32-byte slots (two to a cache line), kept at most half full. A slot
  // holds the value's count, length and first 16 bytes, so that finding a value of up to 16
  // bytes reads one slot and nothing else; longer ones compare the rest in the text. No
  // allocation per value, and a lookup hashes nothing again.
  struct Entry {
    uint64_t hash = 0;
    uint32_t offset = 0;  // into exact_text_ (kExactBytes keeps it within 32 bits)
    uint32_t length = 0;
    uint32_t slot = 0;    // its position in slots_
  };
  // A value's first 16 bytes, or for a shorter one bytes that tell it from any other of its
  // length (two overlapping words).
  struct Head {
    uint64_t a = 0, b = 0;
  };
  struct alignas(32) ExactSlot {
    uint64_t count = 0;   // 0 when the slot is empty
    uint32_t length = 0;
    uint32_t number = 0;  // of the entry
    Head head;
  };
  static Head head_of(std::string_view value);
  std::string_view text_of(const Entry& e) const {
    return std::string_view(exact_text_).substr(e.offset, e.length);
  }
  uint64_t entry_count(const Entry& e) const { return slots_[e.slot].count; }
  // The slot holding `value`, or the empty slot where it would go. REQUIRES: !slots_.empty().
  size_t find_slot(std::string_view value, uint64_t hash, const Head& head) const;
  bool holds_exact(std::string_view value, uint64_t hash) const;
  void insert_exact(std::string_view value, uint64_t hash, uint64_t count);
  void clear_exact();

  std::vector<Entry, HugePageAllocator<Entry>> entries_;
  std::vector<ExactSlot, HugePageAllocator<ExactSlot>> slots_;
  std::string exact_text_;
  size_t exact_bytes_ = 0;
  // Sketch mode: the slots, an open-addressing index (slot number + 1, 0 when empty) keyed by
  // the slots' hashes, and the slots known to hold the smallest count. Counts only grow, so a
  // listed slot whose count moved on is dropped when met, and an empty list means a rescan:
  // every replacement is O(1) amortised.
  std::vector<Slot> sketch_;
  std::vector<uint64_t> index_;  // packed_entry()
  uint64_t smallest_count_ = 0;
  std::vector<uint32_t> at_smallest_;
  // Sketch mode: every value counted (held or not) by a bucket of its hash, up to
  // kArrivalsSaturated. A bucket's figure bounds the count of any value in it, so a value not held whose
  // bucket is at most the smallest count needs no counter: the smallest count already bounds
  // every value not held. On a column of unique values this spares most replacements and keeps
  // the counts of the values that do get in closer to their true counts.
  std::vector<uint16_t> arrivals_;
  // Every held counter's count is at most its bucket's arrival figure (true unless a merge
  // gave counts the other side's floor). Then a value whose bucket figure, with it counted,
  // is at most the smallest count cannot be held, and needs no look-up in the index.
  bool arrivals_bound_counts_ = true;
  DistinctEstimator distinct_;
};

// Exact counts of a few values: the sketch's most frequent candidates, counted again in a second
// pass so that the counts shown are true ones. A field longer than
// FrequencyTable::kMaxValueBytes counts under its first bytes, as the sketch held it.
//
//   CandidateCounts counts(table.top(64, 2));
//   for (auto v : values) counts.add(v);
//   auto exact = counts.ranked(20, 2);  // exact counts, at least 2, most frequent first
class CandidateCounts {
 public:
  explicit CandidateCounts(const std::vector<ValueCount>& candidates);
  void add(std::string_view field) {
    if (field.size() > FrequencyTable::kMaxValueBytes)
      field = field.substr(0, FrequencyTable::kMaxValueBytes);
    const uint64_t hash = hash_value(field);
    for (size_t at = static_cast<size_t>(hash) & mask_;; at = (at + 1) & mask_) {
      const uint32_t k = index_[at];
      if (k == 0) return;
      Counted& c = counted_[k - 1];
      if (c.hash == hash && c.value == field) {
        ++c.count;
        return;
      }
    }
  }
  // A record too short to hold the column (nullopt) counts as an empty field.
  void add_all(std::span<const std::optional<std::string_view>> fields) {
    for (const std::optional<std::string_view>& f : fields) add(f.value_or(std::string_view()));
  }
  // Adds what `other` counted. REQUIRES: built from the same candidates.
  void merge(const CandidateCounts& other);
  // The `n` most frequent of the candidates counted at least `least` times, by count
  // descending, then value bytes ascending; each exact (error 0).
  std::vector<ValueCount> ranked(size_t n, uint64_t least) const;

 private:
  struct Counted {
    std::string value;
    uint64_t hash = 0;
    uint64_t count = 0;
  };
  std::vector<Counted> counted_;
  std::vector<uint32_t> index_;  // open addressing by hash: candidate number + 1, 0 when empty
  size_t mask_ = 0;
};

}  // namespace tabsift
