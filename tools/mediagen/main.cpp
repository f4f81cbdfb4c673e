// Writes the media the samples load (image-based lighting, BRDF table, test scene, the
// downsampler's cube map, the tone mapper's test image, the parallel sort's validation images, the
// blue-noise sampler tables).
// Usage: vessra_mediagen <media folder> [--fast]
#include "blue_noise_tables.h"
#include "dwn_cube_map.h"
#include "ibl_generator.h"
#include "parallel_sort_validation.h"
#include "particle_atlas.h"
#include "test_scene.h"
#include "tmq_test_image.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string_view>

namespace
{
    // Marks a bad command line, while a failed generator gives 1, so a calling script can tell
    // them apart.
    constexpr int kExitUsage = 2;

    void Report(const vessra::mediagen::WrittenFile& file)
    {
        std::printf("  %s (%zu bytes)\n", file.Path.string().c_str(), file.Bytes);
    }
}

// Parses the arguments, then runs the generators one after another on the same output folder and
// reports each. A standard exception from one of them skips the rest; files already written are
// not removed here.
int main(int argc, char** argv)
{
    using namespace vessra::mediagen;
    // Empty doubles as "no folder given yet".
    std::filesystem::path outRoot;
    bool fast = false;
    for (int i = 1; i < argc; ++i)
    {
        const std::string_view arg = argv[i];
        // The flag may stand before or after the folder. A second folder, or another word starting
        // with a dash, ends in the error branch. An empty argument leaves outRoot empty and so
        // counts as no folder.
        if (arg == "--fast")
            fast = true;
        else if (outRoot.empty() && !arg.starts_with("-"))
            outRoot = arg;
        else
        {
            // Prints argv[i] because %s needs a terminated string, which a string_view does not
            // promise.
            std::fprintf(stderr, "vessra_mediagen: unexpected argument '%s'\n", argv[i]);
            return kExitUsage;
        }
    }
    if (outRoot.empty())
    {
        std::fprintf(stderr, "usage: vessra_mediagen <media folder> [--fast]\n");
        return kExitUsage;
    }

    try
    {
        // A steady clock, so a change of the system time cannot distort the durations.
        const auto start = std::chrono::steady_clock::now();
        // The fast flag matters only here; the later generators do not receive it.
        const auto ibl = WriteImageBasedLighting(outRoot, fast ? FastIblSettings() : IblSettings{});
        // Taken before the printing, and also the start time of the test scene.
        const auto iblDone = std::chrono::steady_clock::now();
        std::printf("vessra_mediagen: image-based lighting in %.2f s\n",
                    std::chrono::duration<double>(iblDone - start).count());
        for (const auto& file : ibl)
            Report(file);

        const SceneStats scene = WriteTestScene(outRoot);
        const auto sceneDone = std::chrono::steady_clock::now();
        size_t sceneBytes = 0;
        // The sizes come from the disk, so each listed file must exist by now: file_size throws
        // for a missing one.
        for (const auto& path : scene.Files)
            sceneBytes += std::filesystem::file_size(path);
        std::printf("vessra_mediagen: test scene in %.2f s: %zu triangles drawn (%zu stored), %zu files, %zu bytes\n",
                    std::chrono::duration<double>(sceneDone - iblDone).count(), scene.DrawnTriangles,
                    scene.StoredTriangles, scene.Files.size(), sceneBytes);
        std::printf("  %s\n", (outRoot / kTestSceneFolder / kTestSceneFile).string().c_str());
        const SceneStats upscaleScene = WriteUpscaleScene(outRoot);
        std::printf("vessra_mediagen: upscale scene: %zu triangles drawn, %zu files\n", upscaleScene.DrawnTriangles,
                    upscaleScene.Files.size());
        std::printf("  %s\n", (outRoot / kUpscaleSceneFolder / kUpscaleSceneFile).string().c_str());
        WriteReflectionSlab(outRoot);
        std::printf("vessra_mediagen: reflection slab\n  %s\n", (outRoot / kReflectionSlabFolder / kReflectionSlabFile).string().c_str());

        const WrittenFile cube = WriteDwnCubeMap(outRoot);
        std::printf("vessra_mediagen: downsampler cube map\n");
        Report(cube);
        const std::filesystem::path atlas = WriteParticleAtlas(outRoot);
        // The atlas writer returns only a path, so the record for Report is put together here.
        Report({ atlas, std::filesystem::file_size(atlas) });
        std::printf("vessra_mediagen: tone mapper test image\n");
        Report(WriteTmqTestImage(outRoot));
        std::printf("vessra_mediagen: parallel sort validation images\n");
        for (const auto& file : WriteParallelSortValidationImages(outRoot))
            Report(file);
        std::printf("vessra_mediagen: blue-noise sampler tables\n");
        for (const auto& file : WriteBlueNoiseTables(outRoot))
            Report(file);
    }
    catch (const std::exception& e)
    {
        // Also receives the filesystem errors thrown by the file_size calls above, since they
        // derive from std::exception.
        std::fprintf(stderr, "vessra_mediagen: %s\n", e.what());
        return 1;
    }
    return 0;
}
