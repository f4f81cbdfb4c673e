// Shared by the graphics-layer test shaders.
#define PROBE_GROUP_SIZE 8
