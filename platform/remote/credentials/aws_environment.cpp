// The AWS environment and profile files (see aws_environment.hpp).
#include "platform/remote/credentials/aws_environment.hpp"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/remote/iso_time.hpp"

// Gathers AWS settings from the process environment and two INI profile files, and answers lookups
// on them, down to service endpoints and expiration times. AwsEnvironment::from_process copies the
// variables, then AwsProfiles::load finds the file paths in that copy, reads each file through
// read_small_file and hands the text to parse_ini. Lookups work on the resulting maps, so a later
// change to the environment or the files shows only after loading again. A missing setting comes
// back as an empty string or map, which lets callers fall through from one place to the next.
extern char** environ;

namespace platform::remote {

std::string trim_text(std::string_view s) {
  size_t a = s.find_first_not_of(" \t\r\n");
  // Text of blanks alone has no first character to keep, and the npos would make the substr below
  // throw.
  if (a == std::string_view::npos) return "";
  size_t b = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(a, b - a + 1));
}

bool truthy(const std::string& v) {
  std::string l;
  for (char c : v) l += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Case is ignored, so "True" and "YES" count; other words, "on" among them, are false.
  return l == "true" || l == "1" || l == "yes";
}

AwsEnvironment AwsEnvironment::from_process() {
  AwsEnvironment env;
  for (char** e = environ; e && *e; ++e) {
    std::string kv(*e);
    // Splits at the first '=', so a value that contains '=' itself, as base64 padding does, stays
    // whole.
    size_t eq = kv.find('=');
    if (eq == std::string::npos) continue;
    const std::string name = kv.substr(0, eq);
    if (name.rfind("AWS_", 0) == 0) env.vars[name] = kv.substr(eq + 1);
  }
  if (const char* h = std::getenv("HOME")) env.home = h;
  return env;
}

std::string AwsEnvironment::get(const std::string& name) const {
  auto it = vars.find(name);
  // A variable set to nothing and one not set look the same to the caller.
  return it == vars.end() ? std::string() : it->second;
}

IniSections parse_ini(const std::string& text) {
  IniSections out;
  std::string section, parent;
  std::istringstream in(text);
  std::string raw;
  while (std::getline(in, raw)) {
    // Taken from the raw line, because trimming removes the indentation that marks a nested key.
    const bool indented = !raw.empty() && (raw[0] == ' ' || raw[0] == '\t');
    std::string line = trim_text(raw);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line.front() == '[' && line.back() == ']') {
      section = trim_text(line.substr(1, line.size() - 2));
      parent.clear();
      // Creates the section even if no key follows, so that has_profile finds a profile with an
      // empty body.
      out[section];
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string::npos || section.empty()) continue;
    std::string key = trim_text(line.substr(0, eq));
    std::string value = trim_text(line.substr(eq + 1));
    // Under "s3 =", an indented "addressing_style = path" is stored as "s3.addressing_style". The
    // parent stays set, so further indented lines join it too.
    if (indented && !parent.empty()) {
      out[section][parent + "." + key] = value;
      continue;
    }
    // A key without a value may open a nested block; a key with one closes it, and indented lines
    // after that count as plain keys.
    parent = value.empty() ? key : std::string();
    out[section][key] = value;
  }
  return out;
}

Res<std::optional<std::string>> read_small_file(const std::string& path, size_t max_bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::optional<std::string>();
  std::string text;
  char buf[16384];
  // The last, partly filled read sets the stream's fail state but still delivers bytes, so
  // gcount() must be checked too or the end of the file would be lost.
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    text.append(buf, static_cast<size_t>(in.gcount()));
    // Checked after each chunk, so an endless source is given up at most one buffer beyond the
    // limit.
    if (text.size() > max_bytes)
      return Error::invalid_argument("'" + path + "' is larger than " + std::to_string(max_bytes) +
                                     " bytes (the limit for it)");
  }
  return std::optional<std::string>(std::move(text));
}

AwsProfiles AwsProfiles::load(const AwsEnvironment& env) {
  AwsProfiles p;
  p.credentials_file = env.get("AWS_SHARED_CREDENTIALS_FILE");
  if (p.credentials_file.empty() && !env.home.empty())
    p.credentials_file = env.home + "/.aws/credentials";
  p.config_file = env.get("AWS_CONFIG_FILE");
  if (p.config_file.empty() && !env.home.empty()) p.config_file = env.home + "/.aws/config";
  // A file too large to read is treated as the AWS tools treat an unreadable one: absent.
  auto read = [](const std::string& path) {
    if (path.empty()) return IniSections();
    auto text = read_small_file(path, kMaxProfileFileBytes);
    // The first test covers an error, the second a file that could not be opened; both give empty
    // sections.
    return text && *text ? parse_ini(**text) : IniSections();
  };
  p.credentials = read(p.credentials_file);
  p.config = read(p.config_file);
  return p;
}

std::map<std::string, std::string> AwsProfiles::credentials_section(
    const std::string& profile) const {
  auto it = credentials.find(profile);
  return it == credentials.end() ? std::map<std::string, std::string>() : it->second;
}

std::map<std::string, std::string> AwsProfiles::config_section(const std::string& profile) const {
  // The config file writes "[profile NAME]" where the credentials file writes "[NAME]". For the
  // default profile "[profile default]" wins over a plain "[default]".
  auto it = config.find("profile " + profile);
  if (it == config.end() && profile == "default") it = config.find("default");
  return it == config.end() ? std::map<std::string, std::string>() : it->second;
}

bool AwsProfiles::has_profile(const std::string& profile) const {
  return credentials.count(profile) || config.count("profile " + profile) ||
         (profile == "default" && config.count("default"));
}

std::string AwsProfiles::describe(const std::string& profile) const {
  return "profile '" + profile + "' in " +
         (credentials_file.empty() ? "~/.aws/credentials" : credentials_file) + " and " +
         (config_file.empty() ? "~/.aws/config" : config_file);
}

std::string setting(const std::map<std::string, std::string>& section, const std::string& key) {
  auto it = section.find(key);
  return it == section.end() ? std::string() : it->second;
}

std::string service_endpoint(const AwsEnvironment& env,
                             const std::map<std::string, std::string>& profile,
                             const std::string& service, const std::string& fallback) {
  std::string upper, lower;
  for (char c : service) {
    upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  // The first value that is not empty wins. For "sts" the order starts with AWS_ENDPOINT_URL_STS
  // and AWS_ENDPOINT_URL, so even the general variable beats the profile's "sts.endpoint_url", a
  // key in the nested form parse_ini stores.
  for (std::string v :
       {env.get("AWS_ENDPOINT_URL_" + upper), env.get("AWS_ENDPOINT_URL"),
        setting(profile, lower + ".endpoint_url"), setting(profile, "endpoint_url"), fallback}) {
    if (v.empty()) continue;
    while (!v.empty() && v.back() == '/') v.pop_back();
    // Returned without trailing slashes, so a caller can append a path that starts with '/'.
    return v;
  }
  return "";
}

namespace {
constexpr int kLatestExpirationYear = 2200;
constexpr std::chrono::year_month_day kLatestExpiration{std::chrono::year(kLatestExpirationYear),
                                                        std::chrono::January, std::chrono::day(1)};
}  // namespace

std::optional<std::chrono::system_clock::time_point> parse_aws_time(std::string_view t) {
  const std::optional<IsoDateTime> when = parse_iso_date_time(t, /*space_for_t=*/true);
  if (!when) return std::nullopt;
  auto number = [&](size_t at, size_t n) -> std::optional<int> {
    int v = 0;
    for (size_t i = at; i < at + n; ++i) {
      if (t[i] < '0' || t[i] > '9') return std::nullopt;
      v = v * 10 + (t[i] - '0');
    }
    return v;
  };
  // The date and time, as in "2030-01-01T00:00:00", take 19 characters; a fraction or the zone
  // starts here.
  size_t at = 19;
  if (at < t.size() && t[at] == '.')
    for (++at; at < t.size() && t[at] >= '0' && t[at] <= '9';) ++at;  // below a second: dropped
  int offset_minutes = 0;
  const std::string_view zone = t.substr(at);
  // The size is tested first, which keeps the indexing here and in number() inside the text.
  if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
    const auto oh = number(at + 1, 2), om = number(at + 4, 2);
    if (!oh || !om || *oh > 23 || *om > 59) return std::nullopt;
    // The offset is how far local time runs ahead of UTC, so it is subtracted at the end:
    // "02:00:00+02:00" gives 120 minutes and becomes 00:00:00 UTC.
    offset_minutes = (zone[0] == '-' ? -1 : 1) * (*oh * 60 + *om);
  } else if (zone != "Z" && zone != "UTC") {
    return std::nullopt;  // without a zone its meaning would depend on the machine
  }
  // A time point in nanoseconds ends in 2262: a later expiration means "not for centuries".
  if (static_cast<int>(when->day.year()) > kLatestExpirationYear)
    return std::chrono::sys_days(kLatestExpiration);
  return std::chrono::sys_days(when->day) + std::chrono::hours(when->hour) +
         std::chrono::minutes(when->minute) + std::chrono::seconds(when->second) -
         std::chrono::minutes(offset_minutes);
}

}  // namespace platform::remote
