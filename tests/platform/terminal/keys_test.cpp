// Key decoding: byte sequences from real terminals to key events, fed whole and byte by byte.
#include "platform/terminal/keys.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform::terminal {
namespace {

using M = Modifiers;

// Joins the keys' text with ", ", so a failed comparison prints readable names. An empty list
// gives an empty string.
std::string describe(const std::vector<KeyEvent>& keys) {
  std::string text;
  for (const KeyEvent& k : keys) {
    if (!text.empty()) text += ", ";
    text += to_string(k);
  }
  return text;
}

// Feeds the bytes, then settles anything pending as a pause in the input would.
std::vector<KeyEvent> decode(std::string_view bytes) {
  KeyDecoder decoder;
  // Each call starts with a fresh decoder, so no state leaks between cases. The order matters:
  // feed_all returns the keys that are already certain, and timeout then adds what was still
  // ambiguous. For "\x1b[" the key Alt+[ comes only from the second step.
  std::vector<KeyEvent> keys = decoder.feed_all(bytes);
  for (const KeyEvent& k : decoder.timeout()) keys.push_back(k);
  return keys;
}

// One row of the table. The name becomes part of the test name, so it must be unique and made of
// letters, digits and underscores.
struct DecodeCase {
  const char* name;
  // A std::string rather than a C string, because input may hold a zero byte. The case that starts
  // with \x00 passes its length, 3, or the text would end before the first byte.
  std::string bytes;
  std::vector<KeyEvent> expected;
};

class KeyDecodeTable : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(KeyDecodeTable, DecodesSequence) {
  const DecodeCase& c = GetParam();
  const std::vector<KeyEvent> keys = decode(c.bytes);
  // The text comparison comes first for its readable message; the second one compares the events
  // themselves, including fields the text might not show.
  EXPECT_EQ(describe(keys), describe(c.expected));
  EXPECT_EQ(keys, c.expected);
}

// A modifier parameter is one more than a bit sum of Shift 1, Alt 2 and Ctrl 4: in "\x1b[1;6D" 6 -
// 1 = 5, so Ctrl and Shift. Control bytes map to letters by adding 0x60, so 0x01 is Ctrl+a, while
// 0x1c and 0x1f add 0x40 to give '\\' and '_'. The cases for dropped input end in an ordinary
// letter, which proves that the decoder is back in step after the bad bytes. 55296 is 0xD800, a
// surrogate and so not a character.
INSTANTIATE_TEST_SUITE_P(
    Keys, KeyDecodeTable,
    ::testing::Values(
        DecodeCase{"plain_letters", "aZ", {char_key('a'), char_key('Z')}},
        DecodeCase{"digits_and_punctuation", "1#@&*?<>", {char_key('1'), char_key('#'),
            char_key('@'), char_key('&'), char_key('*'), char_key('?'), char_key('<'),
            char_key('>')}},
        DecodeCase{"enter_tab_backspace", "\r\t\x7f", {key(KeyCode::Enter), key(KeyCode::Tab),
            key(KeyCode::Backspace)}},
        DecodeCase{"line_feed_is_enter", "\n", {key(KeyCode::Enter)}},
        DecodeCase{"ctrl_letters", std::string("\x01\x02\x06\x08\x15\x17\x1a", 7),
            {char_key('a', M::Ctrl), char_key('b', M::Ctrl), char_key('f', M::Ctrl),
             char_key('h', M::Ctrl), char_key('u', M::Ctrl), char_key('w', M::Ctrl),
             char_key('z', M::Ctrl)}},
        DecodeCase{"ctrl_space_and_symbols", std::string("\x00\x1c\x1f", 3),
            {char_key(' ', M::Ctrl), char_key('\\', M::Ctrl), char_key('_', M::Ctrl)}},
        DecodeCase{"utf8_two_three_four_bytes", "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80",
            {char_key(0xE9), char_key(0x4E2D), char_key(0x1F600)}},
        DecodeCase{"lone_esc", "\x1b", {key(KeyCode::Esc)}},
        DecodeCase{"double_esc", "\x1b\x1b", {key(KeyCode::Esc), key(KeyCode::Esc)}},
        DecodeCase{"alt_letter", "\x1bx", {char_key('x', M::Alt)}},
        DecodeCase{"alt_utf8", "\x1b\xC3\xA9", {char_key(0xE9, M::Alt)}},
        DecodeCase{"alt_ctrl_letter", "\x1b\x01", {char_key('a', M::Ctrl | M::Alt)}},
        DecodeCase{"alt_backspace", "\x1b\x7f", {key(KeyCode::Backspace, M::Alt)}},
        DecodeCase{"alt_bracket_after_pause", "\x1b[", {char_key('[', M::Alt)}},
        DecodeCase{"arrows_csi", "\x1b[A\x1b[B\x1b[C\x1b[D", {key(KeyCode::Up),
            key(KeyCode::Down), key(KeyCode::Right), key(KeyCode::Left)}},
        DecodeCase{"arrows_ss3", "\x1bOA\x1bOD", {key(KeyCode::Up), key(KeyCode::Left)}},
        DecodeCase{"home_end_forms", "\x1b[H\x1b[F\x1bOH\x1bOF\x1b[1~\x1b[4~\x1b[7~\x1b[8~",
            {key(KeyCode::Home), key(KeyCode::End), key(KeyCode::Home), key(KeyCode::End),
             key(KeyCode::Home), key(KeyCode::End), key(KeyCode::Home), key(KeyCode::End)}},
        DecodeCase{"tilde_keys", "\x1b[2~\x1b[3~\x1b[5~\x1b[6~", {key(KeyCode::Insert),
            key(KeyCode::Delete), key(KeyCode::PageUp), key(KeyCode::PageDown)}},
        DecodeCase{"ctrl_left_right", "\x1b[1;5D\x1b[1;5C", {key(KeyCode::Left, M::Ctrl),
            key(KeyCode::Right, M::Ctrl)}},
        DecodeCase{"shift_down_end", "\x1b[1;2B\x1b[1;2F", {key(KeyCode::Down, M::Shift),
            key(KeyCode::End, M::Shift)}},
        DecodeCase{"alt_and_ctrl_shift", "\x1b[1;3A\x1b[1;6D", {key(KeyCode::Up, M::Alt),
            key(KeyCode::Left, M::Ctrl | M::Shift)}},
        DecodeCase{"ctrl_delete", "\x1b[3;5~", {key(KeyCode::Delete, M::Ctrl)}},
        DecodeCase{"alt_prefix_on_sequence", "\x1b\x1b[A", {key(KeyCode::Up, M::Alt)}},
        DecodeCase{"esc_then_alt_letter", "\x1b\x1bx", {key(KeyCode::Esc), char_key('x', M::Alt)}},
        DecodeCase{"esc_then_alt_bracket", "\x1b\x1b[", {key(KeyCode::Esc), char_key('[', M::Alt)}},
        DecodeCase{"three_escs", "\x1b\x1b\x1b", {key(KeyCode::Esc), key(KeyCode::Esc), key(KeyCode::Esc)}},
        DecodeCase{"back_tab", "\x1b[Z", {key(KeyCode::BackTab)}},
        DecodeCase{"function_keys_ss3", "\x1bOP\x1bOQ\x1bOR\x1bOS", {key(KeyCode::F1),
            key(KeyCode::F2), key(KeyCode::F3), key(KeyCode::F4)}},
        DecodeCase{"function_keys_tilde", "\x1b[15~\x1b[17~\x1b[21~\x1b[23~\x1b[24~",
            {key(KeyCode::F5), key(KeyCode::F6), key(KeyCode::F10), key(KeyCode::F11),
             key(KeyCode::F12)}},
        DecodeCase{"modified_function_key", "\x1b[1;5P\x1b[15;2~", {key(KeyCode::F1, M::Ctrl),
            key(KeyCode::F5, M::Shift)}},
        DecodeCase{"csi_u_keys", "\x1b[97;5u\x1b[13u\x1b[27u", {char_key('a', M::Ctrl),
            key(KeyCode::Enter), key(KeyCode::Esc)}},
        DecodeCase{"kitty_release_and_repeat", "\x1b[97;1:3u\x1b[1;1:2A",
            {KeyEvent{KeyCode::Char, 'a', M::None, KeyKind::Release},
             KeyEvent{KeyCode::Up, 0, M::None, KeyKind::Repeat}}},
        DecodeCase{"modify_other_keys", "\x1b[27;5;105~", {char_key('i', M::Ctrl)}},
        DecodeCase{"control_code_points_dropped", "\x1b[27;5;1~\x1b[1;5u\x1b[27;1;55296~x",
            {char_key('x')}},
        DecodeCase{"unknown_sequences_dropped", "\x1b[99~\x1b[?1;2c\x1b[<0;1;2M\x1b[2;3Hx",
            {char_key('x')}},
        DecodeCase{"bracketed_paste_as_characters", "\x1b[200~a\x1b[Ab\r\x1b[201~c",
            {char_key('a'), char_key('b'), key(KeyCode::Enter), char_key('c')}},
        DecodeCase{"invalid_utf8_dropped", "\xFF\xC3x\x80\xED\xA0\x80\xC0\xAFy",
            {char_key('x'), char_key('y')}},
        DecodeCase{"esc_breaks_a_sequence", "\x1b[1;\x1b[B", {key(KeyCode::Down)}},
        DecodeCase{"control_byte_aborts_sequence", "\x1b[1\x03z", {char_key('z')}},
        DecodeCase{"overlong_sequence_dropped",
            "\x1b[" + std::string(200, '1') + "~q", {char_key('q')}}),
    [](const ::testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });

// The input must end on a complete sequence, since timeout is not called here and a trailing ESC
// would stay pending in both decoders.
TEST(KeyDecoder, SplitSequencesGiveTheSameKeysAsWholeOnes) {
  const std::string input =
      "a\x1b[1;5D\xE4\xB8\xAD\x1bOP\x1b[3~\x1bx\x1b[Z\xF0\x9F\x98\x80\x1b[200~p\x1b[201~";
  KeyDecoder whole;
  const std::vector<KeyEvent> expected = whole.feed_all(input);
  // The nine keys are a, Ctrl+Left, the three-byte character, F1, Delete, Alt+x, BackTab, the
  // four-byte character and p; the two paste markers give none. Fixing the count stops the test
  // from passing when both decoders return the same wrong, shorter list.
  ASSERT_EQ(expected.size(), 9u) << describe(expected);
  KeyDecoder split;
  std::vector<KeyEvent> got;
  for (char c : input) {
    // char may be signed, so a byte such as 0xE4 is converted to arrive as 228 and not as a
    // negative number.
    for (const KeyEvent& k : split.feed(static_cast<uint8_t>(c))) got.push_back(k);
  }
  EXPECT_EQ(describe(got), describe(expected));
  // The closing paste marker must also have ended paste mode, which counts as pending until then.
  EXPECT_FALSE(split.pending());
}

TEST(KeyDecoder, EscWaitsForTimeoutBeforeItIsAKey) {
  KeyDecoder decoder;
  // Nothing is returned yet, because 0x1b may be the Esc key or the first byte of a longer
  // sequence, and only the next byte or a pause can tell.
  EXPECT_TRUE(decoder.feed(0x1b).empty());
  EXPECT_TRUE(decoder.pending());
  EXPECT_EQ(decoder.timeout(), std::vector<KeyEvent>{key(KeyCode::Esc)});
  EXPECT_FALSE(decoder.pending());
  // After the timeout a following '[' is an ordinary character again.
  EXPECT_EQ(decoder.feed('['), std::vector<KeyEvent>{char_key('[')});
  // The '[' was delivered at once, so a second pause has nothing left to report.
  EXPECT_TRUE(decoder.timeout().empty());
}

// A pause turns a held ESC into a key, but a partial character or a sequence that already has
// parameters is discarded, since neither stands for anything the user typed on its own.
TEST(KeyDecoder, TimeoutDropsAnUnfinishedCharacterOrSequence) {
  KeyDecoder decoder;
  // These are the first two bytes of a three-byte character.
  EXPECT_TRUE(decoder.feed_all("\xE4\xB8").empty());
  EXPECT_TRUE(decoder.timeout().empty());
  EXPECT_TRUE(decoder.feed_all("\x1b[1;5").empty());
  EXPECT_TRUE(decoder.timeout().empty());
  // 'D' would have completed Ctrl+Left had the parameters survived the pause. A plain D shows that
  // the state was cleared.
  EXPECT_EQ(decoder.feed('D'), std::vector<KeyEvent>{char_key('D')});
}

TEST(KeyDecoder, APauseEndsAnUnterminatedPaste) {
  KeyDecoder decoder;
  // Inside a paste the control byte 0x03 is dropped, so pasted text can't trigger Ctrl+c.
  EXPECT_EQ(decoder.feed_all("\x1b[200~a\x03"), std::vector<KeyEvent>{char_key('a')});
  // Pending stays true although no key is half read, so that a caller which checks it still runs
  // the timeout that ends the paste.
  EXPECT_TRUE(decoder.pending());
  EXPECT_TRUE(decoder.timeout().empty());
  EXPECT_FALSE(decoder.pending());
  // The same byte is a key again once paste mode is over.
  EXPECT_EQ(decoder.feed(0x03), std::vector<KeyEvent>{char_key('c', M::Ctrl)});
}

// Modifiers come first, joined with '+'. A printable ASCII character is shown in quotes, and 0xE9
// as lower-case hex without padding.
TEST(KeyDecoder, DescribesKeysReadably) {
  EXPECT_EQ(to_string(key(KeyCode::Left, M::Ctrl)), "Ctrl+Left");
  EXPECT_EQ(to_string(char_key('x', M::Alt)), "Alt+Char('x')");
  EXPECT_EQ(to_string(char_key(0xE9)), "Char(U+e9)");
}

}  // namespace
}  // namespace platform::terminal
