/*
 * Appends text and decimal numbers to a vector of 16-bit units, which holds no terminating zero.
 */
#include "wide_string_builder.h"

namespace D3D12Qa {

void WideStringBuilder::Add(const char16_t* text)
{
    for (; *text != u'\0'; ++text) {
        m_units.push_back(*text);
    }
}

void WideStringBuilder::AddNumber(uint64_t value)
{
    constexpr size_t kMaxDigits = 20; // 2^64 - 1
    char16_t digits[kMaxDigits];
    size_t count = 0;
    // Digits arrive lowest first and are copied out backwards; do-while makes 0 yield one digit.
    do {
        digits[count++] = static_cast<char16_t>(u'0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0) {
        m_units.push_back(digits[--count]);
    }
}

} // namespace D3D12Qa
