// WKT and variant JSON cell text (see extension_text.hpp): a TextSink over a TextBuffer that
// writes scalars by the rules of cell_text.
#include "src/main/format/extension_text.hpp"

#include "platform/columnar/text_sink.hpp"
#include "platform/columnar/variant_json.hpp"
#include "platform/columnar/wkb_text.hpp"
#include "src/main/format/cell_text.hpp"

namespace gridpeek {

namespace {

using platform::columnar::TimeUnit;

class BufferSink final : public platform::columnar::TextSink {
 public:
  explicit BufferSink(TextBuffer& out) : out_(out) {}

  void append(std::string_view text) override { out_.append(text); }
  void append_float(double v) override { gridpeek::append_float(out_, v); }
  void append_float(float v) override { gridpeek::append_float(out_, v); }
  void append_decimal(std::string_view le16, int32_t scale) override {
    gridpeek::append_decimal(out_, le16, scale);
  }
  void append_date(int64_t days) override { gridpeek::append_date(out_, days); }
  bool append_timestamp(int64_t value, TimeUnit unit, bool utc) override {
    const SplitTime t = split_timestamp(value, unit);
    if (!gridpeek::append_timestamp(out_, t.seconds, t.nanos, 0)) return false;
    if (utc) out_.append(" UTC");
    return true;
  }
  // Inside a variant a time of day is a JSON string in its shortest form, "07:08:09.5" and
  // "07:08:09" (the text DuckDB's JSON cast gives), where a TIME column keeps its unit's digits.
  void append_time_of_day(int64_t value, TimeUnit unit) override {
    const size_t start = out_.size();
    gridpeek::append_time_of_day(out_, value, unit);
    const std::string_view text = out_.view().substr(start);
    const size_t point = text.find('.');
    if (point == std::string_view::npos) return;
    size_t end = text.find_last_not_of('0') + 1;
    if (end == point + 1) end = point;
    out_.truncate(start + end);
  }
  void append_uuid(std::string_view bytes) override { gridpeek::append_uuid(out_, bytes); }
  void append_json_string(std::string_view text) override {
    gridpeek::append_json_string(out_, text);
  }
  void append_json_binary(std::string_view bytes) override {
    thread_local TextBuffer blob;
    blob.clear();
    append_blob(blob, bytes);
    gridpeek::append_json_string(out_, blob.view());
  }

 private:
  TextBuffer& out_;
};

}  // namespace

bool append_wkt_text(std::string_view wkb, TextBuffer& out) {
  const size_t start = out.size();
  BufferSink sink(out);
  if (platform::columnar::append_wkt(wkb, sink)) return true;
  out.truncate(start);
  return false;
}

bool append_variant_text(const platform::columnar::Array& variant, int64_t row, TextBuffer& out) {
  const size_t start = out.size();
  BufferSink sink(out);
  if (platform::columnar::append_variant_json(variant, row, sink)) return true;
  out.truncate(start);
  return false;
}

}  // namespace gridpeek
