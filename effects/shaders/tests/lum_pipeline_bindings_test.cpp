// The binding tables every backend fills from a blob's reflection: names widened to UTF-16 within
// the fixed name length, element counts, and the limits of the job records.

#include "lum_pipeline_bindings.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
    std::u16string Widened(const char* source)
    {
        // Starts uninitialised, so the result depends on Utf8ToUtf16 clearing the array.
        LumChar target[LUM_NAME_LENGTH];
        lumora::Utf8ToUtf16(source, target);
        // Reads up to the first zero unit, so a missing terminator would run past the array.
        return std::u16string(target);
    }

    TEST(PipelineBindings, NamesAreWidenedWithinTheNameLength)
    {
        struct Case
        {
            std::string    utf8;
            std::u16string utf16;
        };
        // After 62 units only one of the 63 places is left, too few for a surrogate pair, so the
        // pair is dropped whole.
        const std::string sixtyTwo(62, 'a');
        const std::string sixtyFive(65, 'b');
        const Case        cases[] = {
            { "rw_output", u"rw_output" },
            { "\xC3\xA9t\xC3\xA9", u"\u00E9t\u00E9" },                   // two-byte sequences
            { "\xE2\x82\xAC", u"\u20AC" },                               // three bytes
            { "\xF0\x9F\x98\x80", u"\U0001F600" },                       // outside the BMP: a surrogate pair
            { sixtyFive, std::u16string(63, u'b') },                     // cut at 63 units
            { sixtyTwo + "\xF0\x9F\x98\x80", std::u16string(62, u'a') }, // a pair is never split by the cut
        };
        for (const Case& c : cases)
            EXPECT_EQ(Widened(c.utf8.c_str()), c.utf16) << c.utf8;
        EXPECT_EQ(Widened(nullptr), u"");
    }

    TEST(PipelineBindings, TablesTakeSlotsCountsAndNames)
    {
        const char* const  names[]    = { "a", nullptr };
        const uint32_t     bindings[] = { 3, 7 };
        const uint32_t     counts[]   = { 4, 2 };
        LumResourceBinding out[2]     = {};
        // A stale value that FillBindings must wipe: it resets the whole entry before setting its
        // fields, and the null second name must become an empty string.
        out[1].resourceIdentifier     = 42;
        lumora::FillBindings(2, names, bindings, counts, out);
        EXPECT_EQ(out[0].slotIndex, 3u);
        EXPECT_EQ(out[0].bindCount, 4u);
        EXPECT_EQ(std::u16string(out[0].name), u"a");
        EXPECT_EQ(out[1].slotIndex, 7u);
        EXPECT_EQ(out[1].bindCount, 2u);
        EXPECT_EQ(out[1].resourceIdentifier, 0u);
        EXPECT_EQ(std::u16string(out[1].name), u"");

        // Without a counts array each binding counts as one element: ElementCount gives 2 here,
        // against 4 + 2 = 6 with the array.
        lumora::FillBindings(1, nullptr, bindings, nullptr, out);
        EXPECT_EQ(out[0].bindCount, 1u);
        EXPECT_EQ(lumora::ElementCount(2, counts), 6u);
        EXPECT_EQ(lumora::ElementCount(2, nullptr), 2u);
    }

    TEST(PipelineBindings, JobRecordLimitsCountTextureElements)
    {
        // The blob points at this array, so later writes to it change what FitsJobRecords sees.
        // Two bindings of 8 elements just fit 16; 8 + 9 = 17 do not, though there are still only
        // two bindings.
        uint32_t      counts[2]    = { 8, 8 };
        LumShaderBlob blob         = {};
        blob.srvTextureCount       = 2;
        blob.boundSRVTextureCounts = counts;
        blob.cbvCount              = LUM_MAX_CONSTANT_BUFFERS;
        EXPECT_TRUE(lumora::FitsJobRecords(blob));
        counts[1] = 9;
        EXPECT_FALSE(lumora::FitsJobRecords(blob));
        counts[1]                  = 8;
        // The limit holds for each class separately: 16 read and 16 written elements pass
        // together.
        blob.uavTextureCount       = 2;
        blob.boundUAVTextureCounts = counts;
        EXPECT_TRUE(lumora::FitsJobRecords(blob));
        blob.cbvCount = LUM_MAX_CONSTANT_BUFFERS + 1;
        EXPECT_FALSE(lumora::FitsJobRecords(blob));
        // Puts the constant blocks back within their limit, so that the buffer count alone causes
        // the refusal.
        blob.cbvCount       = 0;
        blob.uavBufferCount = LUM_MAX_BINDINGS + 1;
        EXPECT_FALSE(lumora::FitsJobRecords(blob));
    }
} // namespace
