/*
 * Writes counts and formatted numbers to a Screen. Single counts and whole runs share one
 * odometer, which carries the last count from call to call, so either can follow the other. A run
 * sets it to the starting count, advances it as a stream or display needs, then reads the caller's
 * count back. Formatted fields keep no state.
 */
#include "console/number_print.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "console/number_text.hpp"
#include "runtime/run_error.hpp"

namespace chrsub::console {

using runtime::ErrorNumber;

namespace {

constexpr int largest_field = 24;

}  // namespace

void CountPrinter::print(Screen& screen, float value, bool line_end) {
    screen.print_text(item(value), line_end);
}

void CountPrinter::print_run(Screen& screen, int column, float& count, std::size_t lines) {
    // Where a count might not fit on the row, the steps one by one.
    constexpr int last_column_for_every_count = 65;
    if (column < 1 || column > last_column_for_every_count) {
        for (std::size_t i = 0; i < lines; ++i) {
            count += 1.0f;
            screen.locate(std::nullopt, column);
            print(screen, count, false);
        }
        return;
    }
    // Without this, display_run would move the cursor and print the unchanged count.
    if (lines == 0) return;
    odometer_.set(count);
    if (screen.stream_mode()) {
        stream_run(screen, lines);
    } else {
        display_run(screen, column, lines);
    }
    // Read back, not summed: 100 lines from 16777210 end at 16777216, where adding 1.0f changes
    // nothing, while one addition would give 16777310.
    count = odometer_.value();
}

std::string_view CountPrinter::item(float value) {
    // Also true for a repeated 16777216, since the sum rounds back to it.
    if (value == odometer_.value() + 1.0f) {
        odometer_.advance(1);
    } else {
        odometer_.set(value);
    }
    return odometer_.item();
}

void CountPrinter::stream_run(Screen& screen, std::size_t lines) {
    Screen::ItemRun run(screen);
    for (std::size_t left = lines; left > 0;) {
        const CountStretch stretch = odometer_.advance(left);
        run.add(stretch.first, stretch.second, stretch.step, stretch.length, stretch.count);
        left -= stretch.count;
    }
    run.finish();
}

void CountPrinter::display_run(Screen& screen, int column, std::size_t lines) {
    // Whole counts up to 7 digits are never shorter than the one before: the
    // last covers them all.
    const float first = odometer_.value();
    // From 9999990, 9 lines pass; 10 do not, as 10000000 prints as the shorter 1E+07. Negative
    // counts fail too: -9 is shorter than -10.
    if (first >= 0.0f && first == std::trunc(first) &&
        static_cast<double>(first) + static_cast<double>(lines) <= 9999999.0) {
        odometer_.set(first + static_cast<float>(lines));
        screen.locate(std::nullopt, column);
        screen.print_text(odometer_.item(), false);
        return;
    }
    // Other counts may be: each column shows the last count that reached it.
    char cells[16];
    std::size_t reached = 0;
    for (std::size_t left = lines; left > 0;) {
        left -= odometer_.advance(left).count;
        const std::string_view item = odometer_.item();
        // Copies only the last item of each advance, so no earlier item in that stretch may be
        // longer.
        std::memcpy(cells, item.data(), item.size());
        reached = std::max(reached, item.size());
    }
    screen.locate(std::nullopt, column);
    screen.print_text(std::string_view(cells, reached), false);
    // The cursor follows the last item, not the longest one drawn.
    screen.locate(std::nullopt, column + static_cast<int>(odometer_.item().size()));
}

void print_formatted(Screen& screen, std::string_view format, float value) {
    if (format.empty()) runtime::raise_run_error(ErrorNumber::illegal_function_call);
    const std::size_t field = format.find('#');
    // npos is nonzero too, so a format without "#" is written whole before the next line raises.
    if (field != 0) screen.put_text(format.substr(0, field));
    if (field == std::string_view::npos) runtime::raise_run_error(ErrorNumber::illegal_function_call);

    std::size_t field_end = format.find_first_not_of('#', field);
    if (field_end == std::string_view::npos) field_end = format.size();
    const auto positions = static_cast<int>(field_end - field);
    if (positions > largest_field) runtime::raise_run_error(ErrorNumber::illegal_function_call);

    // A next field would take a next value; with one value printing stops there.
    std::size_t tail_end = format.find('#', field_end);
    if (tail_end == std::string_view::npos) tail_end = format.size();
    // For "ab##cd##ef" and 3, field is 2, field_end 4 and tail_end 6, giving " 3cd".
    std::string text = number_field_text(value, positions);
    text.append(format.substr(field_end, tail_end - field_end));
    screen.put_text(text);
}

}  // namespace chrsub::console
