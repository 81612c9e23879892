// Push parser for terminal key input: UTF-8 characters, C0 controls, ESC-prefixed Alt keys, and
// CSI/SS3 sequences with xterm and kitty-style modifier parameters.
#include "platform/terminal/keys.hpp"

#include <array>
#include <charconv>
#include <optional>

namespace platform::terminal {
namespace {

constexpr uint8_t kEsc = 0x1b;
constexpr uint8_t kDel = 0x7f;

// One CSI parameter may carry sub-parameters after ':' (kitty: "modifiers:event-type").
struct CsiParams {
  static constexpr size_t kMax = 4;
  std::array<std::array<uint32_t, 2>, kMax> values{};
  std::array<bool, kMax> present{};
  size_t count = 0;
  bool valid = true;
};

CsiParams parse_params(std::string_view text) {
  CsiParams result;
  if (text.empty()) return result;
  size_t index = 0;
  size_t sub = 0;
  result.count = 1;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = pos;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    if (end > pos) {
      uint32_t value = 0;
      auto [ptr, ec] = std::from_chars(text.data() + pos, text.data() + end, value);
      if (ec != std::errc() || ptr != text.data() + end) {
        result.valid = false;
        return result;
      }
      if (index < CsiParams::kMax && sub < 2) {
        result.values[index][sub] = value;
        if (sub == 0) result.present[index] = true;
      }
    }
    if (end == text.size()) break;
    if (text[end] == ';') {
      ++index;
      sub = 0;
      result.count = index + 1;
    } else if (text[end] == ':') {
      ++sub;
    } else {
      result.valid = false;  // intermediate bytes or private markers: not a key we know
      return result;
    }
    pos = end + 1;
  }
  if (result.count > CsiParams::kMax) result.valid = false;
  return result;
}

// xterm encodes modifiers as 1 + bit set (1 Shift, 2 Alt, 4 Ctrl, 8 Meta).
Modifiers modifiers_from_param(uint32_t value) {
  if (value < 2) return Modifiers::None;
  const uint32_t bits = value - 1;
  Modifiers m = Modifiers::None;
  if (bits & 1) m |= Modifiers::Shift;
  if (bits & (2 | 8)) m |= Modifiers::Alt;
  if (bits & 4) m |= Modifiers::Ctrl;
  return m;
}

KeyKind kind_from_param(uint32_t value) {
  switch (value) {
    case 2: return KeyKind::Repeat;
    case 3: return KeyKind::Release;
    default: return KeyKind::Press;
  }
}

bool is_letter_final(uint8_t byte, KeyCode& code) {
  switch (byte) {
    case 'A': code = KeyCode::Up; return true;
    case 'B': code = KeyCode::Down; return true;
    case 'C': code = KeyCode::Right; return true;
    case 'D': code = KeyCode::Left; return true;
    case 'H': code = KeyCode::Home; return true;
    case 'F': code = KeyCode::End; return true;
    case 'P': code = KeyCode::F1; return true;
    case 'Q': code = KeyCode::F2; return true;
    case 'R': code = KeyCode::F3; return true;
    case 'S': code = KeyCode::F4; return true;
    default: return false;
  }
}

bool tilde_key(uint32_t number, KeyCode& code) {
  switch (number) {
    case 1: case 7: code = KeyCode::Home; return true;
    case 2: code = KeyCode::Insert; return true;
    case 3: code = KeyCode::Delete; return true;
    case 4: case 8: code = KeyCode::End; return true;
    case 5: code = KeyCode::PageUp; return true;
    case 6: code = KeyCode::PageDown; return true;
    case 11: code = KeyCode::F1; return true;
    case 12: code = KeyCode::F2; return true;
    case 13: code = KeyCode::F3; return true;
    case 14: code = KeyCode::F4; return true;
    case 15: code = KeyCode::F5; return true;
    case 17: code = KeyCode::F6; return true;
    case 18: code = KeyCode::F7; return true;
    case 19: code = KeyCode::F8; return true;
    case 20: code = KeyCode::F9; return true;
    case 21: code = KeyCode::F10; return true;
    case 23: code = KeyCode::F11; return true;
    case 24: code = KeyCode::F12; return true;
    default: return false;
  }
}

bool valid_scalar(char32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

// Key for a code point reported by "CSI code u" or "CSI 27;mods;code ~"; nothing for a code
// point that is neither a key we name nor a printable character (other C0 controls, surrogates,
// values past U+10FFFF).
std::optional<KeyEvent> key_from_code_point(uint32_t c) {
  switch (c) {
    case 9: return key(KeyCode::Tab);
    case 13: return key(KeyCode::Enter);
    case 27: return key(KeyCode::Esc);
    case 8: case 127: return key(KeyCode::Backspace);
    default: break;
  }
  if (c < 0x20 || !valid_scalar(static_cast<char32_t>(c))) return std::nullopt;
  return char_key(static_cast<char32_t>(c));
}

}  // namespace

std::vector<KeyEvent> KeyDecoder::feed_all(std::span<const uint8_t> bytes) {
  std::vector<KeyEvent> out;
  for (uint8_t b : bytes) {
    for (const KeyEvent& k : feed(b)) out.push_back(k);
  }
  return out;
}

std::vector<KeyEvent> KeyDecoder::feed_all(std::string_view bytes) {
  return feed_all(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

bool KeyDecoder::pending() const { return state_ != State::Ground || in_paste_; }

std::vector<KeyEvent> KeyDecoder::timeout() {
  std::vector<KeyEvent> out;
  switch (state_) {
    case State::Escape:
      // ESC ESC with nothing after it is two presses of Esc.
      if (alt_) out.push_back(key(KeyCode::Esc));
      out.push_back(key(KeyCode::Esc));
      break;
    case State::Csi:
      // Only "ESC [" so far: the user typed Alt+[ (after an Esc, for "ESC ESC [").
      if (params_.empty() && !overflow_) {
        if (alt_) out.push_back(key(KeyCode::Esc));
        emit_char('[', true, out);
      }
      break;
    case State::Ss3:
      if (params_.empty()) {
        if (alt_) out.push_back(key(KeyCode::Esc));
        emit_char('O', true, out);
      }
      break;
    case State::Ground:
    case State::Utf8:
      break;
  }
  state_ = State::Ground;
  alt_ = false;
  overflow_ = false;
  // A pause ends a paste whose end marker never came, so the keyboard cannot stay captured.
  in_paste_ = false;
  params_.clear();
  utf8_needed_ = 0;
  return out;
}

void KeyDecoder::emit_char(char32_t c, bool alt, std::vector<KeyEvent>& out) {
  if (in_paste_) {
    if (!alt) out.push_back(char_key(c));
    return;
  }
  out.push_back(char_key(c, alt ? Modifiers::Alt : Modifiers::None));
}

std::vector<KeyEvent> KeyDecoder::feed(uint8_t byte) {
  std::vector<KeyEvent> out;
  switch (state_) {
    case State::Ground:
      on_ground(byte, false, out);
      break;
    case State::Escape:
      if (byte == '[') {
        state_ = State::Csi;
        params_.clear();
        overflow_ = false;
      } else if (byte == 'O') {
        state_ = State::Ss3;
        params_.clear();
      } else if (byte == kEsc) {
        // A third ESC settles the first as a plain Esc; a second one may be Alt+sequence.
        if (alt_) {
          out.push_back(key(KeyCode::Esc));
        } else {
          alt_ = true;
        }
      } else {
        // After ESC ESC only a sequence takes the second ESC as Alt; otherwise the first ESC
        // was a key press of its own.
        if (alt_) out.push_back(key(KeyCode::Esc));
        state_ = State::Ground;
        on_ground(byte, true, out);
        if (state_ != State::Utf8) alt_ = false;
      }
      break;
    case State::Csi:
      if (byte >= 0x40 && byte <= 0x7e) {
        state_ = State::Ground;
        if (!overflow_) finish_csi(byte, out);
        alt_ = false;
        params_.clear();
      } else if (byte >= 0x20 && byte <= 0x3f) {
        if (params_.size() < kMaxSequence) {
          params_.push_back(static_cast<char>(byte));
        } else {
          overflow_ = true;
        }
      } else if (byte == kEsc) {
        state_ = State::Escape;  // broken sequence: drop it and start over
        alt_ = false;
        params_.clear();
      } else {
        state_ = State::Ground;  // control or non-ASCII byte inside a sequence: drop it all
        alt_ = false;
        params_.clear();
      }
      break;
    case State::Ss3: {
      KeyCode code{};
      if (byte >= '0' && byte <= '9' && params_.size() < 2) {
        params_.push_back(static_cast<char>(byte));  // old xterm: "ESC O 5 P" is Ctrl+F1
        break;
      }
      state_ = State::Ground;
      Modifiers mods = alt_ ? Modifiers::Alt : Modifiers::None;
      uint32_t param = 0;
      for (char digit : params_) param = param * 10 + static_cast<uint32_t>(digit - '0');
      mods |= modifiers_from_param(param);
      if (is_letter_final(byte, code) && !in_paste_) {
        out.push_back(key(code, mods));
      } else if (byte == 'M' && !in_paste_) {
        out.push_back(key(KeyCode::Enter, mods));  // keypad Enter in application mode
      } else if (byte == kEsc) {
        state_ = State::Escape;
      }
      alt_ = false;
      params_.clear();
      break;
    }
    case State::Utf8:
      if ((byte & 0xC0) != 0x80) {
        // Truncated character: drop it and read this byte afresh.
        state_ = State::Ground;
        alt_ = false;
        on_ground(byte, false, out);
        break;
      }
      utf8_value_ = (utf8_value_ << 6) | (byte & 0x3F);
      if (--utf8_needed_ == 0) {
        state_ = State::Ground;
        static constexpr std::array<char32_t, 5> kMinimum{0, 0, 0x80, 0x800, 0x10000};
        if (valid_scalar(utf8_value_) && utf8_value_ >= kMinimum[utf8_length_]) {
          emit_char(utf8_value_, alt_, out);
        }
        alt_ = false;
      }
      break;
  }
  return out;
}

void KeyDecoder::on_ground(uint8_t byte, bool alt, std::vector<KeyEvent>& out) {
  const Modifiers alt_mod = alt ? Modifiers::Alt : Modifiers::None;
  if (byte == kEsc) {
    state_ = State::Escape;
    alt_ = false;
    return;
  }
  if (byte >= 0x20 && byte < kDel) {
    emit_char(byte, alt, out);
    return;
  }
  if (byte >= 0x80) {
    // UTF-8 lead byte; lone continuation bytes and 0xF8.. are not characters.
    if (byte >= 0xC2 && byte <= 0xDF) {
      utf8_needed_ = 1;
      utf8_value_ = byte & 0x1F;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
      utf8_needed_ = 2;
      utf8_value_ = byte & 0x0F;
    } else if (byte >= 0xF0 && byte <= 0xF4) {
      utf8_needed_ = 3;
      utf8_value_ = byte & 0x07;
    } else {
      return;
    }
    utf8_length_ = static_cast<uint8_t>(utf8_needed_ + 1);
    state_ = State::Utf8;
    alt_ = alt;
    return;
  }
  // C0 controls and DEL.
  if (in_paste_) {
    if (byte == '\r' || byte == '\n') out.push_back(key(KeyCode::Enter));
    if (byte == '\t') out.push_back(key(KeyCode::Tab));
    return;
  }
  switch (byte) {
    case '\r':
    case '\n':
      out.push_back(key(KeyCode::Enter, alt_mod));
      return;
    case '\t':
      out.push_back(key(KeyCode::Tab, alt_mod));
      return;
    case kDel:
      out.push_back(key(KeyCode::Backspace, alt_mod));
      return;
    case 0x00:
      out.push_back(char_key(' ', Modifiers::Ctrl | alt_mod));
      return;
    default:
      break;
  }
  if (byte <= 0x1a) {
    // 0x08 is Ctrl+H here: the Backspace key sends DEL on the terminals we target.
    out.push_back(char_key(U'a' + (byte - 1), Modifiers::Ctrl | alt_mod));
  } else {
    static constexpr std::array<char32_t, 4> kHigh{U'\\', U']', U'^', U'_'};  // 0x1c..0x1f
    out.push_back(char_key(kHigh[byte - 0x1c], Modifiers::Ctrl | alt_mod));
  }
}

void KeyDecoder::finish_csi(uint8_t final_byte, std::vector<KeyEvent>& out) {
  const CsiParams p = parse_params(params_);
  if (!p.valid) return;
  Modifiers mods = alt_ ? Modifiers::Alt : Modifiers::None;
  KeyKind kind = KeyKind::Press;
  if (p.count >= 2) {
    mods |= modifiers_from_param(p.values[1][0]);
    kind = kind_from_param(p.values[1][1]);
  }
  KeyCode code{};
  if (final_byte == '~') {
    const uint32_t number = p.values[0][0];
    if (number == 200) {
      in_paste_ = true;
      return;
    }
    if (number == 201) {
      in_paste_ = false;
      return;
    }
    if (in_paste_) return;
    if (number == 27 && p.count >= 3) {
      // xterm modifyOtherKeys: "CSI 27 ; mods ; code ~".
      std::optional<KeyEvent> k = key_from_code_point(p.values[2][0]);
      if (!k) return;
      k->modifiers = mods;
      out.push_back(*k);
      return;
    }
    if (tilde_key(number, code)) out.push_back(KeyEvent{code, 0, mods, kind});
    return;
  }
  if (in_paste_) return;
  if (final_byte == 'u') {
    // kitty keyboard protocol / fixterms: "CSI code ; mods u".
    if (!p.present[0]) return;
    std::optional<KeyEvent> k = key_from_code_point(p.values[0][0]);
    if (!k) return;
    k->modifiers = mods;
    k->kind = kind;
    out.push_back(*k);
    return;
  }
  if (final_byte == 'Z') {
    out.push_back(KeyEvent{KeyCode::BackTab, 0, mods, kind});
    return;
  }
  // "CSI A" or "CSI 1 ; 5 A"; any first parameter other than 1 is not a key we know.
  if (p.count >= 1 && p.present[0] && p.values[0][0] != 1) return;
  if (is_letter_final(final_byte, code)) out.push_back(KeyEvent{code, 0, mods, kind});
}

std::string to_string(const KeyEvent& k) {
  static constexpr std::array<const char*, 28> kNames{
      "Char", "Enter", "Esc", "Backspace", "Tab", "BackTab", "Delete", "Insert", "Left", "Right",
      "Up", "Down", "Home", "End", "PageUp", "PageDown", "F1", "F2", "F3", "F4", "F5", "F6", "F7",
      "F8", "F9", "F10", "F11", "F12"};
  std::string text;
  if (has(k.modifiers, Modifiers::Ctrl)) text += "Ctrl+";
  if (has(k.modifiers, Modifiers::Alt)) text += "Alt+";
  if (has(k.modifiers, Modifiers::Shift)) text += "Shift+";
  const auto index = static_cast<size_t>(k.code);
  text += index < kNames.size() ? kNames[index] : "?";
  if (k.code == KeyCode::Char) {
    char buffer[16];
    if (k.ch >= 0x20 && k.ch < 0x7f) {
      text += "('";
      text += static_cast<char>(k.ch);
      text += "')";
    } else {
      auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, static_cast<uint32_t>(k.ch), 16);
      text += "(U+";
      text.append(buffer, ptr);
      text += ")";
    }
  }
  if (k.kind == KeyKind::Repeat) text += " repeat";
  if (k.kind == KeyKind::Release) text += " release";
  return text;
}

}  // namespace platform::terminal
