/*
 * Defines the pure virtual destructor, which every derived host's destructor calls.
 */
#include "RenderView/RenderViewHost.h"

RenderViewHost::~RenderViewHost() = default;
