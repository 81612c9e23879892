// format_size: a byte count as people read it in messages ("1.5 GiB", "812 KiB", "97 bytes"),
// in the binary units that --info uses too.
#pragma once

#include <cstdint>
#include <string>

namespace gridpeek {

// "1.5 GiB", "812 KiB", "97 bytes": binary units (1 KiB = 1024 bytes), one decimal below ten.
std::string format_size(uint64_t bytes);

}  // namespace gridpeek
