// CellWrapper: cuts styled text into lines of at most W characters (Unicode scalar values),
// optionally breaking after the last space that fits. Used to measure row heights and to lay out
// cell text in the table.
//
//   Piece pieces[] = {{"hello big world", style}};
//   CellWrapper wrap(pieces, 8, /*by_words=*/true);
//   while (auto line = wrap.next_line()) draw(*line);   // "hello ", "big ", "world"
//
// Rules: a "\n" ends a line when the text before it fits; a piece longer than the room is cut
// at the room (by words: after the last space of the cut part, unless only blanks precede it);
// a line never lacks pieces (an empty text gives one line holding one empty piece). Lines hold
// views into the pieces given, which must outlive the wrapper. With W = 0 a non-empty text
// never runs out: callers bound the number of lines they ask for.
//
// Thread-safety: a plain value; one thread at a time.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/terminal/draw.hpp"

namespace tabsift {

using platform::terminal::Piece;

class CellWrapper {
 public:
  CellWrapper(std::span<const Piece> pieces, size_t width, bool by_words)
      : pieces_(pieces), width_(width), by_words_(by_words) {}

  // The next line, or nothing once every piece has been used.
  std::optional<std::vector<Piece>> next_line();

  // Whether text is left: a pending remainder or pieces not yet taken.
  bool has_more() const { return pending_.has_value() || next_ < pieces_.size(); }

 private:
  std::span<const Piece> pieces_;
  size_t width_;
  bool by_words_;
  std::optional<Piece> pending_;
  size_t next_ = 0;
};

// Number of lines the wrapper makes of `text` as one unstyled piece, counting at most `limit`.
size_t count_wrapped_lines(std::string_view text, size_t width, bool by_words, size_t limit);

}  // namespace tabsift
