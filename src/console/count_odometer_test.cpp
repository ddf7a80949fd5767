#include "console/count_odometer.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "console/number_text.hpp"

namespace chrsub::console {
namespace {

std::string stretch_item(const CountStretch& stretch, std::size_t i) {
    char bytes[16];
    const std::uint64_t first = stretch.first + stretch.step * i;
    std::memcpy(bytes, &first, sizeof first);
    std::memcpy(bytes + sizeof first, &stretch.second, sizeof stretch.second);
    return std::string(bytes, stretch.length);
}

std::string number_item(float value) {
    char text[number_text_room];
    return std::string(text, write_number_text(value, text) + 1);
}

// Every item of every stretch, rebuilt from its words, is the item of the
// count that adding one at a time reaches, and the odometer's value is that
// count: over the carries of the whole form (9, 99999, 999999), into the
// exponent form, over its rounding carries (the zeros they drop, 1.1E+07,
// 1.2E+07), to where the count stops and past it; from values it does not
// count up too (negative, fractional, past 2^24). Taken a step at a time and
// in stretches cut short at several lengths.
TEST(CountOdometer, EveryStretchHoldsTheItemsOfItsCounts) {
    struct Start {
        float value;
        int counts;
    };
    const Start starts[] = {{0.0f, 130},          {-0.0f, 12},         {-12.0f, 30},        {99990.0f, 30},
                            {999990.0f, 30},      {9999980.0f, 60},    {10000985.0f, 40},   {10999985.0f, 40},
                            {11999985.0f, 40},    {16777190.0f, 60},   {16777216.0f, 30},   {999998.5f, 10},
                            {16777218.0f, 10},    {1e30f, 10}};
    for (const Start& start : starts) {
        for (std::size_t most : {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{1000}}) {
            SCOPED_TRACE(std::to_string(start.value) + ", stretches of at most " + std::to_string(most));
            CountOdometer odometer;
            odometer.set(start.value);
            ASSERT_EQ(odometer.item(), number_item(start.value));
            float count = start.value;
            int left = start.counts;
            while (left > 0) {
                const std::size_t asked = std::min<std::size_t>(most, static_cast<std::size_t>(left));
                const CountStretch stretch = odometer.advance(asked);
                ASSERT_GE(stretch.count, 1u);
                ASSERT_LE(stretch.count, asked);
                for (std::size_t i = 0; i < stretch.count; ++i) {
                    count += 1.0f;
                    ASSERT_EQ(stretch_item(stretch, i), number_item(count)) << std::fixed << count;
                }
                ASSERT_EQ(odometer.value(), count);
                ASSERT_EQ(odometer.item(), number_item(count));
                left -= static_cast<int>(stretch.count);
            }
        }
    }
}

}  // namespace
}  // namespace chrsub::console
