#include "PythonModule.h"

#include "base/HostParams.h"
#include "base/Registration.h"

bool RegisterPythonModule()
{
    // The module arrives with the Python host; nothing is registered yet.
    return true;
}

void ReleasePythonModule()
{
}
