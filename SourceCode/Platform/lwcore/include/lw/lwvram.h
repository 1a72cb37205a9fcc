// The VRAM the renderer's stack allocator keeps between renders.
#pragma once

// Frees it; the next render allocates it again.
void LW_Renderer_FreeStackAllocatorVRAM();

// For tests: the calls of LW_Renderer_FreeStackAllocatorVRAM since the core's reset.
int LWTest_StackAllocatorFrees();
