// The drawing terminal: two cell buffers (the frame being drawn and the frame on screen) and a
// flush that writes only the cells that changed, with few cursor moves and only the style
// changes, through a 1024-byte output buffer. When a band of rows moved up or down by a few
// lines (scrolling a table), the terminal scrolls that band itself and only the rest is written.
//
//   Terminal terminal(output, [] { return window_size(2); });
//   auto status = terminal.draw([&](Frame& frame) {
//     draw_text(frame.buffer(), 0, 0, "hello", {}, frame.area().width);
//     frame.set_cursor({5, 0});  // shown there; without it the cursor is hidden
//   });
//
// The size is asked for at every frame; a new size clears the screen and redraws everything.
// Thread-safety: none; one thread draws.
#pragma once

#include <functional>
#include <optional>

#include "platform/error.hpp"
#include "platform/terminal/buffer.hpp"
#include "platform/terminal/output.hpp"

namespace platform::terminal {

struct Size {
  uint16_t width = 0;
  uint16_t height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

class Frame {
 public:
  explicit Frame(Buffer& buffer) : buffer_(buffer) {}
  Buffer& buffer() { return buffer_; }
  Rect area() const { return buffer_.area(); }
  void set_cursor(Position position) { cursor_ = position; }
  const std::optional<Position>& cursor() const { return cursor_; }

 private:
  Buffer& buffer_;
  std::optional<Position> cursor_;
};

class Terminal {
 public:
  using SizeQuery = std::function<Res<Size>()>;
  using FrameFn = std::function<void(Frame&)>;

  // `sink` must outlive the terminal.
  Terminal(Output& sink, SizeQuery size);

  // Adapts the buffers to the window size, lets `fn` draw the whole frame into a blank buffer,
  // writes the difference to the previous frame, places or hides the cursor and flushes.
  Status draw(const FrameFn& fn);

  // Makes the next frame repaint every cell (after something else wrote to the screen).
  void invalidate() { size_ = std::nullopt; }

  Status show_cursor();
  Status hide_cursor();
  // True unless the cursor is known to be visible (so teardown shows it when in doubt).
  bool cursor_hidden() const { return cursor_visible_ != true; }
  // Resets colours and attributes to the terminal's defaults; for leaving the screen.
  Status reset_style();
  Status flush() { return out_.flush(); }

  // The frame now on screen.
  const Buffer& last_frame() const { return previous_; }
  // Bytes produced since construction; a measure of what frames cost.
  uint64_t bytes_written() const { return out_.total(); }

 private:
  void scroll_if_shifted();
  void write_changes();
  void move_to(uint16_t x, uint16_t y);
  void set_style(const Style& style);
  void write_symbol(const Cell& cell);

  BufferedOutput out_;
  SizeQuery size_query_;
  std::optional<Size> size_;  // the size the buffers were made for; absent forces a repaint
  Buffer current_;
  Buffer previous_;
  // What the terminal is known to show; absent after anything that makes it uncertain.
  std::optional<Position> cursor_;
  std::optional<Style> style_;
  std::optional<bool> cursor_visible_;  // absent until this terminal first set it
};

}  // namespace platform::terminal
