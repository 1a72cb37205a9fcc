// The IPR drawn in the host viewport.
#pragma once
#include <kx/host.h>

bool RegisterViewportIpr();
void FreeViewportIprGlobals();
// Created objects, for the host to draw through; null before registration.
bool HasViewportIprObject(int index);
