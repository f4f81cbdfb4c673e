// Void-and-cluster blue-noise masks (R. Ulichney, "The void-and-cluster method for dither array
// generation", 1993): energy is a toroidal Gaussian of the placed points; the tightest cluster is
// the placed point of highest energy, the largest void the free pixel of lowest energy.
#include "void_and_cluster.h"

#include "seeded_random.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace vessra::mediagen
{
    namespace
    {
        // The method's usual kernel width; 1.5 px spreads points without blurring the spectrum.
        constexpr float kSigma = 1.5f;
        // Beyond 4 sigma the Gaussian is below 4e-4 of its peak.
        constexpr int kKernelRadius = 6;
        // The initial pattern covers this share of the pixels before it is relaxed.
        constexpr uint32_t kInitialShareDivisor = 10;

        class EnergyField
        {
        public:
            explicit EnergyField(uint32_t size)
                : m_size(static_cast<int>(size))
                , m_energy(size_t(size) * size, 0.0f)
                , m_points(size_t(size) * size, 0)
            {
                for (int dy = -kKernelRadius; dy <= kKernelRadius; ++dy)
                    for (int dx = -kKernelRadius; dx <= kKernelRadius; ++dx)
                        m_kernel.push_back(std::exp(-float(dx * dx + dy * dy) / (2.0f * kSigma * kSigma)));
            }

            void Set(size_t index, bool value)
            {
                m_points[index] = value ? 1 : 0;
                const int   x    = static_cast<int>(index % size_t(m_size));
                const int   y    = static_cast<int>(index / size_t(m_size));
                const float sign = value ? 1.0f : -1.0f;
                size_t      k    = 0;
                for (int dy = -kKernelRadius; dy <= kKernelRadius; ++dy)
                {
                    const int wy = (y + dy + m_size * 2) % m_size; // toroidal
                    for (int dx = -kKernelRadius; dx <= kKernelRadius; ++dx, ++k)
                    {
                        const int wx = (x + dx + m_size * 2) % m_size;
                        m_energy[size_t(wy) * size_t(m_size) + size_t(wx)] += sign * m_kernel[k];
                    }
                }
            }

            bool IsSet(size_t index) const { return m_points[index] != 0; }

            // The placed point of highest energy.
            size_t TightestCluster() const { return Extreme(true); }
            // The free pixel of lowest energy.
            size_t LargestVoid() const { return Extreme(false); }

        private:
            size_t Extreme(bool placed) const
            {
                size_t best  = 0;
                float  value = placed ? -INFINITY : INFINITY;
                for (size_t i = 0; i < m_energy.size(); ++i)
                {
                    if ((m_points[i] != 0) != placed)
                        continue;
                    // Strict comparisons: ties go to the lowest index, so the result is deterministic.
                    if (placed ? m_energy[i] > value : m_energy[i] < value)
                    {
                        value = m_energy[i];
                        best  = i;
                    }
                }
                return best;
            }

            int                  m_size;
            std::vector<float>   m_kernel;
            std::vector<float>   m_energy;
            std::vector<uint8_t> m_points;
        };
    } // namespace

    std::vector<uint32_t> GenerateVoidAndClusterMask(uint32_t size, uint64_t seed)
    {
        if (size <= 2 * kKernelRadius)
            throw std::invalid_argument("void-and-cluster mask: the size must exceed the kernel's footprint");
        const size_t count = size_t(size) * size;

        // Initial pattern: a random share of the pixels, relaxed by moving the tightest cluster
        // into the largest void until that move would put the point back where it was.
        EnergyField   prototype(size);
        SeededRandom  random(seed);
        const size_t  initial = std::max<size_t>(1, count / kInitialShareDivisor);
        size_t        placed  = 0;
        while (placed < initial)
        {
            const size_t index = static_cast<size_t>(random.NextU64() % count);
            if (prototype.IsSet(index))
                continue;
            prototype.Set(index, true);
            ++placed;
        }
        // Each move lowers the pattern's energy, so this ends; the cap only bounds a float tie cycle.
        for (size_t move = 0; move < count; ++move)
        {
            const size_t cluster = prototype.TightestCluster();
            prototype.Set(cluster, false);
            const size_t voidIndex = prototype.LargestVoid();
            prototype.Set(voidIndex, true);
            if (voidIndex == cluster)
                break;
        }

        std::vector<uint32_t> ranks(count, 0);

        // Ranks below the initial count: take the prototype's points away, tightest cluster first.
        {
            EnergyField field = prototype;
            for (size_t rank = initial; rank-- > 0;)
            {
                const size_t cluster = field.TightestCluster();
                field.Set(cluster, false);
                ranks[cluster] = static_cast<uint32_t>(rank);
            }
        }
        // The rest: fill the largest void. With a kernel of constant sum, the largest void of the
        // placed points is also the tightest cluster of the free ones, so one rule serves both
        // halves of the method.
        EnergyField field = prototype;
        for (size_t rank = initial; rank < count; ++rank)
        {
            const size_t voidIndex = field.LargestVoid();
            field.Set(voidIndex, true);
            ranks[voidIndex] = static_cast<uint32_t>(rank);
        }
        return ranks;
    }
}
