/*
 * Turns JSON configuration into the fields of a FrameworkConfig, ending start-up with a critical
 * error when required data is missing or has the wrong type. ParseFrameworkConfigFile loads the
 * main file, resets the switches and hands one member of the file to ApplyConfigData, which
 * applies the sections in a fixed order. A listed render module can have its own option file, and
 * that file goes back through ApplyConfigData, so configuration is applied depth first. Absent
 * keys leave the current value alone, so later data overrides earlier data field by field. A
 * per-thread stack of source files gives error messages their file name and exposes option files
 * that form a loop.
 */
#include "framework_config_parser.h"

#include "assert.h"
#include "file_io.h"
#include "file_path.h"
#include "framework.h"
#include "log.h"
#include "string_utils.h"

#include <cmath>
#include <limits>
#include <optional>
#include <set>
#include <vector>

namespace vessra
{
    namespace
    {
        // Names the source of data with no known file (built in code, not read from one).
        constexpr const wchar_t* kUnknownConfigSource = L"(configuration data)";

        // Files whose configuration objects are being applied on this thread, outermost first.
        // The option files among them guard against option files that list each other.
        struct ConfigSource
        {
            // Path exactly as it was given to ParseJsonFile. The loop check compares it as plain
            // text, which works because RenderModuleConfigPath builds both sides of the
            // comparison.
            std::wstring File;
            // Stays false for the main configuration file, so that file appears on the stack for
            // messages but does not take part in the loop check.
            bool         IsOptionFile = false;
        };
        thread_local std::vector<ConfigSource> t_configSources;

        // Keeps one entry on t_configSources for the lifetime of a scope, so the stack is restored
        // even when an exception leaves it. A copy would pop the entry a second time, hence the
        // deleted copy operations.
        class ScopedConfigSource
        {
        public:
            ScopedConfigSource(const std::wstring& file, bool isOptionFile)
            {
                t_configSources.push_back({ file, isOptionFile });
            }
            ~ScopedConfigSource() { t_configSources.pop_back(); }
            ScopedConfigSource(const ScopedConfigSource&)            = delete;
            ScopedConfigSource& operator=(const ScopedConfigSource&) = delete;
        };

        // Picks the file to name in an error: the innermost source on the stack, else the last
        // JSON file parsed. The second case serves ParseSampleConfigFile, which pushes no source
        // of its own.
        std::wstring CurrentSourceFile()
        {
            if (!t_configSources.empty())
                return t_configSources.back().File;
            const std::wstring& lastParsed = GetLastParsedJsonFile();
            return lastParsed.empty() ? std::wstring(kUnknownConfigSource) : lastParsed;
        }

        // Typed reads from one JSON object; a value of the wrong type ends start-up with a
        // critical error naming the file and the key.
        class ConfigObjectReader
        {
        public:
            ConfigObjectReader(const json& object, std::string keyPrefix)
                : m_object(object), m_keyPrefix(std::move(keyPrefix))
            {
            }

            const json& Object() const { return m_object; }

            // Builds the dotted path shown in messages. With prefix "Presentation" the key "Width"
            // gives "Presentation.Width"; with an empty prefix it stays "Width". Nested readers
            // chain these, as in "Content.ParticleSpawners[0].Emitters[1].Flags".
            std::string KeyPath(const std::string& key) const
            {
                return m_keyPrefix.empty() ? key : m_keyPrefix + "." + key;
            }

            // The noreturn attribute lets the value-returning readers below end with this call and
            // no return statement, so CriticalError has to keep ending the program.
            [[noreturn]] void WrongType(const std::string& key, const wchar_t* expected) const
            {
                CriticalError(L"Configuration file %ls: \"%ls\" must be %ls", CurrentSourceFile().c_str(),
                              StringToWString(KeyPath(key)).c_str(), expected);
            }

            // Null means the key is absent. A key whose value is JSON null gives a non-null
            // pointer, so the typed reads below treat it as a wrong type and not as a missing key.
            // The pointer refers into m_object and is valid only while that object is left
            // unchanged.
            const json* Find(const std::string& key) const
            {
                auto it = m_object.find(key);
                return it == m_object.end() ? nullptr : &*it;
            }

            std::optional<bool> Bool(const std::string& key) const
            {
                const json* value = Find(key);
                if (value == nullptr)
                    return std::nullopt;
                if (!value->is_boolean())
                    WrongType(key, L"true or false");
                return value->get<bool>();
            }

            template <typename T>
            std::optional<T> Unsigned(const std::string& key) const
            {
                const json* value = Find(key);
                if (value == nullptr)
                    return std::nullopt;
                return ToUnsigned<T>(*value, key);
            }

            // Accepts a whole number however the JSON parser stored it, provided it fits T. For
            // uint8_t, 3 and 3.0 both give 3, while 256, -1 and 2.5 end in WrongType.
            template <typename T>
            T ToUnsigned(const json& value, const std::string& key) const
            {
                constexpr uint64_t kMax = std::numeric_limits<T>::max();
                if (value.is_number_unsigned() && value.get<uint64_t>() <= kMax)
                    return static_cast<T>(value.get<uint64_t>());
                // Covers signed storage. The library also reports unsigned numbers as integers, so
                // one that was too large for the test above arrives here and is refused again.
                if (value.is_number_integer() && value.get<int64_t>() >= 0 && static_cast<uint64_t>(value.get<int64_t>()) <= kMax)
                    return static_cast<T>(value.get<int64_t>());
                // Numbers written like 3.0 or 1e3 are stored as floating point. Comparing with the
                // floor turns away fractions, and the range is tested before the cast because
                // converting an out-of-range value is undefined.
                if (value.is_number_float())
                {
                    const double number = value.get<double>();
                    if (number >= 0.0 && number == std::floor(number) && number <= static_cast<double>(kMax))
                        return static_cast<T>(number);
                }
                // The limit in the message follows T, for example 255 for uint8_t. The temporary
                // string lives until the full call ends, so its pointer is valid throughout.
                WrongType(key, (L"a whole number from 0 to " + std::to_wstring(kMax)).c_str());
            }

            // Goes through double, which holds each 32-bit integer exactly, so one test covers
            // integer and floating-point storage. -1 and 7.0 pass; 1.5 and 2147483648 are refused
            // before the cast.
            std::optional<int32_t> Int32(const std::string& key) const
            {
                const json* value = Find(key);
                if (value == nullptr)
                    return std::nullopt;
                constexpr double kMin = std::numeric_limits<int32_t>::min();
                constexpr double kMax = std::numeric_limits<int32_t>::max();
                if (value->is_number())
                {
                    const double number = value->get<double>();
                    if (number >= kMin && number <= kMax && number == std::floor(number))
                        return static_cast<int32_t>(number);
                }
                WrongType(key, L"a whole number in the 32-bit signed range");
            }

            std::optional<float> Float(const std::string& key) const
            {
                const json* value = Find(key);
                if (value == nullptr)
                    return std::nullopt;
                return ToFloat(*value, key, L"a number");
            }

            // Numbers beyond the float range are refused rather than converted (undefined).
            float ToFloat(const json& value, const std::string& key, const wchar_t* expected) const
            {
                // The limit is tested on the double, before narrowing: 1e39 is refused, while 0.1
                // is just rounded to a nearby float. The caller supplies the wording so that
                // Vector3 can describe the whole array.
                if (!value.is_number() || std::fabs(value.get<double>()) > std::numeric_limits<float>::max())
                    WrongType(key, expected);
                return static_cast<float>(value.get<double>());
            }

            std::optional<std::string> String(const std::string& key) const
            {
                const json* value = Find(key);
                if (value == nullptr)
                    return std::nullopt;
                if (!value->is_string())
                    WrongType(key, L"a string");
                return value->get<std::string>();
            }

            std::optional<std::wstring> WString(const std::string& key) const
            {
                std::optional<std::string> text = String(key);
                if (!text)
                    return std::nullopt;
                return StringToWString(*text);
            }

            // A member that must be an object when present.
            const json* Section(const std::string& key) const
            {
                const json* value = Find(key);
                if (value != nullptr && !value->is_object())
                    WrongType(key, L"an object");
                return value;
            }

            // A required array of at least three numbers, kept with a fourth component of 0.
            ParticleVector Vector3(const std::string& key) const
            {
                const json* value = Find(key);
                // A missing key is reported like a wrong type, because callers have no default to
                // fall back on. Elements after the third are ignored, so [1, 2, 3, 9] reads as 1,
                // 2, 3.
                if (value == nullptr || !value->is_array() || value->size() < 3)
                    WrongType(key, L"an array of three numbers");
                ParticleVector result = {};
                for (size_t i = 0; i < 3; ++i)
                {
                    result[i] = ToFloat((*value)[i], key, L"an array of three numbers");
                }
                return result;
            }

        private:
            // Held by reference, so the JSON value must outlive the reader. Callers meet this by
            // keeping the parsed document in a local variable or parameter while readers exist.
            const json& m_object;
            // Path of this object from the configuration root, empty at the root itself. It is
            // used for messages and plays no part in lookups.
            std::string m_keyPrefix;
        };

        // Labels an array element for messages: ("Scenes", 2) gives "Scenes[2]". The result is not
        // a key that Find could look up.
        std::string IndexedKey(const std::string& key, size_t index)
        {
            return key + "[" + std::to_string(index) + "]";
        }

        // Shows the pattern of the section appliers: a key that is present overwrites its field,
        // and an absent one leaves what defaults or earlier data put there.
        void ApplyValidation(FrameworkConfig& config, const ConfigObjectReader& section)
        {
            if (auto v = section.Bool("CpuValidationLayerEnabled")) config.CpuValidationLayerEnabled = *v;
            if (auto v = section.Bool("GpuValidationLayerEnabled")) config.GpuValidationLayerEnabled = *v;
        }

        void ApplyDebugOptions(FrameworkConfig& config, const ConfigObjectReader& section)
        {
            if (auto v = section.Bool("DevelopmentMode"))        config.DevelopmentMode = *v;
            if (auto v = section.Bool("DebugShaders"))           config.DebugShaders = *v;
            if (auto v = section.Bool("EnableRenderDocCapture")) config.EnableRenderDocCapture = *v;
            if (auto v = section.Bool("EnablePixCapture"))       config.EnablePixCapture = *v;
        }

        void ApplyFeatureSupport(FrameworkConfig& config, const ConfigObjectReader& section)
        {
            if (auto v = section.Bool("VRSTier1")) config.VRSTier1 = *v;
            if (auto v = section.Bool("VRSTier2")) config.VRSTier2 = *v;
            if (auto v = section.Bool("RT1.0"))    config.RT_1_0 = *v;
            if (auto v = section.Bool("RT1.1"))    config.RT_1_1 = *v;
            if (auto v = section.Bool("FP16"))     config.FP16 = *v;
            // Enum values are converted by the JSON library's hook for the type and not by a typed
            // read of this class. A JSON exception raised there is turned into a critical error by
            // the catch in ApplyConfigData.
            if (const json* v = section.Find("ShaderModel"))
                config.MinShaderModel = v->get<ShaderModel>();
        }

        void ApplyPresentation(FrameworkConfig& config, const ConfigObjectReader& section)
        {
            // The template argument sets the accepted range, here 0 to 255. Changing the field's
            // type means changing this argument too, or values may be cut short or refused
            // needlessly.
            if (auto v = section.Unsigned<uint8_t>("BackBufferCount")) config.BackBufferCount = *v;
            if (auto v = section.Bool("Vsync"))                        config.Vsync = *v;
            if (auto v = section.Bool("Fullscreen"))                   config.Fullscreen = *v;
            if (auto v = section.Unsigned<uint32_t>("Width"))          config.Width = *v;
            if (auto v = section.Unsigned<uint32_t>("Height"))         config.Height = *v;
            if (const json* v = section.Find("Mode"))
                config.CurrentDisplayMode = v->get<DisplayMode>();
        }

        void ApplyAllocations(FrameworkConfig& config, const ConfigObjectReader& section)
        {
            // Read as 64 bits, so this size may exceed 4294967295, the limit for the other entries
            // of the section.
            if (auto v = section.Unsigned<uint64_t>("UploadHeapSize"))        config.UploadHeapSize = *v;
            if (auto v = section.Unsigned<uint32_t>("DynamicBufferPoolSize")) config.DynamicBufferPoolSize = *v;
            if (auto v = section.Unsigned<uint32_t>("GPUSamplerViewCount"))   config.GPUSamplerViewCount = *v;
            if (auto v = section.Unsigned<uint32_t>("GPUResourceViewCount"))  config.GPUResourceViewCount = *v;
            if (auto v = section.Unsigned<uint32_t>("CPUResourceViewCount"))  config.CPUResourceViewCount = *v;
            if (auto v = section.Unsigned<uint32_t>("CPURenderViewCount"))    config.CPURenderViewCount = *v;
            if (auto v = section.Unsigned<uint32_t>("CPUDepthViewCount"))     config.CPUDepthViewCount = *v;
        }

        // The type of each value decides what it means: a string records a mapping from one name
        // to another, an object defines a resource, and other types are skipped. ApplyConfigData
        // resolves the result once all its sections are applied.
        void ApplyRenderResources(FrameworkConfig& config, const json& resources)
        {
            CheckMainThreadPerformance(L"Performance Warning: Using std::map::emplace on the main thread while app is running.");
            for (const auto& [name, value] : resources.items())
            {
                const std::wstring wideName = StringToWString(name);
                if (value.is_string())
                {
                    config.RenderResourceMappings[wideName] = StringToWString(value.get<std::string>());
                }
                else if (value.is_object())
                {
                    // The prefix is spelled out because this function receives the bare JSON
                    // object and not a reader that knows its path.
                    const ConfigObjectReader definition(value, "RenderResources." + name);
                    // Starts from the struct's own defaults and later replaces a previous entry of
                    // the same name as a whole. Unlike the sections, two definitions are not
                    // merged: an AllowUAV set by an earlier file is lost if the later one omits
                    // it.
                    RenderResourceDefinition resource;
                    if (const json* format = definition.Find("Format"))
                        resource.Format = format->get<ResourceFormat>();
                    if (auto v = definition.Bool("AllowUAV"))         resource.AllowUAV = *v;
                    if (auto v = definition.Bool("RenderResolution")) resource.RenderResolution = *v;
                    config.RenderResources[wideName] = resource;
                }
            }
        }

        // Runs after the DebugOptions section, so a top-level DevelopmentMode or DebugShaders wins
        // over the same key in that section of the same object.
        void ApplyTopLevelSwitches(FrameworkConfig& config, const ConfigObjectReader& data)
        {
            if (auto v = data.Bool("DevelopmentMode"))                      config.DevelopmentMode = *v;
            if (auto v = data.Bool("DebugShaders"))                         config.DebugShaders = *v;
            if (auto v = data.Unsigned<uint32_t>("FontSize"))               config.FontSize = *v;
            if (auto v = data.Bool("KIVEnabled"))                           config.KIVEnabled = *v;
            if (auto v = data.Bool("StablePowerState"))                     config.StablePowerState = *v;
            if (auto v = data.Bool("InvertedDepth"))                        config.InvertedDepth = *v;
            if (auto v = data.Bool("OverrideSceneSamplers"))                config.OverrideSceneSamplers = *v;
            if (auto v = data.Bool("Screenshot"))                           config.TakeScreenshot = *v;
            if (auto v = data.Bool("BuildRayTracingAccelerationStructure")) config.BuildRayTracingAccelerationStructure = *v;
        }

        // The three vectors and the Flags object are required; the remaining keys are optional and
        // keep the defaults of ParticleEmitterDesc.
        ParticleEmitterDesc ReadParticleEmitter(const ConfigObjectReader& emitter)
        {
            ParticleEmitterDesc desc;
            if (auto v = emitter.WString("Name")) desc.Name = *v;
            desc.SpawnOffset         = emitter.Vector3("SpawnOffset");
            desc.SpawnOffsetVariance = emitter.Vector3("SpawnOffsetVariance");
            desc.SpawnVelocity       = emitter.Vector3("SpawnVelocity");
            if (auto v = emitter.Float("SpawnVelocityVariance"))         desc.SpawnVelocityVariance = *v;
            if (auto v = emitter.Unsigned<uint32_t>("ParticlesPerSecond")) desc.ParticlesPerSecond = *v;
            if (auto v = emitter.Float("Lifespan"))                      desc.Lifespan = *v;
            if (auto v = emitter.Float("SpawnSize"))                     desc.SpawnSize = *v;
            if (auto v = emitter.Float("KillSize"))                      desc.KillSize = *v;
            if (auto v = emitter.Float("Mass"))                          desc.Mass = *v;
            if (auto v = emitter.Int32("AtlasIndex"))                    desc.AtlasIndex = *v;

            // The object must be present but may be empty, since both switches inside it have a
            // fallback.
            const json* flags = emitter.Find("Flags");
            if (flags == nullptr || !flags->is_object())
                emitter.WrongType("Flags", L"an object");
            const ConfigObjectReader flagReader(*flags, emitter.KeyPath("Flags"));
            // Cleared first because the bits are combined with OR below. An empty Flags object
            // yields just the Reactive bit; "Streaks": true with "Reactive": false yields just the
            // Streaks bit.
            desc.Flags = 0;
            if (flagReader.Bool("Streaks").value_or(false))
                desc.Flags |= kParticleEmitterFlagStreaks;
            // Falls back to true, the opposite of Streaks, so an emitter has to turn this off
            // explicitly.
            if (flagReader.Bool("Reactive").value_or(true))
                desc.Flags |= kParticleEmitterFlagReactive;
            return desc;
        }

        ParticleSpawnerDesc ReadParticleSpawner(const ConfigObjectReader& spawner)
        {
            ParticleSpawnerDesc desc;
            if (auto v = spawner.WString("Name"))      desc.Name = *v;
            if (auto v = spawner.WString("AtlasPath")) desc.AtlasPath = *v;
            desc.Position = spawner.Vector3("Position");
            if (auto v = spawner.Bool("Sort")) desc.Sort = *v;

            const json* emitters = spawner.Find("Emitters");
            // An Emitters value that is absent or not an array leaves the spawner without
            // emitters, while an array element that is not an object ends start-up.
            if (emitters != nullptr && emitters->is_array())
            {
                for (size_t i = 0; i < emitters->size(); ++i)
                {
                    const std::string key = IndexedKey("Emitters", i);
                    if (!(*emitters)[i].is_object())
                        spawner.WrongType(key, L"an object");
                    // The temporary reader refers to an element of the parsed document and is used
                    // only during this call; the returned description holds its own values.
                    desc.Emitters.push_back(ReadParticleEmitter(ConfigObjectReader((*emitters)[i], spawner.KeyPath(key))));
                }
            }
            return desc;
        }

        // Scenes and particle spawners are appended, so the main file, option files and sample
        // data add up. The single values, such as Camera or SkyMap, are replaced by whichever data
        // is applied last.
        void ApplyContent(FrameworkConfig& config, const ConfigObjectReader& content)
        {
            if (const json* scenes = content.Find("Scenes"))
            {
                if (!scenes->is_array())
                    content.WrongType("Scenes", L"an array of strings");
                for (size_t i = 0; i < scenes->size(); ++i)
                {
                    if (!(*scenes)[i].is_string())
                        content.WrongType(IndexedKey("Scenes", i), L"a string");
                    std::wstring scene = StringToWString((*scenes)[i].get<std::string>());
                    // Missing scenes are dropped without a message; the others still load.
                    if (PathExists(scene))
                        config.Scenes.push_back(std::move(scene));
                }
            }
            if (auto v = content.WString("Camera"))        config.Camera = *v;
            if (auto v = content.Float("SceneExposure"))   config.SceneExposure = *v;
            if (auto v = content.WString("DiffuseIBL"))    config.DiffuseIBL = *v;
            if (auto v = content.WString("SpecularIBL"))   config.SpecularIBL = *v;
            if (auto v = content.WString("SkyMap"))        config.SkyMap = *v;

            const json* spawners = content.Find("ParticleSpawners");
            // As with Emitters, a value of another type counts as absent, but each element of an
            // array must be an object.
            if (spawners != nullptr && spawners->is_array())
            {
                for (size_t i = 0; i < spawners->size(); ++i)
                {
                    const std::string key = IndexedKey("ParticleSpawners", i);
                    if (!(*spawners)[i].is_object())
                        content.WrongType(key, L"an object");
                    config.ParticleSpawners.push_back(ReadParticleSpawner(ConfigObjectReader((*spawners)[i], content.KeyPath(key))));
                }
            }
        }

        // Checks that each named module is already in config.RenderModules. The keys serve just
        // for messages; the values are the module names. Modules that the same object lists under
        // "RenderModules" do not count, because that list is applied afterwards: B may depend on A
        // if A was added before B's option file was read.
        void ApplyDependencies(const FrameworkConfig& config, const ConfigObjectReader& data, const json& dependencies)
        {
            std::set<std::string> required;
            for (const auto& [name, value] : dependencies.items())
            {
                if (!value.is_string())
                    data.WrongType("Dependencies." + name, L"a string naming a render module");
                required.insert(value.get<std::string>());
            }

            std::set<std::string> configured;
            for (const RenderModuleEntry& entry : config.RenderModules)
                configured.insert(entry.Name);

            for (const std::string& name : required)
            {
                if (configured.find(name) == configured.end())
                {
                    // While an option file is applied, the last entry is the module that owns it,
                    // because its nested modules are not added yet. With no modules configured the
                    // name is left empty.
                    const std::string last = config.RenderModules.empty() ? std::string() : config.RenderModules.back().Name;
                    CriticalError(L"Could not parse dependencies for %ls", StringToWString(last).c_str());
                }
            }
        }

        // "a.json -> b.json -> a.json" for the message of an option-file cycle.
        std::wstring OptionFileChain(const std::wstring& repeated)
        {
            std::wstring chain;
            bool         inCycle = false;
            for (const ConfigSource& source : t_configSources)
            {
                // Once set, inCycle stays set, so the files leading up to the loop are left out.
                // With main, a, b, c on the stack and b repeated, the result is "b -> c -> b".
                inCycle = inCycle || (source.IsOptionFile && source.File == repeated);
                if (inCycle)
                    chain += source.File + L" -> ";
            }
            return chain + repeated;
        }

        // Adds modules in list order, each followed directly by those its option file lists. For
        // ["A", "B"], where A's file lists "C", the order becomes A, C, B.
        void ApplyRenderModules(FrameworkConfig& config, const ConfigObjectReader& data, const json& modules)
        {
            if (!modules.is_array())
                data.WrongType("RenderModules", L"an array of strings");

            for (size_t i = 0; i < modules.size(); ++i)
            {
                if (!modules[i].is_string())
                    data.WrongType(IndexedKey("RenderModules", i), L"a string");
                // Copied: the recursion below appends to RenderModules.
                const std::string  name     = modules[i].get<std::string>();
                const std::wstring wideName = StringToWString(name);
                // The entry must exist before its option file is applied, because
                // "RenderModuleOptions" in that file is stored in the last entry. Until then the
                // options are JSON null.
                config.RenderModules.push_back({ name, json() });

                const std::wstring optionPath = RenderModuleConfigPath(name);
                // An option file is optional; without one the module stays in the list with null
                // options.
                if (!PathExists(optionPath))
                {
                    Log::Write(LogLevel::Trace, L"Could not find config file for %ls, skipping...", wideName.c_str());
                    continue;
                }

                // Looks just at files still being applied, before this one is opened. A file that
                // has already finished is off the stack, so listing a module twice adds a second
                // entry and is no loop; a file that reaches itself would otherwise recurse without
                // end.
                for (const ConfigSource& source : t_configSources)
                {
                    if (source.IsOptionFile && source.File == optionPath)
                        CriticalError(L"Render module option files list each other in \"RenderModules\" without end: %ls",
                                      OptionFileChain(optionPath).c_str());
                }

                json optionFile;
                if (!ParseJsonFile(optionPath.c_str(), optionFile))
                    CriticalError(L"Could not parse JSON file %ls", optionPath.c_str());
                Log::Write(LogLevel::Trace, L"Parsing config file for %ls", wideName.c_str());

                // Pushed once per module and popped at the end of the iteration, so errors inside
                // the nested call name this option file and later ones name the file that listed
                // it.
                const ScopedConfigSource source(optionPath, true);
                // The member is looked up with the module name in its original case, although the
                // file name is lower case. A root that is not an object takes the end iterator and
                // so gets the same error as a missing member.
                auto member = optionFile.is_object() ? optionFile.find(name) : optionFile.end();
                if (member == optionFile.end())
                    CriticalError(L"Configuration file %ls: the object \"%ls\" is missing", optionPath.c_str(), wideName.c_str());
                ApplyConfigData(config, *member);
            }
        }

        // Replaces the whole Options value of the first entry with a matching name; nothing is
        // merged, and further entries of that name are untouched. Names that match no module are
        // skipped.
        void ApplyRenderModuleOverrides(FrameworkConfig& config, const json& overrides)
        {
            for (const auto& [name, options] : overrides.items())
            {
                for (RenderModuleEntry& entry : config.RenderModules)
                {
                    if (entry.Name == name)
                    {
                        entry.Options = options;
                        break;
                    }
                }
            }
        }

        void ApplyBenchmark(FrameworkConfig& config, const ConfigObjectReader& benchmark)
        {
            if (auto v = benchmark.Bool("Enabled"))                    config.BenchmarkEnabled = *v;
            if (auto v = benchmark.Unsigned<uint32_t>("FrameDuration")) config.BenchmarkFrameDuration = *v;
            if (auto v = benchmark.WString("Path"))                    config.BenchmarkPath = *v;
        }

        // Does nothing when the section is absent and ends start-up when it is not an object. The
        // name serves both as the lookup key and as the prefix for messages.
        void ApplySection(FrameworkConfig& config, const ConfigObjectReader& data, const char* name,
                          void (*apply)(FrameworkConfig&, const ConfigObjectReader&))
        {
            if (const json* section = data.Section(name))
                apply(config, ConfigObjectReader(*section, name));
        }

        // Overwrites the listed switches whatever they held before. It belongs between parsing the
        // main file and applying it: later it would undo the file's values. Sizes, counts and
        // strings are not reset here.
        void SetParseDefaults(FrameworkConfig& config)
        {
            // First flag byte: only ray queries and 16-bit floats are requested.
            config.CpuValidationLayerEnabled = false;
            config.GpuValidationLayerEnabled = false;
            config.VRSTier1                  = false;
            config.VRSTier2                  = false;
            config.RT_1_0                    = false;
            config.RT_1_1                    = true;
            config.FP16                      = true;
            config.Vsync                     = false;

            // Second flag byte: the capture-tool switches keep their values.
            config.Fullscreen       = false;
            config.DevelopmentMode  = false;
            config.DebugShaders     = false;
            config.KIVEnabled       = false;
            config.StablePowerState = false;
            // The one switch of this group that starts on, so a file has to set it to false to get
            // conventional depth.
            config.InvertedDepth    = true;

            // Third flag byte: only scene sampler overrides are on.
            config.OverrideSceneSamplers                = true;
            config.BenchmarkEnabled                     = false;
            config.BenchmarkAppend                      = false;
            config.BenchmarkJson                        = false;
            config.TakeScreenshot                       = false;
            config.LimitFPS                             = false;
            config.GPULimitFPS                          = false;
            config.BuildRayTracingAccelerationStructure = false;
        }
    } // namespace

    // Lower-cases the ASCII letters without consulting the locale, so "ToneMap" gives
    // "tonemap.json" in the module folder. Names that differ just in case therefore share one
    // file.
    std::wstring RenderModuleConfigPath(const std::string& moduleName)
    {
        std::string lower = moduleName;
        for (char& c : lower)
        {
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        }
        return kRenderModuleConfigFolder + StringToWString(lower) + L".json";
    }

    // Can be entered again through ApplyRenderModules, so the order here also decides which file
    // wins. Sections applied before "RenderModules" can be overridden by option files: a Width
    // there replaces the one given here. MotionVectorGeneration and Benchmark come after it, so
    // the values of the outer object win.
    void ApplyConfigData(FrameworkConfig& config, const json& data)
    {
        // Checked up front because looking up a key in an array or a number finds nothing, and the
        // data would be skipped without a word.
        if (!data.is_object())
            CriticalError(L"Configuration file %ls: the configuration must be a JSON object", CurrentSourceFile().c_str());

        try
        {
            const ConfigObjectReader reader(data, "");

            ApplySection(config, reader, "Validation", ApplyValidation);
            ApplySection(config, reader, "DebugOptions", ApplyDebugOptions);
            ApplySection(config, reader, "FeatureSupport", ApplyFeatureSupport);
            ApplySection(config, reader, "Presentation", ApplyPresentation);
            ApplySection(config, reader, "Allocations", ApplyAllocations);

            // A value that is not an object is ignored here, as it is for Dependencies and
            // RenderModuleOverrides, whereas ApplySection treats that as an error.
            if (const json* resources = reader.Find("RenderResources"); resources && resources->is_object())
                ApplyRenderResources(config, *resources);

            ApplyTopLevelSwitches(config, reader);
            ApplySection(config, reader, "Content", ApplyContent);

            // The options go to the module added last, which for an option file is its owner. This
            // has to come before "RenderModules", since nested modules would become the last entry
            // and receive the options instead.
            if (const json* options = reader.Find("RenderModuleOptions"))
            {
                if (config.RenderModules.empty())
                    CriticalError(L"Configuration file %ls: \"RenderModuleOptions\" given before any render module is configured",
                                  CurrentSourceFile().c_str());
                config.RenderModules.back().Options = *options;
            }

            if (const json* dependencies = reader.Find("Dependencies"); dependencies && dependencies->is_object())
                ApplyDependencies(config, reader, *dependencies);

            if (const json* modules = reader.Find("RenderModules"))
                ApplyRenderModules(config, reader, *modules);

            // Placed after the module list so that it reaches modules added by nested option files
            // and replaces the options those files set.
            if (const json* overrides = reader.Find("RenderModuleOverrides"); overrides && overrides->is_object())
                ApplyRenderModuleOverrides(config, *overrides);

            if (auto v = reader.String("MotionVectorGeneration"))
                config.MotionVectorGeneration = *v;

            ApplySection(config, reader, "Benchmark", ApplyBenchmark);
        }
        catch (const json::exception& e)
        {
            // Every read is type-checked; this only catches what the checks missed.
            CriticalError(L"Configuration file %ls could not be applied: %ls", CurrentSourceFile().c_str(),
                          StringToWString(e.what()).c_str());
        }

        // Runs at the end of each call, nested ones included, so it is repeated as more data
        // arrives and must tolerate names it has already handled.
        config.ResolveRenderResources();
    }

    // Runs in a fixed order: parse, defaults, the framework member, the sample's own
    // configuration, then the built-in modules. Sample data therefore overrides the main file, and
    // the built-in modules end up last in the list.
    void ParseFrameworkConfigFile(FrameworkConfig& config, const wchar_t* path, const std::function<void()>& parseSampleConfig)
    {
        Log::Write(LogLevel::Trace, L"Parsing vessra config file.");

        // Building a wide string from a null pointer is undefined, so null becomes an empty path
        // and is left to ParseJsonFile.
        const std::wstring filePath = path ? path : L"";
        json               configFile;
        if (!ParseJsonFile(filePath.c_str(), configFile))
            CriticalError(L"Could not parse JSON file %ls", filePath.c_str());

        SetParseDefaults(config);

        {
            // The scope closes before the sample callback runs, so errors in sample data are not
            // blamed on this file.
            const ScopedConfigSource source(filePath, false);
            auto member = configFile.is_object() ? configFile.find(kFrameworkConfigMember) : configFile.end();
            if (member == configFile.end())
                CriticalError(L"Configuration file %ls: the object \"%ls\" is missing", filePath.c_str(),
                              StringToWString(kFrameworkConfigMember).c_str());
            ApplyConfigData(config, *member);
        }

        // Calling an empty std::function would throw. The callback comes before the built-in
        // modules are added, so "RenderModuleOverrides" in its data cannot match them.
        if (parseSampleConfig)
            parseSampleConfig();

        // Modules every sample has, after the configured ones.
        for (const char* name : { "UIRenderModule", "FPSLimiterRenderModule", "SwapChainRenderModule" })
            config.RenderModules.push_back({ name, json() });
    }

    // The lambda can capture this because the callback is used only during the call and not
    // stored.
    void Framework::ParseConfigFile(const wchar_t* configFilePath)
    {
        ParseFrameworkConfigFile(m_config, configFilePath, [this]() { ParseSampleConfig(); });
    }

    // Applies data on top of the current m_config without resetting the switches first, so keys it
    // omits keep their earlier values.
    void Framework::ParseConfigData(const json& configData)
    {
        ApplyConfigData(m_config, configData);
    }

    // Loads one named member of a sample's file and layers it over the existing configuration. The
    // document is a local variable that lives until ParseConfigData has returned, as the readers
    // refer into it.
    void Framework::ParseSampleConfigFile(const wchar_t* path, const char* member)
    {
        json sampleConfig;
        if (!ParseJsonFile(path, sampleConfig))
            CriticalError(L"Could not parse JSON file %ls", path);

        auto found = sampleConfig.is_object() ? sampleConfig.find(member) : sampleConfig.end();
        if (found == sampleConfig.end())
            CriticalError(L"Configuration file %ls: the object \"%hs\" is missing", path, member);
        ParseConfigData(*found);
    }

} // namespace vessra
