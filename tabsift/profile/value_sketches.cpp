// The summary's sketches: value hashing, HyperLogLog with Ertl's estimator, and the frequency
// table with its space-saving fallback (an open-addressing index and a lazily rebuilt list of the
// smallest counters), and the merge of tables filled apart.
#include "tabsift/profile/value_sketches.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <unordered_map>

namespace tabsift {
namespace {

using hash_detail::kPrime1;
using hash_detail::kPrime2;
using hash_detail::kPrime3;
using hash_detail::load32;
using hash_detail::load64;

// MurmurHash3's finalizer: every input bit affects every output bit.
uint64_t finalize(uint64_t h) {
  // Every step can be undone (a shift of more than half the width, an odd multiplier), so two
  // different states never collapse into one here; zero stays zero.
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ull;
  h ^= h >> 33;
  return h;
}

// Ertl's sigma and tau series ("New cardinality estimation algorithms for HyperLogLog
// sketches", 2017); both stop once a term no longer changes the sum.
double sigma(double x) {
  // With all registers empty the series diverges. Infinity is the right limit: estimate() divides
  // by it and returns 0.
  if (x == 1.0) return INFINITY;
  double y = 1.0;
  double z = x;
  for (;;) {
    // The terms are x^2, 2x^4, 4x^8 and so on: x = 0.5 sums 0.5, 0.75, 0.875, 0.890625. Below 1
    // the squaring outruns the doubling of y, which is what ends the loop.
    x *= x;
    const double before = z;
    z += x * y;
    y += y;
    if (z == before) return z;
  }
}

double tau(double x) {
  // Both ends have the limit 0. The usual case in estimate() is 1, where no register has reached
  // its highest value.
  if (x == 0.0 || x == 1.0) return 0.0;
  double y = 1.0;
  double z = 1.0 - x;
  for (;;) {
    x = std::sqrt(x);
    const double before = z;
    y *= 0.5;
    z -= (1.0 - x) * (1.0 - x) * y;
    if (z == before) return z / 3.0;
  }
}

}  // namespace

// A strict order for the sorts: higher counts first, then text in ascending order, then null
// before a non-null value of equal text. The tie-breaks keep results independent of the order in
// which equal counts were stored.
bool more_frequent(const ValueCount& a, const ValueCount& b) {
  if (a.count != b.count) return a.count > b.count;
  if (const int order = a.value.compare(b.value); order != 0) return order < 0;
  return a.null && !b.null;
}

namespace hash_detail {

uint64_t hash_long(std::string_view value) {
  const char* p = value.data();
  size_t n = value.size();
  // The length seeds the state because the tail below is padded with zeros: "a" and "a" followed
  // by a zero byte load the same tail, but start from different states.
  uint64_t h = kPrime3 ^ (uint64_t{n} * kPrime1);
  while (n >= 8) {
    h ^= load64(p) * kPrime2;
    h = std::rotl(h, 27) * kPrime1 + kPrime3;
    p += 8;
    n -= 8;
  }
  if (n > 0) {
    // Zeroed first, since the copy fills just the n remaining bytes; copying exactly n also keeps
    // the read inside the value.
    uint64_t tail = 0;
    std::memcpy(&tail, p, n);
    h ^= tail * kPrime2;
    h = std::rotl(h, 27) * kPrime1 + kPrime3;
  }
  return finalize(h);
}

}  // namespace hash_detail

// --- DistinctEstimator -------------------------------------------------------------------------

void DistinctEstimator::merge(const DistinctEstimator& other) {
  for (size_t i = 0; i < kRegisters; ++i) {
    // Registers hold maxima, so the larger of each pair is what one estimator would hold after
    // seeing both inputs. Values present on both sides are not counted twice.
    registers_[i] = std::max(registers_[i], other.registers_[i]);
  }
}

uint64_t DistinctEstimator::estimate() const {
  constexpr unsigned q = 64 - kPrecision;
  // Registers range from 0 (empty) to q + 1 (saturated), hence q + 2 buckets.
  uint64_t histogram[q + 2] = {};
  for (uint8_t r : registers_) ++histogram[r];
  const double m = static_cast<double>(kRegisters);
  double z = m * tau(1.0 - static_cast<double>(histogram[q + 1]) / m);
  // Running k downwards halves histogram[k] exactly k times, giving it the weight 2^-k without
  // computing powers; the tau term is halved q times. The empty registers join afterwards,
  // unhalved.
  for (unsigned k = q; k >= 1; --k) z = 0.5 * (z + static_cast<double>(histogram[k]));
  z += m * sigma(static_cast<double>(histogram[0]) / m);
  const double alpha = 1.0 / (2.0 * std::log(2.0));
  const double e = alpha * m * m / z;
  return e >= 1.8e19 ? UINT64_MAX : static_cast<uint64_t>(std::llround(e));
}

// --- FrequencyTable ----------------------------------------------------------------------------

FrequencyTable::Added FrequencyTable::add_exact(std::string_view value, uint64_t hash) {
  // The table starts without slots, and find_slot() needs at least one, so the first value skips
  // the lookup.
  if (!slots_.empty()) {
    ExactSlot& slot = slots_[find_slot(value, hash, head_of(value))];
    if (slot.count != 0) {
      ++slot.count;
      return {slot.number, false};
    }
  }
  // Reached just for a value not held yet, so a full table still counts its known values exactly.
  // to_sketch() feeds the held entries to distinct_; the newcomer is not among them and is fed
  // here, by its full-length hash.
  if (entries_.size() >= kExactValues || exact_bytes_ + value.size() > kExactBytes) {
    to_sketch();
    distinct_.add(hash);
    add_to_sketch(value, hash);
    return {};
  }
  insert_exact(value, hash, 1);
  return {static_cast<uint32_t>(entries_.size() - 1), true};
}

// Up to 16 bytes, head and length together determine the value. The loads overlap instead of
// reading past the end: 11 bytes are covered by bytes 0-7 and 3-10. For 1 to 3 bytes, the first,
// middle and last cover them all, with repeats.
FrequencyTable::Head FrequencyTable::head_of(std::string_view value) {
  const char* p = value.data();
  const size_t n = value.size();
  if (n >= 16) return {load64(p), load64(p + 8)};
  if (n >= 8) return {load64(p), load64(p + n - 8)};
  if (n >= 4) return {load32(p), load32(p + n - 4)};
  if (n == 0) return {};
  return {(uint64_t{static_cast<uint8_t>(p[0])} << 16) |
              (uint64_t{static_cast<uint8_t>(p[n / 2])} << 8) | static_cast<uint8_t>(p[n - 1]),
          0};
}

// Returns the value's slot or else the empty slot where it belongs; a count of 0 marks empty.
// REQUIRES: slots_ is not empty and its size is a power of two. The search ends because
// insert_exact() keeps at least half the slots empty.
size_t FrequencyTable::find_slot(std::string_view value, uint64_t hash, const Head& head) const {
  const size_t mask = slots_.size() - 1;
  for (size_t at = static_cast<size_t>(hash) & mask;; at = (at + 1) & mask) {
    const ExactSlot& slot = slots_[at];
    if (slot.count == 0) return at;
    if (slot.length != value.size() || slot.head.a != head.a || slot.head.b != head.b) continue;
    // Equal length and head already prove equality here, so short values are matched without
    // touching entries_ or the text. Longer ones share only their first 16 bytes so far and need
    // the full comparison.
    if (value.size() <= 16) return at;
    const Entry& e = entries_[slot.number];
    if (e.hash == hash && text_of(e) == value) return at;
  }
}

bool FrequencyTable::holds_exact(std::string_view value, uint64_t hash) const {
  return !slots_.empty() && slots_[find_slot(value, hash, head_of(value))].count != 0;
}

// REQUIRES: the value is not held and count is not 0. A held value would get a second entry, and a
// zero count would leave its slot looking empty.
void FrequencyTable::insert_exact(std::string_view value, uint64_t hash, uint64_t count) {
  if (2 * (entries_.size() + 1) > slots_.size()) {
    // Moved in order of first sight: each entry learns its new slot.
    std::vector<ExactSlot, HugePageAllocator<ExactSlot>> grown(std::max<size_t>(1024, 2 * slots_.size()));
    const size_t mask = grown.size() - 1;
    for (Entry& e : entries_) {
      // The stored hashes are enough to place the entries again, and as these are distinct, no
      // values are compared. The old slot is copied before e.slot is overwritten, because e.slot
      // is the only way back to it.
      size_t at = static_cast<size_t>(e.hash) & mask;
      while (grown[at].count != 0) at = (at + 1) & mask;
      grown[at] = slots_[e.slot];
      e.slot = static_cast<uint32_t>(at);
    }
    slots_ = std::move(grown);
  }
  // Looked up after any growth, which changes positions.
  const size_t at = find_slot(value, hash, head_of(value));
  ExactSlot& slot = slots_[at];
  slot.count = count;
  slot.length = static_cast<uint32_t>(value.size());
  slot.number = static_cast<uint32_t>(entries_.size());
  slot.head = head_of(value);
  // Slot and entry refer to each other by number. The text offset is the size before the append,
  // so the entry must be pushed first.
  entries_.push_back({hash, static_cast<uint32_t>(exact_text_.size()),
                      static_cast<uint32_t>(value.size()), static_cast<uint32_t>(at)});
  exact_text_.append(value);
  exact_bytes_ += value.size();
}

void FrequencyTable::clear_exact() {
  // These go together: slots name entries by number, and entries name text by offset. Views into
  // exact_text_ end here, so callers copy what they keep beforehand.
  entries_ = {};
  slots_ = {};
  exact_text_ = {};
  exact_bytes_ = 0;
}

uint64_t FrequencyTable::count_of(std::string_view value) const {
  // An empty sketch_ means exact mode. There a missing value leads to an empty slot, whose count
  // of 0 is already the answer.
  if (sketch_.empty()) {
    if (slots_.empty()) return 0;
    return slots_[find_slot(value, hash_value(value), head_of(value))].count;
  }
  // The sketch stores values cut to this length, so a longer one must be cut and hashed the same
  // way to be found. The count returned may exceed the true one by the slot's error.
  value = value.substr(0, kMaxValueBytes);
  bool found = false;
  const size_t at = probe(value, hash_value(value), found);
  return found ? sketch_[number_of(index_[at])].count : 0;
}

std::vector<ValueCount> FrequencyTable::top(size_t n, uint64_t least) const {
  std::vector<ValueCount> all = held();
  // count - error is the number of occurrences that is certain: a count of 120 with error 30
  // passes a `least` of 90 but not 91.
  std::erase_if(all, [&](const ValueCount& v) { return v.count - v.error < least; });
  const size_t kept = std::min(n, all.size());
  std::partial_sort(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(kept), all.end(),
                    more_frequent);
  all.resize(kept);
  return all;
}

std::vector<ValueCount> FrequencyTable::held() const {
  std::vector<ValueCount> all;
  all.reserve(sketch_.empty() ? entries_.size() : sketch_.size());
  for_each_held([&](std::string_view value, uint64_t count, uint64_t error) {
    all.push_back({std::string(value), count, error});
  });
  return all;
}

// A value the table does not hold counted at most this: nothing in exact mode, and in a full
// sketch no more than its smallest count (space-saving's invariant, kept by build_sketch too).
uint64_t FrequencyTable::floor() const {
  if (sketch_.empty()) return 0;
  uint64_t smallest = UINT64_MAX;
  for (const Slot& slot : sketch_) {
    // A free slot means no value has had to be left out.
    if (!slot.used) return 0;
    smallest = std::min(smallest, slot.count);
  }
  return smallest;
}

// Keeps the most frequent exact values as the sketch's first counters. Values left out all
// counted no more than the smallest one kept, so a later arrival of one of them, taking over
// the smallest counter, still gets a count at least as large as its true one.
void FrequencyTable::to_sketch() {
  for (const Entry& e : entries_) distinct_.add(e.hash);
  std::vector<uint16_t> arrivals(kFilterBuckets, 0);
  // Has to run while the entries still exist and sketch_ is empty, as it reads the table in exact
  // mode.
  add_arrivals(*this, arrivals);
  // The entries ranked as more_frequent ranks values, read in place. Only the most frequent get
  // a slot, unless long values share their first bytes (a later one then joins a held slot):
  // the rest need no order, and their values are never copied.
  struct Ranked {
    uint64_t count;
    uint32_t entry;
  };
  std::vector<Ranked> order;
  order.reserve(entries_.size());
  bool shared_prefixes = false;
  for (size_t i = 0; i < entries_.size(); ++i) {
    order.push_back({entry_count(entries_[i]), static_cast<uint32_t>(i)});
    shared_prefixes |= entries_[i].length > kMaxValueBytes;
  }
  auto before = [this](const Ranked& a, const Ranked& b) {
    if (a.count != b.count) return a.count > b.count;
    return text_of(entries_[a.entry]) < text_of(entries_[b.entry]);
  };
  if (!shared_prefixes && order.size() > kSketchSlots) {
    // Selects the leading kSketchSlots entries without ordering the others; the sort below then
    // handles just those.
    std::nth_element(order.begin(), order.begin() + kSketchSlots, order.end(), before);
    order.resize(kSketchSlots);
  }
  std::sort(order.begin(), order.end(), before);
  std::vector<ValueCount> ranked;
  ranked.reserve(order.size());
  for (const Ranked& r : order) ranked.push_back({std::string(text_of(entries_[r.entry])), r.count, 0});
  clear_exact();
  build_sketch(ranked);
  arrivals_ = std::move(arrivals);
  // Holds here because each held count is a sum of exact counts, all of which were also added to
  // that value's bucket.
  arrivals_bound_counts_ = true;
}

void FrequencyTable::add_arrivals(const FrequencyTable& table, std::vector<uint16_t>& arrivals) {
  auto add = [&](size_t bucket, uint64_t count) {
    uint16_t& a = arrivals[bucket];
    // Added in 64 bits and then capped, so a bucket sticks at kArrivalsSaturated instead of
    // wrapping to a small number, which would make the filter drop frequent values.
    a = static_cast<uint16_t>(std::min<uint64_t>(kArrivalsSaturated, a + count));
  };
  if (!table.exact()) {
    for (size_t b = 0; b < kFilterBuckets; ++b) add(b, table.arrivals_[b]);
    return;
  }
  for (const Entry& e : table.entries_) {
    // The sketch knows a long value by its first bytes, and so by their hash.
    const std::string_view value = table.text_of(e);
    const uint64_t hash =
        value.size() > kMaxValueBytes ? hash_value(value.substr(0, kMaxValueBytes)) : e.hash;
    add(bucket_of(hash), table.entry_count(e));
  }
}

// REQUIRES: `ranked` is sorted, most frequent first, since slots go to the first distinct keys.
// Replaces any earlier sketch but leaves distinct_ and the arrivals to the caller.
void FrequencyTable::build_sketch(const std::vector<ValueCount>& ranked) {
  sketch_.assign(kSketchSlots, Slot{});
  index_.assign(kIndexSize, 0);
  size_t used = 0;
  for (const ValueCount& v : ranked) {
    const std::string_view key = std::string_view(v.value).substr(0, kMaxValueBytes);
    const uint64_t hash = hash_value(key);
    bool found = false;
    const size_t at = probe(key, hash, found);
    if (found) {  // two long values sharing their first bytes
      Slot& slot = sketch_[number_of(index_[at])];
      // Counts of 7 and 5 under one shared prefix become a single counter of 12.
      slot.count += v.count;
      slot.error += v.error;
      continue;
    }
    if (used == kSketchSlots) continue;  // later ones may still share a held prefix
    Slot& slot = sketch_[used];
    slot.value.assign(key);
    slot.hash = hash;
    slot.count = v.count;
    slot.error = v.error;
    slot.used = true;
    slot.index_at = static_cast<uint32_t>(at);
    index_[at] = packed_entry(hash, used);
    ++used;
  }
  at_smallest_.clear();  // the first replacement rescans
  // Zero is a lower bound for whatever was stored, so the filter drops nothing on its account
  // before the first rescan.
  smallest_count_ = 0;
}

// On a miss, returns the empty position where the value can be inserted. That position is valid
// only until the index next changes.
size_t FrequencyTable::probe(std::string_view value, uint64_t hash, bool& found) const {
  constexpr size_t mask = kIndexSize - 1;
  for (size_t at = static_cast<size_t>(hash) & mask;; at = (at + 1) & mask) {
    const uint64_t entry = index_[at];
    if (entry == 0) {
      found = false;
      return at;
    }
    // Compares the hash bits packed in the entry first, so most mismatches never load the slot.
    if (!hash_agrees(entry, hash)) continue;
    const Slot& slot = sketch_[number_of(entry)];
    if (slot.hash == hash && slot.value == value) {
      found = true;
      return at;
    }
  }
}

// Linear probing's backward-shift deletion: later entries of the run move up so that no probe
// stops early at the hole.
void FrequencyTable::erase_from_index(size_t at) {
  constexpr size_t mask = kIndexSize - 1;
  size_t next = at;
  for (;;) {
    index_[at] = 0;
    for (;;) {
      next = (next + 1) & mask;
      if (index_[next] == 0) return;
      const size_t home = static_cast<size_t>(index_[next] >> 32) & mask;
      // An entry stays if its home lies after the hole, up to its own position, counted around the
      // end of the array. With the hole at 5, an entry at 7 with home 6 stays; with home 4 it
      // moves to 5, because its probe would stop at the hole.
      const bool stays = at <= next ? (at < home && home <= next) : (at < home || home <= next);
      if (!stays) break;
    }
    index_[at] = index_[next];
    // The slot must follow its moved entry, or its own later eviction would erase another value's
    // position.
    sketch_[number_of(index_[at])].index_at = static_cast<uint32_t>(at);
    at = next;
  }
}

// Counts only grow between rebuilds, so listed slots are checked when needed rather than on each
// increment: those that have risen are popped. Once none is left, the minimum itself has risen and
// a scan finds the new one. Free slots are scanned too and so are handed out the same way.
uint64_t FrequencyTable::smallest_count() {
  for (;;) {
    while (!at_smallest_.empty() && sketch_[at_smallest_.back()].count != smallest_count_) {
      at_smallest_.pop_back();
    }
    if (!at_smallest_.empty()) return smallest_count_;
    smallest_count_ = UINT64_MAX;
    for (const Slot& slot : sketch_) smallest_count_ = std::min(smallest_count_, slot.count);
    // Listed from the last slot so that the lowest-numbered slots are taken first.
    for (size_t s = sketch_.size(); s-- > 0;) {
      if (sketch_[s].count == smallest_count_) at_smallest_.push_back(static_cast<uint32_t>(s));
    }
  }
}

uint32_t FrequencyTable::take_smallest_slot() {
  // Called for its effect: afterwards the list is not empty and its last slot really has the
  // smallest count. The slot is then removed, as the caller raises its count.
  smallest_count();
  const uint32_t s = at_smallest_.back();
  at_smallest_.pop_back();
  return s;
}

void FrequencyTable::add_to_sketch_slowly(std::string_view value, uint64_t hash) {
  // Cut before choosing the bucket, so that arrivals land where add_arrivals() counted the same
  // value.
  if (value.size() > kMaxValueBytes) {
    value = value.substr(0, kMaxValueBytes);
    hash = hash_value(value);
  }
  uint16_t& arrivals = arrivals_[bucket_of(hash)];
  const bool bounded = arrivals != kArrivalsSaturated;
  if (bounded) {
    // Counted before any early return, so the bucket bounds the arrivals of dropped values as
    // well.
    ++arrivals;
    // No probe is needed. If the bucket has just reached 40 and the smallest count is at least 40,
    // a held value would have a count of at most 39, which is impossible. The value is therefore
    // not held, and leaving it out keeps what floor() promises.
    if (arrivals_bound_counts_ && arrivals <= smallest_count_) return;
  }
  bool found = false;
  size_t at = probe(value, hash, found);
  if (found) {
    ++sketch_[number_of(index_[at])].count;
    return;
  }
  // smallest_count_ never exceeds the smallest count, so the first test needs no upkeep.
  if (bounded && (arrivals <= smallest_count_ || arrivals <= smallest_count())) return;
  // Reached when the bucket exceeds the smallest count, or is saturated and bounds nothing. In the
  // first case the new count, smallest + 1, is still within the bucket, so arrivals_bound_counts_
  // stays true.
  const uint32_t s = take_smallest_slot();
  Slot& slot = sketch_[s];
  if (slot.used) {
    erase_from_index(slot.index_at);
    at = probe(value, hash, found);  // the deletion may have moved entries
  }
  slot.value.assign(value);
  slot.hash = hash;
  // The newcomer may have occurred as often as the evicted count while it was not held. Taking
  // over a count of 30 gives count 31 and error 30, so one occurrence is certain; the error must
  // be copied before the increment.
  slot.error = slot.count;
  ++slot.count;
  slot.used = true;
  slot.index_at = static_cast<uint32_t>(at);
  index_[at] = packed_entry(hash, s);
}

bool FrequencyTable::union_stays_exact(const FrequencyTable& other) const {
  if (!exact() || !other.exact()) return false;
  size_t added = 0, added_bytes = 0;
  // Only values new to this table take room; shared ones merely add to a count. Nothing is
  // changed, so merge() can still choose the other path.
  for (const Entry& e : other.entries_) {
    if (!holds_exact(other.text_of(e), e.hash)) {
      ++added;
      added_bytes += e.length;
    }
  }
  return entries_.size() + added <= kExactValues && exact_bytes_ + added_bytes <= kExactBytes;
}

void FrequencyTable::merge(FrequencyTable&& other) {
  if (union_stays_exact(other)) {
    for (const Entry& e : other.entries_) {
      const std::string_view value = other.text_of(e);
      // Tested in each round because the first insertion into an empty table creates the slots.
      if (!slots_.empty()) {
        ExactSlot& slot = slots_[find_slot(value, e.hash, head_of(value))];
        if (slot.count != 0) {
          slot.count += other.entry_count(e);
          continue;
        }
      }
      insert_exact(value, e.hash, other.entry_count(e));
    }
    return;
  }
  // Both sides as sketch counters: a side's values by their first kMaxValueBytes bytes.
  auto as_counters = [](const FrequencyTable& table, DistinctEstimator& distinct) {
    std::vector<ValueCount> counters = table.held();
    // An exact table has not fed distinct_, so its entries' hashes are used instead, at full
    // length: long values that share a counter below still count as distinct.
    if (table.exact()) {
      for (const Entry& e : table.entries_) distinct.add(e.hash);
    } else {
      distinct.merge(table.distinct_);
    }
    std::unordered_map<std::string, size_t> at;
    std::vector<ValueCount> out;
    out.reserve(counters.size());
    for (ValueCount& v : counters) {
      if (v.value.size() > kMaxValueBytes) v.value.resize(kMaxValueBytes);
      // The map copies the text as its key, so moving v afterwards is fine.
      auto [it, inserted] = at.try_emplace(v.value, out.size());
      if (inserted) {
        out.push_back(std::move(v));
      } else {
        out[it->second].count += v.count;
        out[it->second].error += v.error;
      }
    }
    return out;
  };
  DistinctEstimator distinct;
  std::vector<ValueCount> mine = as_counters(*this, distinct);
  const std::vector<ValueCount> theirs = as_counters(other, distinct);
  // Read before build_sketch() overwrites this table's counters. An exact side gives 0.
  const uint64_t my_floor = floor(), their_floor = other.floor();
  std::unordered_map<std::string_view, size_t> position;
  position.reserve(mine.size());
  // The keys are views into the strings of `mine`, which must stay in place until the last lookup;
  // they are moved out only in the final loop.
  for (size_t i = 0; i < mine.size(); ++i) position.emplace(mine[i].value, i);
  std::vector<bool> matched(mine.size(), false);
  std::vector<ValueCount> merged;
  merged.reserve(mine.size() + theirs.size());
  for (const ValueCount& v : theirs) {
    if (auto it = position.find(v.value); it != position.end()) {
      matched[it->second] = true;
      ValueCount& m = mine[it->second];
      m.count += v.count;
      m.error += v.error;
    } else {
      // This side may have seen the value up to my_floor times without holding it. Count 20 and
      // error 5 with a floor of 8 become 28 and 13: the upper bound stays valid and the certain
      // part stays 15.
      merged.push_back({v.value, v.count + my_floor, v.error + my_floor});
    }
  }
  for (size_t i = 0; i < mine.size(); ++i) {
    ValueCount& m = mine[i];
    if (!matched[i]) {
      m.count += their_floor;
      m.error += their_floor;
    }
    merged.push_back(std::move(m));
  }
  std::sort(merged.begin(), merged.end(), more_frequent);
  std::vector<uint16_t> arrivals(kFilterBuckets, 0);
  // Both tables are read in their present mode, so this has to precede clear_exact() and
  // build_sketch().
  add_arrivals(*this, arrivals);
  add_arrivals(other, arrivals);
  clear_exact();
  // Assigned, not merged: `distinct` already includes this table's own values.
  distinct_ = distinct;
  build_sketch(merged);
  arrivals_ = std::move(arrivals);
  // The added floors can lift a count above its bucket: 3 + a floor of 8 gives 11, while the
  // bucket may hold only 5. Then the early return in add_to_sketch_slowly() could skip a held
  // value, so it is allowed only if each used slot passes.
  arrivals_bound_counts_ = std::all_of(sketch_.begin(), sketch_.end(), [&](const Slot& slot) {
    const uint16_t bound = arrivals_[bucket_of(slot.hash)];
    return !slot.used || bound == kArrivalsSaturated || slot.count <= bound;
  });
}

CandidateCounts::CandidateCounts(const std::vector<ValueCount>& candidates) {
  // Doubling from 8 keeps the size a power of two, as mask_ needs: 5 candidates ask for 20 and get
  // 32.
  size_t size = 8;
  while (size < 4 * candidates.size()) size *= 2;  // at most a quarter full: short probes
  index_.assign(size, 0);
  mask_ = size - 1;
  for (const ValueCount& v : candidates) {
    const uint64_t hash = hash_value(v.value);
    size_t at = static_cast<size_t>(hash) & mask_;
    bool held = false;
    for (; index_[at] != 0; at = (at + 1) & mask_) {
      // The walk continues after a match, so that `at` always ends on an empty position.
      if (counted_[index_[at] - 1].value == v.value) held = true;
    }
    if (held) continue;
    // Counting starts at 0; the candidates' own counts are not taken over. The index stores
    // position + 1, the size after the push, because 0 marks an empty position.
    counted_.push_back({v.value, hash, 0});
    index_[at] = static_cast<uint32_t>(counted_.size());
  }
}

void CandidateCounts::merge(const CandidateCounts& other) {
  // Adds by position without comparing values, so both sides must have been built from the same
  // candidates in the same order.
  for (size_t i = 0; i < counted_.size() && i < other.counted_.size(); ++i)
    counted_[i].count += other.counted_[i].count;
}

std::vector<ValueCount> CandidateCounts::ranked(size_t n, uint64_t least) const {
  std::vector<ValueCount> out;
  for (const Counted& c : counted_) {
    // Reported with error 0, so `least` applies to the count itself.
    if (c.count >= least) out.push_back({c.value, c.count, 0});
  }
  std::sort(out.begin(), out.end(), more_frequent);
  if (out.size() > n) out.resize(n);
  return out;
}

}  // namespace tabsift
