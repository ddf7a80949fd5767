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

TEST(RunErrorText, TableEntriesAndTheUnprintableRest) {
    struct Case {
        int number;
        std::string_view text;
    };
    const Case cases[] = {
        {5, "Illegal function call"}, {6, "Overflow"},          {7, "Out of memory"},
        {11, "Division by zero"},     {13, "Type mismatch"},    {14, "Out of string space"},
        {24, "Device timeout"},       {25, "Device fault"},     {27, "Out of paper"},
        {52, "Bad file name or number"}, {53, "File not found"}, {54, "Bad file mode"},
        {55, "File already open"},    {57, "Device I/O error"}, {58, "File already exists"},
        {61, "Disk full"},            {62, "Input past end of file"}, {64, "Bad file name"},
        {67, "Too many files"},       {68, "Device unavailable"}, {70, "Permission denied"},
        {71, "Disk not ready"},       {72, "Disk-media error"}, {74, "Rename across disks"},
        {75, "Path/File access error"}, {76, "Path not found"}, {255, "Unprintable error"},
        {1, "Unprintable error"},     {100, "Unprintable error"}, {254, "Unprintable error"},
        {0, "Unprintable error"},
    };
    for (const Case& c : cases) EXPECT_EQ(run_error_text(c.number), c.text) << c.number;
}

TEST(RunErrorReport, ExactBytes) {
    RunError error = raised(53);
    std::string report = run_error_report(error);
    std::string location = run_error_location(error.where);
    EXPECT_EQ(report, "\r\nFile not found in module CHRSUB   at address " + location + "\r\n");
    EXPECT_TRUE(std::regex_match(location, std::regex("[0-9A-F]{4}:[0-9A-F]{4}"))) << location;

    RunError unlisted = raised(100);
    EXPECT_EQ(run_error_report(unlisted).substr(0, 40), "\r\nUnprintable error in module CHRSUB   a");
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
