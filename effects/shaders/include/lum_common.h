#ifndef LUM_COMMON_H
#define LUM_COMMON_H

// Helpers every effect pass may include. LUM_HALF selects packed half-precision math; the build
// sets it for each permutation.

#ifndef LUM_HALF
#define LUM_HALF 0
#endif

#if LUM_HALF
#extension GL_EXT_shader_explicit_arithmetic_types_float16 : require
#extension GL_EXT_shader_subgroup_extended_types_float16 : enable
#define LumFloat4 f16vec4
#define LumFloat float16_t
#else
#define LumFloat4 vec4
#define LumFloat float
#endif

// Morton (Z-order) decode of an 8-bit index into a 16 x 16 grid: every run of four consecutive
// indices is a 2 x 2 block, every run of sixteen a 4 x 4 block, and so on. Reductions that fold
// groups of four indices therefore fold 2 x 2 blocks at every level.
uvec2 LumMortonDecode8(uint index)
{
    uint x = index & 0x55u;
    uint y = (index >> 1u) & 0x55u;
    x = (x | (x >> 1u)) & 0x33u;
    y = (y | (y >> 1u)) & 0x33u;
    x = (x | (x >> 2u)) & 0x0Fu;
    y = (y | (y >> 2u)) & 0x0Fu;
    return uvec2(x, y);
}

#endif // LUM_COMMON_H
