/*
 * Converts wide Windows-style paths to native text and asks the file system about the result.
 */
#include "file_path.h"

#include "string_utils.h"

#include <sys/stat.h>

namespace vessra
{
    std::string NormalizePath(const std::wstring& path)
    {
        std::string native = WStringToString(path);
        for (char& c : native)
        {
            // Replacing single bytes is enough, because in UTF-8 a backslash byte cannot be part
            // of a longer character.
            if (c == '\\')
                c = '/';
        }
        return native;
    }

    bool PathExists(const std::wstring& path)
    {
        struct stat status = {};
        return !path.empty() && stat(NormalizePath(path).c_str(), &status) == 0;
    }

} // namespace vessra
