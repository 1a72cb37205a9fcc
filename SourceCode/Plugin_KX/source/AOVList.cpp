#include "AOVList.h"

void CollectActiveAOVTypes(const BaseContainer& settings, std::map<std::string, Int32>& out)
{
    out.clear();
    if (settings.GetInt32(RS_AOV_MODE) == 0)
        return;
    // The AOV records (custom data "LWAOV") arrive with the AOV data type; until it is
    // registered no document can hold one, so there is nothing to list.
}
