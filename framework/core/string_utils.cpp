/*
 * Converts text between UTF-8 and wide characters that hold one code point each. Both directions
 * share IsCodePoint and put U+FFFD in place of what they cannot convert, so neither reports
 * failure and bad input cannot be told from a real U+FFFD afterwards.
 */
#include "string_utils.h"

#include <cstdint>

namespace vessra
{
    namespace
    {
        constexpr char32_t kReplacementChar = 0xFFFD;
        constexpr char32_t kMaxCodePoint    = 0x10FFFF;
        constexpr char32_t kSurrogateFirst  = 0xD800;
        constexpr char32_t kSurrogateLast   = 0xDFFF;

        bool IsCodePoint(char32_t c)
        {
            return c <= kMaxCodePoint && (c < kSurrogateFirst || c > kSurrogateLast);
        }

        void AppendUtf8(std::string& out, char32_t c)
        {
            if (!IsCodePoint(c))
                c = kReplacementChar;

            // Each limit is the first value that no longer fits the payload bits: 7, 11, then 16.
            // U+00E9 takes the second branch, where 0xC0 | 3 gives C3 and 0x80 | 0x29 gives A9.
            if (c < 0x80)
            {
                out.push_back(static_cast<char>(c));
            }
            else if (c < 0x800)
            {
                out.push_back(static_cast<char>(0xC0 | (c >> 6)));
                out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
            }
            else if (c < 0x10000)
            {
                out.push_back(static_cast<char>(0xE0 | (c >> 12)));
                out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
                out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
            }
            else
            {
                out.push_back(static_cast<char>(0xF0 | (c >> 18)));
                out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
                out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
                out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
            }
        }
    } // namespace

    std::string WStringToString(const std::wstring& text)
    {
        std::string out;
        out.reserve(text.size());
        // The unsigned cast turns a negative 32-bit wchar_t into a value above U+10FFFF, which
        // AppendUtf8 replaces.
        for (wchar_t wc : text)
            AppendUtf8(out, static_cast<char32_t>(static_cast<std::make_unsigned_t<wchar_t>>(wc)));
        return out;
    }

    std::wstring StringToWString(const std::string& text)
    {
        std::wstring out;
        out.reserve(text.size());

        size_t i = 0;
        while (i < text.size())
        {
            const auto lead = static_cast<uint8_t>(text[i]);
            size_t     extra;
            char32_t   c;
            char32_t   minValue;
            // The lead byte gives the number of continuation bytes and the top payload bits;
            // minValue is the smallest code point that needs that length.
            if (lead < 0x80)                { extra = 0; c = lead;        minValue = 0; }
            else if ((lead & 0xE0) == 0xC0) { extra = 1; c = lead & 0x1F; minValue = 0x80; }
            else if ((lead & 0xF0) == 0xE0) { extra = 2; c = lead & 0x0F; minValue = 0x800; }
            else if ((lead & 0xF8) == 0xF0) { extra = 3; c = lead & 0x07; minValue = 0x10000; }
            else
            {
                // A stray continuation byte or a lead of 0xF8 and above is replaced on its own,
                // and decoding resumes at the next byte.
                out.push_back(static_cast<wchar_t>(kReplacementChar));
                ++i;
                continue;
            }

            size_t consumed = 1;
            bool   valid    = true;
            for (; consumed <= extra; ++consumed)
            {
                // The offending byte is not consumed: E2 82 41 gives one U+FFFD for the first two
                // bytes, then A.
                if (i + consumed >= text.size() || (static_cast<uint8_t>(text[i + consumed]) & 0xC0) != 0x80)
                {
                    valid = false;
                    break;
                }
                c = (c << 6) | (static_cast<uint8_t>(text[i + consumed]) & 0x3F);
            }

            // Overlong forms and non-code points are rejected like any other malformed sequence.
            if (!valid || c < minValue || !IsCodePoint(c))
                c = kReplacementChar;
            // C0 80 decodes to 0, below its minValue of 0x80, so both bytes together become one
            // U+FFFD.
            out.push_back(static_cast<wchar_t>(c));
            i += consumed;
        }
        return out;
    }

} // namespace vessra
