// Regex over RE2: compilation with the engine's error text, match tests, match iteration and the
// block pre-scan.
#include "platform/regex/regex.hpp"

#include <re2/re2.h>

#include "platform/regex/pattern.hpp"

namespace platform::regex {

struct Regex::Compiled {
  std::string pattern;
  std::unique_ptr<const re2::RE2> re;
  // The expression without edge assertions, for block_may_match. Null when it is the same as
  // `re` (no assertions) or when it could not be built; `block_is_exact` tells which.
  std::unique_ptr<const re2::RE2> block_re;
  bool block_is_exact = true;
};

namespace {

re2::RE2::Options engine_options() {
  re2::RE2::Options options;
  // RE2 logs failed compilations to stderr by default, which is the viewer's screen.
  options.set_log_errors(false);
  options.set_max_mem(kMaxRegexMemory);
  return options;
}

re2::StringPiece piece(std::string_view s) { return {s.data(), s.size()}; }

}  // namespace

Res<Regex> Regex::compile(std::string_view pattern) {
  auto compiled = std::make_shared<Compiled>();
  compiled->pattern = std::string(pattern);
  const re2::RE2::Options options = engine_options();
  auto re = std::make_unique<const re2::RE2>(piece(pattern), options);
  if (!re->ok()) return Error::invalid_argument(re->error());
  compiled->re = std::move(re);

  std::string widened = without_edge_assertions(pattern);
  if (widened != pattern) {
    auto block = std::make_unique<const re2::RE2>(widened, options);
    if (block->ok()) {
      compiled->block_re = std::move(block);
    } else {
      // Cannot happen for a pattern that compiled, but a failed rewrite must only cost speed.
      compiled->block_is_exact = false;
    }
  }
  return Regex(std::move(compiled));
}

const std::string& Regex::pattern() const { return compiled_->pattern; }

bool Regex::is_match(std::string_view text) const {
  return re2::RE2::PartialMatch(piece(text), *compiled_->re);
}

std::optional<ByteRange> Regex::find_at(std::string_view text, size_t start) const {
  if (start > text.size()) return std::nullopt;
  re2::StringPiece found;
  if (!compiled_->re->Match(piece(text), start, text.size(), re2::RE2::UNANCHORED, &found, 1)) {
    return std::nullopt;
  }
  const size_t begin = static_cast<size_t>(found.data() - text.data());
  return ByteRange{begin, begin + found.size()};
}

bool Regex::block_may_match(std::string_view block) const {
  if (!compiled_->block_is_exact) return true;
  const re2::RE2& re = compiled_->block_re ? *compiled_->block_re : *compiled_->re;
  return re2::RE2::PartialMatch(piece(block), re);
}

size_t utf8_char_length(std::string_view text, size_t at) {
  if (at >= text.size()) return 0;
  const auto lead = static_cast<unsigned char>(text[at]);
  size_t length = 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
  }
  if (length > text.size() - at) return 1;
  for (size_t i = 1; i < length; ++i) {
    if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) return 1;
  }
  return length;
}

std::optional<ByteRange> MatchIterator::next() {
  while (!done_) {
    auto found = re_.find_at(text_, position_);
    if (!found) {
      done_ = true;
      return std::nullopt;
    }
    const bool empty = found->empty();
    if (empty) {
      // Step over one character so the next search starts further on; at the end, stop.
      if (found->end >= text_.size()) {
        done_ = true;
      } else {
        position_ = found->end + utf8_char_length(text_, found->end);
      }
      // An empty match touching the previous match is not a match of its own.
      if (last_end_ && *last_end_ == found->begin) continue;
    } else {
      position_ = found->end;
    }
    last_end_ = found->end;
    return found;
  }
  return std::nullopt;
}

std::vector<ByteRange> find_all(const Regex& re, std::string_view text) {
  std::vector<ByteRange> out;
  MatchIterator it(re, text);
  while (auto m = it.next()) out.push_back(*m);
  return out;
}

}  // namespace platform::regex
