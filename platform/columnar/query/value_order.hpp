// value_order: the order and units of the evaluator's values (bind.hpp), shared by the
// evaluation of a condition on rows and the judging of bounds, so that both compare exactly alike.
//
//   compare_scaled(12345, 2, 123, 0)   // 123.45 against 123: 1
//   compare_real(NaN, 1e308)           // NaN sorts above every number: 1
//
// Thread-safety: pure functions.
#pragma once

#include <cmath>
#include <cstdint>

#include "platform/columnar/query/bind.hpp"
#include "platform/columnar/types.hpp"

namespace platform::query {

// 10^n for 0 <= n <= 38 (the scales of a decimal).
inline Int128 pow10(int32_t n) {
  Int128 p = 1;
  for (int32_t i = 0; i < n; ++i) p *= 10;
  return p;
}

// Nanoseconds in one unit of a time or timestamp column: the evaluator's unit for both.
inline Int128 unit_nanos(columnar::TimeUnit unit) {
  switch (unit) {
    case columnar::TimeUnit::Second:
      return 1000000000;
    case columnar::TimeUnit::Milli:
      return 1000000;
    case columnar::TimeUnit::Micro:
      return 1000;
    case columnar::TimeUnit::Nano:
      return 1;
  }
  return 1;
}

// -1, 0, 1 for a * 10^-sa against b * 10^-sb, without overflow.
inline int compare_scaled(Int128 a, int32_t sa, Int128 b, int32_t sb) {
  if (sa == sb) return (a > b) - (a < b);
  if (sa > sb) return -compare_scaled(b, sb, a, sa);
  const Int128 p = pow10(sb - sa);
  const Int128 q = b / p, r = b % p;
  if (a != q) return a < q ? -1 : 1;
  return (r < 0) - (r > 0);
}

// -1, 0, 1 as DuckDB orders floats: NaN equals NaN and sorts above every number.
inline int compare_real(double a, double b) {
  if (std::isnan(a)) return std::isnan(b) ? 0 : 1;
  if (std::isnan(b)) return -1;
  return (a > b) - (a < b);
}

}  // namespace platform::query
