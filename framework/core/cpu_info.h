#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace vessra
{
    // The number of threads recommended for start-up work: the logical processor count, at least
    // 1. Writes the processor report to the log first.
    uint32_t GetRecommendedThreadCount();

    // Replaces name with the processor's brand name (empty when the processor has none).
    void GetCPUDescription(std::wstring& name);

    // EAX, EBX, ECX, EDX of one processor identification leaf.
    using CPUIDRegisters = std::array<uint32_t, 4>;

    // The brand text from the extended leaves 0x80000000, 0x80000001, ... in order; empty when
    // they stop below 0x80000004.
    std::string BrandFromExtendedLeaves(const std::vector<CPUIDRegisters>& leaves);

} // namespace vessra
