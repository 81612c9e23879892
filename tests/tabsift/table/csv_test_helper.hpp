// Helpers shared by the viewer's tests: fixture files and waiting for the index thread.
#pragma once

#include <cstdint>
#include <string>

#include "tabsift/table/csv.hpp"

namespace tabsift::testing {

// Writes `text` to a file named after `name` in the build folder; returns its path.
std::string write_file(const std::string& name, const std::string& text);

// "id,name,pad" then rows "i,"row i",<padding x's>" for i = 1 .. rows.
std::string numbered_csv(uint64_t rows, size_t padding = 0);

// Waits up to 10 s for the index thread to finish; false if it did not.
bool wait_for_index(const IndexedCsvReader& reader);

}  // namespace tabsift::testing
