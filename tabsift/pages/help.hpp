// The help page: the fixed text listing the key bindings, how its lines are styled, the scroll
// arithmetic, and drawing the page over a whole frame.
//
// The page is the text in a bordered block titled "Help", word-wrapped to the inside width and
// scrolled by `help_scroll` lines. Scroll limits count text lines, not wrapped screen lines, so
// on a narrow frame the last screen lines can stay below the bottom border.
//
//   bool at_end = draw_help(buffer, help_scroll);   // every frame while the page is shown
//   help_scroll = help_scroll_down(help_scroll, at_end);
//
// Thread-safety: the text and the styled lines are immutable; functions are pure apart from
// drawing into the caller's buffer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/terminal/buffer.hpp"
#include "platform/terminal/cell.hpp"

namespace tabsift {

// Lines of help_text(), separated by line feeds, none after the last.
inline constexpr uint16_t kHelpLineCount = 50;

// Section titles: bold, light grey.
inline constexpr platform::terminal::Style kHelpTitleStyle{
    platform::terminal::Color::rgb(200, 200, 200), {}, true, false};

// The help text, exactly as shown (kHelpLineCount lines, 2130 bytes of UTF-8).
std::string_view help_text();

// A line starting with "# " that has no colon anywhere names a section. The binding line of
// "#" itself starts the same way but has a colon, so it stays a binding.
bool is_section_title(std::string_view line);

// One line of the page as drawn.
struct HelpLine {
  std::string text;
  platform::terminal::Style style;
};

// Each text line turned into its drawn form: a section title "# Name" becomes "[Name]" in
// kHelpTitleStyle, every other line is unchanged in the default style. Built once.
const std::vector<HelpLine>& help_lines();

// Whether the last text line is inside the frame: (frame_height - 2) >= (kHelpLineCount -
// help_scroll), each difference saturating at 0; the 2 are the top and bottom borders.
bool help_at_end(uint16_t frame_height, uint16_t help_scroll);

// Scrolling one line: up stops at 0; down does nothing once the last frame was at the end.
uint16_t help_scroll_up(uint16_t help_scroll);
uint16_t help_scroll_down(uint16_t help_scroll, bool at_end);

// Clears the buffer and draws the page over all of it, scrolled by `help_scroll` screen lines;
// returns help_at_end() for this frame's height.
bool draw_help(platform::terminal::Buffer& buffer, uint16_t help_scroll);

}  // namespace tabsift
