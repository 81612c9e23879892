// Lake files and partition folders judged by a --where condition (see file_pruning.hpp).
#include "src/main/describe/file_pruning.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "platform/columnar/query/bind.hpp"
#include "platform/columnar/query/expression.hpp"
#include "platform/columnar/query/file_bounds.hpp"

namespace gridpeek {

namespace {

using platform::lake::StatValue;
using platform::query::Bound;
using platform::query::ColumnBounds;
using platform::query::StatForm;

StatForm form_of(StatValue::Form form) {
  switch (form) {
    case StatValue::Form::JsonText:
      return StatForm::JsonText;
    case StatValue::Form::JsonInteger:
      return StatForm::JsonInteger;
    case StatValue::Form::JsonReal:
      return StatForm::JsonReal;
    case StatValue::Form::JsonBool:
      return StatForm::JsonBool;
    case StatValue::Form::Binary:
      return StatForm::Binary;
  }
  return StatForm::JsonText;
}

// Every row of the place is NULL, their number unknown: one row stands for them all.
void all_null(ColumnBounds& b) {
  if (!b.rows) b.rows = 1;
  b.null_count = b.rows;
}

// The conjuncts of a top-level AND chain.
void conjuncts(const platform::query::Expr& e, std::vector<const platform::query::Expr*>& out) {
  if (e.kind == platform::query::ExprKind::And) {
    for (const auto& arg : e.args) conjuncts(arg, out);
    return;
  }
  out.push_back(&e);
}

// Whether every column the expression names is one of `keys`, spelt exactly so.
bool names_only(const platform::query::Expr& e, const std::vector<std::string>& keys) {
  if (e.kind == platform::query::ExprKind::Column)
    return std::find(keys.begin(), keys.end(), e.text) != keys.end();
  for (const auto& arg : e.args)
    if (!names_only(arg, keys)) return false;
  return true;
}

}  // namespace

ColumnBounds file_column_bounds(const platform::lake::ColumnStats& stats,
                                const platform::columnar::DataType& type,
                                std::optional<uint64_t> rows) {
  ColumnBounds b;
  if (rows && *rows <= uint64_t{INT64_MAX}) b.rows = static_cast<int64_t>(*rows);
  const platform::query::ValueType vt = platform::query::value_type_of(type);
  if (stats.partition) {
    if (!stats.value || stats.value->is_null(0)) {
      all_null(b);
    } else if (auto v = platform::query::cell_value(*stats.value, 0)) {
      b.min = *v;
      b.max = *std::move(v);
      b.has_min = b.has_max = true;
      b.null_count = 0;
      b.nan_possible = false;
    }
    return b;
  }
  if (stats.min)
    if (auto v = platform::query::stat_value(form_of(stats.min->form), stats.min->text, type,
                                             platform::query::Side::Min)) {
      b.min = *std::move(v);
      b.has_min = true;
    }
  if (stats.max)
    if (auto v = platform::query::stat_value(form_of(stats.max->form), stats.max->text, type,
                                             platform::query::Side::Max)) {
      b.max = *std::move(v);
      b.has_max = true;
    }
  platform::query::drop_inverted(b, vt);
  // A count above the rows is not a count of these rows.
  if (stats.null_count && (!b.rows || *stats.null_count <= *b.rows))
    b.null_count = stats.null_count;
  if (stats.nan_count && *stats.nan_count == 0) b.nan_possible = false;
  return b;
}

platform::lake::FileFilter lake_file_filter(const std::string& where) {
  auto parsed = platform::query::parse_expression(where);
  if (!parsed) return {};
  struct State {
    platform::query::Expr expr;
    // The columns bound to: a plan asks with the same vector for each of its files (and an
    // Iceberg plan with a second one for its manifests), so the binding is made once for each.
    const std::vector<platform::lake::LakeColumn>* bound_to = nullptr;
    size_t bound_columns = 0;
    std::optional<Bound> condition;
    std::vector<int> referenced;
  };
  auto state = std::make_shared<State>();
  state->expr = *std::move(parsed);
  return [state](const std::vector<platform::lake::LakeColumn>& columns,
                 const platform::lake::FileStats& stats) {
    if (state->bound_to != &columns || state->bound_columns != columns.size()) {
      // The dataset of the plan has one field per column, with the column's logical name.
      platform::columnar::Schema schema;
      for (const auto& c : columns) schema.fields.push_back({c.name, c.type, true});
      auto bound = platform::query::bind(state->expr, schema);
      state->condition.reset();
      if (bound) {
        state->condition = *std::move(bound);
        state->referenced = platform::query::referenced_columns(*state->condition);
      }
      state->bound_to = &columns;
      state->bound_columns = columns.size();
    }
    if (!state->condition) return true;
    // Only the columns the condition reads: a table may have thousands, and this runs per file.
    const std::vector<int>& referenced = state->referenced;
    std::vector<ColumnBounds> bounds(referenced.size());
    std::vector<uint8_t> known(referenced.size(), 0);
    for (size_t r = 0; r < referenced.size(); ++r) {
      const auto k = static_cast<size_t>(referenced[r]);
      if (k >= columns.size() || k >= stats.columns.size() || !columns[k].type) continue;
      bounds[r] = file_column_bounds(stats.columns[k], *columns[k].type, stats.rows);
      known[r] = 1;
    }
    return platform::query::can_match(*state->condition, [&](int column) -> const ColumnBounds* {
      // `referenced` is ascending, each column once.
      const auto it = std::lower_bound(referenced.begin(), referenced.end(), column);
      if (it == referenced.end() || *it != column) return nullptr;
      const auto r = static_cast<size_t>(it - referenced.begin());
      return known[r] ? &bounds[r] : nullptr;
    });
  };
}

std::optional<Bound> implied_condition(const std::string& where,
                                       const platform::columnar::Schema& schema) {
  auto parsed = platform::query::parse_expression(where);
  if (!parsed) return std::nullopt;
  std::vector<const platform::query::Expr*> terms;
  conjuncts(*parsed, terms);
  std::vector<std::string> names;
  for (const auto& field : schema.fields) names.push_back(field.name);
  // One AND of every term, as the binder joins a chain: no deeper than the condition.
  Bound all;
  all.kind = platform::query::BoundKind::And;
  all.type.kind = platform::query::Kind::Bool;
  for (const platform::query::Expr* term : terms) {
    if (!names_only(*term, names)) continue;
    if (auto bound = platform::query::bind(*term, schema)) all.args.push_back(*std::move(bound));
  }
  if (all.args.empty()) return std::nullopt;
  if (all.args.size() == 1) return std::move(all.args[0]);
  return all;
}

platform::dataset::PartitionFilter partition_folder_filter(const std::string& where) {
  auto parsed = platform::query::parse_expression(where);
  if (!parsed) return {};
  struct State {
    platform::query::Expr expr;
    std::vector<const platform::query::Expr*> terms;
    // By the partition keys of a folder path, joined by '/': the terms bound to them.
    std::map<std::string, std::vector<Bound>> bound;
  };
  auto state = std::make_shared<State>();
  state->expr = *std::move(parsed);
  conjuncts(state->expr, state->terms);
  return [state](const std::vector<platform::dataset::PartitionValue>& partitions) {
    if (partitions.empty()) return true;
    std::string signature;
    std::vector<std::string> keys;
    for (const auto& p : partitions) {
      signature += p.key;
      signature += '/';
      keys.push_back(p.key);
    }
    auto it = state->bound.find(signature);
    if (it == state->bound.end()) {
      platform::columnar::Schema schema;
      const auto text = platform::columnar::make_type(platform::columnar::TypeId::Utf8);
      for (const std::string& key : keys) schema.fields.push_back({key, text, true});
      std::vector<Bound> terms;
      for (const platform::query::Expr* term : state->terms) {
        if (!names_only(*term, keys)) continue;
        if (auto bound = platform::query::bind(*term, schema)) terms.push_back(*std::move(bound));
      }
      it = state->bound.emplace(signature, std::move(terms)).first;
    }
    if (it->second.empty()) return true;
    std::vector<ColumnBounds> bounds(partitions.size());
    for (size_t k = 0; k < partitions.size(); ++k) {
      if (!partitions[k].value) {
        all_null(bounds[k]);
        continue;
      }
      bounds[k].min.is_null = bounds[k].max.is_null = false;
      bounds[k].min.bytes = bounds[k].max.bytes = *partitions[k].value;
      bounds[k].has_min = bounds[k].has_max = true;
      bounds[k].null_count = 0;
    }
    const auto lookup = [&](int column) -> const ColumnBounds* {
      const auto k = static_cast<size_t>(column);
      return column >= 0 && k < bounds.size() ? &bounds[k] : nullptr;
    };
    for (const Bound& term : it->second)
      if (!platform::query::can_match(term, lookup)) return false;
    return true;
  };
}

}  // namespace gridpeek
