// The proxy object "Olwproxy", its export command and the proxy saver and loader.
#pragma once
#include <kx/host.h>

bool RegisterProxy();
