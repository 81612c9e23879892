/*
 * Checks how styled text is cut into lines of a given width, by characters or at spaces, and how
 * those lines are counted. Most cases go through a helper that asks a CellWrapper for lines until
 * it returns none and joins the pieces of each into plain text. Joining loses the piece borders
 * and styles, so one test reads the lines itself.
 */
#include "tabsift/table/cell_wrapper.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tabsift {
namespace {

using platform::terminal::Color;
using platform::terminal::Style;

// The limit ends the loop even if the wrapper never runs out; no table case expects more than
// three lines, so reaching it shows as a mismatch.
std::vector<std::string> wrap_all(std::vector<Piece> pieces, size_t width, bool by_words,
                                  size_t limit = 20) {
  CellWrapper wrapper(pieces, width, by_words);
  std::vector<std::string> lines;
  while (lines.size() < limit) {
    auto line = wrapper.next_line();
    if (!line) break;
    std::string text;
    for (const Piece& p : *line) text += p.text;
    lines.push_back(text);
  }
  return lines;
}

// By words, "hello big world" at width 8 has room for "hello bi"; the cut moves back behind the
// space, which stays on the first line. A line break at the end still opens an empty last line.
TEST(CellWrapper, LinesOfOnePiece) {
  struct Case {
    const char* text;
    size_t width;
    bool by_words;
    std::vector<std::string> lines;
  } cases[] = {
      {"", 5, false, {""}},
      {"abc", 5, false, {"abc"}},
      {"abcde", 5, false, {"abcde"}},
      {"abcdefg", 3, false, {"abc", "def", "g"}},
      {"a\nb", 5, false, {"a", "b"}},
      {"a\n", 5, false, {"a", ""}},
      {"\n\n", 5, false, {"", "", ""}},
      // The text before the line break is too long: cut at the room first.
      {"abcdef\ng", 3, false, {"abc", "def", "g"}},
      {"hello big world", 8, true, {"hello ", "big ", "world"}},
      {"hello big world", 8, false, {"hello bi", "g world"}},
      // No space inside the cut part: cut as by characters.
      {"abcdefghij k", 4, true, {"abcd", "efgh", "ij k"}},
      // Only blanks before the last space: the cut stays at the room.
      {"  abcdef", 4, true, {"  ab", "cdef"}},
      // Counting is by characters, not bytes.
      {"äöüß", 2, false, {"äö", "üß"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wrap_all({{c.text, {}}}, c.width, c.by_words), c.lines)
        << "text '" << c.text << "' width " << c.width;
  }
}

TEST(CellWrapper, PiecesShareALineAndKeepTheirStyles) {
  Style red{Color::rgb(200, 0, 0), {}, true, false};
  // Width 5 takes 2 + 2 characters and one of the last piece, leaving "fgh" for the second line.
  std::vector<Piece> pieces = {{"ab", {}}, {"cd", red}, {"efgh", {}}};
  CellWrapper wrapper(pieces, 5, false);
  auto first = wrapper.next_line();
  ASSERT_TRUE(first);
  ASSERT_EQ(first->size(), 3u);
  EXPECT_EQ((*first)[0].text, "ab");
  EXPECT_EQ((*first)[1].text, "cd");
  EXPECT_EQ((*first)[1].style, red);
  EXPECT_EQ((*first)[2].text, "e");
  EXPECT_TRUE(wrapper.has_more());
  auto second = wrapper.next_line();
  ASSERT_TRUE(second);
  ASSERT_EQ(second->size(), 1u);
  EXPECT_EQ((*second)[0].text, "fgh");
  EXPECT_FALSE(wrapper.has_more());
  EXPECT_FALSE(wrapper.next_line());
}

TEST(CellWrapper, CountIsBoundedEvenWithoutRoom) {
  // At width 0 no character ever fits, so only the limit of 7 ends the count.
  EXPECT_EQ(count_wrapped_lines("abc", 0, false, 7), 7u);
  EXPECT_EQ(count_wrapped_lines("a b c d", 2, true, 100), 4u);
  EXPECT_EQ(count_wrapped_lines("", 3, false, 100), 1u);
}

}  // namespace
}  // namespace tabsift
