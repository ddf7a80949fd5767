#include "runtime/run_error.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace chrsub::runtime {
namespace {

RunError raised(int number) {
    try {
        raise_run_error(number);
    } catch (const RunError& error) {
        return error;
    }
    return {};
}

TEST(RunErrorReport, MessageBetweenTheLineEndsAndBeforeTheModuleAndAddress) {
    struct Case {
        int number;
        std::string_view message;
    };
    const Case cases[] = {
        {53, "File not found"},
        {61, "Disk full"},
        {75, "Path/File access error"},
        // Numbers without a message: in a gap of the table, past its end, the last.
        {56, "Unprintable error"},
        {100, "Unprintable error"},
        {255, "Unprintable error"},
    };
    const std::regex location_shape("[0-9A-F]{4}:[0-9A-F]{4}");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        RunError error = raised(c.number);
        EXPECT_EQ(error.number, c.number);
        std::string location = run_error_location(error.where);
        EXPECT_TRUE(std::regex_match(location, location_shape)) << location;
        EXPECT_EQ(run_error_text(c.number), c.message);
        EXPECT_EQ(run_error_report(error),
                  "\r\n" + std::string(c.message) + " in module CHRSUB   at address " + location + "\r\n");
    }
}

TEST(RunErrorReport, LocationIdentifiesTheCallSite) {
    RunError first = raised(5);
    RunError again = raised(5);  // the same call site inside raised()
    RunError elsewhere{};
    try {
        raise_run_error(5);
    } catch (const RunError& error) {
        elsewhere = error;
    }
    EXPECT_EQ(run_error_location(first.where), run_error_location(again.where));
    EXPECT_NE(run_error_location(first.where), run_error_location(elsewhere.where));
    // The first group is fixed.
    EXPECT_EQ(run_error_location(first.where).substr(0, 5), run_error_location(elsewhere.where).substr(0, 5));
}

}  // namespace
}  // namespace chrsub::runtime
