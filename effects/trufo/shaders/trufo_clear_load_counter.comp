#version 460
// Ambient occlusion, pass 0: zeroes the load counter (the dispatch clears it with a clear job).

#include "trufo_common.h"

layout(local_size_x = 1) in;

layout(set = 0, binding = 2000, r32ui) uniform uimage1D g_RwLoadCounter;

void main() { imageStore(g_RwLoadCounter, 0, uvec4(0u)); }
