// The host's two change-count queries by flag set (577, 114, 607, 102, 16 or 4; any other set
// counts every kind): count A follows an element's own data and lists, count B also its placement
// and caches. Both are sums of the element's change counters (HostElement::GetDirty) of the kinds
// the set stands for; 0 for a null element.
#pragma once
#include "kx/elements.h"

UInt32 GetChangeCountA(const HostElement* element, UInt32 flagSet);
UInt32 GetChangeCountB(const HostElement* element, UInt32 flagSet);
