#include "table_builder.h"

#include <spirv-tools/libspirv.hpp>
#include <spirv-tools/optimizer.hpp>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>

namespace vessra::shadergen
{
    namespace
    {
        constexpr uint32_t kSpirvMagic = 0x07230203u;

        std::vector<uint32_t> ReadWords(const std::filesystem::path& path)
        {
            std::ifstream file(path, std::ios::binary);
            if (!file)
                throw std::runtime_error(path.string() + ": cannot be opened");
            const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
            if (bytes.size() < 20 || bytes.size() % 4 != 0)
                throw std::runtime_error(path.string() + ": not a SPIR-V module (size " + std::to_string(bytes.size()) + ")");
            std::vector<uint32_t> words(bytes.size() / 4);
            std::memcpy(words.data(), bytes.data(), bytes.size());
            if (words[0] != kSpirvMagic)
                throw std::runtime_error(path.string() + ": not a SPIR-V module (bad magic)");
            return words;
        }

        std::string Describe(const ExpectedBinding& b)
        {
            return std::string(BindingKindName(b.kind)) + " \"" + b.glslName + "\" @" + std::to_string(b.binding) +
                   (b.count != 1 ? "[" + std::to_string(b.count) + "]" : "");
        }

        std::string Describe(BindingKind kind, const ReflectedBinding& b)
        {
            return std::string(BindingKindName(kind)) + " \"" + b.name + "\" @" + std::to_string(b.binding) +
                   (b.count != 1 ? "[" + std::to_string(b.count) + "]" : "");
        }

        // A permutation record's reflection as the tables carry it (names after overrides).
        struct RecordGroup
        {
            std::vector<std::string> names;
            std::vector<uint32_t>    bindings;
            std::vector<uint32_t>    counts;
            auto                     operator<=>(const RecordGroup&) const = default;
        };
        using RecordReflection = std::array<RecordGroup, kBindingKindCount>;

        RecordReflection ToRecord(const PassBindings& pass, const Variant& variant, const ModuleReflection& reflection)
        {
            const std::vector<ExpectedBinding> expected = ExpectedBindingsOf(pass, variant);
            RecordReflection                   record;
            for (size_t k = 0; k < kBindingKindCount; ++k)
                for (const ReflectedBinding& b : reflection.groups[k])
                {
                    std::string name = b.name;
                    for (const ExpectedBinding& e : expected)
                        if (static_cast<size_t>(e.kind) == k && e.binding == b.binding)
                            name = e.name;
                    record[k].names.push_back(name);
                    record[k].bindings.push_back(b.binding);
                    record[k].counts.push_back(b.count);
                }
            return record;
        }

        std::string Escape(const std::string& text)
        {
            std::string out;
            for (char c : text)
            {
                if (c == '"' || c == '\\')
                    out += '\\';
                out += c;
            }
            return out;
        }
    }

    std::string EffectSymbol(const std::string& name)
    {
        std::string symbol;
        bool        upper = true;
        for (char c : name)
        {
            if (c == '_')
            {
                upper = true;
                continue;
            }
            symbol += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
            upper = false;
        }
        return symbol;
    }

    std::vector<std::string> CheckReflection(const EffectBindings& effect, const PassBindings& pass, const Variant& variant,
                                             const ModuleReflection& reflection)
    {
        std::vector<std::string>           errors;
        const std::vector<ExpectedBinding> expected = ExpectedBindingsOf(pass, variant);

        uint32_t         srvElements = 0;
        uint32_t         uavElements = 0;
        std::set<uint32_t> sharedRange; // storage textures and read-write buffers share numbers
        for (size_t k = 0; k < kBindingKindCount; ++k)
        {
            const BindingKind kind = static_cast<BindingKind>(k);
            const auto&       got  = reflection.groups[k];
            std::vector<const ExpectedBinding*> want;
            for (const ExpectedBinding& e : expected)
                if (e.kind == kind)
                    want.push_back(&e);

            if (got.size() > kMaxBindingsPerKind)
                errors.push_back(std::string(BindingKindName(kind)) + ": " + std::to_string(got.size()) + " bindings, at most " +
                                 std::to_string(kMaxBindingsPerKind));
            if (kind == BindingKind::ConstantBuffer && got.size() > kMaxConstantBuffers)
                errors.push_back("cb: " + std::to_string(got.size()) + " constant blocks, at most " + std::to_string(kMaxConstantBuffers));

            for (const ReflectedBinding& b : got)
            {
                if (b.set != 0)
                    errors.push_back(Describe(kind, b) + ": descriptor set " + std::to_string(b.set) + ", expected 0");
                if (kind == BindingKind::SrvTexture)
                    srvElements += b.count;
                if (kind == BindingKind::UavTexture)
                    uavElements += b.count;
                if ((kind == BindingKind::UavTexture || kind == BindingKind::UavBuffer) && !sharedRange.insert(b.binding).second)
                    errors.push_back(Describe(kind, b) + ": binding number used twice in the storage range");

                const auto match = std::find_if(want.begin(), want.end(), [&](const ExpectedBinding* e) { return e->binding == b.binding; });
                if (match == want.end())
                {
                    errors.push_back(Describe(kind, b) + ": not in the binding table");
                    continue;
                }
                const ExpectedBinding& e = **match;
                if (e.glslName != b.name)
                    errors.push_back(Describe(kind, b) + ": name differs, expected \"" + e.glslName + "\"");
                if (e.count != b.count)
                    errors.push_back(Describe(kind, b) + ": array size " + std::to_string(b.count) + ", expected " + std::to_string(e.count));
                if (kind == BindingKind::ConstantBuffer)
                {
                    if (b.blockSize != e.words * 4)
                        errors.push_back(Describe(kind, b) + ": block of " + std::to_string(b.blockSize) + " bytes, expected " +
                                         std::to_string(e.words) + " words");
                    if (b.blockSize > kMaxConstantBufferBytes)
                        errors.push_back(Describe(kind, b) + ": block of " + std::to_string(b.blockSize) + " bytes, at most " +
                                         std::to_string(kMaxConstantBufferBytes));
                }
                if (kind == BindingKind::Sampler)
                {
                    const auto position = std::find(effect.samplers.begin(), effect.samplers.end(), b.name);
                    if (position == effect.samplers.end())
                        errors.push_back(Describe(kind, b) + ": not one of the effect's static samplers");
                    else if (b.binding != kSamplerBindingBase + static_cast<uint32_t>(position - effect.samplers.begin()))
                        errors.push_back(Describe(kind, b) + ": a static sampler binds at " +
                                         std::to_string(kSamplerBindingBase + (position - effect.samplers.begin())));
                }
                want.erase(match);
            }
            for (const ExpectedBinding* e : want)
                errors.push_back(Describe(*e) + ": missing from the module");
        }
        if (srvElements > kMaxTextureElements)
            errors.push_back("srvTexture: " + std::to_string(srvElements) + " elements, at most " + std::to_string(kMaxTextureElements));
        if (uavElements > kMaxTextureElements)
            errors.push_back("uavTexture: " + std::to_string(uavElements) + " elements, at most " + std::to_string(kMaxTextureElements));
        return errors;
    }

    std::vector<uint32_t> OptimiseAndValidate(const std::vector<uint32_t>& words)
    {
        std::string      messages;
        const auto       consumer = [&](spv_message_level_t, const char*, const spv_position_t& position, const char* message) {
            messages += "word " + std::to_string(position.index) + ": " + message + "\n";
        };
        spvtools::Optimizer optimizer(SPV_ENV_VULKAN_1_2);
        optimizer.SetMessageConsumer(consumer);
        optimizer.RegisterPerformancePasses();
        optimizer.RegisterPass(spvtools::CreateStripDebugInfoPass());
        std::vector<uint32_t> optimised;
        if (!optimizer.Run(words.data(), words.size(), &optimised))
            throw std::runtime_error("optimisation failed: " + messages);

        spvtools::SpirvTools tools(SPV_ENV_VULKAN_1_2);
        tools.SetMessageConsumer(consumer);
        if (!tools.Validate(optimised))
            throw std::runtime_error("validation failed: " + messages);
        if (optimised.empty() || optimised[0] != kSpirvMagic)
            throw std::runtime_error("optimised module lacks the SPIR-V magic number");
        return optimised;
    }

    BuildStats BuildEffectTables(const EffectBindings& effect, const std::filesystem::path& spvDir, const std::filesystem::path& tablesName,
                                 std::string& outSource)
    {
        BuildStats         stats;
        std::ostringstream blobs;
        std::ostringstream groups;
        std::ostringstream tables;
        std::vector<std::string> errors;

        std::map<std::vector<uint32_t>, uint32_t> blobIds;
        std::map<RecordGroup, uint32_t>          groupIds;
        const auto groupId = [&](const RecordGroup& group) -> uint32_t {
            const auto found = groupIds.find(group);
            if (found != groupIds.end())
                return found->second;
            const uint32_t id = static_cast<uint32_t>(groupIds.size());
            groupIds.emplace(group, id);
            groups << "const char* const kNames" << id << "[] = {";
            for (const std::string& name : group.names)
                groups << " \"" << Escape(name) << "\",";
            groups << " };\nconst uint32_t kBindings" << id << "[] = {";
            for (uint32_t b : group.bindings)
                groups << " " << b << "u,";
            groups << " };\nconst uint32_t kCounts" << id << "[] = {";
            for (uint32_t c : group.counts)
                groups << " " << c << "u,";
            groups << " };\nconst uint32_t kSpaces" << id << "[] = {";
            for (size_t i = 0; i < group.names.size(); ++i)
                groups << " 0u,";
            groups << " };\n";
            return id;
        };

        std::ostringstream passes;
        for (const PassBindings& pass : effect.passes)
        {
            const uint32_t halves = pass.tables == 4 ? 2 : 1;
            for (uint32_t half = 0; half < halves; ++half)
            {
                struct Record
                {
                    uint32_t         blob;
                    uint32_t         blobSize;
                    RecordReflection reflection;
                    bool             operator==(const Record& other) const { return blob == other.blob && reflection == other.reflection; }
                };
                std::vector<Record>  records;
                std::vector<int32_t> indirection(effect.keyCount, -1);
                for (size_t v = 0; v < pass.variants.size(); ++v)
                {
                    const Variant&        variant = pass.variants[v];
                    const std::string     stem    = ModuleStem(effect, pass, v, half);
                    const std::string     where   = effect.name + " pass " + std::to_string(pass.pass) +
                                                (pass.label.empty() ? "" : " (" + pass.label + ")") + ", permutation " + stem + " [" +
                                                DescribeDefines(variant.defines) + " LUM_HALF=" + std::to_string(half) + "]";
                    std::vector<uint32_t> optimised;
                    Record                record{};
                    try
                    {
                        const std::vector<uint32_t> words      = ReadWords(spvDir / (stem + ".spv"));
                        const ModuleReflection      reflection = ReflectModule(words);
                        for (const std::string& error : CheckReflection(effect, pass, variant, reflection))
                            errors.push_back(where + ": " + error);
                        optimised         = OptimiseAndValidate(words);
                        record.reflection = ToRecord(pass, variant, reflection);
                    }
                    catch (const std::exception& e)
                    {
                        errors.push_back(where + ": " + e.what());
                        continue;
                    }
                    ++stats.modules;

                    auto [blob, inserted] = blobIds.emplace(optimised, static_cast<uint32_t>(blobIds.size()));
                    if (inserted)
                    {
                        blobs << "alignas(4) const uint8_t kBlob" << blob->second << "[] = {";
                        const auto* bytes = reinterpret_cast<const uint8_t*>(optimised.data());
                        for (size_t i = 0; i < optimised.size() * 4; ++i)
                            blobs << (i % 24 == 0 ? "\n   " : "") << " 0x" << std::hex << static_cast<unsigned>(bytes[i]) << std::dec << ",";
                        blobs << "\n};\n";
                    }
                    record.blob     = blob->second;
                    record.blobSize = static_cast<uint32_t>(optimised.size() * 4);

                    const auto    existing = std::find(records.begin(), records.end(), record);
                    const int32_t index    = static_cast<int32_t>(existing - records.begin());
                    if (existing == records.end())
                        records.push_back(record);
                    for (uint32_t key : variant.keys)
                        indirection[key] = index;
                }
                if (!errors.empty())
                    continue;
                stats.records += static_cast<uint32_t>(records.size());

                const std::string table = "kPass" + std::to_string(pass.pass) + "Table" + std::to_string(half);
                tables << "const LumShaderPermutation " << table << "[] = {\n";
                for (const Record& record : records)
                {
                    tables << "    { " << record.blobSize << "u, kBlob" << record.blob;
                    for (const RecordGroup& group : record.reflection)
                    {
                        if (group.names.empty())
                            tables << ", { 0u, nullptr, nullptr, nullptr, nullptr }";
                        else
                        {
                            const uint32_t id = groupId(group);
                            tables << ", { " << group.names.size() << "u, kNames" << id << ", kBindings" << id << ", kCounts" << id
                                   << ", kSpaces" << id << " }";
                        }
                    }
                    tables << " },\n";
                }
                tables << "};\nconst int32_t " << table << "Indirection[] = {";
                for (int32_t index : indirection)
                    tables << " " << index << ",";
                tables << " };\n";
            }

            // Wave64 tables reuse the others: same modules, the lane count is a pipeline setting.
            const auto entry = [&](uint32_t half) {
                const std::string table = "kPass" + std::to_string(pass.pass) + "Table" + std::to_string(half);
                return "{ " + table + ", static_cast<uint32_t>(std::size(" + table + ")), " + table + "Indirection, " +
                       std::to_string(effect.keyCount) + "u }";
            };
            passes << "    { " << pass.pass << "u, " << pass.tables << "u, { ";
            if (pass.tables == 4)
                passes << entry(0) << ", " << entry(1) << ", " << entry(0) << ", " << entry(1);
            else
                passes << entry(0) << ", " << entry(0) << ", {}, {}";
            passes << " } },\n";
        }

        if (!errors.empty())
        {
            std::string message = "the compiled shaders differ from " + tablesName.filename().string() + ":";
            for (const std::string& error : errors)
                message += "\n  " + error;
            throw std::runtime_error(message);
        }
        stats.uniqueBlobs = static_cast<uint32_t>(blobIds.size());

        std::ostringstream out;
        out << "// Generated by lum_shadergen from " << tablesName.filename().string() << " (effect " << effect.name
            << "); do not edit.\n"
            << "// " << stats.modules << " compiled permutations, " << stats.uniqueBlobs << " distinct modules.\n"
            << "#include \"lum_shader_tables.h\"\n\n#include <cstdint>\n#include <iterator>\n\nnamespace\n{\n"
            << blobs.str() << groups.str() << tables.str() << "const LumShaderPassTables kPasses[] = {\n" << passes.str() << "};\n}\n\n"
            << "extern const LumShaderEffectTables kLum" << EffectSymbol(effect.name) << "ShaderTables = { kPasses, "
            << "static_cast<uint32_t>(std::size(kPasses)) };\n";
        outSource = out.str();
        return stats;
    }
}
