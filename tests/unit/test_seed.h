// The seed a randomized test draws from: its own fixed seed, or TREE01_SEED when that is set,
// so that every run draws the same cases and a failure can be rerun from the seed it printed.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace tree01::test {

inline std::uint32_t test_seed(std::uint32_t fixed) {
    const char *text = std::getenv("TREE01_SEED");
    auto seed =
        text != nullptr ? static_cast<std::uint32_t>(std::strtoul(text, nullptr, 10)) : fixed;
    std::printf("random cases from seed %u (rerun with TREE01_SEED=%u)\n", seed, seed);
    testing::Test::RecordProperty("seed", std::to_string(seed));
    return seed;
}

}  // namespace tree01::test
