// For the tests that run the byte loops at every vector level, not only at
// the one this processor picks: a fixture over the levels that skips, loudly,
// a level this processor cannot run.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "base/vectors.hpp"
#include "platform/processor.hpp"

namespace chrsub::base {

// A level prints as its name in gtest's messages.
inline void PrintTo(Vectors level, std::ostream* out) { *out << name_of(level); }

}  // namespace chrsub::base

namespace chrsub::testing {

// For a fixture's SetUp: the test's body is skipped where this processor
// cannot run `level`.
inline void skip_unless_processor_runs(base::Vectors level) {
    if (!platform::runs_here(level)) {
        GTEST_SKIP() << "SKIPPED: this processor has no " << base::name_of(level)
                     << " instructions: those loops did NOT run here";
    }
}

class EveryVectorLevel : public ::testing::TestWithParam<base::Vectors> {
protected:
    void SetUp() override { skip_unless_processor_runs(GetParam()); }
};

// The level as ctest names the case: `Levels/ReadBlocks.X/avx2`.
inline std::string vector_level_name(const ::testing::TestParamInfo<base::Vectors>& info) {
    return std::string(base::name_of(info.param));
}

}  // namespace chrsub::testing

// Runs the fixture's tests once per level.
#define CHRSUB_AT_EVERY_VECTOR_LEVEL(fixture)                                                \
    INSTANTIATE_TEST_SUITE_P(Levels, fixture,                                                \
                             ::testing::ValuesIn(::chrsub::base::every_vectors_level),       \
                             ::chrsub::testing::vector_level_name)
