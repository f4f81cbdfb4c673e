#version 460
#extension GL_EXT_ray_query : require

// The ray-query probe's grid traced through the framework's binding model (t0, u0, b0 at their
// shifted bindings), built for the entry TraceGrid.
#include "probe_common.h"

#if !defined(TraceGrid) || !defined(FAR_DEPTH) || !defined(_VK) || !defined(MISS_INSTANCE)
#error built without the entry or the defines this test gives
#endif

layout(local_size_x = PROBE_GROUP_SIZE, local_size_y = PROBE_GROUP_SIZE) in;
layout(set = 0, binding = 0) uniform accelerationStructureEXT Scene;
layout(set = 0, binding = 2000, std430) buffer Results { uvec4 results[]; };
layout(set = 0, binding = 3000, std140) uniform Grid
{
    uint  width;
    uint  height;
    float originX;
    float originY;
    float originZ;
    float step;
    float maxT;
};

void TraceGrid()
{
    uvec2 id = gl_GlobalInvocationID.xy;
    if (id.x >= width || id.y >= height)
        return;
    vec3 origin = vec3(originX + float(id.x) * step, originY + float(id.y) * step, originZ);
    rayQueryEXT query;
    rayQueryInitializeEXT(query, Scene, gl_RayFlagsOpaqueEXT, 0xFF, origin, 0.0, vec3(0.0, 0.0, 1.0), maxT);
    while (rayQueryProceedEXT(query)) {}
    uvec4 result = uvec4(MISS_INSTANCE, 0u, 0u, 0u);
    if (rayQueryGetIntersectionTypeEXT(query, true) == gl_RayQueryCommittedIntersectionTriangleEXT)
        result = uvec4(uint(rayQueryGetIntersectionInstanceCustomIndexEXT(query, true)),
                       uint(rayQueryGetIntersectionGeometryIndexEXT(query, true)),
                       uint(rayQueryGetIntersectionPrimitiveIndexEXT(query, true)),
                       floatBitsToUint(rayQueryGetIntersectionTEXT(query, true)));
    results[id.y * width + id.x] = result;
}
