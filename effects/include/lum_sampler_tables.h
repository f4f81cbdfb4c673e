#pragma once

// The effects' blue-noise sampler tables (generated at build time, lumora::sampler_tables). A
// pixel p (of a 128 x 128 tile) takes for sample s (0..255) in dimension d (0..7) the value
//     kLumSobolTable[s * 256 + d] ^ kLumScramblingTile[p * 8 + d]   (0..255).
// Every dimension of the Sobol table is a permutation of 0..255 over the samples, and each sample's
// image over the tile is blue noise.

#include <cstdint>

inline constexpr uint32_t LUM_SOBOL_TABLE_ENTRIES     = 256 * 256;
inline constexpr uint32_t LUM_SCRAMBLING_TILE_ENTRIES = 128 * 128 * 8;

extern const uint32_t kLumSobolTable[LUM_SOBOL_TABLE_ENTRIES];
extern const uint32_t kLumScramblingTile[LUM_SCRAMBLING_TILE_ENTRIES];
