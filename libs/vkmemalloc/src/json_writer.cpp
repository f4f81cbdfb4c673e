/*
 * Builds JSON text in memory, with a stack of open collections deciding the punctuation. Each
 * value, string or opening bracket first passes through BeginValue, which writes the separator and
 * counts the value in its parent. Strings can be written in pieces, and nothing else may be
 * written until EndString. In an object the caller alternates keys and values, and must write the
 * keys as strings. Correct nesting is checked by asserts only.
 */
#include "json_writer.h"

#include <algorithm>
#include <cassert>
#include <cinttypes>
#include <cstdio>

namespace vessra {

namespace {

constexpr size_t kIndentWidth = 2;
// "%p" of a 64-bit pointer needs at most 18 characters; 20 leaves room for any platform prefix.
constexpr size_t kMaxPointerChars = 20;
constexpr size_t kMaxDecimalDigits = 20; // UINT64_MAX has 20 digits
constexpr unsigned char kFirstPrintable = 32;
constexpr unsigned char kLastPassedThrough = 127;

} // namespace

void QmbStringBuilder::Add(std::string_view text)
{
    for (char c : text) {
        m_chars.push_back(c);
    }
}

void QmbStringBuilder::AddNumber(uint64_t value)
{
    char digits[kMaxDecimalDigits + 1];
    const int length = std::snprintf(digits, sizeof(digits), "%" PRIu64, value);
    Add(std::string_view(digits, static_cast<size_t>(length)));
}

void QmbStringBuilder::AddPointer(const void* ptr)
{
    char text[kMaxPointerChars + 1];
    const int length = std::snprintf(text, sizeof(text), "%p", ptr);
    if (length > 0) {
        // snprintf returns the length the full text would have had, which can exceed the buffer,
        // so the view is limited to what was stored.
        Add(std::string_view(text, std::min(static_cast<size_t>(length), kMaxPointerChars)));
    }
}

QmbJsonWriter::QmbJsonWriter(const VkAllocationCallbacks* callbacks) : m_output(callbacks), m_stack(callbacks) {}

QmbJsonWriter::~QmbJsonWriter()
{
    // A writer must be destroyed with its strings and collections closed.
    assert(!m_insideString);
    assert(m_stack.empty());
}

void QmbJsonWriter::BeginObject(bool singleLine)
{
    Begin(CollectionKind::Object, '{', singleLine);
}

void QmbJsonWriter::EndObject()
{
    assert(!m_stack.empty() && m_stack.back().kind == CollectionKind::Object);
    End('}');
}

void QmbJsonWriter::BeginArray(bool singleLine)
{
    Begin(CollectionKind::Array, '[', singleLine);
}

void QmbJsonWriter::EndArray()
{
    assert(!m_stack.empty() && m_stack.back().kind == CollectionKind::Array);
    End(']');
}

void QmbJsonWriter::WriteString(std::string_view text)
{
    BeginString(text);
    EndString();
}

void QmbJsonWriter::BeginString(std::string_view text)
{
    assert(!m_insideString);
    BeginValue();
    m_output.Add('"');
    m_insideString = true;
    ContinueString(text);
}

void QmbJsonWriter::ContinueString(std::string_view text)
{
    assert(m_insideString);
    for (char c : text) {
        switch (c) {
        case '\\': m_output.Add("\\\\"); break;
        case '"': m_output.Add("\\\""); break;
        case '\b': m_output.Add("\\b"); break;
        case '\f': m_output.Add("\\f"); break;
        case '\n': m_output.Add("\\n"); break;
        case '\r': m_output.Add("\\r"); break;
        case '\t': m_output.Add("\\t"); break;
        default: {
            // Plain char may be signed; without the cast a byte such as 0xC3 could compare as
            // negative.
            const auto byte = static_cast<unsigned char>(c);
            // Other control bytes and everything from 128 up are dropped.
            if (byte >= kFirstPrintable && byte <= kLastPassedThrough) {
                m_output.Add(c);
            }
            break;
        }
        }
    }
}

void QmbJsonWriter::ContinueStringPointer(const void* ptr)
{
    assert(m_insideString);
    // Bypasses the escaping in ContinueString, as pointer text is added as formatted.
    m_output.AddPointer(ptr);
}

void QmbJsonWriter::EndString(std::string_view text)
{
    assert(m_insideString);
    ContinueString(text);
    m_output.Add('"');
    m_insideString = false;
}

void QmbJsonWriter::WriteNumber(uint32_t value)
{
    // The cast selects the 64-bit overload; without it this function would call itself endlessly.
    WriteNumber(static_cast<uint64_t>(value));
}

void QmbJsonWriter::WriteNumber(uint64_t value)
{
    assert(!m_insideString);
    BeginValue();
    m_output.AddNumber(value);
}

void QmbJsonWriter::BeginValue()
{
    if (m_stack.empty()) {
        return;
    }
    Collection& top = m_stack.back();
    // Keys and values are counted separately, so an odd count means a key awaits its value.
    // Writing {"a": 1, "b": 2} meets counts 0, 1, 2 and 3, which give an indent, a colon, a comma
    // and a colon.
    if (top.kind == CollectionKind::Object && top.valueCount % 2 == 1) {
        m_output.Add(": ");
    } else if (top.valueCount > 0) {
        // Multi-line collections break the line right after the comma.
        m_output.Add(',');
        if (top.singleLine) {
            m_output.Add(' ');
        } else {
            WriteIndent();
        }
    } else {
        WriteIndent();
    }
    ++top.valueCount;
}

void QmbJsonWriter::WriteIndent(bool oneLess)
{
    if (m_stack.empty() || m_stack.back().singleLine) {
        return;
    }
    m_output.Add('\n');
    // A closing bracket is written while its collection is still on the stack, so it takes one
    // level less: at depth 2, values are indented by 4 spaces and the bracket by 2.
    const size_t levels = m_stack.size() - (oneLess ? 1 : 0);
    for (size_t i = 0; i < levels * kIndentWidth; ++i) {
        m_output.Add(' ');
    }
}

void QmbJsonWriter::Begin(CollectionKind kind, char open, bool singleLine)
{
    assert(!m_insideString);
    // Must precede the push, so the new collection is separated and counted in its parent, not in
    // itself.
    BeginValue();
    m_output.Add(open);
    m_stack.push_back(Collection{kind, 0, singleLine});
}

void QmbJsonWriter::End(char close)
{
    assert(!m_insideString);
    // Must precede the pop, because the indent depends on this collection's depth and singleLine
    // flag. An empty multi-line collection still gets a line break here.
    WriteIndent(true);
    m_output.Add(close);
    m_stack.pop_back();
}

} // namespace vessra
