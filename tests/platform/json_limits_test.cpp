// The JSON limits: depth counted outside strings, and the parse budget's reservations.
#include "platform/json_limits.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace platform {
namespace {

std::string nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// The depth scan reads strings as strings (escaped quotes and brackets in them included), and
// the budget refuses a text larger than all of it without looking at its bytes.
TEST(JsonLimits, DepthOutsideStringsAndTheBudget) {
  struct Case {
    std::string text;
    bool ok;
  };
  const std::string deep = nested(kMaxJsonDepth + 1);
  for (const Case& c :
       {Case{nested(kMaxJsonDepth), true}, Case{deep, false}, Case{"[\"" + deep + "\"]", true},
        Case{R"(["\"[[[[[[", {}])", true}, Case{"{\"a\":" + deep + "}", false},
        Case{"[\"\\\\\"" + deep.substr(0, kMaxJsonDepth) + "]", false}}) {
    SCOPED_TRACE(c.text.substr(0, 40));
    EXPECT_EQ(static_cast<bool>(check_json_depth(c.text)), c.ok);
  }
  const Status too_deep = check_json_depth(deep);
  ASSERT_FALSE(too_deep);
  EXPECT_EQ(too_deep.error().message(), "JSON nested deeper than 256 levels (at byte 256)");

  // A parse waits while the budget is taken, and goes on once it is given back.
  auto whole = reserve_json_parse(kJsonParseBudgetBytes);
  ASSERT_TRUE(whole);
  std::atomic<bool> reserved{false};
  std::thread other([&] {
    auto one = reserve_json_parse(1);
    reserved = static_cast<bool>(one);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(reserved);
  whole = JsonReservation();
  other.join();
  EXPECT_TRUE(reserved);
  auto more = reserve_json_parse(kJsonParseBudgetBytes + 1);
  ASSERT_FALSE(more);
  EXPECT_NE(more.error().message().find("larger than the 64 MiB that may be parsed at once"),
            std::string::npos)
      << more.error().message();
}

}  // namespace
}  // namespace platform
