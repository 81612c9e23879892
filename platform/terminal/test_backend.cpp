// Text rendering of cell buffers for tests.
#include "platform/terminal/test_backend.hpp"

namespace platform::terminal {

// Turns a cell buffer into plain text, row by row through one shared row renderer, dropping styles
// and trailing spaces.
std::string render_line(const Buffer& buffer, uint16_t y) {
  std::string line;
  for (uint16_t x = 0; x < buffer.width(); ++x) {
    const Cell& cell = buffer.unchecked_at(x, y);
    if (!cell.is_continuation()) line.append(cell.symbol());
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

std::vector<std::string> render_lines(const Buffer& buffer) {
  std::vector<std::string> lines;
  lines.reserve(buffer.height());
  for (uint16_t y = 0; y < buffer.height(); ++y) lines.push_back(render_line(buffer, y));
  return lines;
}

std::string render_text(const Buffer& buffer) {
  std::string text;
  for (uint16_t y = 0; y < buffer.height(); ++y) {
    // Separators go between rows only: three blank rows give "\n\n".
    if (y > 0) text.push_back('\n');
    text += render_line(buffer, y);
  }
  return text;
}

// The lambda reads the size member through this at each draw, so changing it resizes the next
// frame; a copied object would still query the original.
TestTerminal::TestTerminal(uint16_t width, uint16_t height)
    : size{width, height}, terminal(output, [this]() -> Res<Size> { return size; }) {}

}  // namespace platform::terminal
