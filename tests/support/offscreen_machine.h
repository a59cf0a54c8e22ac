// A private machine with the offscreen display open, for suites that draw: started once per
// test program, named after the suite and the process so that suites run side by side.
#pragma once

#include <string>

namespace kalvar::test {

// Fails the calling test (gtest assertion) when the machine or the display cannot start.
void startOffscreenMachine(const std::string& suite);

} // namespace kalvar::test
