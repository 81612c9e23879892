// libFuzzer target for the terminal key decoder: any byte stream, with pauses (timeouts) at
// positions chosen by the input, must decode without crashing and yield only well-formed keys.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/terminal/keys.hpp"

namespace {

using platform::terminal::KeyCode;
using platform::terminal::KeyDecoder;
using platform::terminal::KeyEvent;

void check(const KeyEvent& k) {
  if (k.code == KeyCode::Char) {
    // A character key is a Unicode scalar value and never a raw control character.
    if (k.ch > 0x10FFFF || (k.ch >= 0xD800 && k.ch <= 0xDFFF) || k.ch < 0x20 || k.ch == 0x7f) {
      std::abort();
    }
  } else if (k.ch != 0 || static_cast<uint8_t>(k.code) > static_cast<uint8_t>(KeyCode::F12)) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte chooses a pause pattern: a timeout after every byte whose index modulo
  // (first byte + 1) is zero, so short and long bursts are both exercised.
  const size_t period = size_t{data[0]} + 1;
  KeyDecoder decoder;
  for (size_t i = 1; i < size; ++i) {
    for (const KeyEvent& k : decoder.feed(data[i])) check(k);
    if (i % period == 0) {
      for (const KeyEvent& k : decoder.timeout()) check(k);
      if (decoder.pending()) std::abort();
    }
  }
  for (const KeyEvent& k : decoder.timeout()) check(k);
  if (decoder.pending()) std::abort();
  return 0;
}
