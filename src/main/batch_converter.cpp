// Conversion of a batch into CSV bytes, one contiguous range of rows per worker.
#include "src/main/batch_converter.hpp"

#include <algorithm>

#include "platform/csv/csv_writer.hpp"

namespace gridpeek {

namespace {

using platform::columnar::TypeId;

// Fewer rows than this per range cost more in hand-over than they save.
constexpr int64_t kMinRowsPerChunk = 64;

// Encloses the bytes from `start` to the end in double quotes when the CSV rule asks for it.
void quote_tail(TextBuffer& out, size_t start) {
  const size_t n = out.size() - start;
  if (!platform::csv::needs_quoting({out.data() + start, n})) return;
  const size_t quoted = platform::csv::quoted_size({out.data() + start, n});
  out.reserve(quoted - n);
  char* base = out.data() + start;
  // Grows only, so copying from the back never overwrites bytes still to be read.
  char* dst = base + quoted;
  *--dst = '"';
  for (size_t i = n; i-- > 0;) {
    *--dst = base[i];
    if (base[i] == '"') *--dst = '"';
  }
  *--dst = '"';
  out.commit(base + quoted);
}

void append_text_field(TextBuffer& out, std::string_view s) {
  if (!platform::csv::needs_quoting(s)) {
    out.append(s);
    return;
  }
  char* p = out.reserve(platform::csv::quoted_size(s));
  out.commit(platform::csv::write_quoted(p, s));
}

}  // namespace

BatchConverter::~BatchConverter() {
  std::unique_lock lock(mutex_);
  done_.wait(lock, [&] { return pending_ == 0; });
}

void BatchConverter::start(const platform::columnar::RecordBatch& batch, int64_t rows) {
  plans_.clear();
  for (const auto& column : batch.columns) plans_.push_back(make_plan(*column, rows));
  rows_ = rows;
  const auto by_size = static_cast<size_t>(std::max<int64_t>(1, rows / kMinRowsPerChunk));
  used_ = rows > 0 ? std::min(pool_.concurrency(), by_size) : 0;
  if (chunks_.size() < used_) chunks_.resize(used_);
  failures_.assign(used_, Failure{});
  {
    std::lock_guard lock(mutex_);
    pending_ = used_;
  }
  for (size_t i = 0; i < used_; ++i) {
    pool_.submit([this, i] {
      run_chunk(i);
      std::lock_guard lock(mutex_);
      if (--pending_ == 0) done_.notify_all();
    });
  }
}

ConvStatus BatchConverter::wait() {
  {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return pending_ == 0; });
  }
  for (const Failure& f : failures_)
    if (f.error != CellError::None) return cell_failure(f.row, f.column, f.error, plans_[f.column].type);
  return {};
}

void BatchConverter::run_chunk(size_t index) {
  TextBuffer& out = chunks_[index];
  out.clear();
  const int64_t begin = rows_ * static_cast<int64_t>(index) / static_cast<int64_t>(used_);
  const int64_t end = rows_ * static_cast<int64_t>(index + 1) / static_cast<int64_t>(used_);
  const size_t columns = plans_.size();
  for (int64_t row = begin; row < end; ++row) {
    const size_t record_start = out.size();
    for (size_t c = 0; c < columns; ++c) {
      if (c) out.push_back(',');
      const ColumnPlan& plan = plans_[c];
      if (plan.broken) {
        failures_[index] = {row, c, CellError::Cast};
        return;
      }
      if (plan.array->is_null(row)) {
        out.append("NULL");
        continue;
      }
      const TypeId id = plan.type->id;
      if (id == TypeId::Utf8 || id == TypeId::LargeUtf8) {
        append_text_field(out, plan.array->bytes(row));
        continue;
      }
      const size_t start = out.size();
      if (CellError e = plan.format(plan, row, out); e != CellError::None) {
        failures_[index] = {row, c, e};
        return;
      }
      if (plan.may_need_quoting) quote_tail(out, start);
    }
    // A record of one empty field would be an empty line.
    if (columns == 1 && out.size() == record_start) out.append("\"\"");
    out.push_back('\n');
  }
}

}  // namespace gridpeek
