#pragma once

#include "ibl_generator.h"

#include <cstdint>
#include <filesystem>
#include <vector>

namespace vessra::mediagen
{
    // A blue-noise screen-space sampler's tables, all 32-bit entries in 0..255:
    // - Sobol: kSobolSamples x kSobolDimensions, entry sample * 256 + dimension;
    // - ranking and scrambling tiles: 128 x 128 pixels x 8 dimensions, entry (y * 128 + x) * 8 + d.
    // A pixel's value for sample s in dimension d (d < 8) is
    //     Sobol[((s ^ Ranking[p, d]) & 255) * 256 + d] ^ Scrambling[p, d].
    // Dimensions are optimised in pairs (2j, 2j + 1), which share one rank.
    inline constexpr uint32_t kBlueNoiseTileSize       = 128;
    inline constexpr uint32_t kBlueNoiseTileDimensions = 8;
    inline constexpr uint32_t kBlueNoiseTileEntries    = kBlueNoiseTileSize * kBlueNoiseTileSize * kBlueNoiseTileDimensions;

    struct BlueNoiseTables
    {
        std::vector<uint32_t> Sobol;
        std::vector<uint32_t> RankingTile;
        std::vector<uint32_t> ScramblingTile;
    };

    // Deterministic for a seed; different seeds give independent tables.
    //
    // Ranks come from one void-and-cluster mask per dimension pair. The scrambling of each
    // dimension is solved so that a pixel's sample 0 equals that dimension's own void-and-cluster
    // mask (quantised to 8 bits): the image of sample 0 is blue noise. Since the Sobol table is
    // linear over GF(2), sample s of every pixel is sample 0 XOR the same Sobol value, so every
    // sample's image is that blue-noise mask under one fixed XOR, and every pixel still walks all
    // 256 values over the 256 samples.
    BlueNoiseTables GenerateBlueNoiseTables(uint64_t seed);

    // The sample programs' table sets, each in its own folder under "Textures/BlueNoise".
    struct BlueNoiseSet
    {
        const char* Folder;
        uint64_t    Seed;
    };
    inline constexpr BlueNoiseSet kBlueNoiseSets[] = {
        { "HybridReflections", 0x6B72662D626E3031ull },
        { "HybridShadows", 0x6873682D626E3032ull },
    };
    inline constexpr char kBlueNoiseFolder[]         = "Textures/BlueNoise";
    inline constexpr char kBlueNoiseSobolFile[]      = "sobol.bin";
    inline constexpr char kBlueNoiseRankingFile[]    = "ranking_tile.bin";
    inline constexpr char kBlueNoiseScramblingFile[] = "scrambling_tile.bin";

    // Writes each set's three tables as raw little-endian 32-bit words, ready for a buffer upload.
    std::vector<WrittenFile> WriteBlueNoiseTables(const std::filesystem::path& outRoot);
}
