// format_size: a byte count as people read it in messages ("1.5 GB", "812 KB", "97 bytes").
#pragma once

#include <cstdint>
#include <string>

namespace gridpeek {

// "1.5 GB", "812 KB", "97 bytes" (decimal units).
std::string format_size(uint64_t bytes);

}  // namespace gridpeek
