// Names for the cases of parameterized tests, taken from their `name` fields: CaseName makes
// the case's part of the test name (spaces made underscores), and PrintTo makes the value
// ctest and gtest print beside it, so that a case is named as its table names it, the same in
// every run, instead of by the bytes of its struct.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>

namespace tree01::test {

struct CaseName {
    template <typename Case>
    std::string operator()(const testing::TestParamInfo<Case> &info) const {
        std::string name = info.param.name;
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    }
};

// In the unnamed namespace the test files declare their cases in, so that gtest's lookup of
// PrintTo by argument finds it for every case type with a name.
namespace {

template <typename Case>
requires requires(const Case &c) {
    std::string(c.name);
}
void PrintTo(const Case &c, std::ostream *out) {
    *out << c.name;
}

}  // namespace
}  // namespace tree01::test
