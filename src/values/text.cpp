/*
 * Searches a byte string from a 1-based start, shifting to the 0-based offsets of std::string_view
 * and back.
 */
#include "values/text.hpp"

#include <cstddef>

#include "runtime/run_error.hpp"

namespace chrsub::values {

using runtime::ErrorNumber;

namespace {

std::size_t to_size(int n) { return static_cast<std::size_t>(n); }

}  // namespace

int find_from(int start, std::string_view text, std::string_view pattern) {
    // Comes first, or start 0 with an empty text would return 0 instead of raising.
    if (start < 1) runtime::raise_run_error(ErrorNumber::illegal_function_call);
    if (text.empty()) return 0;
    if (to_size(start) > text.size()) return 0;
    if (pattern.empty()) return start;
    std::size_t found = text.find(pattern, to_size(start) - 1);
    return found == std::string_view::npos ? 0 : static_cast<int>(found) + 1;
}

}  // namespace chrsub::values
