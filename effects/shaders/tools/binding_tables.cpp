/*
 * Turns the JSON description of each effect's shader bindings into EffectBindings and answers
 * questions about the result: which key an options word selects, which bindings a variant expects,
 * and what its module is called. LoadBindingTables reads the effect fields and hands each pass to
 * ParsePass, which also checks that every key belongs to exactly one variant. Problems found on
 * the way are thrown through Fail with the file and the element in the message. The query
 * functions keep no state and work only on the structures passed to them.
 */
#include "binding_tables.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <set>
#include <stdexcept>

namespace vessra::shadergen
{
    namespace
    {
        // The order must follow the BindingKind enumerators, because ParseKind casts an index to
        // the enum and BindingKindName indexes with it. A name left out would leave a null pointer
        // at the end of the array.
        constexpr std::array<const char*, kBindingKindCount> kKindNames = { "cb",        "srvTexture", "uavTexture", "srvBuffer",
                                                                           "uavBuffer", "sampler",    "accelerationStructure" };

        // Marked noreturn so that ParseKind can end in a call to it without a return value.
        [[noreturn]] void Fail(const std::filesystem::path& path, const std::string& where, const std::string& what)
        {
            throw std::runtime_error(path.string() + ": " + where + ": " + what);
        }

        BindingKind ParseKind(const std::filesystem::path& path, const std::string& where, const std::string& text)
        {
            for (size_t i = 0; i < kKindNames.size(); ++i)
                if (text == kKindNames[i])
                    return static_cast<BindingKind>(i);
            Fail(path, where, "unknown binding kind \"" + text + "\"");
        }

        // A value that is not numeric, such as a string, makes get throw a json exception, which
        // LoadBindingTables reports with the effect's name.
        DefineValues ParseDefines(const nlohmann::json& object)
        {
            DefineValues values;
            for (const auto& [name, value] : object.items())
                values[name] = value.get<int>();
            return values;
        }

        // True when every condition is met, so an empty condition matches every variant. A define
        // the variant does not set counts as a mismatch, not as 0: a condition A=0 fails against a
        // variant without A.
        bool Matches(const DefineValues& when, const DefineValues& defines)
        {
            for (const auto& [name, value] : when)
            {
                const auto it = defines.find(name);
                if (it == defines.end() || it->second != value)
                    return false;
            }
            return true;
        }

        PassBindings ParsePass(const std::filesystem::path& path, const std::string& effectWhere, const nlohmann::json& json, uint32_t keyCount)
        {
            PassBindings pass;
            pass.pass                = json.at("pass").get<uint32_t>();
            // Built as soon as the pass number is known, so that every later failure can name the
            // pass.
            const std::string where  = effectWhere + ", pass " + std::to_string(pass.pass);
            pass.label               = json.value("label", std::string());
            pass.source              = json.at("source").get<std::string>();
            pass.tables              = json.at("tables").get<uint32_t>();
            if (pass.tables != 2 && pass.tables != 4)
                Fail(path, where, "tables must be 2 or 4");

            // Holds the index of the variant that owns each key, with -1 for none yet. It serves
            // to prove that the variants split the range 0 to keyCount - 1 without gaps or
            // overlaps.
            std::vector<int> keyOwner(keyCount, -1);
            for (const auto& variantJson : json.at("variants"))
            {
                Variant variant;
                variant.keys    = variantJson.at("keys").get<std::vector<uint32_t>>();
                variant.defines = ParseDefines(variantJson.value("defines", nlohmann::json::object()));
                for (uint32_t key : variant.keys)
                {
                    // Has to come before the lookup below, which would otherwise index past the
                    // end of keyOwner.
                    if (key >= keyCount)
                        Fail(path, where, "key " + std::to_string(key) + " is outside the effect's " + std::to_string(keyCount) + " keys");
                    // Also catches a key listed twice within one variant, since the first
                    // occurrence has already claimed it.
                    if (keyOwner[key] >= 0)
                        Fail(path, where, "key " + std::to_string(key) + " belongs to two variants");
                    // The variant is appended only after this loop, so the current size is the
                    // index it will get.
                    keyOwner[key] = static_cast<int>(pass.variants.size());
                }
                pass.variants.push_back(std::move(variant));
            }
            // Gaps can be seen only once all variants are read. With keyCount 2 and a single
            // variant for key 0, keyOwner ends as 0, -1 and key 1 is reported.
            for (uint32_t key = 0; key < keyCount; ++key)
                if (keyOwner[key] < 0)
                    Fail(path, where, "key " + std::to_string(key) + " selects no variant");

            for (const auto& bindingJson : json.at("bindings"))
            {
                ExpectedBinding binding;
                binding.kind     = ParseKind(path, where, bindingJson.at("kind").get<std::string>());
                binding.name     = bindingJson.at("name").get<std::string>();
                // Falls back to the name read just above; giving both lets the emitted name differ
                // from the one in the shader, even when the emitted name is empty.
                binding.glslName = bindingJson.value("glslName", binding.name);
                binding.binding  = bindingJson.at("binding").get<uint32_t>();
                binding.count    = bindingJson.value("count", 1u);
                binding.words    = bindingJson.value("words", 0u);
                binding.when     = ParseDefines(bindingJson.value("when", nlohmann::json::object()));
                // A size of 0 means it was not given, which is accepted for every kind except
                // constant buffers.
                if (binding.kind == BindingKind::ConstantBuffer && binding.words == 0)
                    Fail(path, where, "constant block \"" + binding.glslName + "\" needs its size in words");
                pass.bindings.push_back(std::move(binding));
            }
            return pass;
        }
    }

    const char* BindingKindName(BindingKind kind) { return kKindNames[static_cast<size_t>(kind)]; }

    std::vector<EffectBindings> LoadBindingTables(const std::filesystem::path& path)
    {
        std::ifstream file(path);
        if (!file)
            throw std::runtime_error(path.string() + ": cannot be opened");
        nlohmann::json json;
        // Syntax errors get their own handler because no effect has been read yet that could be
        // named.
        try
        {
            json = nlohmann::json::parse(file);
        }
        catch (const nlohmann::json::exception& e)
        {
            Fail(path, "parse", e.what());
        }

        std::vector<EffectBindings> effects;
        std::set<std::string>   names;
        for (const auto& effectJson : json.at("effects"))
        {
            // Declared outside the try block so that the handler can still name the effect; the
            // name is empty if reading it was what failed.
            EffectBindings effect;
            try
            {
                effect.name = effectJson.at("name").get<std::string>();
                const std::string where = "effect \"" + effect.name + "\"";
                // Names must be unique because ModuleStem starts with them, and two effects of the
                // same name could produce equal stems.
                if (!names.insert(effect.name).second)
                    Fail(path, where, "named twice");
                effect.effect    = effectJson.at("effect").get<uint32_t>();
                effect.wave64Bit = effectJson.at("wave64Bit").get<uint32_t>();
                effect.halfBit   = effectJson.value("halfBit", 0u);
                effect.samplers  = effectJson.value("samplers", std::vector<std::string>());
                effect.keyCount  = effectJson.at("keyCount").get<uint32_t>();
                for (const auto& termJson : effectJson.at("key"))
                {
                    KeyTerm term;
                    term.mask     = termJson.value("mask", 0u);
                    term.shift    = termJson.value("shift", 0u);
                    term.lowestOf = termJson.value("lowestOf", std::vector<uint32_t>());
                    term.scale    = termJson.value("scale", 1u);
                    effect.key.push_back(std::move(term));
                }
                // Needs keyCount, so it must stay after the line that reads it.
                for (const auto& passJson : effectJson.at("passes"))
                    effect.passes.push_back(ParsePass(path, where, passJson, effect.keyCount));
            }
            catch (const nlohmann::json::exception& e)
            {
                // Only json exceptions arrive here. The runtime_error thrown by Fail passes
                // straight through and keeps its more precise location.
                Fail(path, "effect \"" + effect.name + "\"", e.what());
            }
            effects.push_back(std::move(effect));
        }
        return effects;
    }

    // Sums the scaled value of each term. For example, take a term with shift 3, mask 1, scale 1
    // and a second with lowestOf 4, 8 and scale 2: options 8 gives 1 from the first and index 1
    // times 2 from the second, so the key is 3.
    uint32_t EvaluateKey(const EffectBindings& effect, uint32_t options)
    {
        uint32_t key = 0;
        for (const KeyTerm& term : effect.key)
        {
            uint32_t value = 0;
            // A non-empty lowestOf takes precedence, and the term's mask and shift are then
            // ignored.
            if (!term.lowestOf.empty())
            {
                // The first entry in list order that shares a bit with the options wins, whatever
                // its bit position. If none does, the value stays 0, the same as a hit on the
                // first entry.
                for (size_t i = 0; i < term.lowestOf.size(); ++i)
                    if ((options & term.lowestOf[i]) != 0)
                    {
                        value = static_cast<uint32_t>(i);
                        break;
                    }
            }
            else
                value = (options >> term.shift) & term.mask;
            key += value * term.scale;
        }
        return key;
    }

    // Returns copies of the bindings whose condition the variant's defines meet, ordered by kind
    // and then by number, so the order in the JSON does not matter: 2002 declared before 2001
    // still comes out second.
    std::vector<ExpectedBinding> ExpectedBindingsOf(const PassBindings& pass, const Variant& variant)
    {
        std::vector<ExpectedBinding> bindings;
        for (const ExpectedBinding& binding : pass.bindings)
            if (Matches(binding.when, variant.defines))
                bindings.push_back(binding);
        // The stable sort keeps declaration order for entries with the same kind and number, which
        // makes the result repeatable.
        std::stable_sort(bindings.begin(), bindings.end(), [](const ExpectedBinding& a, const ExpectedBinding& b) {
            return a.kind != b.kind ? a.kind < b.kind : a.binding < b.binding;
        });
        return bindings;
    }

    // The variant is identified by its position in the pass, so reordering variants in the JSON
    // changes the stems. Effect fixture, pass 3, variant 1, half 0 gives fixture_p3_v1_h0.
    std::string ModuleStem(const EffectBindings& effect, const PassBindings& pass, size_t variantIndex, uint32_t half)
    {
        return effect.name + "_p" + std::to_string(pass.pass) + "_v" + std::to_string(variantIndex) + "_h" + std::to_string(half);
    }

    std::string DescribeDefines(const DefineValues& defines)
    {
        std::string text;
        // The separator is left out while the text is still empty, giving for instance A=1 B=0
        // with no leading space; no defines give an empty string.
        for (const auto& [name, value] : defines)
            text += (text.empty() ? "" : " ") + name + "=" + std::to_string(value);
        return text;
    }
}
