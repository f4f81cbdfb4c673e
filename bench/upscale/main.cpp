// The upscalers' quality and cost, measured on the Upscaling sample itself. Without --child the
// program is the driver: it runs the sample once per method (a fresh program each, so every
// method starts from the same state and the fixed time step puts the same scene time on the same
// frame), then compares each method's captured frames with the native reference and prints the
// table:
//   upscale_bench [--smoke] [--out DIR] [--warmup W] [--frames N] [--path-start P] [--display W H] [--only-ratio R]
//                 [framework options...]
// --display changes the 1920x1080 display, --only-ratio keeps the rows of one ratio (shorter runs).
// Frames W .. W+N-1 (the camera still) and P .. P+N-1 (the camera on its path) are compared with
// two references: native rendering without jitter, and the mean of 16 jittered native frames at
// each frame's scene time (an anti-aliased image, which an aliased reference would not credit).
// Framework options (-devmode, -cpulimiter 240, ...) are handed to every run.
#include "upscale_bench_run.h"

#include "image_metrics.h"
#include "lum_backend_binding.h"

#include "core/command_line.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace
{
    namespace fs = std::filesystem;
    using namespace vessra;

    // One line of the table and the settings of the run behind it. The driver turns every field
    // except Label into a child option, and the child gets them back in Options::Run.
    struct Row
    {
        std::string Label;
        int32_t     Method   = UpscalerMethodNative;
        float       Ratio    = 1.0f;
        bool        NoTaa    = false;
        bool        Sharpen  = true;
        bool        ZeroBias = false;
        bool        JitterAverage = false;
    };

    // Holds the options of both modes. A value of -1 means not given, so that the driver can pick
    // a default that depends on --smoke while an explicit --warmup 0 still counts.
    struct Options
    {
        bool                     Child   = false;
        bool                     Smoke   = false;
        fs::path                 Out     = "upscale_bench";
        int                      Warmup  = -1;
        int                      Frames  = -1;
        int                      PathStart = -1;
        int                      DisplayWidth  = 1920;
        int                      DisplayHeight = 1080;
        float                    OnlyRatio     = 0.0f;
        // Filled from the per-run options such as --method and --ratio. The child uses it; the
        // driver takes its settings from TableRows instead.
        Row                      Run;
        std::vector<std::string> Passthrough; // framework options
    };

    // The temporal upscalers' jitter sequence length at a ratio (8 r^2 phases).
    uint32_t PhaseCount(float ratio)
    {
        // A ratio of 1.5 gives 8 * 2.25 = 18 phases and a ratio of 2 gives 32. Fractional results
        // round up, so a sequence is never cut short.
        return static_cast<uint32_t>(std::ceil(8.0 * ratio * ratio));
    }

    // Whether the sample's configuration runs the temporal upscaler.
    bool SampleHasZup2()
    {
        // The path is relative to the working directory. Parsing without exceptions turns a
        // missing or malformed file into a discarded value, which counts as no temporal upscaler.
        std::ifstream in("configs/zupconfig.json");
        const nlohmann::json config = nlohmann::json::parse(in, nullptr, false);
        // The key is checked first because operator[] on a constant JSON object requires the key
        // to exist.
        if (config.is_discarded() || !config.contains("Lumora ZUP"))
            return false;
        for (const auto& module : config["Lumora ZUP"].value("RenderModules", nlohmann::json::array()))
            if (module == "ZUP2RenderModule")
                return true;
        return false;
    }

    // The last flag makes this the averaging run. RunDriver finds the row by that flag, so its
    // place in the table may differ between the smoke and the full list.
    const Row kJitteredReference = { "Native, 16 jittered", UpscalerMethodNative, 1.0f, true, true, false, true };

    std::vector<Row> TableRows(bool smoke)
    {
        // The unjittered native row must stay first: RunDriver takes run 0 as the reference for
        // images and scene times, and needs its timing before it can compute the savings of later
        // rows.
        std::vector<Row> rows = { { "Native (reference)", UpscalerMethodNative, 1.0f, true, true, false } };
        if (smoke)
        {
            rows.push_back({ "Bilinear", UpscalerMethodBilinear, 2.0f, false, true, false });
            rows.push_back({ "ZUP1", UpscalerMethodZUP1, 2.0f, false, true, false });
            if (SampleHasZup2())
                rows.push_back({ "ZUP2", UpscalerMethodZUP2, 2.0f, false, true, false });
            rows.push_back(kJitteredReference);
            return rows;
        }
        rows.push_back(kJitteredReference);
        // Comes before the upscalers because their saving against native with TAA is computed from
        // this row's median.
        rows.push_back({ "Native+TAA", UpscalerMethodNative, 1.0f, false, true, false });
        const bool zup2 = SampleHasZup2();
        for (const float ratio : { 1.5f, 2.0f })
        {
            if (zup2)
            {
                rows.push_back({ "ZUP2 (KSHP on)", UpscalerMethodZUP2, ratio, false, true, false });
                rows.push_back({ "ZUP2 (KSHP off)", UpscalerMethodZUP2, ratio, false, false, false });
            }
            // As in the sample, TAA runs before every upscaler but the temporal one.
            rows.push_back({ "ZUP1 (KSHP on)", UpscalerMethodZUP1, ratio, false, true, false });
            rows.push_back({ "ZUP1 (KSHP off)", UpscalerMethodZUP1, ratio, false, false, false });
            rows.push_back({ "Bicubic", UpscalerMethodBicubic, ratio, false, true, false });
            rows.push_back({ "Bilinear", UpscalerMethodBilinear, ratio, false, true, false });
            rows.push_back({ "Point", UpscalerMethodPoint, ratio, false, true, false });
        }
        // These rows repeat the 1.5 rows with the mip bias set to zero, so each has a direct
        // partner above that differs only in the bias.
        if (zup2)
            rows.push_back({ "ZUP2 (KSHP on), bias 0", UpscalerMethodZUP2, 1.5f, false, true, true });
        rows.push_back({ "ZUP1 (KSHP on), bias 0", UpscalerMethodZUP1, 1.5f, false, true, true });
        return rows;
    }

    // Arguments not recognised here go to Passthrough one by one and in order, so an option and
    // its value, as in -cpulimiter 240, arrive at the child still side by side.
    Options ParseOptions(int argc, char** argv)
    {
        Options options;
        for (int i = 1; i < argc; ++i)
        {
            const std::string arg  = argv[i];
            auto              next = [&]() -> std::string {
                // Taking a value advances the loop's own index, so the value is not parsed again
                // as an option. A missing value throws, and main turns that into exit code 2.
                if (i + 1 >= argc)
                    throw std::runtime_error(arg + " needs a value");
                return argv[++i];
            };
            if (arg == "--child")
                options.Child = true;
            else if (arg == "--smoke")
                options.Smoke = true;
            else if (arg == "--out")
                options.Out = next();
            else if (arg == "--warmup")
                options.Warmup = std::stoi(next());
            else if (arg == "--frames")
                options.Frames = std::stoi(next());
            else if (arg == "--display")
            {
                // Two separate statements, because the order of the two calls decides which number
                // is the width.
                options.DisplayWidth  = std::stoi(next());
                options.DisplayHeight = std::stoi(next());
            }
            else if (arg == "--only-ratio")
                options.OnlyRatio = std::stof(next());
            else if (arg == "--path-start")
                options.PathStart = std::stoi(next());
            else if (arg == "--jitter-average")
                options.Run.JitterAverage = next() != "0";
            else if (arg == "--method")
                options.Run.Method = std::stoi(next());
            else if (arg == "--ratio")
                options.Run.Ratio = std::stof(next());
            else if (arg == "--no-taa")
                options.Run.NoTaa = next() != "0";
            else if (arg == "--sharpen")
                options.Run.Sharpen = next() != "0";
            else if (arg == "--zero-bias")
                options.Run.ZeroBias = next() != "0";
            else
                options.Passthrough.push_back(arg);
        }
        return options;
    }

    // Runs the sample once with a single method, in its own process. Its results go to the output
    // folder, where the driver picks them up.
    int RunChild(const Options& options)
    {
        vessra::SetLumBackendKind(vessra::LumBackendKind::NativeVulkan);

        vessra::BenchRunSettings settings;
        settings.Method   = options.Run.Method;
        settings.Ratio    = options.Run.Ratio;
        settings.NoTaa    = options.Run.NoTaa;
        settings.Sharpen  = options.Run.Sharpen;
        settings.ZeroBias = options.Run.ZeroBias;
        // Clamped before the cast, since -1 for an option not given would otherwise become
        // 4294967295. A child started by hand without these options gets no warm-up, one frame and
        // no path segment.
        settings.Warmup   = static_cast<uint32_t>(std::max(options.Warmup, 0));
        settings.Frames   = static_cast<uint32_t>(std::max(options.Frames, 1));
        settings.PathStart     = static_cast<uint32_t>(std::max(options.PathStart, 0));
        settings.JitterAverage = options.Run.JitterAverage;
        settings.Output   = options.Out;
        fs::create_directories(settings.Output);

        // The array holds bare pointers into options and into the method string below, so both
        // must stay alive while the command line is built. The first entry takes the place of the
        // program name.
        std::vector<const char*> args = { "upscale_bench" };
        for (const std::string& arg : options.Passthrough)
            args.push_back(arg.c_str());
        // The sample starts with the method to measure.
        const std::string method = std::to_string(settings.Method);
        args.push_back("-upscaler");
        args.push_back(method.c_str());
        vessra::FrameworkInitParams initParams;
        initParams.Name    = L"Upscale Bench";
        initParams.CmdLine = vessra::BuildCommandLine(static_cast<int>(args.size()), args.data());

        vessra::UpscaleBenchRun run(&initParams, settings);
        return vessra::RunFramework(&run);
    }

    // Quotes a string for a POSIX shell, where nothing is special inside single quotes except the
    // quote itself. That one is written by closing the quotes, adding an escaped quote and opening
    // them again, so a folder name with spaces or quotes stays one argument.
    std::string Quote(const std::string& text)
    {
        std::string quoted = "'";
        for (const char c : text)
            quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return quoted + "'";
    }

    // Nearest-rank percentile, which always returns a measured value and never interpolates. For
    // 32 values, 0.5 takes index 15 and 0.95 takes ceil(30.4) - 1 = 30 of the sorted list. The
    // fraction must be above 0 because 1 is subtracted from an unsigned rank. The list is taken by
    // value, so the caller's order is kept.
    double Percentile(std::vector<double> values, double fraction)
    {
        if (values.empty())
            return std::numeric_limits<double>::quiet_NaN();
        std::sort(values.begin(), values.end());
        const size_t index = static_cast<size_t>(std::ceil(fraction * static_cast<double>(values.size()))) - 1;
        return values[std::min(index, values.size() - 1)];
    }

    // Reads the first model name line of the Linux processor list and skips the colon and the
    // space after it. Gives "unknown" where the file or the line does not exist.
    std::string CpuModel()
    {
        std::ifstream in("/proc/cpuinfo");
        std::string   line;
        while (std::getline(in, line))
            if (line.rfind("model name", 0) == 0)
                return line.substr(line.find(':') + 2);
        return "unknown";
    }

    // JSON has no infinity or NaN, so both become null, which the printed table shows as a dash.
    // Identical images, whose PSNR is infinite, end up here.
    nlohmann::json Number(double value)
    {
        return std::isfinite(value) ? nlohmann::json(value) : nlohmann::json(nullptr);
    }

    // An empty list gives NaN instead of a division by zero. This happens for the temporal figures
    // when a segment has only one frame.
    double Mean(const std::vector<double>& values)
    {
        double sum = 0.0;
        for (double v : values)
            sum += v;
        return values.empty() ? std::numeric_limits<double>::quiet_NaN() : sum / static_cast<double>(values.size());
    }

    // The smallest value is the worst one, because higher is better for both PSNR and SSIM.
    double Worst(const std::vector<double>& values)
    {
        return values.empty() ? std::numeric_limits<double>::quiet_NaN() : *std::min_element(values.begin(), values.end());
    }

    using vessra::imagemetrics::Image8;

    // One method's frames of one segment against one reference: PSNR and SSIM, mean and worst
    // frame, and the temporal instability between consecutive frames.
    nlohmann::json CompareSegment(const std::vector<Image8>& reference, const std::vector<Image8>& images, size_t first, size_t count)
    {
        // Frame f of one list is compared with frame f of the other, so both need at least first +
        // count images. With 32 frames per segment, the path segment covers indices 32 to 63.
        std::vector<double> psnr, ssim, temporal;
        for (size_t f = first; f < first + count; ++f)
        {
            psnr.push_back(vessra::imagemetrics::Psnr(reference[f], images[f]));
            ssim.push_back(vessra::imagemetrics::Ssim(reference[f], images[f]));
            // The first frame of a segment has no predecessor in it. Skipping it keeps the jump
            // between the two segments out of the instability figure, so 32 frames give 31 values.
            if (f > first)
                temporal.push_back(vessra::imagemetrics::TemporalInstability(reference[f - 1], reference[f], images[f - 1], images[f]));
        }
        // The SSIM figures are stored as plain numbers because the table reads them with
        // get<double>(), which throws on null. The others can be null and are printed through a
        // helper that accepts it.
        return { { "psnr_mean", Number(Mean(psnr)) },
                 { "psnr_worst", Number(Worst(psnr)) },
                 { "ssim_mean", Mean(ssim) },
                 { "ssim_worst", Worst(ssim) },
                 { "temporal_mean", Number(Mean(temporal)) } };
    }

    // Works in strict stages: choose the rows, run each one as a child, check that the scene times
    // agree, compare the images, then write the report and the tables. A failed run or a time
    // mismatch ends it with 1 before any report is written.
    int RunDriver(const char* self, const Options& options)
    {
        std::vector<Row> rows = TableRows(options.Smoke);
        // Rows at ratio 1 are always kept, because both references and the native timings are
        // among them. The exact comparison works since 1.5 and 2 have exact float representations.
        if (options.OnlyRatio > 0.0f)
            rows.erase(std::remove_if(rows.begin(), rows.end(),
                                      [&](const Row& row) { return row.Ratio != 1.0f && row.Ratio != options.OnlyRatio; }),
                       rows.end());
        // Without a positive --frames, each segment has 32 frames, or 2 in the smoke run.
        const uint32_t         frames = options.Frames > 0 ? static_cast<uint32_t>(options.Frames) : options.Smoke ? 2u : 32u;
        // Warm-up of twice the longest jitter sequence, the same for every method.
        const uint32_t warmup = options.Warmup >= 0 ? static_cast<uint32_t>(options.Warmup) : options.Smoke ? 2u : 2u * PhaseCount(2.0f);
        // The scene's camera holds still for its first 4 s, then follows its path: the second
        // segment starts 5.5 s in (the smoke run takes it right after the first).
        const uint32_t pathStart = options.PathStart >= 0 ? static_cast<uint32_t>(options.PathStart)
                                   : options.Smoke        ? warmup + frames + 2
                                                          : 330u;
        // The segments must not share a frame. By default the first ends before frame 64 + 32 = 96
        // and the path starts at 330, which is 5.5 s at 60 steps a second; the smoke run has 2 + 2
        // + 2 = 6. A start of 0 turns the second segment off.
        if (pathStart != 0 && pathStart < warmup + frames)
            throw std::runtime_error("--path-start must come after the first segment");
        const uint32_t segments = pathStart != 0 ? 2u : 1u;
        std::string    shared;
        for (const std::string& arg : options.Passthrough)
            shared += " " + Quote(arg);
        // The smoke run stays at 640x480 whatever --display says. These options follow the ones
        // handed through from the user.
        shared += options.Smoke ? std::string(" -resolution 640 480")
                                : " -resolution " + std::to_string(options.DisplayWidth) + " " + std::to_string(options.DisplayHeight);
        shared += " -fixedtimestep 60";

        fs::create_directories(options.Out);
        std::vector<fs::path> folders;
        for (size_t r = 0; r < rows.size(); ++r)
        {
            const Row&     row    = rows[r];
            const fs::path folder = options.Out / ("run_" + std::to_string(r));
            // Clears what an earlier session left, so that an old run.json or old frames cannot be
            // taken for the result of this run.
            fs::remove_all(folder);
            fs::create_directories(folder);
            folders.push_back(folder);
            std::ostringstream command;
            // Flags are streamed as 0 or 1, which is the form ParseOptions expects. Both output
            // streams of the child go to run.out, so the driver's own output shows only progress
            // and the tables.
            command << Quote(self) << " --child --method " << static_cast<int>(row.Method) << " --ratio " << row.Ratio << " --no-taa "
                    << row.NoTaa << " --sharpen " << row.Sharpen << " --zero-bias " << row.ZeroBias << " --jitter-average "
                    << row.JitterAverage << " --warmup " << warmup << " --frames " << frames << " --path-start " << pathStart
                    << " --out " << Quote(folder.string()) << shared << " > " << Quote((folder / "run.out").string()) << " 2>&1";
            std::fprintf(stderr, "upscale_bench: %s at %.2fx ...\n", row.Label.c_str(), row.Ratio);
            // The call blocks until the child ends, so the runs never compete for the GPU. On
            // POSIX systems the status is the raw wait status, where an exit code of 1 shows as
            // 256.
            const int status = std::system(command.str().c_str());
            // Both conditions are needed, since a child could end with 0 without having written
            // its results.
            if (status != 0 || !fs::exists(folder / "run.json"))
            {
                std::fprintf(stderr, "upscale_bench: the run of %s at %.2fx failed (status %d); see %s\n", row.Label.c_str(),
                             row.Ratio, status, (folder / "run.out").string().c_str());
                return 1;
            }
        }

        // Frames are numbered through both segments: with 32 frames each, 000 to 031 are the still
        // camera and 032 to 063 the path. The comparison below relies on this when it starts a
        // segment at s * frames.
        auto loadFrames = [frames, segments](const fs::path& folder) {
            std::vector<Image8> images;
            for (uint32_t f = 0; f < frames * segments; ++f)
            {
                char name[32];
                std::snprintf(name, sizeof(name), "frame_%03u.png", f);
                images.push_back(vessra::imagemetrics::LoadImageRgba8(folder / name));
            }
            return images;
        };
        // Every run must have captured the same scene times, or the comparison is void.
        const nlohmann::json referenceTimes = nlohmann::json::parse(std::ifstream(folders[0] / "run.json"))["scene_times"];
        // Row 0 supplies the reference times, so the loop starts at 1. The sizes are compared
        // before an element is read, and the tolerance of a microsecond is tiny next to a step of
        // about 16.7 ms.
        for (size_t r = 1; r < rows.size(); ++r)
        {
            const nlohmann::json times = nlohmann::json::parse(std::ifstream(folders[r] / "run.json"))["scene_times"];
            for (size_t f = 0; f < referenceTimes.size(); ++f)
                if (times.size() != referenceTimes.size() ||
                    std::abs(times[f].get<double>() - referenceTimes[f].get<double>()) > 1.0e-6)
                {
                    std::fprintf(stderr, "upscale_bench: %s captured other scene times than the reference (%s)\n",
                                 rows[r].Label.c_str(), times.dump().c_str());
                    return 1;
                }
        }
        const std::vector<Image8> reference = loadFrames(folders[0]);
        // Found by its flag because the row's position varies. Its ratio of 1 means --only-ratio
        // cannot remove it.
        size_t                    jitteredRow = 0;
        for (size_t r = 0; r < rows.size(); ++r)
            if (rows[r].JitterAverage)
                jitteredRow = r;
        const std::vector<Image8> jittered = loadFrames(folders[jitteredRow]);

        nlohmann::json report;
        report["cpu_model"]      = CpuModel();
        // LP_NUM_THREADS sets the number of threads of Mesa's llvmpipe software rasteriser, so
        // timings from such a device are comparable only at the same value.
        const char* lpThreads    = std::getenv("LP_NUM_THREADS");
        report["lp_num_threads"] = lpThreads ? lpThreads : "unset";
        report["warmup_frames"]  = warmup;
        report["path_start_frame"] = pathStart;
        report["measured_frames"] = frames;
        report["time_step"]      = "1/60 s per frame";
        nlohmann::json table     = nlohmann::json::array();
        // Both are filled in while the loop passes the native rows, so the savings of a row are
        // meaningful only if those rows came earlier.
        double         nativeMs = 0.0, nativeTaaMs = 0.0;
        const char*    segmentNames[] = { "static", "path" };
        for (size_t r = 0; r < rows.size(); ++r)
        {
            const Row&           row = rows[r];
            nlohmann::json       run = nlohmann::json::parse(std::ifstream(folders[r] / "run.json"));
            std::vector<double>  total, upscaler;
            for (const auto& frame : run["frames"])
            {
                total.push_back(frame["gpu_total_ms"].get<double>());
                upscaler.push_back(frame["gpu_upscaler_ms"].get<double>());
            }
            // Only the current row's images are held next to the two reference sets, which keeps
            // memory use independent of the number of rows.
            const std::vector<Image8> images = loadFrames(folders[r]);
            nlohmann::json            bySegment;
            for (uint32_t s = 0; s < segments; ++s)
                bySegment[segmentNames[s]] = { { "native", CompareSegment(reference, images, s * frames, frames) },
                                               { "jittered", CompareSegment(jittered, images, s * frames, frames) } };
            // The averaging run renders 17 frames per captured one: its timings say nothing.
            const double totalMedian = row.JitterAverage ? std::numeric_limits<double>::quiet_NaN() : Percentile(total, 0.5);
            // The conditional expression picks the variable to assign: the row without TAA sets
            // nativeMs, the one with TAA sets nativeTaaMs. The averaging run is left out, as its
            // median is NaN.
            if (row.Method == UpscalerMethodNative && !row.JitterAverage)
                (row.NoTaa ? nativeMs : nativeTaaMs) = totalMedian;

            nlohmann::json entry;
            entry["method"]          = row.Label;
            entry["ratio"]           = row.Ratio;
            entry["render_size"]     = std::to_string(run["render_width"].get<uint32_t>()) + "x" +
                                       std::to_string(run["render_height"].get<uint32_t>());
            // The temporal upscaler's rows do not ask for TAA to be off, so the method has to be
            // checked as well as the flag.
            entry["taa"]             = row.Method != UpscalerMethodZUP2 && !row.NoTaa;
            entry["mip_bias"]        = run["mip_bias"];
            // Sharpen is true by default in the other rows too, so the report shows it only for
            // the two methods that have on and off variants.
            entry["sharpening"]      = (row.Method == UpscalerMethodZUP1 || row.Method == UpscalerMethodZUP2) && row.Sharpen;
            // The still-camera segment against the unjittered native reference, as before the
            // segments were split; every figure per segment and reference under "segments".
            const nlohmann::json& first = bySegment["static"]["native"];
            for (const char* key : { "psnr_mean", "psnr_worst", "ssim_mean", "ssim_worst", "temporal_mean" })
                entry[key] = first[key];
            entry["segments"]        = bySegment;
            entry["gpu_total_median_ms"] = Number(totalMedian);
            entry["gpu_total_p95_ms"]    = Number(row.JitterAverage ? std::numeric_limits<double>::quiet_NaN() : Percentile(total, 0.95));
            entry["gpu_upscaler_median_ms"] = Number(row.JitterAverage ? std::numeric_limits<double>::quiet_NaN() : Percentile(upscaler, 0.5));
            entry["gpu_upscaler_p95_ms"]    = Number(row.JitterAverage ? std::numeric_limits<double>::quiet_NaN() : Percentile(upscaler, 0.95));
            // Positive means faster than native: 8.0 ms against 5.5 ms gives 2.5. The averaging
            // run's NaN turns into null here.
            entry["saving_vs_native_ms"]     = Number(nativeMs - totalMedian);
            // Still 0 for the rows before Native+TAA, and throughout the smoke run, which has no
            // such row. The figure is then null instead of a misleading negative number.
            entry["saving_vs_native_taa_ms"] = nativeTaaMs > 0.0 ? Number(nativeTaaMs - totalMedian) : nlohmann::json(nullptr);
            table.push_back(entry);
        }
        report["rows"] = table;
        // The temporary stream is closed at the end of this statement, so the report is complete
        // on disk before the tables are printed.
        std::ofstream(options.Out / "upscale_bench.json") << report.dump(2);

        // Turns a null into a dash and formats a number with the given pattern. It returns a
        // string so that missing and present figures can share one %8s column.
        auto text = [](const nlohmann::json& value, const char* format) {
            char buffer[32];
            if (value.is_null())
                return std::string("-");
            std::snprintf(buffer, sizeof(buffer), format, value.get<double>());
            return std::string(buffer);
        };
        std::printf("CPU: %s, LP_NUM_THREADS=%s; frames %u..%u (camera still) and %u..%u (camera path) at 1/60 s steps\n",
                    report["cpu_model"].get<std::string>().c_str(), report["lp_num_threads"].get<std::string>().c_str(), warmup,
                    warmup + frames - 1, pathStart, pathStart + frames - 1);
        // The column widths must match those in the row format below, or the headings drift away
        // from their figures.
        std::printf("%-26s %5s %-10s %7s %8s %8s %8s\n", "method", "ratio", "render", "bias", "GPU ms", "GPU p95", "upscaler");
        for (const nlohmann::json& entry : table)
            std::printf("%-26s %5.2f %-10s %7.3f %8s %8s %8s\n", entry["method"].get<std::string>().c_str(), entry["ratio"].get<double>(),
                        entry["render_size"].get<std::string>().c_str(), entry["mip_bias"].get<double>(),
                        text(entry["gpu_total_median_ms"], "%.2f").c_str(), text(entry["gpu_total_p95_ms"], "%.2f").c_str(),
                        text(entry["gpu_upscaler_median_ms"], "%.2f").c_str());
        // Prints up to four tables, one for each pair of segment and reference, all from the
        // entries already stored in the report.
        for (uint32_t s = 0; s < segments; ++s)
            for (const char* ref : { "native", "jittered" })
            {
                std::printf("\n%s segment against the %s reference (PSNR infinite: '-')\n", s == 0 ? "camera-still" : "camera-path",
                            std::string(ref) == "native" ? "unjittered native" : "16-jittered native mean");
                std::printf("%-26s %5s %8s %8s %7s %7s %9s\n", "method", "ratio", "PSNR", "PSNR min", "SSIM", "SSIM min", "temporal");
                for (const nlohmann::json& entry : table)
                {
                    // The names used as keys here must be the same ones under which the comparison
                    // loop stored the figures.
                    const nlohmann::json& m = entry["segments"][segmentNames[s]][ref];
                    std::printf("%-26s %5.2f %8s %8s %7.4f %7.4f %9s\n", entry["method"].get<std::string>().c_str(),
                                entry["ratio"].get<double>(), text(m["psnr_mean"], "%.2f").c_str(), text(m["psnr_worst"], "%.2f").c_str(),
                                m["ssim_mean"].get<double>(), m["ssim_worst"].get<double>(), text(m["temporal_mean"], "%.3f").c_str());
                }
            }
        std::printf("report: %s\n", (options.Out / "upscale_bench.json").string().c_str());
        return 0;
    }
} // namespace

// Exit codes: 0 for success, 1 when the driver finds a failed run or differing scene times, and 2
// for an exception. A child that throws also ends with 2, which the driver sees as a nonzero
// status.
int main(int argc, char** argv)
{
    try
    {
        const Options options = ParseOptions(argc, argv);
        // The driver starts its children through argv[0], so the program must be called by a name
        // or path that the shell can resolve from the same working directory.
        return options.Child ? RunChild(options) : RunDriver(argv[0], options);
    }
    catch (const std::exception& error)
    {
        std::fprintf(stderr, "upscale_bench: %s\n", error.what());
        return 2;
    }
}
