// Names of parameterized tests taken from their cases' `name` fields, spaces made underscores,
// so that a failing case is named as the table names it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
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

}  // namespace tree01::test
