/*
 * Exercises path conversion, whole and partial file reads, size queries and JSON parsing against
 * small files in a temporary folder. The reading functions report the number of bytes, or -1 on
 * failure, and the JSON parser reports success as a bool and logs the reason for a failure. Most
 * inputs use backslashes, so the reads also depend on the path conversion tested first.
 */
#include "core/file_io.h"
#include "core/file_path.h"

#include "config_test_support.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace vessra
{
    namespace
    {
        class FileIoTest : public testing::ConfigFolderTest
        {
        protected:
            void SetUp() override
            {
                // The base class must run first: it enters the temporary folder, and the relative
                // path below would otherwise be written elsewhere.
                ConfigFolderTest::SetUp();
                WriteFile("data/ten.bin", "0123456789");
            }
        };
    } // namespace

    TEST(FilePathTest, WindowsSeparatorsBecomeNative)
    {
        // Only the separators change; a leading ".." is kept as it is, not resolved.
        EXPECT_EQ(NormalizePath(L"..\\media\\IBL\\sky.dds"), "../media/IBL/sky.dds");
        EXPECT_EQ(NormalizePath(L"configs/rm_configs\\taa.json"), "configs/rm_configs/taa.json");
        // Non-ASCII names reach the file system as UTF-8.
        EXPECT_EQ(NormalizePath(L"m\u00e9dia\\\U0001F600.json"), "m\xC3\xA9" "dia/\xF0\x9F\x98\x80.json");
    }

    // The size argument is the room in the buffer. Exactly 10 bytes suffice for the 10-byte file,
    // as no terminator is added, while 9 fail outright instead of returning a shortened text.
    TEST_F(FileIoTest, ReadFileAllNeedsRoomForTheWholeFile)
    {
        std::array<char, 16> buffer = {};
        EXPECT_EQ(ReadFileAll(L"data\\ten.bin", buffer.data(), 10), 10);
        EXPECT_EQ(std::string(buffer.data(), 10), "0123456789");
        EXPECT_EQ(ReadFileAll(L"data\\ten.bin", buffer.data(), 9), -1);
        EXPECT_EQ(ReadFileAll(L"data\\missing.bin", buffer.data(), buffer.size()), -1);
        // A folder is no regular file.
        EXPECT_EQ(ReadFileAll(L"data", buffer.data(), buffer.size()), -1);
    }

    TEST_F(FileIoTest, ReadFilePartialDeliversExactlyOrFails)
    {
        struct Case
        {
            size_t  Length;
            size_t  Offset;
            int64_t Result;
            const char* Bytes;
        };
        // The range must end within the 10 bytes: 4 bytes from offset 6 end exactly at 10 and
        // succeed, while 5 from there would end at 11 and fail. A null Bytes marks a case that
        // must fail.
        const Case cases[] = {
            { 10, 0, 10, "0123456789" },
            { 4, 6, 4, "6789" },
            { 0, 0, 0, "" },
            { 16, 0, -1, nullptr }, // longer than the file
            { 5, 6, -1, nullptr },  // runs past the end
            { 1, 10, -1, nullptr }, // starts at the end
            { 1, 100, -1, nullptr },
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(::testing::Message() << "length " << c.Length << " offset " << c.Offset);
            std::array<char, 32> buffer = {};
            EXPECT_EQ(ReadFilePartial(L"data\\ten.bin", buffer.data(), c.Length, c.Offset), c.Result);
            // After a failure the content of the buffer is not checked, so callers should not rely
            // on it.
            if (c.Bytes)
            {
                EXPECT_EQ(std::string(buffer.data(), c.Length), c.Bytes);
            }
        }
        std::array<char, 4> buffer = {};
        EXPECT_EQ(ReadFilePartial(L"data", buffer.data(), 1, 0), -1);
        EXPECT_EQ(ReadFilePartial(L"data\\missing.bin", buffer.data(), 1, 0), -1);
    }

    TEST_F(FileIoTest, QueryFileSize)
    {
        EXPECT_EQ(QueryFileSize(L"data\\ten.bin"), 10);
        WriteFile("empty.bin", "");
        // An empty file gives 0, which callers must tell apart from the -1 of a missing one.
        EXPECT_EQ(QueryFileSize(L"empty.bin"), 0);
        EXPECT_EQ(QueryFileSize(L"data\\missing.bin"), -1);
        EXPECT_EQ(QueryFileSize(nullptr), -1);
    }

    TEST_F(FileIoTest, ParseJsonFileKeepsMemberOrder)
    {
        WriteFile("ok.json", R"({"b": 1, "a": [true, "x"], "c": {"z": 0, "y": 1}})");
        // Starting as an array shows that a successful parse replaces the old value, whatever its
        // type.
        json out = json::array();
        ASSERT_TRUE(ParseJsonFile(L"ok.json", out));
        // Keys sorted by name would put "a" first, and "y" first inside "c"; the order in the file
        // has to survive.
        EXPECT_EQ(out.begin().key(), "b");
        EXPECT_EQ(out["c"].begin().key(), "z");
        EXPECT_EQ(out["a"][1], "x");
        EXPECT_EQ(GetLastParsedJsonFile(), L"ok.json");
    }

    TEST_F(FileIoTest, ParseJsonFileFailuresLeaveOutAndLogTheFile)
    {
        WriteFile("comment.json", "// settings\n{\"a\": 1}\n");
        WriteFile("broken.json", "{\"a\": 1,");
        WriteFile("empty.json", "");
        struct Case
        {
            const wchar_t* Path;
            const wchar_t* Message;
        };
        // The messages differ by the step that failed: a missing file fails at the size query, a
        // folder at the read, and the other three only when the text is parsed. Comments count as
        // invalid JSON.
        const Case cases[] = {
            { L"comment.json", L"File comment.json is not valid JSON" },
            { L"broken.json", L"File broken.json is not valid JSON" },
            { L"empty.json", L"File empty.json is not valid JSON" },
            { L"missing.json", L"Could not get file size of missing.json" },
            { L"data", L"File data was not fully read due to error" },
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(::testing::Message() << c.Path);
            json out = { { "kept", true } };
            EXPECT_FALSE(ParseJsonFile(c.Path, out));
            EXPECT_EQ(out, json({ { "kept", true } }));
            // Searching backwards from position 0 can only match at the start, so this is a prefix
            // test and the message may go on with further detail.
            EXPECT_EQ(LastMessage(LogLevel::Error).rfind(c.Message, 0), 0u) << LastMessage(LogLevel::Error).c_str();
        }
    }

} // namespace vessra
