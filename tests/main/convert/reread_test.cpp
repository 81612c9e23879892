// The rounds of run_rereading with a stand-in conversion: which table each round reads, what
// its viewer is told when it opens, and the outcome, when a round fails before its viewer opens,
// after it, or goes back to a table that fails too.
#include "src/main/convert/reread.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tabsift/input/input.hpp"

namespace gridpeek {
namespace {

// What one round of the stand-in does under the condition it is given.
struct Round {
  enum class Does { FailBeforeViewer, Show, ShowThenFail } does = Does::Show;
  // Show: what the user asks at the Where: prompt before the viewer ends (nullopt: q).
  std::optional<RereadRequest> ask;
};
// What the stand-in saw of one round.
struct Seen {
  std::optional<std::string> where;
  std::optional<std::string> message;      // what the viewer was told when it opened
  std::optional<std::string> last_prompt;  // the Where: history's newest entry at that time
  bool operator==(const Seen&) const = default;
};
void PrintTo(const Seen& s, std::ostream* os) {
  *os << "{where " << s.where.value_or("(none)") << ", message " << s.message.value_or("(none)")
      << ", last prompt " << s.last_prompt.value_or("(none)") << "}";
}

// A failure as a dataset read reports it: an outermost message and the part that caused it.
ErrorChain failure_of(const std::optional<std::string>& where) {
  return ErrorChain("part-2.parquet: column 'amount' is INT32 here but BYTE_ARRAY in part-1")
      .context("Failed to apply --where " + where.value_or("(none)"));
}

struct Rounds {
  ConvStatus outcome;
  std::vector<Seen> seen;
};

Rounds run_rounds(std::optional<std::string> where, const std::vector<Round>& rounds) {
  Args args;
  args.where = std::move(where);
  auto pool = WorkerPool::create(1);
  EXPECT_TRUE(pool.ok());
  Rounds out;
  size_t next = 0;
  out.outcome = run_rereading(
      args, **pool, [&](const Args& round, WorkerPool&, const RereadSink& sink) -> ConvStatus {
        EXPECT_TRUE(sink);
        EXPECT_LT(next, rounds.size()) << "a round the script does not expect";
        if (next >= rounds.size()) return ErrorChain("unexpected round");
        const Round& r = rounds[next++];
        Seen seen{round.where, std::nullopt, std::nullopt};
        if (r.does == Round::Does::FailBeforeViewer) {
          out.seen.push_back(seen);
          return failure_of(round.where);
        }
        seen.message = sink.opened();
        sink.history->reset_browsing();
        seen.last_prompt = sink.history->older(tabsift::KeyMode::Where);
        out.seen.push_back(seen);
        if (r.ask) {
          if (*r.ask) sink.history->store(tabsift::KeyMode::Where, **r.ask);
          sink.ask(*r.ask);
        }
        if (r.does == Round::Does::ShowThenFail) return failure_of(round.where);
        return {};
      });
  EXPECT_EQ(next, rounds.size()) << "rounds the script expected were not run";
  return out;
}

using Does = Round::Does;
const std::string kFailedB =
    "Where: Failed to apply --where b > 1: part-2.parquet: column 'amount' is INT32 here but "
    "BYTE_ARRAY in part-1";

TEST(Rereading, ARoundThatFailsBeforeItsViewerGoesBackToTheTableBefore) {
  const struct {
    const char* name;
    std::optional<std::string> where;  // the command line's
    std::vector<Round> rounds;
    std::vector<Seen> seen;
    std::optional<std::string> outcome;  // the failure's outermost message, nullopt: success
  } cases[] = {
      {"back to the whole table, the failure in its status line",
       std::nullopt,
       {{Does::Show, RereadRequest("b > 1")}, {Does::FailBeforeViewer, {}}, {Does::Show, {}}},
       {{std::nullopt, std::nullopt, std::nullopt},
        {"b > 1", std::nullopt, std::nullopt},
        {std::nullopt, kFailedB, "b > 1"}},
       std::nullopt},
      {"back to the previous condition, then on to another one",
       "a = 1",
       {{Does::Show, RereadRequest("b > 1")},
        {Does::FailBeforeViewer, {}},
        {Does::Show, RereadRequest("c < 2")},
        {Does::Show, {}}},
       {{"a = 1", std::nullopt, std::nullopt},
        {"b > 1", std::nullopt, std::nullopt},
        {"a = 1", kFailedB, "b > 1"},
        {"c < 2", std::nullopt, "c < 2"}},
       std::nullopt},
      {"back from the whole table asked for, to the condition it left",
       "a = 1",
       {{Does::Show, RereadRequest(std::nullopt)}, {Does::FailBeforeViewer, {}}, {Does::Show, {}}},
       {{"a = 1", std::nullopt, std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt},
        {"a = 1",
         "Where: Failed to apply --where (none): part-2.parquet: column 'amount' is INT32 here "
         "but BYTE_ARRAY in part-1",
         std::nullopt}},
       std::nullopt},
      {"the table before fails too: the first failure ends the run",
       std::nullopt,
       {{Does::Show, RereadRequest("b > 1")},
        {Does::FailBeforeViewer, {}},
        {Does::FailBeforeViewer, {}}},
       {{std::nullopt, std::nullopt, std::nullopt},
        {"b > 1", std::nullopt, std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt}},
       "Failed to apply --where b > 1"},
      {"the command line's condition has no table before it",
       "b > 1",
       {{Does::FailBeforeViewer, {}}},
       {{"b > 1", std::nullopt, std::nullopt}},
       "Failed to apply --where b > 1"},
      {"a failure after the viewer opened was shown there: the run ends with it",
       std::nullopt,
       {{Does::Show, RereadRequest("b > 1")}, {Does::ShowThenFail, {}}},
       {{std::nullopt, std::nullopt, std::nullopt}, {"b > 1", std::nullopt, "b > 1"}},
       "Failed to apply --where b > 1"},
      {"a failure after the viewer opened, then another condition asked for",
       std::nullopt,
       {{Does::ShowThenFail, RereadRequest("c < 2")}, {Does::Show, {}}},
       {{std::nullopt, std::nullopt, std::nullopt}, {"c < 2", std::nullopt, "c < 2"}},
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rounds r = run_rounds(c.where, c.rounds);
    EXPECT_EQ(r.seen, c.seen);
    if (c.outcome) {
      ASSERT_FALSE(r.outcome.ok());
      EXPECT_EQ(r.outcome.error().message(), *c.outcome);
    } else {
      EXPECT_TRUE(r.outcome.ok()) << (r.outcome ? "" : r.outcome.error().message());
    }
  }
}

}  // namespace
}  // namespace gridpeek
