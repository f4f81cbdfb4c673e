#pragma once
// A growing string of 16-bit units in the allocator's host memory.
#include "host_memory.h"

#include "vkmemalloc/src/qmb_vector.h"

#include <cstdint>
#include <string_view>

namespace D3D12Qa {

class WideStringBuilder {
public:
    explicit WideStringBuilder(const HostMemory& hostMemory) : m_units(hostMemory.Core()) {}

    void Add(char16_t unit) { m_units.push_back(unit); }
    // A zero-terminated string of 16-bit units.
    void Add(const char16_t* text);
    // Decimal, no sign, no leading zeros.
    void AddNumber(uint64_t value);

    size_t Length() const { return m_units.size(); }
    std::u16string_view View() const { return {m_units.data(), m_units.size()}; }

private:
    vessra::QmbVector<char16_t> m_units;
};

} // namespace D3D12Qa
