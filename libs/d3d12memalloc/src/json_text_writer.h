#pragma once
// JSON text in 16-bit units: multi-line collections indent two spaces per level, single-line ones
// stay on one line.
#include "wide_string_builder.h"

#include "vkmemalloc/src/qmb_vector.h"

#include <cstdint>

namespace D3D12Qa {

class JsonTextWriter {
public:
    explicit JsonTextWriter(WideStringBuilder& output, const HostMemory& hostMemory)
        : m_output(output), m_stack(hostMemory.Core())
    {
    }

    void BeginObject(bool singleLine = false);
    void BeginArray(bool singleLine = false);
    void EndObject();
    void EndArray();
    // Null writes an empty string. Names of 32-bit wide characters go out as UTF-16, with
    // surrogate pairs above U+FFFF; a lone surrogate or a value beyond U+10FFFF becomes U+FFFD.
    void WriteString(const wchar_t* text);
    void WriteNumber(uint32_t value);
    void WriteNumber(uint64_t value);

private:
    enum class CollectionKind : uint32_t { Object = 0, Array = 1 };
    struct Collection {
        CollectionKind kind;
        uint32_t valueCount;
        bool singleLine;
    };

    void BeginValue();
    void WriteIndent(bool closing);
    void Begin(CollectionKind kind, char16_t bracket, bool singleLine);
    void End(char16_t bracket);
    void WriteEscaped(char16_t unit);

    WideStringBuilder& m_output;
    vessra::QmbVector<Collection> m_stack;
};

} // namespace D3D12Qa
