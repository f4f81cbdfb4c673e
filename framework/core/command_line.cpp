/*
 * Turns launch text into configuration settings in two stages: SplitCommandLine cuts the text into
 * arguments, then ApplyCommandLine walks them left to right, moving its index past each option and
 * the values it used. BuildCommandLine goes the other way, quoting argv entries so that the same
 * splitter recovers them. Options write straight into the config, so where two set the same field
 * the later one wins. Apart from benchmark arguments, missing or malformed values end in
 * CriticalError, and the code after those calls relies on it not returning.
 */
#include "command_line.h"

#include "assert.h"
#include "framework.h"
#include "log.h"
#include "string_utils.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cwchar>
#include <limits>
#include <string_view>

namespace vessra
{
    namespace
    {
        constexpr std::wstring_view kDurationPrefix = L"duration=";
        constexpr std::wstring_view kPathPrefix     = L"path=";
        // Digits of the largest uint32 value; longer duration texts cannot fit.
        constexpr size_t kMaxDurationDigits = 10;
        // The frame rate the benchmark runs at when it is given arguments.
        constexpr uint32_t kBenchmarkTargetFPS = 60;

        // Only these two characters separate arguments; a line break stays part of one.
        bool IsBlank(wchar_t c)
        {
            return c == L' ' || c == L'\t';
        }

        // Negative numbers count as options too, so "-cpulimiter -5" is reported as a missing
        // value, not an invalid one. An empty argument is a plain value.
        bool IsOptionLike(const std::wstring& argument)
        {
            return !argument.empty() && argument[0] == L'-';
        }

        // strtol-style: leading blanks, optional sign, digits; text behind is ignored. False when
        // no number is there or it is outside the int32 range.
        bool ParseInt32(const std::wstring& text, int32_t& value)
        {
            const wchar_t* begin = text.c_str();
            wchar_t*       end   = nullptr;
            // wcstol signals overflow through errno and does not clear it on success, so it is
            // reset first. The explicit range test below matters where long is 64 bits wide.
            // "60fps" gives 60, while "fps" leaves end at begin and fails with value untouched.
            errno                = 0;
            const long number    = std::wcstol(begin, &end, 10);
            if (end == begin || errno == ERANGE || number < std::numeric_limits<int32_t>::min() ||
                number > std::numeric_limits<int32_t>::max())
                return false;
            value = static_cast<int32_t>(number);
            return true;
        }

        // Same scheme as ParseInt32: "1.5x" gives 1.5, and text that does not start with a number,
        // or a result flagged as out of range, returns false with value unchanged.
        bool ParseFloat(const std::wstring& text, float& value)
        {
            const wchar_t* begin = text.c_str();
            wchar_t*       end   = nullptr;
            errno                = 0;
            const float number   = std::wcstof(begin, &end);
            if (end == begin || errno == ERANGE)
                return false;
            value = number;
            return true;
        }

        // Both limiter options write the same three fields, so giving both leaves only the later
        // one in effect.
        void ApplyLimiter(FrameworkConfig& config, const std::wstring& value, bool gpuLimiter)
        {
            int32_t target = 0;
            if (!ParseInt32(value, target))
                CriticalError(L"Could not convert provided command line target frame rate to numerical value.");
            // A zero rate would divide by zero in the limiter's frame period.
            if (target <= 0)
            {
                CriticalError(gpuLimiter ? L"No target frame rate above 0 provided when -gpulimiter requested!"
                                         : L"No target frame rate above 0 provided when -cpulimiter requested!");
            }
            config.LimitFPS       = true;
            config.GPULimitFPS    = gpuLimiter;
            config.LimitFPSTarget = static_cast<uint32_t>(target);
        }

        void ApplyBenchmarkDuration(FrameworkConfig& config, const std::wstring& text)
        {
            // Only a warning: the conversion still runs, and the clamp below bounds its result.
            if (text.size() > kMaxDurationDigits)
                LogWarning(L"Benchmark duration exceeds number of digits that will fit into a uint32. Value will be truncated.");

            // Unlike in ParseInt32, the whole text has to be a number: "600x" is refused and the
            // duration configured before stays.
            const wchar_t* begin = text.c_str();
            wchar_t*       end   = nullptr;
            long           value = std::wcstol(begin, &end, 10);
            // An empty duration would end the benchmark before it records a frame.
            if (text.empty() || *end != L'\0')
            {
                LogWarning(L"Benchmark duration does not convert to a numerical value");
                return;
            }
            // 3000000000 ends up as 2147483647, either here or already in wcstol where long has 32
            // bits.
            value = std::clamp<long>(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
            // -1 wraps to all bits set: no frame limit.
            config.BenchmarkFrameDuration = static_cast<uint32_t>(static_cast<int32_t>(value));
        }

        // Returns the number of benchmark arguments consumed.
        size_t ApplyBenchmark(FrameworkConfig& config, const std::vector<std::wstring>& args, size_t first)
        {
            config.BenchmarkEnabled = true;
            if (first >= args.size())
            {
                LogError(L"No arguments given to -benchmark");
                config.BenchmarkEnabled = false;
                return 0;
            }

            // These defaults replace a limiter option given earlier on the line; one given later
            // overrides them in turn.
            config.LimitFPS       = true;
            config.GPULimitFPS    = true;
            config.LimitFPSTarget = kBenchmarkTargetFPS;

            size_t count = 0;
            // Stops at the next option. "duration=-1" is still consumed, because the argument
            // itself starts with a letter. An unknown word is counted and otherwise ignored.
            for (size_t i = first; i < args.size() && !IsOptionLike(args[i]); ++i, ++count)
            {
                const std::wstring& arg = args[i];
                if (arg == L"append")
                    config.BenchmarkAppend = true;
                else if (arg == L"json")
                    config.BenchmarkJson = true;
                else if (arg.starts_with(kDurationPrefix))
                    ApplyBenchmarkDuration(config, arg.substr(kDurationPrefix.size()));
                else if (arg.starts_with(kPathPrefix))
                    config.BenchmarkPath = arg.substr(kPathPrefix.size());
            }
            return count;
        }

        void ApplyDisplayMode(FrameworkConfig& config, const std::wstring& value)
        {
            // Names have to match exactly, including case. A match also records the value as typed
            // among the benchmark permutations.
            const std::string name = WStringToString(value);
            for (const DisplayModeName& entry : kDisplayModeNames)
            {
                if (name == entry.Name)
                {
                    config.CurrentDisplayMode = entry.Mode;
                    config.BenchmarkPermutations.emplace_back(L"displaymode", value);
                    return;
                }
            }
            CriticalError(L"Could not convert provided command line displaymode to enum value.");
        }
    } // namespace

    std::vector<std::wstring> SplitCommandLine(const wchar_t* cmdLine)
    {
        std::vector<std::wstring> args;
        if (cmdLine == nullptr)
            return args;

        const std::wstring_view text(cmdLine);
        size_t                  i = 0;
        while (true)
        {
            // Skipping whole runs of blanks means extra spacing creates no empty arguments.
            while (i < text.size() && IsBlank(text[i]))
                ++i;
            if (i >= text.size())
                break;

            std::wstring arg;
            bool         quoted = false;
            // Quotes may open or close in the middle of an argument: path="My Files" becomes
            // path=My Files. A blank ends the argument only outside quotes, and an unclosed quote
            // runs to the end of the text.
            while (i < text.size() && (quoted || !IsBlank(text[i])))
            {
                const wchar_t c = text[i];
                if (c == L'\\')
                {
                    // The whole run is counted first, because its meaning depends on the character
                    // after it.
                    size_t backslashes = 0;
                    while (i < text.size() && text[i] == L'\\')
                    {
                        ++backslashes;
                        ++i;
                    }
                    if (i < text.size() && text[i] == L'"')
                    {
                        // Three backslashes and a quote give one backslash and a literal quote.
                        // With two, one backslash is added and the quote is left at i, so the next
                        // pass of the loop treats it as a group delimiter.
                        arg.append(backslashes / 2, L'\\');
                        if (backslashes % 2 == 1)
                        {
                            arg.push_back(L'"');
                            ++i;
                        }
                    }
                    else
                    {
                        arg.append(backslashes, L'\\');
                    }
                }
                else if (c == L'"')
                {
                    // A doubled quote keeps the group open: "a""b" gives a"b. Outside a group the
                    // pair just opens and closes one.
                    if (quoted && i + 1 < text.size() && text[i + 1] == L'"')
                    {
                        arg.push_back(L'"');
                        i += 2;
                    }
                    else
                    {
                        quoted = !quoted;
                        ++i;
                    }
                }
                else
                {
                    arg.push_back(c);
                    ++i;
                }
            }
            // Pushed even when empty, so "" on the command line counts as an argument.
            args.push_back(std::move(arg));
        }
        return args;
    }

    std::wstring QuoteCommandLineArgument(const std::wstring& argument)
    {
        // Text without blanks or quotes passes through as it is; its backslashes are literal to
        // the splitter because no quote follows them. An empty argument has to be quoted, or it
        // would vanish on the way back.
        if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos)
            return argument;

        std::wstring quoted = L"\"";
        size_t       backslashes = 0;
        for (wchar_t c : argument)
        {
            if (c == L'\\')
            {
                ++backslashes;
                continue;
            }
            if (c == L'"')
            {
                // Backslashes before a quote are doubled, and the quote itself escaped.
                quoted.append(backslashes * 2 + 1, L'\\');
            }
            else
            {
                quoted.append(backslashes, L'\\');
            }
            backslashes = 0;
            quoted.push_back(c);
        }
        // Backslashes before the closing quote are doubled so that it still closes.
        quoted.append(backslashes * 2, L'\\');
        quoted.push_back(L'"');
        return quoted;
    }

    std::wstring BuildCommandLine(int argc, const char* const* argv)
    {
        std::wstring cmdLine;
        for (int i = 1; i < argc; ++i)
        {
            if (i > 1)
                cmdLine.push_back(L' ');
            // A null entry becomes "", which keeps the arguments after it in their positions.
            cmdLine += QuoteCommandLineArgument(StringToWString(argv[i] ? argv[i] : ""));
        }
        return cmdLine;
    }

    void ApplyCommandLine(FrameworkConfig& config, const wchar_t* cmdLine)
    {
        Log::Write(LogLevel::Trace, L"Parsing command line parameters.");

        const std::vector<std::wstring> args = SplitCommandLine(cmdLine);
        // A value is the next argument, missing when absent or when it looks like an option.
        auto hasValue = [&args](size_t index) { return index < args.size() && !IsOptionLike(args[index]); };

        size_t i = 0;
        // Each branch has to advance i past what it used; one that did not would loop forever.
        while (i < args.size())
        {
            const std::wstring& arg = args[i];
            if (arg == L"-devmode")
            {
                config.DevelopmentMode           = true;
                config.DebugShaders              = true;
                config.CpuValidationLayerEnabled = true;
                i += 1;
            }
            else if (arg == L"-cpulimiter" || arg == L"-gpulimiter")
            {
                const bool gpuLimiter = arg == L"-gpulimiter";
                if (!hasValue(i + 1))
                {
                    CriticalError(gpuLimiter ? L"No target frame rate provided when  -gpulimiter requested!"
                                             : L"No target frame rate provided when  -cpulimiter requested!");
                }
                ApplyLimiter(config, args[i + 1], gpuLimiter);
                i += 2;
            }
            else if (arg == L"-inverteddepth")
            {
                if (!hasValue(i + 1))
                    CriticalError(L"-inverteddepth usage: -inverteddepth 1/0");
                // Any value other than exactly "0" turns it on, "00" included.
                config.InvertedDepth = args[i + 1] != L"0";
                i += 2;
            }
            else if (arg == L"-fullscreen")
            {
                config.Fullscreen = true;
                i += 1;
            }
            else if (arg == L"-resolution")
            {
                if (!hasValue(i + 1) || !hasValue(i + 2))
                    CriticalError(L"-resolution requires a width and height be provided (usage: -resolution <width> <height>");
                int32_t width  = 0;
                int32_t height = 0;
                if (!ParseInt32(args[i + 1], width) || !ParseInt32(args[i + 2], height))
                    CriticalError(L"Could not convert provided command line width or height to numerical value.");
                // An empty swap chain cannot be made and render ratios would divide by zero.
                if (width <= 0 || height <= 0)
                    CriticalError(L"-resolution requires a width and height above 0 be provided (usage: -resolution <width> <height>");
                // Stored only after both numbers passed the checks, so the casts cannot turn a
                // negative into a huge size.
                config.Width  = static_cast<uint32_t>(width);
                config.Height = static_cast<uint32_t>(height);
                i += 3;
            }
            else if (arg == L"-loadcontent")
            {
                if (!hasValue(i + 1))
                    CriticalError(L"No content provided for loading when -loadcontent requested!");
                // The new list replaces scenes configured before, including those of an earlier
                // -loadcontent. Arguments are taken as scenes up to the next option, and i is left
                // on that option.
                config.Scenes.clear();
                i += 1;
                while (hasValue(i))
                    config.Scenes.push_back(args[i++]);
            }
            else if (arg == L"-diffuseibl" || arg == L"-specularibl" || arg == L"-skymap")
            {
                if (!hasValue(i + 1))
                    CriticalError(L"No content provided for loading when %ls requested!", arg.c_str());
                // Picking the field by reference lets the three options share one check and one
                // assignment.
                std::wstring& field = arg == L"-diffuseibl" ? config.DiffuseIBL : arg == L"-specularibl" ? config.SpecularIBL : config.SkyMap;
                field = args[i + 1];
                i += 2;
            }
            else if (arg == L"-camera")
            {
                if (!hasValue(i + 1))
                    CriticalError(L"No camera name provided when -camera requested!");
                config.Camera = args[i + 1];
                i += 2;
            }
            else if (arg == L"-exposure")
            {
                if (!hasValue(i + 1))
                    CriticalError(L"-exposure requires a floating point exposure be provided (usage: -exposure <value>");
                float exposure = 0.f;
                if (!ParseFloat(args[i + 1], exposure))
                    CriticalError(L"Could not convert provided command line exposure to numerical value.");
                config.SceneExposure = exposure;
                i += 2;
            }
            else if (arg == L"-renderdoc")
            {
                config.EnableRenderDocCapture = true;
                i += 1;
            }
            else if (arg == L"-pix")
            {
                config.EnablePixCapture = true;
                i += 1;
            }
            else if (arg == L"-fixedtimestep")
            {
                // Every frame advances time by 1 / rate seconds, however long it really took.
                int32_t rate = 0;
                // Short-circuiting keeps args[i + 1] from being read when no value is there.
                if (!hasValue(i + 1) || !ParseInt32(args[i + 1], rate) || rate <= 0)
                    CriticalError(L"-fixedtimestep requires a frame rate above 0 (usage: -fixedtimestep <frames per second>)");
                // The 1.0 makes this a floating-point division: a rate of 50 stores 0.02 seconds.
                config.FixedTimeStep = 1.0 / rate;
                i += 2;
            }
            else if (arg == L"-screenshot")
            {
                config.TakeScreenshot = true;
                i += 1;
            }
            else if (arg == L"-benchmark")
            {
                // One for the option itself plus the arguments it consumed: "-benchmark json
                // append -pix" moves i by 3, onto -pix.
                i += 1 + ApplyBenchmark(config, args, i + 1);
            }
            else if (arg == L"-displaymode")
            {
                if (!hasValue(i + 1))
                    CriticalError(L"-displaymode requires a input to be provided (usage: -displaymode <input>");
                ApplyDisplayMode(config, args[i + 1]);
                i += 2;
            }
            else
            {
                // Unknown arguments are skipped one by one without a message, so the value behind
                // an unknown option is examined as an argument of its own. ParseCmdLine passes the
                // full text on to ParseSampleCmdLine afterwards.
                i += 1;
            }
        }
    }

    void Framework::ParseCmdLine(const wchar_t* cmdLine)
    {
        // SplitCommandLine accepts null, so the pointer goes in unchecked here; the sample parser
        // gets an empty string instead.
        ApplyCommandLine(m_config, cmdLine);
        ParseSampleCmdLine(cmdLine ? cmdLine : L"");
    }

} // namespace vessra
