// Compares rendered frames with reference frames:
//   vessra_imagemetrics [--json] REFERENCE TEST [REFERENCE TEST ...]
// Each pair is one frame of a sequence; consecutive pairs also give the temporal figure.
#include "image_metrics.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

namespace
{
    // Exit code 2 marks a usage problem, apart from the 1 returned when a comparison fails. --help
    // takes this path as well.
    int Usage()
    {
        std::fprintf(stderr, "usage: vessra_imagemetrics [--json] REFERENCE.png TEST.png [REFERENCE.png TEST.png ...]\n"
                             "  PSNR over RGB (peak 255), SSIM on BT.709 luma, and between consecutive pairs the mean\n"
                             "  |change of TEST - change of REFERENCE| in 8-bit levels.\n");
        return 2;
    }

    // JSON has no infinity: identical frames are written as null.
    nlohmann::json Number(double value)
    {
        return std::isfinite(value) ? nlohmann::json(value) : nlohmann::json(nullptr);
    }
}

int main(int argc, char** argv)
{
    using namespace vessra::imagemetrics;

    // Options are recognised anywhere among the paths; whatever is not an option counts as a path.
    bool                     asJson = false;
    std::vector<std::string> paths;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (arg == "--json")
            asJson = true;
        else if (arg == "--help" || arg == "-h")
            return Usage();
        else
            paths.push_back(arg);
    }
    if (paths.empty() || paths.size() % 2 != 0)
        return Usage();

    try
    {
        // All pairs are measured before anything is printed, so a failure in a later pair leaves
        // standard output empty.
        nlohmann::json frames = nlohmann::json::array();
        // Declared outside the loop because each pair is compared with the one before it.
        Image8         previousReference, previousTest;
        for (size_t i = 0; i < paths.size(); i += 2)
        {
            const Image8   reference = LoadImageRgba8(paths[i]);
            const Image8   test      = LoadImageRgba8(paths[i + 1]);
            nlohmann::json frame     = { { "reference", paths[i] }, { "test", paths[i + 1] },
                                         { "psnr", Number(Psnr(reference, test)) }, { "ssim", Ssim(reference, test) } };
            // The index counts paths, so the first pair is i = 0 and gets no temporal key. Three
            // pairs give two temporal figures.
            if (i > 0)
                frame["temporal"] = TemporalInstability(previousReference, reference, previousTest, test);
            frames.push_back(frame);
            // Updated only after the comparison above has used the old frames.
            previousReference = reference;
            previousTest      = test;
        }

        if (asJson)
        {
            std::printf("%s\n", nlohmann::json{ { "frames", frames } }.dump(2).c_str());
            return 0;
        }
        std::printf("%-6s %10s %8s %10s\n", "frame", "PSNR (dB)", "SSIM", "temporal");
        for (size_t f = 0; f < frames.size(); ++f)
        {
            const nlohmann::json& frame = frames[f];
            // Turns the null written by Number back into text for the table.
            const std::string     psnr  = frame["psnr"].is_null() ? "inf" : std::to_string(frame["psnr"].get<double>());
            // The precision cuts the text at ten characters and the width pads it, so the columns
            // stay aligned.
            std::printf("%-6zu %10.10s %8.5f", f, psnr.c_str(), frame["ssim"].get<double>());
            // The first row simply ends after SSIM.
            if (frame.contains("temporal"))
                std::printf(" %10.4f", frame["temporal"].get<double>());
            std::printf("\n");
        }
        return 0;
    }
    catch (const std::exception& error)
    {
        // Unreadable files and mismatched sizes both arrive here as exceptions; a loading error
        // already names its file.
        std::fprintf(stderr, "vessra_imagemetrics: %s\n", error.what());
        return 1;
    }
}
