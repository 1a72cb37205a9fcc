#include "DataTypes.h"

#include "base/HostParams.h"
#include "base/Registration.h"

bool RegisterDataTypes()
{
    // The data types arrive with their own parts; none to register yet.
    return true;
}
