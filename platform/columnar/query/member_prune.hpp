// member_prune: whether a row group that its statistics could not rule out is ruled out by the
// values its column chunks can hold: a dictionary that every data page uses (the full set of a
// chunk's values), or a bloom filter (a membership test that may say yes wrongly, never no).
//
//   if (!may_match_by_members(file, md, derived, condition, group)) skip(group);
//
// The top-level AND conjuncts that read one flat column are judged per column. With a full
// dictionary their AND is evaluated on the dictionary's values and a NULL, by the same evaluator
// the rows would meet (evaluate.hpp), so comparisons, LIKE and functions all count; when no
// value makes it true, no row can. Without one, an equality with constants (`id = 7`, an IN list)
// asks the chunk's bloom filter for each constant's stored bytes, and only when those bytes are
// certain (the literal converts exactly to the column's physical type; never for NaN or zero
// floats, whose equal values have other bytes). Anything unread, unreadable or above a limit
// counts as "may match": a wrong "no" would lose rows, a wrong "yes" only costs time.
//
// Reading costs requests remotely, so it is done only for conjuncts that can use it, at most
// one dictionary page or one filter per conjunct, and only for groups the statistics kept.
//
// Thread-safety: reads its arguments and the file (which is thread-safe).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/columnar/parquet/metadata.hpp"
#include "platform/columnar/parquet/schema.hpp"
#include "platform/columnar/query/bind.hpp"
#include "platform/io/file.hpp"

namespace platform::query {

// What the dictionaries and bloom filters of one file were asked, for the read plan.
struct MemberCounts {
  int64_t dictionaries_read = 0, bloom_filters_read = 0;
  int64_t groups_ruled_out = 0;
};

// False when the dictionaries or bloom filters of row group `group` show that no row can make
// `condition` (bound to derived.schema) true. `counts` (optional) adds what was read.
bool may_match_by_members(const RandomAccessFile& file, const parquet::FileMetaData& md,
                          const parquet::DerivedSchema& derived, const Bound& condition, int group,
                          MemberCounts* counts = nullptr);

// The bytes a bloom filter hashes for `value` (of kind `type`) stored in `column`, or nullopt
// when they are not certain: the literal does not fit the column's physical type exactly, or
// equal values may be stored with other bytes.
std::optional<std::string> bloom_probe_bytes(const parquet::ColumnDescriptor& column,
                                             const ValueType& type, const Scalar& value);

}  // namespace platform::query
