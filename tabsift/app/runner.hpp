// run_viewer: the one entry of the table viewer. It takes an argument list shaped like a
// process command line ("tabsift", then options and the file name), runs the viewer until the
// user leaves, and returns the value the user chose, if any.
//
// A caller that embeds the viewer passes a ViewerContext beside the arguments: the name to show
// for the file, the feed of a file it is still writing (the viewer then follows the file as it
// grows; see platform/io/growing_file_feed.hpp), its information page and its own description
// for the help page, and the program's answer to the Where: prompt. The chosen value is the
// caller's to print, once the terminal is back.
//
// Thread-safety: runs on the caller's thread, which must own the terminal.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/columnar/csv_columns/null_rule.hpp"
#include "platform/columnar/types.hpp"
#include "platform/io/growing_file_feed.hpp"
#include "platform/result.hpp"
#include "tabsift/app/where_requery.hpp"
#include "tabsift/input/history.hpp"
#include "tabsift/pages/info_page.hpp"
#include "tabsift/input/options.hpp"

namespace tabsift {

// What an embedding program tells the viewer beyond the command line.
struct ViewerContext {
  // Shown in the status line instead of the file name given in the arguments.
  std::optional<std::string> display_name;
  // Present while the file is still being written.
  std::shared_ptr<platform::GrowingFileFeed> feed;
  // The information page's lines, written by the embedding program (gridpeek's Parquet schema
  // and columns); absent: the viewer writes a page from what it knows of the CSV.
  std::optional<InfoPageContent> info_page;
  // How the file writes a null: a CSV file of its own has NULL or an empty field; gridpeek's
  // CSV has NULL alone (an empty field there is an empty text).
  platform::columnar::NullRule nulls;
  // The columns' types, one field per CSV column in order, each one the viewer reads (Boolean,
  // Int64, Float64, Date32, Timestamp with the zone text its fields end with, Utf8) and whose
  // parser reads every value the file writes in that column: the sorter, the column summary,
  // range filters and the information page then take these instead of inferring types from the
  // first records. A field that still does not parse counts as a null in a sort (and as "not of
  // type" in a summary). Absent, or not named in order by the file's header: every column's
  // type is inferred.
  platform::columnar::SchemaPtr column_types;
  // The help page's line saying what the program is (one line); absent: tabsift's own.
  std::optional<std::string> about;
  // The Where: prompt's conditions go to the embedding program; absent: the viewer evaluates
  // them on the CSV itself.
  std::optional<WhereRequery> where;
  // The prompts' history, kept by a program that opens the viewer more than once; absent: a
  // history of this run's own.
  std::shared_ptr<PromptHistory> history;
};

platform::Result<std::optional<std::string>, ViewerError> run_viewer(
    std::vector<std::string> arguments, const ViewerContext& context = {});

}  // namespace tabsift
