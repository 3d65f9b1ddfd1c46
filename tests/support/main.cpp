// Test main of every test program: runs only inside the simulated device.
#include <gtest/gtest.h>

#include "support/device.h"

int main(int argc, char** argv) {
    lum::test::ensure_inside_device(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
