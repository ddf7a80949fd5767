#include "values/text.hpp"

#include <algorithm>
#include <cstddef>

#include "base/letter_case.hpp"
#include "runtime/run_error.hpp"

namespace chrsub::values {

using runtime::ErrorNumber;

namespace {

std::size_t to_size(int n) { return static_cast<std::size_t>(n); }

}  // namespace

std::string upper_case(std::string_view text) {
    std::string result(text);
    for (char& c : result) c = base::upper_case_byte(c);
    return result;
}

int text_length(std::string_view text) { return static_cast<int>(text.size()); }

int find_from(int start, std::string_view text, std::string_view pattern) {
    if (start < 1) runtime::raise_run_error(ErrorNumber::illegal_function_call);
    if (text.empty()) return 0;
    if (to_size(start) > text.size()) return 0;
    if (pattern.empty()) return start;
    std::size_t found = text.find(pattern, to_size(start) - 1);
    return found == std::string_view::npos ? 0 : static_cast<int>(found) + 1;
}

std::string left_part(std::string_view text, int n) {
    if (n < 0) runtime::raise_run_error(ErrorNumber::illegal_function_call);
    return std::string(text.substr(0, to_size(n)));
}

std::string right_part(std::string_view text, int n) {
    if (n < 0) runtime::raise_run_error(ErrorNumber::illegal_function_call);
    std::size_t count = std::min(to_size(n), text.size());
    return std::string(text.substr(text.size() - count));
}

std::string middle_part(std::string_view text, int start, int n) {
    if (start < 1 || n < 0) runtime::raise_run_error(ErrorNumber::illegal_function_call);
    if (to_size(start) > text.size()) return {};
    return std::string(text.substr(to_size(start) - 1, to_size(n)));
}

std::string join_texts(std::string_view a, std::string_view b) {
    if (a.size() + b.size() > to_size(max_text_length)) {
        runtime::raise_run_error(ErrorNumber::illegal_function_call);
    }
    std::string joined;
    joined.reserve(a.size() + b.size());
    joined.append(a);
    joined.append(b);
    return joined;
}

bool texts_equal(std::string_view a, std::string_view b) { return a == b; }

}  // namespace chrsub::values
