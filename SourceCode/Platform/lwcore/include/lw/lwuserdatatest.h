// Switches and records of the core's user data for tests.
#pragma once

// User data not deleted yet; creation failure (LW_UserData_New answers null).
int LWTest_LiveUserDataCount();
void LWTest_SetUserDataNewFails(bool fails);
