// The table read again under another condition. The viewer's Where: prompt hands a condition to
// gridpeek (tabsift::WhereRequery) and ends; run_rereading then converts the table again under
// it, with the same --columns, --rows and everything else of the command line, and shows the
// answer with the same instant view, until the viewer ends without asking. A round that fails
// before its viewer opens (the source became unreadable, a part on which the condition fails)
// goes back to the table the user was looking at, read again as it was, with the failure in its
// status line. Each round's temporary file is gone before the next one is made; none is left
// when the user quits.
//
//   return run_rereading(args, pool, run_conversion);
//
// Thread-safety: the main thread only, as run_conversion.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "src/main/args.hpp"
#include "src/main/convert/worker_pool.hpp"
#include "src/main/error_chain.hpp"
#include "tabsift/input/history.hpp"

namespace gridpeek {

// What the viewer asked when it ended: the table read again, under this condition (nullopt:
// under none, the whole table).
using RereadRequest = std::optional<std::string>;
// What the rounds share, handed to each conversion; empty (no `ask`): a run without rounds.
struct RereadSink {
  // Told the condition the user asked for, before the viewer ends.
  std::function<void(RereadRequest)> ask;
  // The prompts' history, so that each round's viewer offers what was typed in the others.
  std::shared_ptr<tabsift::PromptHistory> history;
  // Told when the round's viewer opens; what it returns is a message for the viewer's status
  // line (why the table asked for last could not be shown). Empty: nothing to say.
  std::function<std::optional<std::string>()> opened;

  explicit operator bool() const { return static_cast<bool>(ask); }
};
// One conversion of the table and its viewer, telling `reread` what the viewer asked.
using TableConversion =
    std::function<ConvStatus(const Args& args, WorkerPool& pool, const RereadSink& reread)>;

// Runs `conversion` under args' --where, then again under each condition the viewer asks for.
// A round that fails before its viewer opens is followed by the round the user came from, its
// viewer told "Where: " and the failure's first line; the outcome is that failure when there is
// no such round (the command line's own --where) or it fails before its viewer opens too. A
// failure after the viewer opened was shown there: the outcome is the last round's.
ConvStatus run_rereading(const Args& args, WorkerPool& pool, const TableConversion& conversion);

}  // namespace gridpeek
