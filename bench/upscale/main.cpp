// The upscalers' quality and cost, measured on the Upscaling sample itself. Without --child the
// program is the driver: it runs the sample once per method (a fresh program each, so every
// method starts from the same state and the fixed time step puts the same scene time on the same
// frame), then compares each method's captured frames with the native reference and prints the
// table:
//   upscale_bench [--smoke] [--out DIR] [--warmup W] [--frames N] [framework options...]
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

    struct Row
    {
        std::string Label;
        int32_t     Method   = UpscalerMethodNative;
        float       Ratio    = 1.0f;
        bool        NoTaa    = false;
        bool        Sharpen  = true;
        bool        ZeroBias = false;
    };

    struct Options
    {
        bool                     Child   = false;
        bool                     Smoke   = false;
        fs::path                 Out     = "upscale_bench";
        int                      Warmup  = -1;
        int                      Frames  = -1;
        Row                      Run;
        std::vector<std::string> Passthrough; // framework options
    };

    // The temporal upscalers' jitter sequence length at a ratio (8 r^2 phases).
    uint32_t PhaseCount(float ratio)
    {
        return static_cast<uint32_t>(std::ceil(8.0 * ratio * ratio));
    }

    // Whether the sample's configuration runs the temporal upscaler.
    bool SampleHasZup2()
    {
        std::ifstream in("configs/zupconfig.json");
        const nlohmann::json config = nlohmann::json::parse(in, nullptr, false);
        if (config.is_discarded() || !config.contains("Lumora ZUP"))
            return false;
        for (const auto& module : config["Lumora ZUP"].value("RenderModules", nlohmann::json::array()))
            if (module == "ZUP2RenderModule")
                return true;
        return false;
    }

    std::vector<Row> TableRows(bool smoke)
    {
        std::vector<Row> rows = { { "Native (reference)", UpscalerMethodNative, 1.0f, true, true, false } };
        if (smoke)
        {
            rows.push_back({ "Bilinear", UpscalerMethodBilinear, 2.0f, false, true, false });
            rows.push_back({ "ZUP1", UpscalerMethodZUP1, 2.0f, false, true, false });
            if (SampleHasZup2())
                rows.push_back({ "ZUP2", UpscalerMethodZUP2, 2.0f, false, true, false });
            return rows;
        }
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
        if (zup2)
            rows.push_back({ "ZUP2 (KSHP on), bias 0", UpscalerMethodZUP2, 1.5f, false, true, true });
        rows.push_back({ "ZUP1 (KSHP on), bias 0", UpscalerMethodZUP1, 1.5f, false, true, true });
        return rows;
    }

    Options ParseOptions(int argc, char** argv)
    {
        Options options;
        for (int i = 1; i < argc; ++i)
        {
            const std::string arg  = argv[i];
            auto              next = [&]() -> std::string {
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

    int RunChild(const Options& options)
    {
        vessra::SetLumBackendKind(vessra::LumBackendKind::NativeVulkan);

        vessra::BenchRunSettings settings;
        settings.Method   = options.Run.Method;
        settings.Ratio    = options.Run.Ratio;
        settings.NoTaa    = options.Run.NoTaa;
        settings.Sharpen  = options.Run.Sharpen;
        settings.ZeroBias = options.Run.ZeroBias;
        settings.Warmup   = static_cast<uint32_t>(std::max(options.Warmup, 0));
        settings.Frames   = static_cast<uint32_t>(std::max(options.Frames, 1));
        settings.Output   = options.Out;
        fs::create_directories(settings.Output);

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

    std::string Quote(const std::string& text)
    {
        std::string quoted = "'";
        for (const char c : text)
            quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return quoted + "'";
    }

    double Percentile(std::vector<double> values, double fraction)
    {
        if (values.empty())
            return std::numeric_limits<double>::quiet_NaN();
        std::sort(values.begin(), values.end());
        const size_t index = static_cast<size_t>(std::ceil(fraction * static_cast<double>(values.size()))) - 1;
        return values[std::min(index, values.size() - 1)];
    }

    std::string CpuModel()
    {
        std::ifstream in("/proc/cpuinfo");
        std::string   line;
        while (std::getline(in, line))
            if (line.rfind("model name", 0) == 0)
                return line.substr(line.find(':') + 2);
        return "unknown";
    }

    nlohmann::json Number(double value)
    {
        return std::isfinite(value) ? nlohmann::json(value) : nlohmann::json(nullptr);
    }

    int RunDriver(const char* self, const Options& options)
    {
        const std::vector<Row> rows   = TableRows(options.Smoke);
        const uint32_t         frames = options.Frames > 0 ? static_cast<uint32_t>(options.Frames) : options.Smoke ? 2u : 32u;
        // Warm-up of twice the longest jitter sequence, the same for every method.
        const uint32_t warmup = options.Warmup >= 0 ? static_cast<uint32_t>(options.Warmup) : options.Smoke ? 2u : 2u * PhaseCount(2.0f);
        std::string    shared;
        for (const std::string& arg : options.Passthrough)
            shared += " " + Quote(arg);
        shared += options.Smoke ? " -resolution 640 480" : " -resolution 1920 1080";
        shared += " -fixedtimestep 60";

        fs::create_directories(options.Out);
        std::vector<fs::path> folders;
        for (size_t r = 0; r < rows.size(); ++r)
        {
            const Row&     row    = rows[r];
            const fs::path folder = options.Out / ("run_" + std::to_string(r));
            fs::remove_all(folder);
            fs::create_directories(folder);
            folders.push_back(folder);
            std::ostringstream command;
            command << Quote(self) << " --child --method " << static_cast<int>(row.Method) << " --ratio " << row.Ratio << " --no-taa "
                    << row.NoTaa << " --sharpen " << row.Sharpen << " --zero-bias " << row.ZeroBias << " --warmup " << warmup
                    << " --frames " << frames << " --out " << Quote(folder.string()) << shared << " > "
                    << Quote((folder / "run.out").string()) << " 2>&1";
            std::fprintf(stderr, "upscale_bench: %s at %.2fx ...\n", row.Label.c_str(), row.Ratio);
            const int status = std::system(command.str().c_str());
            if (status != 0 || !fs::exists(folder / "run.json"))
            {
                std::fprintf(stderr, "upscale_bench: the run of %s at %.2fx failed (status %d); see %s\n", row.Label.c_str(),
                             row.Ratio, status, (folder / "run.out").string().c_str());
                return 1;
            }
        }

        using vessra::imagemetrics::Image8;
        auto loadFrames = [frames](const fs::path& folder) {
            std::vector<Image8> images;
            for (uint32_t f = 0; f < frames; ++f)
            {
                char name[32];
                std::snprintf(name, sizeof(name), "frame_%03u.png", f);
                images.push_back(vessra::imagemetrics::LoadImageRgba8(folder / name));
            }
            return images;
        };
        const std::vector<Image8> reference = loadFrames(folders[0]);

        nlohmann::json report;
        report["cpu_model"]      = CpuModel();
        const char* lpThreads    = std::getenv("LP_NUM_THREADS");
        report["lp_num_threads"] = lpThreads ? lpThreads : "unset";
        report["warmup_frames"]  = warmup;
        report["measured_frames"] = frames;
        report["time_step"]      = "1/60 s per frame";
        nlohmann::json table     = nlohmann::json::array();
        double         nativeMs = 0.0, nativeTaaMs = 0.0;
        for (size_t r = 0; r < rows.size(); ++r)
        {
            const Row&           row = rows[r];
            nlohmann::json       run = nlohmann::json::parse(std::ifstream(folders[r] / "run.json"));
            std::vector<double>  total, upscaler, psnr, ssim, temporal;
            for (const auto& frame : run["frames"])
            {
                total.push_back(frame["gpu_total_ms"].get<double>());
                upscaler.push_back(frame["gpu_upscaler_ms"].get<double>());
            }
            const std::vector<Image8> images = loadFrames(folders[r]);
            for (uint32_t f = 0; f < frames; ++f)
            {
                psnr.push_back(vessra::imagemetrics::Psnr(reference[f], images[f]));
                ssim.push_back(vessra::imagemetrics::Ssim(reference[f], images[f]));
                if (f > 0)
                    temporal.push_back(vessra::imagemetrics::TemporalInstability(reference[f - 1], reference[f], images[f - 1], images[f]));
            }
            auto mean = [](const std::vector<double>& values) {
                double sum = 0.0;
                for (double v : values)
                    sum += v;
                return values.empty() ? std::numeric_limits<double>::quiet_NaN() : sum / static_cast<double>(values.size());
            };
            const double totalMedian = Percentile(total, 0.5);
            if (row.Method == UpscalerMethodNative)
                (row.NoTaa ? nativeMs : nativeTaaMs) = totalMedian;

            nlohmann::json entry;
            entry["method"]          = row.Label;
            entry["ratio"]           = row.Ratio;
            entry["render_size"]     = std::to_string(run["render_width"].get<uint32_t>()) + "x" +
                                       std::to_string(run["render_height"].get<uint32_t>());
            entry["taa"]             = row.Method != UpscalerMethodZUP2 && !row.NoTaa;
            entry["mip_bias"]        = run["mip_bias"];
            entry["sharpening"]      = (row.Method == UpscalerMethodZUP1 || row.Method == UpscalerMethodZUP2) && row.Sharpen;
            entry["psnr_mean"]       = Number(mean(psnr));
            entry["psnr_worst"]      = Number(*std::min_element(psnr.begin(), psnr.end()));
            entry["ssim_mean"]       = mean(ssim);
            entry["ssim_worst"]      = *std::min_element(ssim.begin(), ssim.end());
            entry["temporal_mean"]   = Number(mean(temporal));
            entry["gpu_total_median_ms"] = totalMedian;
            entry["gpu_total_p95_ms"]    = Percentile(total, 0.95);
            entry["gpu_upscaler_median_ms"] = Percentile(upscaler, 0.5);
            entry["gpu_upscaler_p95_ms"]    = Percentile(upscaler, 0.95);
            entry["saving_vs_native_ms"]     = Number(nativeMs - totalMedian);
            entry["saving_vs_native_taa_ms"] = nativeTaaMs > 0.0 ? Number(nativeTaaMs - totalMedian) : nlohmann::json(nullptr);
            table.push_back(entry);
        }
        report["rows"] = table;
        std::ofstream(options.Out / "upscale_bench.json") << report.dump(2);

        std::printf("CPU: %s, LP_NUM_THREADS=%s; frames %u..%u at 1/60 s steps\n", report["cpu_model"].get<std::string>().c_str(),
                    report["lp_num_threads"].get<std::string>().c_str(), warmup, warmup + frames - 1);
        std::printf("%-24s %5s %-10s %7s %9s %9s %7s %7s %9s %10s %10s %10s\n", "method", "ratio", "render", "bias", "PSNR", "PSNR min",
                    "SSIM", "SSIM min", "temporal", "GPU ms", "GPU p95", "upscaler");
        for (const nlohmann::json& entry : table)
        {
            auto text = [](const nlohmann::json& value, const char* format) {
                char buffer[32];
                if (value.is_null())
                    return std::string("inf");
                std::snprintf(buffer, sizeof(buffer), format, value.get<double>());
                return std::string(buffer);
            };
            std::printf("%-24s %5.2f %-10s %7.3f %9s %9s %7.4f %7.4f %9s %10.2f %10.2f %10.2f\n",
                        entry["method"].get<std::string>().c_str(), entry["ratio"].get<double>(),
                        entry["render_size"].get<std::string>().c_str(), entry["mip_bias"].get<double>(),
                        text(entry["psnr_mean"], "%.2f").c_str(), text(entry["psnr_worst"], "%.2f").c_str(),
                        entry["ssim_mean"].get<double>(), entry["ssim_worst"].get<double>(), text(entry["temporal_mean"], "%.3f").c_str(),
                        entry["gpu_total_median_ms"].get<double>(), entry["gpu_total_p95_ms"].get<double>(),
                        entry["gpu_upscaler_median_ms"].get<double>());
        }
        std::printf("report: %s\n", (options.Out / "upscale_bench.json").string().c_str());
        return 0;
    }
} // namespace

int main(int argc, char** argv)
{
    try
    {
        const Options options = ParseOptions(argc, argv);
        return options.Child ? RunChild(options) : RunDriver(argv[0], options);
    }
    catch (const std::exception& error)
    {
        std::fprintf(stderr, "upscale_bench: %s\n", error.what());
        return 2;
    }
}
