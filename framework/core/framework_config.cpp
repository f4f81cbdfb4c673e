/*
 * Follows render resource aliases to their final names and converts between configuration names
 * and enumeration values. ResolveRenderResources checks every alias chain, including that its end
 * is defined, while GetAliasedResourceName follows one chain and returns its end unchecked. Both
 * limit their steps by the number of aliases, so a loop becomes a critical error instead of an
 * endless search.
 */
#include "framework_config.h"

#include "assert.h"
#include "framework.h"

namespace vessra
{
    namespace
    {
        constexpr wchar_t kMapFindWarning[] = L"Performance Warning: Using std::map::find on the main thread while app is running.";
    } // namespace

    // The result is either name itself or a pointer into RenderResourceMappings, so it lasts only
    // while that string or map entry is unchanged.
    const wchar_t* FrameworkConfig::GetAliasedResourceName(const wchar_t* name) const
    {
        CheckMainThreadPerformance(kMapFindWarning);
        // One step more than there are aliases: a chain that is still an alias then has a loop.
        const size_t maxSteps = RenderResourceMappings.size() + 1;
        const wchar_t* current = name;
        for (size_t step = 0; step < maxSteps; ++step)
        {
            auto alias = RenderResourceMappings.find(current);
            if (alias == RenderResourceMappings.end())
                return current;
            current = alias->second.c_str();
        }
        CriticalError(L"There is a loop in Config RenderResourceMappings");
    }

    void FrameworkConfig::ResolveRenderResources() const
    {
        // The walk starts at the alias's target, one step along, so no extra step is needed: with
        // A to B and B to C, A's walk looks up B, then C, which ends it.
        const size_t aliasCount = RenderResourceMappings.size();
        for (const auto& [aliasName, target] : RenderResourceMappings)
        {
            const std::wstring* current = &target;
            bool resolved = false;
            for (size_t step = 0; step < aliasCount; ++step)
            {
                CheckMainThreadPerformance(kMapFindWarning);
                auto next = RenderResourceMappings.find(*current);
                if (next == RenderResourceMappings.end())
                {
                    if (RenderResources.find(*current) == RenderResources.end())
                        CriticalError(L"Resource %ls isn't defined.", current->c_str());
                    resolved = true;
                    break;
                }
                current = &next->second;
            }
            if (!resolved)
                CriticalError(L"A cyclic render resource definition has been detected in the config file starting at %ls.", aliasName.c_str());
        }
    }

    // Comparing JSON of another type with a string is simply false, so numbers and null keep the
    // first entry without a type check. Case matters too.
    void from_json(const json& value, DisplayMode& mode)
    {
        mode = kDisplayModeNames[0].Mode;
        for (const DisplayModeName& entry : kDisplayModeNames)
        {
            if (value == entry.Name)
            {
                mode = entry.Mode;
                return;
            }
        }
    }

    void from_json(const json& value, ShaderModel& model)
    {
        model = kShaderModelNames[0].Model;
        for (const ShaderModelName& entry : kShaderModelNames)
        {
            if (value == entry.Name)
            {
                model = entry.Model;
                return;
            }
        }
    }

    void from_json(const json& value, ResourceFormat& format)
    {
        // get_ref throws on a value that isn't a string, hence the test first.
        format = value.is_string() ? ResourceFormatFromName(value.get_ref<const std::string&>())
                                   : kResourceFormatNames[0].Format;
    }

    const char* DisplayModeToString(DisplayMode mode)
    {
        for (const DisplayModeName& entry : kDisplayModeNames)
        {
            if (entry.Mode == mode)
                return entry.Name;
        }
        // Reached by a value cast from outside the table, such as 5; callers must allow for null.
        return nullptr;
    }

} // namespace vessra
