// The column prompt in the loop: the count of matching columns while typing, Tab completion,
// the jump with column selection, a column filter's hidden columns, and what leaves the view
// unchanged (no match, Esc).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "platform/terminal/test_backend.hpp"
#include "tabsift/app/app_loop.hpp"

namespace tabsift {
namespace {

using Kind = ViewerCommand::Kind;
using platform::terminal::char_key;
using platform::terminal::key;
using platform::terminal::KeyCode;

class ColumnJumpTest : public testing::Test {
 protected:
  // Columns c1 .. c40, five rows: far more columns than an 80-cell frame shows.
  void SetUp() override {
    path_ = testing::TempDir() + "/column_jump_" +
            testing::UnitTest::GetInstance()->current_test_info()->name() + ".csv";
    std::ofstream out(path_);
    for (int c = 1; c <= 40; ++c) out << (c > 1 ? ",c" : "c") << c;
    out << "\n";
    for (int r = 1; r <= 5; ++r) {
      for (int c = 1; c <= 40; ++c) out << (c > 1 ? "," : "") << r * 100 + c;
      out << "\n";
    }
  }
  void TearDown() override { std::remove(path_.c_str()); }

  AppLoop make() {
    AppOptions options;
    options.path = path_;
    options.filename = "wide.csv";
    auto app = App::create(options);
    EXPECT_TRUE(app.ok());
    AppLoop loop(std::move(*app), ClipboardHandle(platform::Error::io("no clipboard")));
    draw(loop);
    draw(loop);  // the second frame knows the first one's layout, as run() does it
    return loop;
  }

  void draw(AppLoop& loop) {
    EXPECT_TRUE(loop.update().ok());
    EXPECT_TRUE(terminal_.terminal
                    .draw([&](platform::terminal::Frame& f) { EXPECT_TRUE(loop.draw(f).ok()); })
                    .ok());
  }
  void pass(AppLoop& loop, const ViewerCommand& command) {
    ASSERT_FALSE(loop.apply(command));
    draw(loop);
  }
  void press(AppLoop& loop, const platform::terminal::KeyEvent& k) {
    ASSERT_FALSE(loop.press(k));
    draw(loop);
  }
  void type(AppLoop& loop, std::string_view text) {
    for (char c : text) press(loop, char_key(static_cast<char32_t>(c)));
  }

  std::string status() const { return terminal_.line(11); }
  static std::optional<std::string> selected_name(const AppLoop& loop) {
    auto heading = loop.app().row_window.selected_column_heading();
    if (!heading) return std::nullopt;
    return heading->name;
  }

  std::string path_;
  platform::terminal::TestTerminal terminal_{80, 12};
};

TEST_F(ColumnJumpTest, TypedAndCompletedNamesSelectTheColumnInView) {
  AppLoop loop = make();
  press(loop, char_key('c'));
  EXPECT_EQ(status(), "Column:   [40 columns match]");
  type(loop, "c3");
  EXPECT_EQ(status(), "Column: c3  [11 columns match]");
  press(loop, key(KeyCode::Enter));
  // c3 is on screen: the columns shown stay, the selection moves onto it.
  const RowWindow& view = loop.app().row_window;
  EXPECT_EQ(view.selection().kind(), SelectionKind::Column);
  EXPECT_EQ(selected_name(loop), "c3");
  EXPECT_EQ(view.first_column(), 0u);
  EXPECT_NE(status().find(", Col 1/40]"), std::string::npos) << status();
  EXPECT_FALSE(loop.frame_state().prompt);

  // Tab passes over the text typed, which is a name, to the next name starting with it.
  press(loop, char_key('c'));
  type(loop, "c3");
  press(loop, key(KeyCode::Tab));
  EXPECT_EQ(status(), "Column: c30  [1 column matches]");
  press(loop, key(KeyCode::Tab));
  EXPECT_EQ(status(), "Column: c31  [1 column matches]");
  press(loop, key(KeyCode::Enter));
  EXPECT_EQ(selected_name(loop), "c31");
  EXPECT_EQ(view.first_column(), 30u) << "scrolled: the column comes first";
  EXPECT_NE(status().find(", Col 31/40]"), std::string::npos) << status();
  EXPECT_EQ(terminal_.line(1).substr(0, 12), "      c31   ");
}

TEST_F(ColumnJumpTest, NoMatchIsAMessageAndTheViewStays) {
  AppLoop loop = make();
  pass(loop, ViewerCommand::with_text(Kind::GoToColumn, "c25"));
  const RowWindow& view = loop.app().row_window;
  ASSERT_EQ(view.first_column(), 24u);
  press(loop, char_key('c'));
  type(loop, "zzz");
  EXPECT_EQ(status(), "Column: zzz  [No column matches]");
  press(loop, key(KeyCode::Tab));
  EXPECT_EQ(status(), "Column: zzz  [No column matches]") << "nothing to complete";
  press(loop, key(KeyCode::Enter));
  EXPECT_EQ(status(), "No column matches 'zzz'");
  EXPECT_EQ(view.first_column(), 24u);
  EXPECT_EQ(selected_name(loop), "c25");
  pass(loop, ViewerCommand::of(Kind::NoOp));
  EXPECT_EQ(status(), "No column matches 'zzz'") << "a tick leaves the message";
  press(loop, char_key('l'));
  EXPECT_EQ(status().find("No column"), std::string::npos) << "the next command clears it";
}

// With a column filter only the kept columns are candidates; a name that is hidden is told, and
// Esc leaves the find and the filter in place, unlike Esc in the other prompts.
TEST_F(ColumnJumpTest, ColumnFilterHidesCandidatesAndEscKeepsTheFilters) {
  AppLoop loop = make();
  pass(loop, ViewerCommand::with_text(Kind::FilterColumns, "^c1"));  // c1, c10 .. c19
  pass(loop, ViewerCommand::with_text(Kind::Find, "115"));
  const RowWindow& view = loop.app().row_window;
  ASSERT_EQ(view.headings().size(), 11u);

  press(loop, char_key('c'));
  type(loop, "c2");
  EXPECT_EQ(status(), "Column: c2  [No column matches]");
  press(loop, key(KeyCode::Enter));
  EXPECT_EQ(status(), "Column 'c2' is hidden by the column filter");

  press(loop, char_key('c'));
  type(loop, "c1");
  EXPECT_EQ(status(), "Column: c1  [11 columns match]");
  press(loop, key(KeyCode::Backspace));
  type(loop, "15");
  press(loop, key(KeyCode::Enter));
  EXPECT_EQ(view.selected_column_heading(), (ColumnHeading{"c15", 14}));

  press(loop, char_key('c'));
  type(loop, "c19");
  press(loop, key(KeyCode::Esc));
  EXPECT_FALSE(loop.frame_state().prompt);
  EXPECT_EQ(view.selected_column_heading(), (ColumnHeading{"c15", 14}));
  EXPECT_TRUE(loop.app().column_mask);
  EXPECT_TRUE(loop.app().finder);
  EXPECT_EQ(view.headings().size(), 11u);
}

}  // namespace
}  // namespace tabsift
