#include "message_box.h"

#include "../framework.h"
#include "../string_utils.h"

#include <SDL2/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

namespace vessra
{
    namespace
    {
        // A benchmark run is unattended even when started from a terminal (typically under Xvfb).
        constexpr char kBenchmarkOption[] = "-benchmark";

        bool CommandLineHasBenchmark()
        {
            std::ifstream file("/proc/self/cmdline", std::ios::binary);
            const std::string args((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
            // Arguments are separated by NUL characters.
            size_t start = 0;
            while (start < args.size())
            {
                const size_t end = args.find('\0', start);
                const size_t length = (end == std::string::npos ? args.size() : end) - start;
                if (args.compare(start, length, kBenchmarkOption) == 0)
                    return true;
                if (end == std::string::npos)
                    break;
                start = end + 1;
            }
            return false;
        }

        bool IsBenchmarkRun()
        {
            if (GetFramework() != nullptr && GetConfig()->BenchmarkEnabled)
                return true;
            return CommandLineHasBenchmark();
        }

        bool HasDisplay()
        {
            const char* x11     = std::getenv("DISPLAY");
            const char* wayland = std::getenv("WAYLAND_DISPLAY");
            return (x11 && *x11) || (wayland && *wayland);
        }

        void WriteToStderr(const std::wstring& caption, const std::wstring& text)
        {
            const std::string line = WStringToString(caption) + ": " + WStringToString(text) + "\n";
            std::fwrite(line.data(), 1, line.size(), stderr);
            std::fflush(stderr);
        }
    } // namespace

    bool IsInteractiveRun()
    {
        // A person is there only when both ends of the terminal are, a display exists, and the
        // run is neither CI nor a benchmark. Anything else must never wait for a click.
        return isatty(STDIN_FILENO) && isatty(STDERR_FILENO) && HasDisplay() && std::getenv("CI") == nullptr
            && !IsBenchmarkRun();
    }

    void ShowMessageBox(const std::wstring& caption, const std::wstring& text)
    {
        if (IsInteractiveRun())
        {
            const std::string captionText = WStringToString(caption);
            const std::string bodyText    = WStringToString(text);
            if (SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, captionText.c_str(), bodyText.c_str(), nullptr) == 0)
                return;
        }
        WriteToStderr(caption, text);
    }

} // namespace vessra
