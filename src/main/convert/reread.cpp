// run_rereading: the rounds of conversion and viewer, one condition each.
#include "src/main/convert/reread.hpp"

#include <utility>

namespace gridpeek {

ConvStatus run_rereading(const Args& args, WorkerPool& pool, const TableConversion& conversion) {
  Args round = args;
  const auto history = std::make_shared<tabsift::MemoryPromptHistory>();
  while (true) {
    std::optional<RereadRequest> asked;
    const RereadSink sink{[&](RereadRequest where) { asked = std::move(where); }, history};
    ConvStatus done = conversion(round, pool, sink);
    // A failure the viewer showed belongs to the condition the user has just replaced.
    if (!asked) return done;
    round.where = std::move(*asked);
  }
}

}  // namespace gridpeek
