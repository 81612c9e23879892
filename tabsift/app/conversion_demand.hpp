// What the viewer asks of a conversion still writing its file, and what it tells of it. The
// conversion reads ahead of the rows shown by a bounded look-ahead and then pauses; the viewer
// says how far it wants rows (the furthest row shown or jumped to) and whether a whole-table
// operation (find, a row filter, a sort, the column summary) reads on to the end. Such an
// operation is refused before it starts when the rest of the table would not fit in the
// temporary directory.
//
// Thread-safety: the viewer's loop thread; the feed takes its own lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/io/growing_file_feed.hpp"

namespace tabsift {

// "Sorting needs about 3.4 GB of temporary space; 0.4 GB free in /tmp (TMPDIR)" (`verb`:
// Sorting, Finding, Filtering, Summarising) when the rows still to come, at the bytes per row
// so far, need more than the temporary directory has free; absent when they fit, when nothing
// is known yet or when there is no conversion.
std::optional<std::string> whole_table_refusal(const platform::GrowingFileFeed* feed,
                                               std::string_view verb);

// The status line's note while the conversion waits for the viewer: "Paused at 1.2M of 30M
// rows: G, / or J read on".
std::string paused_note(uint64_t rows_done, uint64_t rows_total);
// "Read 8.1 MB of 208 MB": what a remote source has cost (`read`), while the conversion is not
// finished; absent for a local source.
std::optional<std::string> source_read_note(const platform::FeedSnapshot& now,
                                            const platform::SourceBytes& read);

// Decimal units as people read them in a status line: "97 bytes", "8.1 MB", "208 MB".
std::string decimal_size(uint64_t bytes);
// A row count in a few characters: "950", "1.2K", "30M".
std::string short_count(uint64_t count);

}  // namespace tabsift
