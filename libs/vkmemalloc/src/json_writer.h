/*
 * Pairs an append-only text buffer with a writer that adds JSON structure on top of it. The writer
 * keeps a stack of open collections and a flag for an open string, and sends its output to the
 * buffer. Both take the host allocation callbacks for their storage.
 */
#pragma once
// Minimal JSON writer for the detailed memory maps; output is an in-memory string.

#include "qmb_vector.h"

#include <cstdint>
#include <string_view>

namespace vessra {

// Appends text as given; escaping is left to QmbJsonWriter.
class QmbStringBuilder {
public:
    explicit QmbStringBuilder(const VkAllocationCallbacks* callbacks) : m_chars(callbacks) {}

    void Add(char c) { m_chars.push_back(c); }
    void Add(std::string_view text);
    void AddNumber(uint64_t value);
    void AddPointer(const void* ptr);
    // Borrows the buffer and adds no terminating null, so use it with its length and before
    // further writes.
    std::string_view View() const { return std::string_view(m_chars.data(), m_chars.size()); }

private:
    QmbVector<char> m_chars;
};

class QmbJsonWriter {
public:
    explicit QmbJsonWriter(const VkAllocationCallbacks* callbacks);
    ~QmbJsonWriter();
    QmbJsonWriter(const QmbJsonWriter&) = delete;
    QmbJsonWriter& operator=(const QmbJsonWriter&) = delete;

    void BeginObject(bool singleLine = false);
    void EndObject();
    void BeginArray(bool singleLine = false);
    void EndArray();

    void WriteString(std::string_view text);
    void BeginString(std::string_view text = {});
    void ContinueString(std::string_view text);
    void ContinueStringPointer(const void* ptr);
    void EndString(std::string_view text = {});

    void WriteNumber(uint32_t value);
    void WriteNumber(uint64_t value);

    std::string_view View() const { return m_output.View(); }

private:
    enum class CollectionKind : uint32_t { Object = 0, Array = 1 };
    struct Collection {
        CollectionKind kind;
        // In an object a key and its value count as two.
        uint32_t valueCount;
        bool singleLine;
    };

    void BeginValue();
    void WriteIndent(bool oneLess = false);
    void Begin(CollectionKind kind, char open, bool singleLine);
    void End(char close);

    QmbStringBuilder m_output;
    QmbVector<Collection> m_stack;
    // True between BeginString and EndString, when numbers and brackets are not allowed.
    bool m_insideString = false;
};

} // namespace vessra
