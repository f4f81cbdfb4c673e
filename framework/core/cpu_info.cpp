/*
 * Collects the processor's name and counts for the log and derives the start-up thread count. The
 * counts come from one pass over the kernel's processor listing; the name comes from the
 * identification instruction on x86 builds and from the same listing elsewhere.
 * GetRecommendedThreadCount logs both, then returns the standard library's thread count, so the
 * parsed counts inform the log and not the result. Decoding the name from register values is a
 * step of its own that needs no processor access. Nothing is cached: a new call reads everything
 * again.
 */
#include "cpu_info.h"

#include "log.h"
#include "string_utils.h"

#include <fstream>
#include <set>
#include <string_view>
#include <thread>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#define VESSRA_HAS_CPUID 1
#endif

namespace vessra
{
    namespace
    {
        constexpr uint32_t kExtendedLeafBase   = 0x80000000u;
        // The brand text spans three leaves of 16 bytes each.
        constexpr uint32_t kBrandFirstLeaf     = 0x80000002u;
        constexpr uint32_t kBrandLastLeaf      = 0x80000004u;
        constexpr uint32_t kBytesPerRegister   = 4;
        constexpr uint32_t kBitsPerByte        = 8;
        constexpr uint32_t kByteMask           = 0xFFu;

        constexpr const char* kCpuInfoPath = "/proc/cpuinfo";

        struct ProcessorReport
        {
            std::string ModelName;
            uint32_t    LogicalProcessors = 0;
            uint32_t    PhysicalCores     = 0;
        };

        // "key\t: value" -> value, when the line's key is the one asked for.
        bool ReadCpuInfoField(std::string_view line, std::string_view key, std::string& value)
        {
            // substr shortens itself to the line's length, so a line shorter than the key compares
            // unequal instead of failing.
            if (line.substr(0, key.size()) != key)
                return false;
            const size_t colon = line.find(':', key.size());
            // Nothing but blanks may stand between key and colon. The key "model" therefore does
            // not match the line "model name : X": the first non-blank after it is 'n', not the
            // colon.
            if (colon == std::string_view::npos || line.find_first_not_of(" \t", key.size()) != colon)
                return false;
            // A field with nothing after the colon is still a match; its value is then empty.
            const size_t start = line.find_first_not_of(' ', colon + 1);
            value = start == std::string_view::npos ? std::string() : std::string(line.substr(start));
            return true;
        }

        ProcessorReport ReadProcessorReport()
        {
            ProcessorReport report;
            std::ifstream   file(kCpuInfoPath);
            // Hardware threads of one core repeat the same pair and count once. Core ids repeat
            // from package to package, so the package id has to be part of the key: two packages
            // of 4 cores with 2 threads each give 16 logical processors and 8 pairs.
            std::set<std::pair<std::string, std::string>> cores; // (physical id, core id)
            // physicalId carries over from line to line, because a core id is paired with the
            // package id read before it.
            std::string line, value, physicalId;
            // If the listing cannot be opened the loop does not run, and the report keeps its
            // empty name and zero counts.
            while (std::getline(file, line))
            {
                if (ReadCpuInfoField(line, "processor", value))
                    ++report.LogicalProcessors;
                else if (report.ModelName.empty() && ReadCpuInfoField(line, "model name", value))
                    report.ModelName = value;
                else if (ReadCpuInfoField(line, "physical id", value))
                    physicalId = value;
                else if (ReadCpuInfoField(line, "core id", value))
                    cores.emplace(physicalId, value);
            }
            // Without topology lines (virtual machines, other architectures) each logical
            // processor counts as a core.
            report.PhysicalCores = cores.empty() ? report.LogicalProcessors : static_cast<uint32_t>(cores.size());
            return report;
        }

        std::string ReadBrandText()
        {
#if defined(VESSRA_HAS_CPUID)
            std::vector<CPUIDRegisters> leaves;
            CPUIDRegisters              regs{};
            // The first extended leaf returns the highest supported one in EAX. It is stored as
            // element 0, where BrandFromExtendedLeaves checks it.
            __cpuid(kExtendedLeafBase, regs[0], regs[1], regs[2], regs[3]);
            const uint32_t highestLeaf = regs[0];
            leaves.push_back(regs);
            // Leaves past the brand text are not needed.
            for (uint32_t leaf = kExtendedLeafBase + 1; leaf <= highestLeaf && leaf <= kBrandLastLeaf; ++leaf)
            {
                __cpuid(leaf, regs[0], regs[1], regs[2], regs[3]);
                // Leaves are appended without gaps, so a leaf's index is its number minus
                // kExtendedLeafBase.
                leaves.push_back(regs);
            }
            return BrandFromExtendedLeaves(leaves);
#else
            return ReadProcessorReport().ModelName;
#endif
        }
    } // namespace

    std::string BrandFromExtendedLeaves(const std::vector<CPUIDRegisters>& leaves)
    {
        // 0x80000004 - 0x80000000 + 1 = 5: two leaves come before the three that hold text. The
        // size test below keeps indices up to 4 valid, and the EAX test rejects processors that
        // report no brand leaves.
        constexpr size_t kLeavesNeeded = kBrandLastLeaf - kExtendedLeafBase + 1;
        if (leaves.size() < kLeavesNeeded || leaves[0][0] < kBrandLastLeaf)
            return {};

        std::string text;
        for (uint32_t leaf = kBrandFirstLeaf; leaf <= kBrandLastLeaf; ++leaf)
        {
            for (uint32_t reg : leaves[leaf - kExtendedLeafBase])
            {
                for (uint32_t byte = 0; byte < kBytesPerRegister; ++byte)
                {
                    // The lowest byte is the first character: 0x20555043 gives 'C', 'P', 'U' and a
                    // space.
                    const char c = static_cast<char>((reg >> (byte * kBitsPerByte)) & kByteMask);
                    // A zero byte ends the text early. A text that fills all 48 bytes has no
                    // terminator and leaves through the last return.
                    if (c == '\0')
                        return text;
                    text.push_back(c);
                }
            }
        }
        return text;
    }

    uint32_t GetRecommendedThreadCount()
    {
        const ProcessorReport report = ReadProcessorReport();
        std::wstring          brand;
        GetCPUDescription(brand);
        // The listing's model name stands in when the brand is empty. The temporary wide string
        // lives until the whole call ends, so its pointer stays valid while the line is written.
        Log::Write(LogLevel::Info, L"Processor: %ls", brand.empty() ? StringToWString(report.ModelName).c_str() : brand.c_str());
        Log::Write(LogLevel::Info, L"Logical processors: %u, physical cores: %u", report.LogicalProcessors,
                   report.PhysicalCores);

        // 0 when the count is unknown; the caller needs at least one.
        const uint32_t hardwareThreads = std::thread::hardware_concurrency();
        return hardwareThreads > 0 ? hardwareThreads : 1;
    }

    void GetCPUDescription(std::wstring& name)
    {
        name = StringToWString(ReadBrandText());
    }

} // namespace vessra
