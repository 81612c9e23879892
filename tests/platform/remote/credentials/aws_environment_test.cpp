// Expirations as the services and the AWS tools write them, hostile ones included.
#include "platform/remote/credentials/aws_environment.hpp"

#include <gtest/gtest.h>

namespace platform::remote {
namespace {

TEST(AwsTime, ExpirationsAreReadInTheirZone) {
  using namespace std::chrono;
  const auto base = sys_days(2030y / January / 2) + hours(3) + minutes(4) + seconds(5);
  struct Case {
    const char* text;
    std::optional<system_clock::time_point> at;
  };
  const Case cases[] = {
      {"2030-01-02T03:04:05Z", base},
      {"2030-01-02T03:04:05.123456Z", base},
      {"2030-01-02T03:04:05UTC", base},  // the AWS CLI's older SSO cache
      {"2030-01-02T05:04:05+02:00", base},
      {"2030-01-01T23:34:05-03:30", base},
      {"9999-12-31T23:59:59Z", sys_days(2200y / January / 1)},  // past what a time point holds
      {"2030-01-02T03:04:05", std::nullopt},                    // no zone
      {"2030-02-30T03:04:05Z", std::nullopt},
      {"2030-01-02T03:04:05+2:00", std::nullopt},
      {"tomorrow", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_aws_time(c.text), c.at) << c.text;
}

}  // namespace
}  // namespace platform::remote
