// The table read again under another condition. The viewer's Where: prompt hands a condition to
// gridpeek (tabsift::WhereRequery) and ends; run_rereading then converts the table again under
// it, with the same --columns, --rows and everything else of the command line, and shows the
// answer with the same instant view, until the viewer ends without asking. Each round's
// temporary file is gone before the next one is made; none is left when the user quits.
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

  explicit operator bool() const { return static_cast<bool>(ask); }
};
// One conversion of the table and its viewer, telling `reread` what the viewer asked.
using TableConversion =
    std::function<ConvStatus(const Args& args, WorkerPool& pool, const RereadSink& reread)>;

// Runs `conversion` under args' --where, then again under each condition the viewer asks for.
// The outcome is the last round's: a round that fails before its viewer opens ends the loop.
ConvStatus run_rereading(const Args& args, WorkerPool& pool, const TableConversion& conversion);

}  // namespace gridpeek
