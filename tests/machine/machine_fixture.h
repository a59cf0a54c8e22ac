// A private machine per test, so suites can run side by side.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

#include "machine/machine.h"

namespace machine::testing {

inline std::string uniqueMachineName(const char* what) {
    static int counter = 0;
    return "/kalvar-test-" + std::string(what) + "-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
}

class DetachedMachine : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(machineStart({Role::Detached, ""}, &error)) << error;
    }
    void TearDown() override { machineStop(); }
};

} // namespace machine::testing
