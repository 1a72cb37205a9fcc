// The end-to-end tests run kxhost in processes of its own; this process keeps no stand-in state.
#include "TestMain.h"

void lwtest::ResetProcessState() {}

std::string lwtest::LeftoverProcessState() { return {}; }
