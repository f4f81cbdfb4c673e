// Turns the classifier's queued-tile count into the indirect arguments of the shadow-ray and
// tile-view passes: one group per tile, spread over two dimensions (lum_tile_lists.h), since one
// dimension holds at most 65,535 groups.

#include "lum_tile_lists.h"

RWStructuredBuffer<uint> WorkQueueCount : register(u0);
RWStructuredBuffer<uint> DispatchArgs   : register(u1);

[numthreads(1, 1, 1)]
void main()
{
    const uint count = WorkQueueCount[0];
    DispatchArgs[0]  = LUM_INDIRECT_GROUPS_X(count);
    DispatchArgs[1]  = LUM_INDIRECT_GROUPS_Y(count);
    DispatchArgs[2]  = 1u;
}
