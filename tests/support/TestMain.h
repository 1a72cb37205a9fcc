// What the shared test main asks of each test binary: how to make the process fresh again.
#pragma once
#include <string>

namespace lwtest {

// Puts the stand-ins and the module's globals back as a new process has them; runs before every test.
void ResetProcessState();

// State the test left behind that the next test would see; empty when there is none.
std::string LeftoverProcessState();

} // namespace lwtest
