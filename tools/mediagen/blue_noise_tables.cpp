/*
 * Builds a Sobol table plus per-pixel ranking and scrambling tiles, and writes the three as binary
 * files for each configured set. One seed drives a whole set: it is expanded into a Sobol seed and
 * twelve mask seeds, the masks are generated in parallel, and a per-pixel loop turns them into
 * tile entries. The scrambling entries are derived from the finished Sobol table and the ranks, so
 * both must exist first.
 */
#include "blue_noise_tables.h"

#include "parallel_for.h"
#include "seeded_random.h"
#include "sobol_table.h"
#include "void_and_cluster.h"

#include <bit>
#include <fstream>
#include <stdexcept>

namespace vessra::mediagen
{
    namespace
    {
        constexpr uint32_t kPairCount = kBlueNoiseTileDimensions / 2;
        // A 128 x 128 mask holds 16384 ranks; its top 8 bits are the table value.
        constexpr uint32_t kMaskToByteShift = 6;
        // The shift binds looser than the products, so this checks 16384 >> 6 == 256: ranks
        // 0..16383 map onto 0..255, 64 ranks to each value.
        static_assert(kBlueNoiseTileSize * kBlueNoiseTileSize >> kMaskToByteShift == 256);

        void WriteWords(const std::filesystem::path& path, const std::vector<uint32_t>& words)
        {
            static_assert(std::endian::native == std::endian::little, "the tables are written as the GPU reads them");
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            // Writing to a stream that failed to open does nothing and leaves it failed, so the
            // one check below covers both opening and writing.
            out.write(reinterpret_cast<const char*>(words.data()), static_cast<std::streamsize>(words.size() * sizeof(uint32_t)));
            if (!out)
                throw std::runtime_error("cannot write " + path.string());
        }
    } // namespace

    BlueNoiseTables GenerateBlueNoiseTables(uint64_t seed)
    {
        SeededRandom random(seed);
        const uint64_t sobolSeed = random.NextU64();
        // Masks 0..3: the pairs' ranks; masks 4..11: the dimensions' target images.
        constexpr uint32_t    kMaskCount = kPairCount + kBlueNoiseTileDimensions;
        std::vector<uint64_t> maskSeeds(kMaskCount);
        // All seeds are drawn here, in a fixed order, before the parallel work starts; drawing
        // them inside the jobs would make the result depend on thread scheduling.
        for (uint64_t& maskSeed : maskSeeds)
            maskSeed = random.NextU64();

        BlueNoiseTables tables;
        tables.Sobol = GenerateSobolTable(sobolSeed);
        std::vector<std::vector<uint32_t>> masks(kMaskCount);
        // Each job assigns only its own, already allocated slot, so the jobs need no lock.
        ParallelFor(kMaskCount, [&](size_t i) { masks[i] = GenerateVoidAndClusterMask(kBlueNoiseTileSize, maskSeeds[i]); });

        tables.RankingTile.resize(kBlueNoiseTileEntries);
        tables.ScramblingTile.resize(kBlueNoiseTileEntries);
        for (uint32_t pixel = 0; pixel < kBlueNoiseTileSize * kBlueNoiseTileSize; ++pixel)
        {
            for (uint32_t d = 0; d < kBlueNoiseTileDimensions; ++d)
            {
                // Halving d gives both dimensions of a pair the same rank mask, while each has a
                // target mask of its own: d = 5 reads mask 2 for the rank and mask 4 + 5 = 9 for
                // the target.
                const uint32_t rank   = masks[d / 2][pixel] >> kMaskToByteShift;
                const uint32_t target = masks[kPairCount + d][pixel] >> kMaskToByteShift;
                const size_t   entry  = size_t(pixel) * kBlueNoiseTileDimensions + d;
                // XOR undoes itself, which is what solves for the scrambling: with a target of
                // 0x81 and a Sobol value of 0x50 the stored entry is 0xD1, and 0x50 ^ 0xD1 gives
                // 0x81 again.
                tables.RankingTile[entry] = rank;
                // Sample 0 reads Sobol sample `rank`; the scrambling turns it into the target.
                tables.ScramblingTile[entry] = target ^ tables.Sobol[size_t(rank) * kSobolDimensions + d];
            }
        }
        return tables;
    }

    std::vector<WrittenFile> WriteBlueNoiseTables(const std::filesystem::path& outRoot)
    {
        std::vector<WrittenFile> files;
        for (const BlueNoiseSet& set : kBlueNoiseSets)
        {
            const std::filesystem::path folder = outRoot / kBlueNoiseFolder / set.Folder;
            // Opening an output stream does not create folders, so the path has to exist before
            // the first write.
            std::filesystem::create_directories(folder);
            const BlueNoiseTables tables = GenerateBlueNoiseTables(set.Seed);
            for (const auto& [name, words] : { std::pair{ kBlueNoiseSobolFile, &tables.Sobol },
                                               std::pair{ kBlueNoiseRankingFile, &tables.RankingTile },
                                               std::pair{ kBlueNoiseScramblingFile, &tables.ScramblingTile } })
            {
                const std::filesystem::path path = folder / name;
                WriteWords(path, *words);
                files.push_back({ path, words->size() * sizeof(uint32_t) });
            }
        }
        return files;
    }
}
