// The viewer's command line (Args), the delimiter choice it resolves to, and ViewerError, the
// error value of every viewer step.
//
// Thread-safety: plain values; parse_args may end the process and belongs to the entry thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.hpp"
#include "platform/result.hpp"

namespace tabsift {

inline constexpr const char* kViewerVersion = "0.11.0";

// The viewer's error. Each variant carries one text (a name, a character, an option's text or,
// for Csv/Arrow/Io, the lower layer's message); display() is what users see, diagnostic() the
// variant name with its payload, used only in fatal-error reports.
class ViewerError {
 public:
  enum class Kind {
    FileNotFound,
    ColumnNameNotFound,
    DelimiterEmpty,
    DelimiterNotAscii,
    DelimiterMultipleCharacters,
    DelimiterParsing,
    Csv,
    Arrow,
    Io,
    InvalidCondition,  // --where: the text of what is wrong; a usage error (exit status 2)
  };

  ViewerError() = default;

  static ViewerError file_not_found(std::string name);
  static ViewerError column_name_not_found(std::string name);
  static ViewerError delimiter_empty();
  static ViewerError delimiter_not_ascii(std::string character);
  static ViewerError delimiter_multiple_characters(std::string text);
  static ViewerError delimiter_parsing(std::string text);
  static ViewerError csv(platform::Error e);
  static ViewerError arrow(platform::Error e);
  static ViewerError io(platform::Error e);
  static ViewerError invalid_condition(std::string problem);

  Kind kind() const { return kind_; }
  // The carried text: name, character, option text, or the lower layer's message.
  const std::string& payload() const { return payload_; }
  std::string display() const;
  std::string diagnostic() const;

 private:
  ViewerError(Kind kind, std::string payload) : kind_(kind), payload_(std::move(payload)) {}
  Kind kind_ = Kind::Io;
  std::string payload_;
};

const char* kind_name(ViewerError::Kind kind);

template <typename T>
using ViewerResult = platform::Result<T, ViewerError>;

struct Args {
  std::optional<std::string> filename;  // absent: read standard input
  std::optional<std::string> delimiter;
  bool tab_separated = false;
  bool no_headers = false;
  std::optional<std::string> columns;
  std::optional<std::string> filter;
  std::optional<std::string> find;
  std::optional<std::string> where;  // a condition on the rows, checked against the file's columns
  bool ignore_case = false;
  std::optional<std::string> echo_column;
  bool debug = false;
};

struct DelimiterChoice {
  enum class Kind { Default, Tab, Character, Auto };
  Kind kind = Kind::Default;
  uint8_t byte = 0;  // only for Character: one ASCII byte

  bool operator==(const DelimiterChoice&) const = default;
};

ViewerResult<DelimiterChoice> resolve_delimiter(const std::optional<std::string>& delimiter,
                                                bool tab_separated);

// What parsing decided when it did not produce Args: the text to print, where, and the exit
// status (0 for --help/--version, 2 for a usage error).
struct ParseExit {
  int status = 0;
  std::string out;  // for standard output
  std::string err;  // for standard error
};

// Parses an argument list whose element 0 is the program name; never prints.
platform::Result<Args, ParseExit> try_parse_args(const std::vector<std::string>& arguments);

// As try_parse_args, but help, version and usage errors are printed and end the process.
Args parse_args(const std::vector<std::string>& arguments);

}  // namespace tabsift
