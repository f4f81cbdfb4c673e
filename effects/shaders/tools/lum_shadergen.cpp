// Build-time generator of the effect shader tables.
// Usage: lum_shadergen emit <bindings.json> <effect> <folder of compiled .spv> <output .cpp>
#include "binding_tables.h"
#include "table_builder.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace
{
    // Kept apart from the 1 that main returns for a failed build or an unknown effect.
    constexpr int kExitUsage = 2;

    void WriteFile(const std::filesystem::path& path, const std::string& text)
    {
        // Binary mode keeps the generated line endings as they are on Windows too; trunc replaces
        // earlier output.
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file << text;
        if (!file)
            throw std::runtime_error(path.string() + ": cannot be written");
    }
}

int main(int argc, char** argv)
{
    using namespace vessra::shadergen;
    // Six counts the program name, so the user supplies the command word and four operands.
    if (argc != 6 || std::string_view(argv[1]) != "emit")
    {
        std::fprintf(stderr, "usage: lum_shadergen emit <bindings.json> <effect> <spv folder> <output.cpp>\n");
        return kExitUsage;
    }
    try
    {
        const std::filesystem::path   tablesPath = argv[2];
        const std::vector<EffectBindings> effects  = LoadBindingTables(tablesPath);
        const std::string_view        name     = argv[3];
        for (const EffectBindings& effect : effects)
        {
            // The match is exact and case-sensitive, and the tables hold lower-case names.
            if (effect.name != name)
                continue;
            std::string      source;
            // BuildEffectTables gets tablesPath only for its file name, used in messages and in
            // the generated header.
            const BuildStats stats = BuildEffectTables(effect, argv[4], tablesPath, source);
            // Runs only after the build has succeeded; a mismatch throws earlier and leaves an
            // existing output file untouched.
            WriteFile(argv[5], source);
            std::printf("lum_shadergen: %s: %u permutations compiled, %u distinct modules, %u records\n", effect.name.c_str(), stats.modules,
                        stats.uniqueBlobs, stats.records);
            return 0;
        }
        std::fprintf(stderr, "lum_shadergen: %s: no effect named \"%s\"\n", tablesPath.string().c_str(), argv[3]);
        return 1;
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "lum_shadergen: %s\n", e.what());
        return 1;
    }
}
