/*
 * Checks the blue-noise sampling tables and the generators around them: primitive polynomials, the
 * Sobol table, the void-and-cluster mask, the combined tables and the files they are written to.
 * Tests of the combined tables read them through SampleValue, which XORs a rank into the sample
 * index and a scramble into the result. LowFrequencyPowerRatio then reduces an image of such
 * values to one number that tells blue noise from white. TablesOfFirstSet holds the tables of the
 * first seed for the tests that share them, so these can run alone or in any order.
 */
#include "blue_noise_tables.h"

#include "scratch_folder.h"
#include "seeded_random.h"
#include "sobol_table.h"
#include "void_and_cluster.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <fstream>
#include <iterator>
#include <numbers>
#include <set>
#include <vector>

namespace vessra::mediagen
{
    namespace
    {
        constexpr uint32_t kTile = kBlueNoiseTileSize;

        // The sampler's lookup, as the sample's blue-noise pass performs it.
        uint32_t SampleValue(const BlueNoiseTables& tables, uint32_t pixel, uint32_t sample, uint32_t dimension)
        {
            // A pixel owns a run of kBlueNoiseTileDimensions entries, so dimension must stay below
            // that count or the lookup lands in the next pixel's run.
            const size_t   entry = size_t(pixel) * kBlueNoiseTileDimensions + dimension;
            // XOR with a fixed rank only reorders the indices 0..255: with rank 5, samples 0, 1
            // and 2 read rows 5, 4 and 7. The mask wraps sample indices above 255 back into the
            // table.
            const uint32_t index = (sample ^ tables.RankingTile[entry]) & 255u;
            return tables.Sobol[size_t(index) * kSobolDimensions + dimension] ^ tables.ScramblingTile[entry];
        }

        // Share of a square image's power below a quarter of the Nyquist radius, relative to
        // its mean power over all non-zero frequencies: about 1 for white noise, small for blue.
        double LowFrequencyPowerRatio(const std::vector<double>& image, uint32_t size)
        {
            double mean = 0.0;
            for (double v : image)
                mean += v;
            mean /= double(image.size());

            // Separable DFT of the zero-mean image.
            using Complex = std::complex<double>;
            // The factors repeat with period size, so one table serves every product when its
            // index is taken modulo size: for size 128, u = 3 and x = 50 use entry 150 % 128 = 22.
            std::vector<Complex> twiddle(size);
            for (uint32_t k = 0; k < size; ++k)
                twiddle[k] = std::polar(1.0, -2.0 * std::numbers::pi * k / size);
            // Rows are transformed first, then the columns of that result. For size 128 the two
            // passes take about 4 million steps (2 * 128^3), where a direct sum over the image for
            // each frequency would take 268 million (128^4).
            std::vector<Complex> rows(image.size()), spectrum(image.size());
            for (uint32_t y = 0; y < size; ++y)
                for (uint32_t u = 0; u < size; ++u)
                {
                    Complex sum = 0.0;
                    for (uint32_t x = 0; x < size; ++x)
                        sum += (image[y * size + x] - mean) * twiddle[(u * x) % size];
                    rows[y * size + u] = sum;
                }
            for (uint32_t u = 0; u < size; ++u)
                for (uint32_t v = 0; v < size; ++v)
                {
                    Complex sum = 0.0;
                    for (uint32_t y = 0; y < size; ++y)
                        sum += rows[y * size + u] * twiddle[(v * y) % size];
                    spectrum[v * size + u] = sum;
                }

            const double lowRadius = size / 8.0; // a quarter of the Nyquist radius size / 2
            double       low = 0.0, all = 0.0;
            size_t       lowCount = 0, allCount = 0;
            for (uint32_t v = 0; v < size; ++v)
                for (uint32_t u = 0; u < size; ++u)
                {
                    if (u == 0 && v == 0)
                        continue;
                    // Indices from size / 2 up stand for negative frequencies: for size 128, u =
                    // 127 is frequency -1, as low as u = 1. Without this fold, low frequencies in
                    // three of the spectrum's four corners would count as high.
                    const double fu     = u < size / 2 ? u : double(u) - size;
                    const double fv     = v < size / 2 ? v : double(v) - size;
                    const double power  = std::norm(spectrum[v * size + u]);
                    all += power;
                    ++allCount;
                    if (std::hypot(fu, fv) < lowRadius)
                    {
                        low += power;
                        ++lowCount;
                    }
                }
            // Each sum is divided by its own count, so the ratio compares mean power and does not
            // depend on how few frequencies lie in the low disc. The size must be above 8, or no
            // frequency lies inside it and lowCount stays 0; the image must also vary, or the
            // total power is 0.
            return (low / double(lowCount)) / (all / double(allCount));
        }

        const BlueNoiseTables& TablesOfFirstSet()
        {
            // A function-local static is built on the first call and kept for the rest of the run,
            // so the tables are generated once however many tests ask for them.
            static const BlueNoiseTables tables = GenerateBlueNoiseTables(kBlueNoiseSets[0].Seed);
            return tables;
        }
    } // namespace

    TEST(SobolTable, PrimitivePolynomialsAreRecognised)
    {
        // Bit i of Polynomial is the coefficient of x^i. A polynomial of degree d is primitive
        // when the powers of x modulo it run through all 2^d - 1 non-zero remainders, which is
        // stricter than being irreducible: for 0b11111 x has order 5 instead of 15.
        struct Case
        {
            uint32_t Polynomial;
            bool     Primitive;
        };
        const Case cases[] = {
            { 0b11, true },      // x + 1
            { 0b111, true },     // x^2 + x + 1
            { 0b101, false },    // x^2 + 1 = (x + 1)^2
            { 0b1011, true },    // x^3 + x + 1
            { 0b1101, true },    // x^3 + x^2 + 1
            { 0b11111, false },  // x^4 + x^3 + x^2 + x + 1: irreducible, but x has order 5
            { 0b10011, true },   // x^4 + x + 1
            { 0x11D, true },     // x^8 + x^4 + x^3 + x^2 + 1
            { 0x11B, false },    // x^8 + x^4 + x^3 + x + 1: irreducible, but not primitive
            { 0b1010, false },   // no constant term
            { 1, false },        // degree 0
        };
        for (const Case& c : cases)
            EXPECT_EQ(IsPrimitivePolynomial(c.Polynomial), c.Primitive) << "polynomial 0x" << std::hex << c.Polynomial;

        // Known counts phi(2^d - 1) / d of primitive polynomials of degree d.
        const uint32_t counts[] = { 1, 1, 2, 2, 6, 6, 18, 16, 48, 60 };
        for (uint32_t degree = 1; degree <= std::size(counts); ++degree)
        {
            uint32_t found = 0;
            // Degree d means that bit d is the highest one set, so the candidates run from 2^d to
            // 2^(d+1) - 1. For degree 3 these are 8..15, of which 0b1011 and 0b1101 pass, giving
            // counts[2] = 2.
            for (uint32_t p = 1u << degree; p < (2u << degree); ++p)
                found += IsPrimitivePolynomial(p) ? 1 : 0;
            EXPECT_EQ(found, counts[degree - 1]) << "degree " << degree;
        }
    }

    // Linear means that row a ^ b is the XOR of rows a and b. XORing a sample index with a rank
    // therefore has the same effect as XORing the value with that rank's own row.
    TEST(SobolTable, EveryDimensionIsAPermutationAndTheSequenceIsLinear)
    {
        const std::vector<uint32_t> sobol = GenerateSobolTable(7);
        ASSERT_EQ(sobol.size(), size_t(kSobolSamples) * kSobolDimensions);
        for (uint32_t d = 0; d < kSobolDimensions; ++d)
        {
            std::set<uint32_t> values;
            for (uint32_t s = 0; s < kSobolSamples; ++s)
                values.insert(sobol[s * kSobolDimensions + d]);
            // 256 different values whose largest is 255 can only be 0..255, so these two checks
            // prove a permutation. The set is ordered, which makes its last element the maximum.
            ASSERT_EQ(values.size(), 256u) << "dimension " << d;
            EXPECT_EQ(*values.rbegin(), 255u) << "dimension " << d;
        }
        // Dimension 0 is the bit-reversed sample index.
        for (uint32_t s = 0; s < kSobolSamples; ++s)
        {
            // Bit 0 moves to the top and the top bit to the bottom: with 8 bits, sample 1 gives
            // 128 and sample 6 gives 96.
            uint32_t reversed = 0;
            for (uint32_t bit = 0; bit < kSobolBits; ++bit)
                reversed |= ((s >> bit) & 1u) << (kSobolBits - 1 - bit);
            EXPECT_EQ(sobol[s * kSobolDimensions], reversed) << "sample " << s;
        }
        // The first two dimensions form a (0, 8, 2)-net: one point in each 16 x 16 cell.
        std::set<uint32_t> cells;
        // The upper four bits of each value pick the cell: the values 200 and 37 fall in cell 12 *
        // 16 + 2 = 194. With 256 points and 256 cells, 256 different cells mean that none is
        // shared and none is empty.
        for (uint32_t s = 0; s < kSobolSamples; ++s)
            cells.insert((sobol[s * kSobolDimensions] >> 4) * 16 + (sobol[s * kSobolDimensions + 1] >> 4));
        EXPECT_EQ(cells.size(), 256u);
        // Linearity over GF(2), which the scrambling relies on.
        for (uint32_t d : { 1u, 5u, 100u, 255u })
            for (uint32_t a : { 3u, 77u, 200u })
                for (uint32_t b : { 1u, 128u, 255u })
                    EXPECT_EQ(sobol[(a ^ b) * kSobolDimensions + d], sobol[a * kSobolDimensions + d] ^ sobol[b * kSobolDimensions + d]);
    }

    TEST(VoidAndClusterMask, RanksEveryPixelOnceAndDependsOnlyOnTheSeed)
    {
        constexpr uint32_t          kSize = 32;
        const std::vector<uint32_t> mask  = GenerateVoidAndClusterMask(kSize, 11);
        // Once sorted, a mask that gives each of its 1024 pixels a rank of its own reads 0..1023,
        // so a repeated or missing rank shows at the first index that differs.
        std::vector<uint32_t>       sorted = mask;
        std::sort(sorted.begin(), sorted.end());
        for (uint32_t i = 0; i < kSize * kSize; ++i)
            ASSERT_EQ(sorted[i], i);
        // The second call with seed 11 would differ if the generator carried state over from the
        // call before.
        EXPECT_EQ(GenerateVoidAndClusterMask(kSize, 11), mask);
        EXPECT_NE(GenerateVoidAndClusterMask(kSize, 12), mask);
        EXPECT_THROW(GenerateVoidAndClusterMask(8, 1), std::invalid_argument);
    }

    TEST(BlueNoiseTables, ShapesRangesAndEqualRankingPairs)
    {
        const BlueNoiseTables& tables = TablesOfFirstSet();
        // 65536 is 256 samples times 256 dimensions, and 131072 is 128 x 128 pixels times 8
        // dimensions. These are ASSERTs because the loops below index the tables without bounds
        // checks.
        ASSERT_EQ(tables.Sobol.size(), 65536u);
        ASSERT_EQ(tables.RankingTile.size(), 131072u);
        ASSERT_EQ(tables.ScramblingTile.size(), 131072u);
        for (const std::vector<uint32_t>* table : { &tables.Sobol, &tables.RankingTile, &tables.ScramblingTile })
            EXPECT_LE(*std::max_element(table->begin(), table->end()), 255u);
        // Dimensions 2j and 2j + 1 must share a rank so that both coordinates of a pair come from
        // the same Sobol sample. With different ranks a pixel would combine coordinates of
        // unrelated samples and lose the even spread of the 2D points.
        for (uint32_t pixel = 0; pixel < kTile * kTile; ++pixel)
            for (uint32_t j = 0; j < kBlueNoiseTileDimensions / 2; ++j)
                ASSERT_EQ(tables.RankingTile[pixel * 8 + 2 * j], tables.RankingTile[pixel * 8 + 2 * j + 1]) << "pixel " << pixel;
        // The ranks are not all one value: the pixels start their sequences at different samples.
        EXPECT_GT(std::set<uint32_t>(tables.RankingTile.begin(), tables.RankingTile.end()).size(), 200u);

        // Every pixel still visits each of the 256 values once over the 256 samples.
        for (uint32_t pixel : { 0u, 1u, 129u, kTile * kTile - 1 })
            for (uint32_t d = 0; d < kBlueNoiseTileDimensions; ++d)
            {
                // This follows from the lookup: for one pixel and dimension, rank and scramble are
                // constants, and XOR with a constant maps 0..255 one to one, as does the Sobol
                // column between them.
                std::set<uint32_t> values;
                for (uint32_t s = 0; s < 256; ++s)
                    values.insert(SampleValue(tables, pixel, s, d));
                EXPECT_EQ(values.size(), 256u) << "pixel " << pixel << " dimension " << d;
            }
    }

    TEST(BlueNoiseTables, SameSeedSameTablesOtherSeedOthers)
    {
        const BlueNoiseTables& first = TablesOfFirstSet();
        const BlueNoiseTables  again = GenerateBlueNoiseTables(kBlueNoiseSets[0].Seed);
        EXPECT_EQ(again.Sobol, first.Sobol);
        EXPECT_EQ(again.RankingTile, first.RankingTile);
        EXPECT_EQ(again.ScramblingTile, first.ScramblingTile);

        // All three tables must change, so the seed has to reach the Sobol table as well as both
        // tiles.
        const BlueNoiseTables other = GenerateBlueNoiseTables(kBlueNoiseSets[1].Seed);
        EXPECT_NE(other.Sobol, first.Sobol);
        EXPECT_NE(other.RankingTile, first.RankingTile);
        EXPECT_NE(other.ScramblingTile, first.ScramblingTile);
    }

    // The images the sampler produces are blue noise: for any sample index and dimension, the
    // radially averaged spectrum holds far less low-frequency power than white noise does.
    TEST(BlueNoiseTables, SampledImagesHaveABlueNoiseSpectrum)
    {
        // White noise scatters around 1 because the low disc holds a limited number of
        // frequencies. The two bounds are kept well apart so that this scatter cannot make one
        // kind pass for the other.
        constexpr double kWhiteLowerBound = 0.7;
        constexpr double kBlueUpperBound  = 0.25;

        // The white image is a control: a measure that came out small for any input would
        // otherwise let the blue checks below pass. The fixed seed keeps it the same in each run.
        SeededRandom        random(3);
        std::vector<double> white(kTile * kTile);
        for (double& v : white)
            v = double(random.NextU64() & 255u);
        const double whiteRatio = LowFrequencyPowerRatio(white, kTile);
        EXPECT_GT(whiteRatio, kWhiteLowerBound) << "the measure must see white noise as white";

        const BlueNoiseTables& tables = TablesOfFirstSet();
        for (uint32_t sample : { 0u, 1u, 37u, 255u })
            for (uint32_t d = 0; d < kBlueNoiseTileDimensions; ++d)
            {
                // One value per pixel at the same sample index and dimension, the pattern that one
                // sample per pixel would show on screen. The index counts row by row, matching the
                // y * size + x layout the measure expects.
                std::vector<double> image(kTile * kTile);
                for (uint32_t pixel = 0; pixel < kTile * kTile; ++pixel)
                    image[pixel] = double(SampleValue(tables, pixel, sample, d));
                const double ratio = LowFrequencyPowerRatio(image, kTile);
                EXPECT_LT(ratio, kBlueUpperBound) << "sample " << sample << " dimension " << d << " (white noise: " << whiteRatio << ")";
            }
    }

    TEST(BlueNoiseTables, EachSetIsWrittenAsRawWords)
    {
        const std::filesystem::path    root  = MakeScratchFolder("blue_noise_tables");
        const std::vector<WrittenFile> files = WriteBlueNoiseTables(root);
        ASSERT_EQ(files.size(), 3 * std::size(kBlueNoiseSets));
        for (const WrittenFile& file : files)
            EXPECT_EQ(std::filesystem::file_size(file.Path), file.Bytes) << file.Path;

        // Only the first set is compared word by word, against the shared tables; the others are
        // covered by the file count and sizes above.
        const std::filesystem::path folder = root / kBlueNoiseFolder / kBlueNoiseSets[0].Folder;
        const BlueNoiseTables&      tables = TablesOfFirstSet();
        for (const auto& [name, words] : { std::pair{ kBlueNoiseSobolFile, &tables.Sobol },
                                           std::pair{ kBlueNoiseRankingFile, &tables.RankingTile },
                                           std::pair{ kBlueNoiseScramblingFile, &tables.ScramblingTile } })
        {
            // Binary mode keeps the bytes from being translated as text on Windows. If the file is
            // shorter than the table, read sets the stream's fail state, which the EXPECT_TRUE
            // reports.
            std::ifstream         in(folder / name, std::ios::binary);
            std::vector<uint32_t> read(words->size());
            in.read(reinterpret_cast<char*>(read.data()), static_cast<std::streamsize>(read.size() * sizeof(uint32_t)));
            EXPECT_TRUE(in) << name;
            EXPECT_EQ(read, *words) << name;
        }
        // Each input stream has closed at the end of its loop pass, which matters on Windows,
        // where an open file can block the removal of its folder.
        std::filesystem::remove_all(root);
    }
}
