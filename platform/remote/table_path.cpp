// Whether a path a table names lies inside the table, and opening a table's files; see
// table_path.hpp.
#include "platform/remote/table_path.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>
#include <system_error>

#include "platform/percent_decode.hpp"
#include "platform/remote/http_client.hpp"
#include "platform/remote/locator.hpp"
#include "platform/remote/presentable.hpp"

namespace platform::remote {

namespace {

namespace fs = std::filesystem;

// Decides whether a path named by a table lies inside that table, then opens or reads the files.
// check_table_path chooses the remote or local rules by the form of the table's root and returns
// the spelling to open, which callers pass on to open_table_file or read_table_file. Both rule
// sets test the path as written and again with its %-escapes decoded, and refuse it if either
// leaves the table.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// As messages show it: secrets in a URL masked, a NUL made visible.
std::string shown(std::string_view path) {
  std::string out = is_url(path) ? presentable_url(path) : std::string(path);
  // The replacement holds a backslash and the digit 0, no NUL, so searching again from the same
  // place moves on and the loop ends.
  for (size_t at = out.find('\0'); at != std::string::npos; at = out.find('\0', at))
    out.replace(at, 1, "\\0");
  return out;
}

Error refused(std::string_view path, std::string_view why) {
  return Error::not_supported("'" + shown(path) + "' " + std::string(why));
}

// "scheme://authority/path?query" split up; the scheme in lower case, s3a and s3n as s3.
struct Url {
  std::string scheme;
  std::string authority;
  // A view into the text given to parse_url, which must outlive this value.
  std::string_view path;  // from the '/' after the authority, without query or fragment
};

std::optional<Url> parse_url(std::string_view text) {
  const size_t colon = text.find("://");
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  Url url;
  url.scheme = lower(text.substr(0, colon));
  if (url.scheme == "s3a" || url.scheme == "s3n") url.scheme = "s3";
  const std::string_view rest = text.substr(colon + 3);
  // When none of the characters occurs, find_first_of gives npos and the minimum turns it into the
  // full length; the query cut below relies on the same.
  const size_t end = std::min(rest.find_first_of("/?#"), rest.size());
  url.authority = lower(rest.substr(0, end));
  url.path = rest.substr(end);
  url.path = url.path.substr(0, std::min(url.path.find_first_of("?#"), url.path.size()));
  return url;
}

// Whether '/'-separated `path` (or, when `backslash`, also '\'-separated) has a ".." segment.
bool has_parent_segment(std::string_view path, bool backslash) {
  // Compares whole segments, so "a/../b" and "a/.." match while "a..b" does not. The <= lets the
  // empty segment after a final '/' be looked at, and start then passes the size and ends the
  // loop.
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find_first_of(backslash ? "/\\" : "/", start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view segment = path.substr(start, end - start);
    if (segment == "..") return true;
    start = end + 1;
  }
  return false;
}

// Requires the same scheme and authority as the table, then a path below its prefix. The
// comparison is on text, with no request to the store.
Res<std::string> check_remote(std::string_view root, std::string_view path) {
  const std::optional<Url> table = parse_url(root);
  const std::optional<Url> named = parse_url(path);
  if (!named || named->scheme == "file")
    return refused(path, "is a local path, in a table on object storage ('" + shown(root) + "')");
  if (!table || named->scheme != table->scheme || named->authority != table->authority)
    return refused(path, "is in another store than the table ('" + shown(root) + "')");
  std::string_view prefix = table->path;
  while (!prefix.empty() && prefix.back() == '/') prefix.remove_suffix(1);
  // The '/' right after the prefix keeps siblings out: with prefix "/t", "/t/x" passes but "/t2/x"
  // does not. The size test also refuses "/t/", which names the prefix itself, and guards the
  // index that follows.
  const bool below = named->path.size() > prefix.size() + 1 &&
                     named->path.substr(0, prefix.size()) == prefix &&
                     named->path[prefix.size()] == '/';
  // Decoding can uncover a segment the raw text hides, such as "%2e%2e" or "..%5c", hence the
  // second look with '\' as a separator too.
  if (!below || has_parent_segment(named->path, false) ||
      has_parent_segment(percent_decode(named->path), true))
    return refused(path, "lies outside the table's prefix '" + shown(root) +
                             "' ('..' segments are not followed on object storage)");
  // s3a:// and s3n:// as s3://, the scheme open_location reads.
  return named->scheme + std::string(path.substr(path.find("://")));
}

// Whether `path` lies strictly below `root`, both absolute and lexically normal.
bool strictly_below(const fs::path& path, const fs::path& root) {
  // Walks both paths component by component, so "/t2/x" is not taken to be below "/t" as a
  // comparison of characters would have it.
  auto at = path.begin();
  for (const fs::path& part : root) {
    if (part.empty()) continue;  // the trailing "" of "/t/"
    if (at == path.end() || *at != part) return false;
    ++at;
  }
  // Something must remain after the root's components; the root itself, with or without a trailing
  // '/', is not below itself.
  return std::any_of(at, path.end(), [](const fs::path& part) { return !part.empty(); });
}

// Both paths are made absolute against the current directory, so a relative path must already
// include the table's folder: for table "t", "t/a" passes and "a" is refused. Normalising folds
// ".." by text alone, so the file need not exist.
Res<std::string> check_local(std::string_view root, std::string_view path) {
  if (is_url(path) || parse_url(path) || lower(path.substr(0, 5)) == "file:")
    return refused(path, "is not a local path (a table on local disk opens only local paths)");
  std::error_code ec;
  const fs::path table = fs::absolute(root.empty() ? fs::path(".") : fs::path(root), ec);
  if (ec) return Error::io("cannot make '" + std::string(root) + "' absolute: " + ec.message());
  const fs::path table_normal = table.lexically_normal();
  // Both spellings must pass, since "%2e%2e/x" is an ordinary folder name as written but a step
  // upwards once decoded.
  for (const std::string& spelling : {std::string(path), percent_decode(path)}) {
    const fs::path full = fs::absolute(fs::path(spelling), ec);
    if (ec) return Error::io("cannot make '" + spelling + "' absolute: " + ec.message());
    if (!strictly_below(full.lexically_normal(), table_normal))
      return refused(path, "lies outside the table folder '" + std::string(root) + "'" +
                               (spelling == path ? "" : " once its %-escapes are decoded"));
  }
  // The result is the spelling as given, not the decoded one, and stays relative if it was.
  return fs::path(path).lexically_normal().string();
}

}  // namespace

// Refuses empty paths and NULs, raw or as %00, before either rule set runs.
Res<std::string> check_table_path(std::string_view table_root, std::string_view path) {
  if (path.empty()) return Error::corruption("the table names an empty path");
  // The operating system would stop at a NUL, opening another path than the one checked.
  if (path.find('\0') != std::string_view::npos ||
      percent_decode(path).find('\0') != std::string::npos)
    return refused(path, "holds a NUL character");
  return is_url(table_root) ? check_remote(table_root, path) : check_local(table_root, path);
}

// Expects a path that check_table_path has returned; the table's root is not known here.
Res<std::shared_ptr<RandomAccessFile>> open_table_file(const std::string& path) {
  if (is_url(path)) return open_location(path);
  auto file = LocalFile::open_regular(path);
  if (!file) return file.error();
  return std::shared_ptr<RandomAccessFile>(std::move(*file));
}

// Reports the first entry that is not a regular file and that `counts` accepts. A URL has no local
// folder to walk and passes at once.
Status refuse_irregular_entries(const std::string& folder,
                                const std::function<bool(std::string_view name)>& counts) {
  if (is_url(folder)) return {};
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    // The type is tested first, so `counts` is asked only about irregular entries. A link to a
    // regular file passes, because is_regular_file follows links.
    if (it->is_regular_file(type_ec) || !counts(it->path().filename().string())) continue;
    const std::string path = it->path().string();
    auto opened = open_table_file(path);  // says what it is instead
    // Should the open succeed after all, the entry is still an error, with a general reason.
    return (opened ? Error::io("not a regular file") : opened.error())
        .with_context("'" + path + "'");
  }
  return {};
}

Res<std::string> read_table_file(const std::string& path, uint64_t limit) {
  auto file = open_table_file(path);
  if (!file) return file.error();
  const uint64_t size = (*file)->size();
  // Tested before the buffer is allocated, so an oversized file costs no memory; a file of exactly
  // `limit` bytes is read.
  if (size > limit)
    return Error::not_supported("'" + shown(path) + "' is larger than " + std::to_string(limit) +
                                " bytes");
  std::string text(static_cast<size_t>(size), '\0');
  if (auto s = (*file)->read_at(0, {reinterpret_cast<uint8_t*>(text.data()), text.size()}); !s)
    return s.error();
  return text;
}

}  // namespace platform::remote
