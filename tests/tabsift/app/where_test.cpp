// The Where: prompt and --where: conditions over the CSV's inferred column types, their errors,
// the way back to the whole table, and the seam to an embedding program that reads its table
// again under the condition.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>

#include "platform/terminal/test_backend.hpp"
#include "tabsift/app/app_loop.hpp"
#include "tests/eventually.hpp"

namespace tabsift {
namespace {

using Kind = ViewerCommand::Kind;

// Integers, floats (and a null), dates, text (an empty field is a null) and timestamps.
constexpr const char* kPeople =
    "id,amount,day,name,seen\n"
    "1,10.5,2024-01-03,alice,2024-01-03 10:00:00\n"
    "2,,2024-02-01,bob,2024-02-01 00:00:00\n"
    "3,-2,2023-12-31,Carol,\n"
    "4,100,,dave,2024-03-01 12:30:00\n"
    "5,7.25,2024-01-15,,2024-01-15 08:00:00\n";

class WhereTest : public testing::Test {
 protected:
  void SetUp() override {
    path_ = testing::TempDir() + "/where_" +
            testing::UnitTest::GetInstance()->current_test_info()->name() + ".csv";
    write(kPeople);
  }
  void TearDown() override { std::remove(path_.c_str()); }

  void write(const std::string& text) {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out << text;
  }

  ViewerResult<App> create(std::optional<std::string> where = std::nullopt) {
    AppOptions options;
    options.path = path_;
    options.filename = "people.csv";
    options.where = std::move(where);
    return App::create(options);
  }

  AppLoop make(std::optional<std::string> where = std::nullopt) {
    auto app = create(std::move(where));
    EXPECT_TRUE(app.ok()) << (app ? "" : app.error().display());
    return AppLoop(std::move(*app), ClipboardHandle(platform::Error::io("no clipboard")));
  }

  // Applies a command and, unless it ended the loop, updates and draws like one pass.
  std::optional<AppLoop::Outcome> pass(AppLoop& loop, ViewerCommand command) {
    auto outcome = loop.apply(command);
    if (outcome) return outcome;
    EXPECT_TRUE(loop.update().ok());
    EXPECT_TRUE(terminal_.terminal
                    .draw([&](platform::terminal::Frame& f) { EXPECT_TRUE(loop.draw(f).ok()); })
                    .ok());
    return std::nullopt;
  }
  std::optional<AppLoop::Outcome> where(AppLoop& loop, const std::string& text) {
    return pass(loop, ViewerCommand::with_text(Kind::Where, text));
  }

  // Waits for the scan, then draws the frame that shows its answer.
  void settle(AppLoop& loop) {
    EXPECT_TRUE(testing_wait::eventually(
        [&] { return !loop.app().where || loop.app().where->is_complete(); }));
    pass(loop, ViewerCommand::of(Kind::NoOp));
  }

  static std::vector<uint64_t> shown_rows(const AppLoop& loop) {
    std::vector<uint64_t> numbers;
    for (const TableRow& row : loop.app().row_window.rows()) numbers.push_back(row.row_number);
    return numbers;
  }
  std::string status() { return terminal_.line(kHeight - 1); }

  std::string path_;
  static constexpr uint16_t kHeight = 12;
  platform::terminal::TestTerminal terminal_{100, kHeight};
};

// Each column type as the sorter infers it, SQL's three-valued logic, and a condition that
// reads no column. The rows are DuckDB's answers to SELECT id FROM read_csv(...) WHERE ... over
// the same text.
TEST_F(WhereTest, ConditionsKeepTheMatchingRowsOverTheInferredTypes) {
  const struct {
    const char* condition;
    std::vector<uint64_t> rows;
  } cases[] = {
      {"amount > 7", {1, 4, 5}},  // Float64, the null left out
      {"amount IS NULL", {2}},
      {"NOT (amount > 7)", {3}},                  // NOT NULL is NULL: row 2 stays out
      {"day >= '2024-01-15'", {2, 5}},            // Date32 against a text literal
      {"name ILIKE 'c%'", {3}},                   // text, case folded
      {"name IS NULL", {5}},                      // an empty field is a null
      {"seen < '2024-01-16'", {1, 5}},            // Timestamp
      {"id IN (2, 4) OR amount < 0", {2, 3, 4}},  // Int64
      {"id * 2 = amount - 3", {}},                // arithmetic across types
      {"1 = 1", {1, 2, 3, 4, 5}},
      {"day > '2030-01-01'", {}},
  };
  for (const auto& c : cases) {
    AppLoop loop = make();
    pass(loop, ViewerCommand::of(Kind::NoOp));
    EXPECT_FALSE(where(loop, c.condition)) << c.condition;
    settle(loop);
    EXPECT_EQ(shown_rows(loop), c.rows) << c.condition;
    const std::string count =
        c.rows.size() == 1 ? "1 row]" : std::to_string(c.rows.size()) + " rows]";
    EXPECT_NE(status().find("[Where " + std::string(c.condition) + ": " + count), std::string::npos)
        << status();
  }
}

// A condition that does not parse or bind is a message with its position or the closest names;
// the rows shown (a condition already applied) stay.
TEST_F(WhereTest, AMalformedConditionIsAMessageAndTheTableStays) {
  const struct {
    const char* condition;
    const char* message;
  } cases[] = {
      {"amount >", "Where: expected an expression, not the end at character 9"},
      {"(id = 1", "Where: expected ')', not the end at character 8"},
      {"amout > 1", "Where: Unknown column 'amout'"},
      {"lower(id) = 'a'", "Where: lower needs text, but column 'id' (Int64) is INTEGER"},
  };
  for (const auto& c : cases) {
    AppLoop loop = make();
    pass(loop, ViewerCommand::of(Kind::NoOp));
    where(loop, "id >= 4");
    settle(loop);
    ASSERT_EQ(shown_rows(loop), (std::vector<uint64_t>{4, 5}));
    EXPECT_FALSE(where(loop, c.condition));
    EXPECT_EQ(status().rfind(c.message, 0), 0u) << status();
    settle(loop);
    EXPECT_EQ(shown_rows(loop), (std::vector<uint64_t>{4, 5})) << c.condition;
    pass(loop, ViewerCommand::of(Kind::CycleSelection));  // the message lasts until a command
    EXPECT_NE(status().find("[Where id >= 4: 2 rows]"), std::string::npos) << status();
  }
  AppLoop loop = make();
  where(loop, "amout > 1");
  EXPECT_NE(status().find("amount"), std::string::npos) << "the closest name: " << status();
}

// r and Esc give the whole table back; a find or row filter replaces the condition; leaving the
// prompt without a text changes nothing.
TEST_F(WhereTest, ResetEscAndARowFilterEndTheCondition) {
  const struct {
    const char* name;
    ViewerCommand command;
    std::vector<uint64_t> rows;
  } cases[] = {
      {"reset", ViewerCommand::of(Kind::Reset), {1, 2, 3, 4, 5}},
      {"esc", ViewerCommand::of(Kind::ClearWhere), {1, 2, 3, 4, 5}},
      {"row_filter", ViewerCommand::with_text(Kind::FilterRows, "o"), {2, 3}},
      {"prompt_left", ViewerCommand::of(Kind::Where), {1, 4, 5}},
  };
  for (const auto& c : cases) {
    AppLoop loop = make();
    pass(loop, ViewerCommand::of(Kind::NoOp));
    where(loop, "amount > 7");
    settle(loop);
    pass(loop, c.command);
    if (loop.app().finder) {
      EXPECT_TRUE(testing_wait::eventually([&] { return loop.app().finder->is_complete(); }));
    }
    settle(loop);
    EXPECT_EQ(shown_rows(loop), c.rows) << c.name;
    const bool kept = c.command.kind == Kind::Where;
    EXPECT_EQ(loop.app().where != nullptr, kept) << c.name;
    EXPECT_EQ(status().find("[Where") != std::string::npos, kept) << c.name << ": " << status();
  }
}

// Enter on a summary's value is a row filter too: it replaces the condition.
TEST_F(WhereTest, ASummarysFilterReplacesTheCondition) {
  write("id,kind\n1,a\n2,b\n3,a\n4,a\n");
  AppLoop loop = make();
  pass(loop, ViewerCommand::of(Kind::NoOp));
  where(loop, "id >= 2");
  settle(loop);
  ASSERT_EQ(shown_rows(loop), (std::vector<uint64_t>{2, 3, 4}));
  pass(loop, ViewerCommand::of(Kind::CycleSelection));
  pass(loop, ViewerCommand::of(Kind::ScrollRight));  // the kind column
  pass(loop, ViewerCommand::of(Kind::ShowSummary));
  ASSERT_TRUE(loop.summary_page());
  EXPECT_TRUE(testing_wait::eventually([&] {
    pass(loop, ViewerCommand::of(Kind::NoOp));
    return loop.summary_page()->snapshot().phase == SummarySnapshot::Phase::Finished;
  }));
  ASSERT_EQ(loop.summary_page()->selected_value(), "a");
  pass(loop, ViewerCommand::of(Kind::Choose));
  EXPECT_FALSE(loop.app().where);
  ASSERT_TRUE(loop.app().finder);
  EXPECT_TRUE(testing_wait::eventually([&] { return loop.app().finder->is_complete(); }));
  pass(loop, ViewerCommand::of(Kind::NoOp));
  EXPECT_EQ(shown_rows(loop), (std::vector<uint64_t>{1, 3, 4}));
  EXPECT_EQ(status().find("[Where"), std::string::npos) << status();
}

// A sort that finishes orders the condition's rows as it orders the table.
TEST_F(WhereTest, TheRowsKeptFollowAFinishedSort) {
  AppLoop loop = make();
  pass(loop, ViewerCommand::of(Kind::NoOp));
  where(loop, "amount > 7");
  settle(loop);
  pass(loop, ViewerCommand::of(Kind::CycleSelection));
  pass(loop, ViewerCommand::of(Kind::CycleSelection));
  pass(loop, ViewerCommand::of(Kind::ScrollRight));  // the amount column
  pass(loop, ViewerCommand::of(Kind::Sort));
  pass(loop, ViewerCommand::of(Kind::Sort));  // descending
  ASSERT_TRUE(loop.sorter());
  EXPECT_TRUE(testing_wait::eventually(
      [&] { return loop.sorter()->status().kind == SortPhase::Kind::Finished; }));
  pass(loop, ViewerCommand::of(Kind::NoOp));
  settle(loop);
  EXPECT_EQ(loop.sorter()->column_name(), "amount");
  EXPECT_EQ(shown_rows(loop), (std::vector<uint64_t>{4, 1, 5}));
}

// The inference reads the first records; a later value of another type ends the scan with the
// column reader's error, as it ends a sort, rather than being dropped silently.
TEST_F(WhereTest, AValueNotOfTheInferredTypeFailsTheScanWithItsPlace) {
  std::string text = "n\n";
  for (int i = 1; i <= 1200; ++i) text += std::to_string(i) + "\n";
  text += "many\n";
  write(text);
  AppLoop loop = make();
  pass(loop, ViewerCommand::of(Kind::NoOp));
  where(loop, "n > 1195");
  settle(loop);
  ASSERT_TRUE(loop.app().where);
  const std::optional<std::string> failure = loop.app().where->failure();
  ASSERT_TRUE(failure);
  EXPECT_NE(failure->find("many"), std::string::npos) << *failure;
  EXPECT_NE(failure->find("line 1202"), std::string::npos) << *failure;
  EXPECT_NE(status().find("[Where n > 1195 failed: "), std::string::npos) << status();
}

// Without headers the columns are named by their numbers, as the headings show them.
TEST_F(WhereTest, WithoutHeadersColumnsAreNamedByTheirNumbers) {
  write("1,x\n2,y\n3,z\n");
  AppOptions options;
  options.path = path_;
  options.no_headers = true;
  options.where = "\"1\" >= 2";
  auto app = App::create(options);
  ASSERT_TRUE(app.ok()) << app.error().display();
  AppLoop loop(std::move(*app), ClipboardHandle(platform::Error::io("no clipboard")));
  settle(loop);
  EXPECT_EQ(shown_rows(loop), (std::vector<uint64_t>{2, 3}));
}

// --where at start-up: the rows kept from the first frame; a malformed one is the
// InvalidCondition error with the whole text of what is wrong.
TEST_F(WhereTest, AStartUpConditionChoosesTheRowsOrFailsTheStart) {
  AppLoop loop = make("name = 'bob' OR id = 5");
  settle(loop);
  EXPECT_EQ(shown_rows(loop), (std::vector<uint64_t>{2, 5}));
  EXPECT_NE(status().find("[Where name = 'bob' OR id = 5: 2 rows]"), std::string::npos) << status();
  EXPECT_EQ(loop.keys().mode(), KeyMode::Default);
  EXPECT_EQ(loop.press(platform::terminal::KeyEvent{platform::terminal::KeyCode::Esc}),
            std::nullopt);
  settle(loop);
  EXPECT_EQ(shown_rows(loop), (std::vector<uint64_t>{1, 2, 3, 4, 5})) << "Esc: the whole table";

  auto bad = create("id = (1");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().kind(), ViewerError::Kind::InvalidCondition);
  EXPECT_EQ(bad.error().display(),
            "--where: expected ')', not the end at character 8\n  id = (1\n         ^");
}

// An embedding program's seam: the viewer ends when the program takes the condition (it reads
// its table again), shows the program's problem otherwise, and asks for the whole table on r and
// Esc only while a condition is applied.
TEST_F(WhereTest, AnEmbeddingProgramTakesTheConditionsItAccepts) {
  struct Step {
    std::optional<std::string> applied;
    ViewerCommand command;
    bool ends;
    std::vector<std::string> submitted;
    std::optional<std::string> message;
  };
  const Step steps[] = {
      {std::nullopt, ViewerCommand::with_text(Kind::Where, "id = 2"), true, {"id = 2"}, {}},
      {std::nullopt,
       ViewerCommand::with_text(Kind::Where, "bad"),
       false,
       {"bad"},
       "Where: no such thing at character 1"},
      {std::nullopt, ViewerCommand::of(Kind::Reset), false, {}, {}},
      {std::nullopt, ViewerCommand::of(Kind::Where), false, {}, {}},
      {"id = 2", ViewerCommand::of(Kind::Reset), true, {""}, {}},
      {"id = 2", ViewerCommand::of(Kind::ClearWhere), true, {""}, {}},
  };
  for (const Step& step : steps) {
    AppLoop loop = make();
    std::vector<std::string> submitted;
    loop.set_where_requery(
        WhereRequery{[&](const std::string& condition) -> std::optional<std::string> {
                       submitted.push_back(condition);
                       if (condition == "bad") return "no such thing at character 1\n  bad\n  ^";
                       return std::nullopt;
                     },
                     step.applied});
    pass(loop, ViewerCommand::of(Kind::NoOp));
    auto outcome = pass(loop, step.command);
    ASSERT_EQ(outcome.has_value(), step.ends) << kind_name(step.command.kind);
    if (outcome) {
      ASSERT_TRUE(outcome->ok());
      EXPECT_FALSE(outcome->value()) << "nothing is printed: the program shows the answer";
    }
    EXPECT_EQ(submitted, step.submitted) << kind_name(step.command.kind);
    if (!step.ends) {
      EXPECT_EQ(loop.frame_state().status_message, step.message);
    }
    EXPECT_FALSE(loop.app().where) << "the viewer scans nothing itself";
  }
}

// The program's condition is told with the rows of the file it wrote.
TEST_F(WhereTest, AnEmbeddingProgramsConditionIsShownWithItsRows) {
  AppLoop loop = make();
  loop.set_where_requery(
      WhereRequery{[](const std::string&) { return std::nullopt; }, "amount > 1"});
  EXPECT_TRUE(testing_wait::eventually(
      [&] { return loop.app().row_window.reader().exact_row_count().has_value(); }));
  pass(loop, ViewerCommand::of(Kind::NoOp));
  EXPECT_NE(status().find("people.csv [Row 1/5, Col 1/5] [Where amount > 1: 5 rows]"),
            std::string::npos)
      << status();
}

// The program's message (why the table asked for last could not be shown) is on the status line
// of the first frame, and goes with the next key, as a prompt's message does.
TEST_F(WhereTest, AnEmbeddingProgramsMessageIsShownOnceWhenTheViewerOpens) {
  AppLoop loop = make();
  WhereRequery requery{[](const std::string&) { return std::nullopt; }, "amount > 1"};
  requery.message = "Where: Failed to apply --where id > 1: part-2.parquet: column 'id' differs";
  loop.set_where_requery(std::move(requery));
  pass(loop, ViewerCommand::of(Kind::NoOp));
  EXPECT_EQ(status().rfind("Where: Failed to apply --where id > 1: part-2.parquet", 0), 0u)
      << status();
  pass(loop, ViewerCommand::of(Kind::ScrollDown));
  EXPECT_EQ(status().find("Failed"), std::string::npos) << status();
  EXPECT_NE(status().find("[Where amount > 1:"), std::string::npos) << status();
}

// The column summary under a condition counts the rows the condition keeps, opened while its
// scan may still run (it then finishes with the scan) and once the index is complete (the file
// is then summarised in parts, each numbering its rows from the records before it). The file
// crosses the summary's and the scan's batches, has blank lines (no records: the rows after
// them keep their numbers), nulls written NULL and a quoted "NULL" (a text). The figures are
// checked against the rows a predicate over the generated values keeps.
TEST_F(WhereTest, TheSummaryUnderAConditionCountsTheKeptRows) {
  constexpr int64_t kRows = 20000;
  const auto amount_of = [](int64_t id) -> std::optional<int64_t> {
    if (id % 7 == 0) return std::nullopt;  // an empty field: a null
    return id * 37 % 1000 - 500;
  };
  const auto name_is_null = [](int64_t id) { return id % 5 == 0; };
  {
    std::string text = "id,amount,name\n";
    for (int64_t id = 1; id <= kRows; ++id) {
      const std::optional<int64_t> amount = amount_of(id);
      text += std::to_string(id) + "," + (amount ? std::to_string(*amount) : "") + ",";
      if (name_is_null(id)) {
        text += "NULL";
      } else if (id % 11 == 0) {
        text += "\"NULL\"";
      } else {
        text += "n" + std::to_string(id);
      }
      text += "\n";
      if (id == 100 || id == 15000) text += "\n";
    }
    write(text);
  }
  const struct {
    const char* condition;
    std::function<bool(int64_t id)> keeps;
  } cases[] = {
      {"id > 19990", [](int64_t id) { return id > 19990; }},
      {"id >= 95 AND id <= 105", [](int64_t id) { return id >= 95 && id <= 105; }},
      {"amount >= 490", [&](int64_t id) { return amount_of(id).value_or(-1000) >= 490; }},
      {"amount IS NULL OR id = 3", [&](int64_t id) { return !amount_of(id) || id == 3; }},
      {"id < 0", [](int64_t) { return false; }},
      {"1 = 1", [](int64_t) { return true; }},
  };
  for (const auto& c : cases) {
    uint64_t rows = 0;
    uint64_t null_amounts = 0;
    uint64_t null_names = 0;
    std::optional<int64_t> least;
    std::optional<int64_t> most;
    for (int64_t id = 1; id <= kRows; ++id) {
      if (!c.keeps(id)) continue;
      ++rows;
      null_names += name_is_null(id) ? 1 : 0;
      const std::optional<int64_t> amount = amount_of(id);
      if (!amount) {
        ++null_amounts;
        continue;
      }
      least = std::min(least.value_or(*amount), *amount);
      most = std::max(most.value_or(*amount), *amount);
    }
    const auto text_of = [](std::optional<int64_t> v) -> std::optional<std::string> {
      if (!v) return std::nullopt;
      return std::to_string(*v);
    };
    for (const bool indexed : {false, true}) {
      SCOPED_TRACE(std::string(c.condition) + (indexed ? ", indexed" : ", at once"));
      AppLoop loop = make();
      pass(loop, ViewerCommand::of(Kind::NoOp));
      if (indexed) {
        ASSERT_TRUE(testing_wait::eventually(
            [&] { return loop.app().row_window.reader().exact_row_count().has_value(); }));
      }
      ASSERT_FALSE(where(loop, c.condition));
      pass(loop, ViewerCommand::of(Kind::CycleSelection));  // column selection, on id
      pass(loop, ViewerCommand::of(Kind::ScrollRight));     // amount
      for (const int column : {1, 2}) {
        pass(loop, ViewerCommand::of(Kind::ShowSummary));
        ASSERT_TRUE(loop.summary_page());
        ASSERT_TRUE(testing_wait::eventually([&] {
          return loop.summary_page()->snapshot().phase != SummarySnapshot::Phase::Running;
        }));
        const SummarySnapshot now = loop.summary_page()->snapshot();
        ASSERT_TRUE(now.figures) << now.error;
        const ColumnFigures& f = *now.figures;
        EXPECT_EQ(f.rows, rows) << column;
        if (column == 1) {
          EXPECT_EQ(f.empty, null_amounts);
          EXPECT_EQ(f.minimum, text_of(least));
          EXPECT_EQ(f.maximum, text_of(most));
        } else {
          EXPECT_EQ(f.null_text, null_names);
        }
        pass(loop, ViewerCommand::of(Kind::ClosePage));
        ASSERT_FALSE(loop.summary_page());
        pass(loop, ViewerCommand::of(Kind::ScrollRight));  // name
      }
      // The table shows the same rows.
      settle(loop);
      EXPECT_EQ(loop.app().row_window.row_filter()->total_matches, rows);
    }
  }
}

}  // namespace
}  // namespace tabsift
