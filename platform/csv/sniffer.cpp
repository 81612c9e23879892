// Dialect sniffer: field-count consistency per candidate delimiter.
#include "platform/csv/sniffer.hpp"

#include <map>

#include "platform/csv/csv_parser.hpp"

namespace platform::csv {
namespace {

struct Score {
  size_t sampled = 0;       // records read
  size_t agreeing = 0;      // records with the most common field count
  size_t field_count = 0;   // that field count
};

Res<Score> score_candidate(const std::string& path, uint8_t delimiter, size_t sample_records) {
  // Each candidate gets its own parser, so it splits the file again from the first byte.
  auto parser = CsvParser::open(path, CsvDialect{delimiter}, size_t{64} << 10);
  if (!parser) return parser.error();
  std::map<size_t, size_t> counts;
  Score score;
  // The byte limit is tested only between records, so the last one may run past it.
  while (score.sampled < sample_records && parser->position().byte_offset < kMaxSampleBytes) {
    auto got = parser->read_record();
    if (got.ok() && !*got) break;
    // A record that fails to parse uses up the sample but adds no field count, which leaves its
    // candidate with less agreement.
    ++score.sampled;
    if (got.ok()) ++counts[parser->record().size()];
  }
  for (const auto& [fields, n] : counts) {
    // On equal counts the larger field count wins: three records with 1 field and three with 4
    // give agreeing 3 and field_count 4.
    if (n > score.agreeing || (n == score.agreeing && fields > score.field_count)) {
      score.agreeing = n;
      score.field_count = fields;
    }
  }
  return score;
}

}  // namespace

Res<SniffedDialect> sniff_dialect(const std::string& path, size_t sample_records) {
  static constexpr uint8_t kCandidates[] = {',', ';', '\t', '|', ':'};
  bool found = false;
  Score best;
  uint8_t best_delimiter = ',';
  size_t sampled = 0;
  for (uint8_t candidate : kCandidates) {
    auto score = score_candidate(path, candidate, sample_records);
    if (!score) return score.error();
    sampled = std::max(sampled, score->sampled);
    // Drops a candidate whose usual record is a single field, and one with no readable record,
    // where field_count stays 0.
    if (score->field_count < 2) continue;
    // Agreement outranks width: 190 records of 2 fields beat 180 of 5. A full tie keeps the
    // earlier candidate.
    bool better = !found || score->agreeing > best.agreeing ||
                  (score->agreeing == best.agreeing && score->field_count > best.field_count);
    if (better) {
      found = true;
      best = *score;
      best_delimiter = candidate;
    }
  }
  if (sampled == 0) return Error::invalid_argument("cannot sniff the dialect of an empty file");
  if (!found) return Error::not_found("no delimiter splits the sample of " + path);
  return SniffedDialect{best_delimiter};
}

}  // namespace platform::csv
