// The help page: the fixed text listing the key bindings, how its lines are styled, the scroll
// arithmetic, and drawing the page over a whole frame.
//
// The page is the text in a bordered block titled "Help", word-wrapped to the inside width and
// scrolled by `help_scroll` lines. Its second line says what the program is: tabsift's own
// description, or the embedding program's. Scroll limits count text lines, not wrapped screen
// lines, so on a narrow frame the last screen lines can stay below the bottom border.
//
//   const std::vector<HelpLine> lines = help_lines(about);  // once
//   bool at_end = draw_help(buffer, help_scroll, lines);    // every frame the page is shown
//   help_scroll = help_scroll_down(help_scroll, at_end);
//
// Thread-safety: functions are pure apart from drawing into the caller's buffer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/terminal/buffer.hpp"
#include "platform/terminal/cell.hpp"

namespace tabsift {

// Lines of help_text(), separated by line feeds, none after the last.
inline constexpr uint16_t kHelpLineCount = 52;

// Section titles: bold, light grey.
inline constexpr platform::terminal::Style kHelpTitleStyle{
    platform::terminal::Color::rgb(200, 200, 200), {}, true, false};

// The standalone viewer's description of itself, the help text's second line.
inline constexpr std::string_view kTabsiftAbout =
    "tabsift is an interactive CSV file viewer in the command line.";

// The help text, exactly as shown: kHelpLineCount lines, the second one `about` (cut at a line
// feed, so that the count holds).
std::string help_text(std::string_view about = kTabsiftAbout);

// A line starting with "# " that has no colon anywhere names a section. The binding line of
// "#" itself starts the same way but has a colon, so it stays a binding.
bool is_section_title(std::string_view line);

// One line of the page as drawn.
struct HelpLine {
  std::string text;
  platform::terminal::Style style;
};

// Each line of help_text(about) turned into its drawn form: a section title "# Name" becomes
// "[Name]" in kHelpTitleStyle, every other line is unchanged in the default style.
std::vector<HelpLine> help_lines(std::string_view about = kTabsiftAbout);

// Whether the last text line is inside the frame: (frame_height - 2) >= (kHelpLineCount -
// help_scroll), each difference saturating at 0; the 2 are the top and bottom borders.
bool help_at_end(uint16_t frame_height, uint16_t help_scroll);

// The smallest scroll at which help_at_end(frame_height, scroll) holds: the last text line at
// the bottom of the frame.
uint16_t help_bottom_scroll(uint16_t frame_height);

// Scrolling one line: up stops at 0; down does nothing once the last frame was at the end.
uint16_t help_scroll_up(uint16_t help_scroll);
uint16_t help_scroll_down(uint16_t help_scroll, bool at_end);

// Clears the buffer and draws the page's `lines` (from help_lines) over all of it, scrolled by
// `help_scroll` screen lines; returns help_at_end() for this frame's height.
bool draw_help(platform::terminal::Buffer& buffer, uint16_t help_scroll,
               const std::vector<HelpLine>& lines);

}  // namespace tabsift
