// run_rereading: the rounds of conversion and viewer, one condition each.
#include "src/main/convert/reread.hpp"

#include <utility>

#include "tabsift/app/where_condition.hpp"

namespace gridpeek {

namespace {

// The failure on one line, outermost first, as the viewer's status line shows it.
std::string one_line(const ErrorChain& error) {
  std::string text = error.message();
  for (const std::string& cause : error.causes()) text += ": " + cause;
  return tabsift::where_problem_message(text);
}

}  // namespace

ConvStatus run_rereading(const Args& args, WorkerPool& pool, const TableConversion& conversion) {
  Args round = args;
  // The round whose viewer the user asked from: what a failed round goes back to.
  std::optional<Args> came_from;
  std::optional<ErrorChain> failed;  // the round that sent the loop back, not yet shown
  const auto history = std::make_shared<tabsift::MemoryPromptHistory>();
  while (true) {
    std::optional<RereadRequest> asked;
    bool opened = false;
    RereadSink sink{[&](RereadRequest where) { asked = std::move(where); }, history};
    sink.opened = [&]() -> std::optional<std::string> {
      opened = true;
      if (!failed) return std::nullopt;
      return one_line(*std::exchange(failed, std::nullopt));
    };
    ConvStatus done = conversion(round, pool, sink);
    if (asked) {
      // A failure the viewer showed belongs to the condition the user has just replaced.
      came_from = round;
      round.where = std::move(*asked);
      continue;
    }
    if (done || opened) return done;
    // Nothing was shown of this round: the table before it, unless this was that table.
    if (failed) return std::move(*failed);
    if (!came_from) return done;
    failed = std::move(done).error();
    round = std::move(*came_from);
    came_from.reset();
  }
}

}  // namespace gridpeek
