/*
 * Feeds hand-built register tables to the brand-text reader, then queries the real processor.
 * LeavesWithBrand packs a text into a table the way the reader expects to find it, so the expected
 * results don't depend on the machine running the test. The second test can only check that the
 * real answers are plausible.
 */
#include "core/cpu_info.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace vessra
{
    namespace
    {
        constexpr uint32_t kExtendedLeafBase = 0x80000000u;
        constexpr size_t   kBrandBytes       = 48;

        // Extended leaves up to highestLeaf, with the brand text packed into leaves 2 to 4.
        std::vector<CPUIDRegisters> LeavesWithBrand(uint32_t highestLeaf, const std::string& brand)
        {
            // Index 0 stands for leaf 0x80000000, so a highest leaf of 0x80000004 gives 5 entries
            // and the last brand leaf is index 4.
            std::vector<CPUIDRegisters> leaves(highestLeaf - kExtendedLeafBase + 1);
            leaves[0][0] = highestLeaf;
            char bytes[kBrandBytes] = {};
            std::memcpy(bytes, brand.data(), std::min(brand.size(), kBrandBytes));
            // The size check matters for short tables: with 0x80000003 only indexes 2 and 3 exist,
            // and the last third of the text is dropped.
            for (size_t leaf = 2; leaf <= 4 && leaf < leaves.size(); ++leaf)
                std::memcpy(leaves[leaf].data(), bytes + (leaf - 2) * sizeof(CPUIDRegisters), sizeof(CPUIDRegisters));
            return leaves;
        }
    } // namespace

    TEST(CpuInfoTest, BrandTextComesFromLeavesTwoToFour)
    {
        const std::string full(kBrandBytes, 'x');
        struct Case
        {
            uint32_t    highestLeaf;
            std::string brand;
            std::string expected;
        };
        // The explicit length 8 keeps the zero byte inside the string, proving that reading stops
        // there. "Too Old" fits into leaf 2, which is present, yet the result is empty because
        // leaf 4 is out of reach.
        const Case cases[] = {
            {0x80000008u, "  Vessra Test Processor @ 3.00GHz", "  Vessra Test Processor @ 3.00GHz"},
            {0x80000004u, std::string("Cut\0here", 8), "Cut"},
            {0x80000004u, full, full}, // no terminator inside the 48 bytes
            {0x80000003u, "Too Old", ""},
            {0x80000000u, "None", ""},
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::to_string(c.highestLeaf - kExtendedLeafBase) + " " + c.expected);
            EXPECT_EQ(BrandFromExtendedLeaves(LeavesWithBrand(c.highestLeaf, c.brand)), c.expected);
        }
        EXPECT_EQ(BrandFromExtendedLeaves({}), "");
    }

    TEST(CpuInfoTest, ThisMachineReportsThreadsAndAName)
    {
        EXPECT_GE(GetRecommendedThreadCount(), 1u);
#if defined(__x86_64__)
        // The starting text shows whether the call wrote anything at all.
        std::wstring name = L"Not Set";
        GetCPUDescription(name);
        EXPECT_FALSE(name.empty());
        EXPECT_NE(name, L"Not Set");
#endif
    }

} // namespace vessra
