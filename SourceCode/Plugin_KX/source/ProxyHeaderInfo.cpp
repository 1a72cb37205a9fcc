#include "ProxyHeaderInfo.h"

#include <kx/host.h>
#include <lw/lwcore.h>

void ProxyHeaderInfo::Release()
{
    if (header) {
        LW_ProxyHeaderData_Delete(header);
        header = nullptr;
    }
    highestIndex.clear();
    prefix.clear();
}

void DestroyProxyHeaderInfo(ProxyHeaderInfo*& info)
{
    kx::Delete(info);
}
