// Delta log URIs as locations; see log_path.hpp.
#include "platform/columnar/lake/delta/log_path.hpp"

#include <cctype>
#include <filesystem>

#include "platform/columnar/dataset/discovery.hpp"
#include "platform/remote/locator.hpp"
#include "platform/remote/table_path.hpp"

namespace platform::lake::delta {

namespace {

namespace fs = std::filesystem;

bool is_s3_scheme(std::string_view scheme) {
  std::string lower(scheme);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower == "s3" || lower == "s3a" || lower == "s3n";
}

}  // namespace

std::string log_location(std::string_view table_root, std::string_view base, std::string_view uri) {
  std::string_view rest = uri;
  if (rest.rfind("file:", 0) == 0) {
    // file:/x and file:///x are the local path /x.
    rest.remove_prefix(5);
    while (rest.size() >= 2 && rest[0] == '/' && rest[1] == '/') rest.remove_prefix(1);
  } else if (const size_t scheme = rest.find("://");
             scheme != std::string_view::npos && rest.find('/') > scheme) {
    if (is_s3_scheme(rest.substr(0, scheme)))
      return "s3://" + dataset::url_decode(rest.substr(scheme + 3));
    if (rest.substr(0, scheme) == "gs")
      return "gs://" + dataset::url_decode(rest.substr(scheme + 3));
    return std::string(uri);  // another store's URI: the check refuses it, naming it
  }
  const std::string decoded = dataset::url_decode(rest);
  if (remote::is_url(table_root)) {
    // An absolute path stays the local path it is, for the check to refuse.
    if (!decoded.empty() && decoded[0] == '/') return decoded;
    return remote::join_location(base, decoded);
  }
  const fs::path local(decoded);
  const fs::path full = local.is_absolute() ? local : fs::path(base) / local;
  return full.lexically_normal().string();
}

Res<std::string> checked_log_location(std::string_view table_root, std::string_view base,
                                      std::string_view uri) {
  return remote::check_table_path(table_root, log_location(table_root, base, uri));
}

}  // namespace platform::lake::delta
