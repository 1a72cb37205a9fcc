// The IPR drawn in the host viewport.
#pragma once
#include <kx/host.h>

bool RegisterViewportIpr();
void FreeViewportIprGlobals();
// Created objects, for the host to draw through; null before registration.
bool HasViewportIprObject(int index);

namespace ViewportIpr {
// Lets both viewport IPR objects react to a host message.
void OnHostMessage(Int32 id, const BaseContainer& data);
// Redraws the object that draws into the host view.
void Refresh();
// True while the object that draws into the host view runs a render.
bool IsRunning();
// The last host message the first viewport IPR object saw (0 for none).
Int32 LastHostMessage();
} // namespace ViewportIpr
