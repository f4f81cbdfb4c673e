/*
 * Streams JSON text straight into the string builder while a stack records the open collections.
 * Each value first passes through BeginValue, which uses the top entry to write the separator and
 * line break due before it. Object keys and values count alike, so keys fall on even counts and
 * values on odd ones. The caller must therefore alternate string key and value, and close
 * collections in reverse order of opening.
 */
#include "json_text_writer.h"

#include <cassert>

namespace D3D12Qa {

namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kMaxCodePoint = 0x10FFFF;
constexpr char32_t kSurrogateFirst = 0xD800;
constexpr char32_t kSurrogateLast = 0xDFFF;
constexpr char32_t kFirstSupplementary = 0x10000;
constexpr char16_t kHighSurrogateBase = 0xD800;
constexpr char16_t kLowSurrogateBase = 0xDC00;
constexpr uint32_t kSurrogateBits = 10;
constexpr char16_t kLowSurrogateMask = 0x3FF;
constexpr char16_t kFirstPlain = 32;
constexpr char16_t kLastPlain = 255;

} // namespace

void JsonTextWriter::BeginObject(bool singleLine)
{
    Begin(CollectionKind::Object, u'{', singleLine);
}

void JsonTextWriter::BeginArray(bool singleLine)
{
    Begin(CollectionKind::Array, u'[', singleLine);
}

void JsonTextWriter::EndObject()
{
    assert(!m_stack.empty() && m_stack.back().kind == CollectionKind::Object);
    End(u'}');
}

void JsonTextWriter::EndArray()
{
    assert(!m_stack.empty() && m_stack.back().kind == CollectionKind::Array);
    End(u']');
}

void JsonTextWriter::Begin(CollectionKind kind, char16_t bracket, bool singleLine)
{
    // Runs before the push, so the new collection is separated and counted as a value of its
    // parent.
    BeginValue();
    m_output.Add(bracket);
    m_stack.push_back(Collection{kind, 0, singleLine});
}

void JsonTextWriter::End(char16_t bracket)
{
    // Must precede the pop: the closing collection's own singleLine decides whether the bracket
    // gets a new line. An empty multi-line object thus comes out as two lines.
    WriteIndent(true);
    m_output.Add(bracket);
    m_stack.pop_back();
}

void JsonTextWriter::WriteString(const wchar_t* text)
{
    BeginValue();
    m_output.Add(u'"');
    for (; text != nullptr && *text != L'\0'; ++text) {
        // The unsigned cast turns a negative wchar_t into a huge value, which the range check
        // below then replaces.
        auto codePoint = static_cast<char32_t>(*text);
        if (codePoint > kMaxCodePoint || (codePoint >= kSurrogateFirst && codePoint <= kSurrogateLast)) {
            codePoint = kReplacement;
        }
        if (codePoint >= kFirstSupplementary) {
            // U+1F600 leaves 0xF600: the upper bits 0x3D give 0xD83D and the lower ten bits 0x200
            // give 0xDE00.
            const char32_t bits = codePoint - kFirstSupplementary;
            WriteEscaped(static_cast<char16_t>(kHighSurrogateBase + (bits >> kSurrogateBits)));
            WriteEscaped(static_cast<char16_t>(kLowSurrogateBase + (bits & kLowSurrogateMask)));
        } else {
            WriteEscaped(static_cast<char16_t>(codePoint));
        }
    }
    m_output.Add(u'"');
}

void JsonTextWriter::WriteNumber(uint32_t value)
{
    BeginValue();
    m_output.AddNumber(value);
}

void JsonTextWriter::WriteNumber(uint64_t value)
{
    BeginValue();
    m_output.AddNumber(value);
}

void JsonTextWriter::WriteEscaped(char16_t unit)
{
    switch (unit) {
    case u'"':
        m_output.Add(u"\\\"");
        return;
    case u'\\':
        m_output.Add(u"\\\\");
        return;
    case u'/':
        m_output.Add(u"\\/");
        return;
    case u'\b':
        m_output.Add(u"\\b");
        return;
    case u'\f':
        m_output.Add(u"\\f");
        return;
    case u'\n':
        m_output.Add(u"\\n");
        return;
    case u'\r':
        m_output.Add(u"\\r");
        return;
    case u'\t':
        m_output.Add(u"\\t");
        return;
    default:
        break;
    }
    if (unit >= kFirstPlain && unit <= kLastPlain) {
        m_output.Add(unit);
        return;
    }
    constexpr char16_t kHexDigits[] = u"0123456789ABCDEF";
    constexpr uint32_t kNibbleBits = 4;
    constexpr uint32_t kNibbles = 4;
    m_output.Add(u"\\u");
    // Highest nibble first: 0x20AC is written as 2, 0, A, C.
    for (uint32_t i = kNibbles; i-- > 0;) {
        m_output.Add(kHexDigits[(unit >> (i * kNibbleBits)) & 0xF]);
    }
}

void JsonTextWriter::BeginValue()
{
    if (m_stack.empty()) {
        return;
    }
    Collection& top = m_stack.back();
    // An odd count means a key was just written, so its value follows on the same line after a
    // colon.
    if (top.kind == CollectionKind::Object && top.valueCount % 2 == 1) {
        m_output.Add(u": ");
    } else {
        if (top.valueCount > 0) {
            m_output.Add(u", ");
        }
        WriteIndent(false);
    }
    ++top.valueCount;
}

void JsonTextWriter::WriteIndent(bool closing)
{
    if (m_stack.empty() || m_stack.back().singleLine) {
        return;
    }
    m_output.Add(u'\n');
    // The closing bracket lines up with the line that opened the collection, one level less than
    // its contents.
    const size_t levels = m_stack.size() - (closing ? 1 : 0);
    for (size_t i = 0; i < levels; ++i) {
        m_output.Add(u"  ");
    }
}

} // namespace D3D12Qa
