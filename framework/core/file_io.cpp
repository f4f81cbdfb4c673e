/*
 * Reads files through descriptors that live for one call, and parses JSON on top of that. Each
 * public function opens the path itself, checks the open file's status and then reads, with
 * ReadOnlyFile closing the descriptor on every return. ParseJsonFile therefore opens its file
 * twice, once for the size and once for the content, and compares the two results. The path of the
 * last successful parse is kept per thread.
 */
#include "file_io.h"

#include "assert.h"
#include "file_path.h"
#include "string_utils.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vessra
{
    namespace
    {
        // Largest piece one read call is asked for (the limit the platform file API has).
        constexpr size_t kMaxReadPiece = INT32_MAX;

        thread_local std::wstring t_lastParsedJsonFile;

        // Owns one open file descriptor.
        class ReadOnlyFile
        {
        public:
            // A null path or a failed open leaves the descriptor at -1; callers test IsOpen before
            // using the other methods.
            explicit ReadOnlyFile(const wchar_t* path)
            {
                if (path == nullptr)
                    return;
                m_fd = open(NormalizePath(path).c_str(), O_RDONLY | O_CLOEXEC);
                // Length 0 means up to the end of the file. The result is ignored because this is
                // a hint and reading works without it.
                if (m_fd >= 0)
                    posix_fadvise(m_fd, 0, 0, POSIX_FADV_SEQUENTIAL);
            }
            ~ReadOnlyFile()
            {
                if (m_fd >= 0)
                    close(m_fd);
            }
            // A copy would close the same descriptor a second time.
            ReadOnlyFile(const ReadOnlyFile&)            = delete;
            ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

            bool IsOpen() const { return m_fd >= 0; }
            int  Fd() const { return m_fd; }

            // The size from the open file's status (negative counts as 0); false when unknown.
            bool Status(int64_t& size, bool& isRegular) const
            {
                struct stat status = {};
                if (fstat(m_fd, &status) != 0)
                    return false;
                size      = status.st_size < 0 ? 0 : static_cast<int64_t>(status.st_size);
                // A folder can also be opened read-only and has a status, so the functions that
                // read content must test this flag.
                isRegular = S_ISREG(status.st_mode);
                return true;
            }

            // Reads exactly length bytes in pieces; a piece that delivers nothing fails the call.
            bool ReadExactly(char* buffer, size_t length) const
            {
                size_t done = 0;
                while (done < length)
                {
                    // 3 GiB are read in at least two pieces: at most 2147483647 bytes are asked
                    // for first, which leaves 1073741825 or more.
                    const size_t  piece = std::min(length - done, kMaxReadPiece);
                    const ssize_t got   = read(m_fd, buffer + done, piece);
                    // A signal interrupted the call before any byte arrived; the same piece is
                    // asked for again.
                    if (got < 0 && errno == EINTR)
                        continue;
                    // Zero means end of file: a file that became shorter after its size was taken
                    // fails here instead of looping forever.
                    if (got <= 0)
                        return false;
                    // read may deliver less than asked for, so progress follows the bytes that
                    // really arrived.
                    done += static_cast<size_t>(got);
                }
                return true;
            }

        private:
            int m_fd = -1;
        };
    } // namespace

    // Unlike the reading functions this one does not insist on a regular file, so a folder can
    // yield a size here that ReadFileAll then refuses.
    int64_t QueryFileSize(const wchar_t* path)
    {
        ReadOnlyFile file(path);
        int64_t      size      = 0;
        bool         isRegular = false;
        if (!file.IsOpen() || !file.Status(size, isRegular))
            return -1;
        return size;
    }

    int64_t ReadFileAll(const wchar_t* path, char* buffer, size_t bufferSize)
    {
        ReadOnlyFile file(path);
        int64_t      size      = 0;
        bool         isRegular = false;
        if (!file.IsOpen() || !file.Status(size, isRegular) || !isRegular)
            return -1;
        // Status has already turned negative sizes into 0, so the cast keeps the value. Bytes
        // appended after this point are not read, which keeps the read within the buffer.
        if (static_cast<uint64_t>(size) > bufferSize)
            return -1;
        if (!file.ReadExactly(buffer, static_cast<size_t>(size)))
            return -1;
        return size;
    }

    int64_t ReadFilePartial(const wchar_t* path, char* buffer, size_t length, size_t offset)
    {
        ReadOnlyFile file(path);
        int64_t      size      = 0;
        bool         isRegular = false;
        if (!file.IsOpen() || !file.Status(size, isRegular) || !isRegular)
            return -1;
        // This compares with the whole file, not with what remains after offset. For a 100-byte
        // file, length 60 at offset 50 passes here; 50 bytes arrive, the next read returns 0 and
        // the call fails with the buffer partly written.
        if (static_cast<uint64_t>(size) < length)
            return -1;
        if (offset != 0)
        {
            // File offsets are signed; a larger value would turn negative in the cast.
            if (offset > static_cast<uint64_t>(INT64_MAX))
                return -1;
            const off_t landed = lseek(file.Fd(), static_cast<off_t>(offset), SEEK_SET);
            if (landed < 0 || static_cast<uint64_t>(landed) != offset)
                return -1;
        }
        if (!file.ReadExactly(buffer, length))
            return -1;
        return static_cast<int64_t>(length);
    }

    bool ParseJsonFile(const wchar_t* path, json& out)
    {
        // A null path also ends here as -1, so the code below can use path without testing it.
        const int64_t size = QueryFileSize(path);
        if (size < 0)
        {
            LogError(L"Could not get file size of %ls", path ? path : L"");
            return false;
        }

        // One byte more for the terminating zero.
        const size_t      bufferSize = static_cast<size_t>(size);
        std::vector<char> text(bufferSize + 1);
        // The file may change between the two opens. If it grew, ReadFileAll refuses it with -1;
        // if it shrank, the smaller size differs. Both count as not fully read.
        if (ReadFileAll(path, text.data(), bufferSize) != size)
        {
            LogError(L"File %ls was not fully read due to error", path);
            return false;
        }
        text[bufferSize] = '\0';

        try
        {
            // The arguments after the range mean no callback, exceptions on and comments rejected.
            // The range stops before the terminating zero, and an empty file raises a parse error.
            // Parsing into a local keeps out unchanged on failure.
            json parsed = json::parse(text.data(), text.data() + bufferSize, nullptr, true, false);
            out.swap(parsed);
        }
        catch (const json::exception& e)
        {
            LogError(L"File %ls is not valid JSON: %ls", path, StringToWString(e.what()).c_str());
            return false;
        }
        t_lastParsedJsonFile = path;
        return true;
    }

    // The reference is to the calling thread's own string, which changes with that thread's next
    // successful parse; copy it to keep the value.
    const std::wstring& GetLastParsedJsonFile()
    {
        return t_lastParsedJsonFile;
    }

} // namespace vessra
