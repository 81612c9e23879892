// The date and time at the start of an ISO 8601 text, as S3 listings and the AWS credential
// services write them: "YYYY-MM-DDTHH:MM:SS" (or a space for the 'T'), checked field by field;
// the caller reads what follows (a fraction, a zone).
//
// Thread-safety: a pure function.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace platform::remote {

struct IsoDateTime {
  std::chrono::year_month_day day;
  int hour = 0, minute = 0, second = 0;  // second up to 60 (a leap second)
};

// The first 19 characters of `text`, or nothing when they are not a valid date and time.
// `space_for_t`: a space may stand for the 'T'.
std::optional<IsoDateTime> parse_iso_date_time(std::string_view text, bool space_for_t);

}  // namespace platform::remote
