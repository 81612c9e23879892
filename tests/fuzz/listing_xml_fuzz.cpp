// Fuzz target: the ListObjectsV2 page parser on arbitrary bytes taken as a server's answer.
// Every input must give a page or an error value; every object of a page must lie below the
// prefix, never be a folder marker, and be counted among the page's entries.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/remote/s3.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string prefix = "data/";
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  auto page = platform::remote::parse_listing_page(body, prefix, "s3://bucket/data/");
  if (!page) return 0;
  if (page->objects.size() > page->entries) std::abort();
  for (const auto& o : page->objects) {
    if (o.key.compare(0, prefix.size(), prefix) != 0) std::abort();
    if (o.size == 0 && o.key.back() == '/') std::abort();
  }
  return 0;
}
