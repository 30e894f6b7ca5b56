// Test program entry: the runtime is booted once, before any test.
#include <gtest/gtest.h>

#include "tests/unit/ecl_session.h"

int main(int argc, char **argv) {
    testing::InitGoogleTest(&argc, argv);
    tree01::test::boot_runtime(argc, argv);
    return RUN_ALL_TESTS();
}
