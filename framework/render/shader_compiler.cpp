/*
 * Turns a shader request into what a compiler needs: source text with its defines in front, an
 * argument list, an entry point name and a path for debug data. Main files pass from
 * ReadShaderText to ShaderSourceFromString, while includes go through IncludeHandler to the same
 * reader. The ending of the shader string decides both whether it is a path or source text and
 * which language it holds. The functions keep no state between calls, and input errors are logged
 * and show up as empty text, a false result or an untouched output.
 */
#include "shader_compiler.h"

#include "core/assert.h"
#include "core/file_io.h"
#include "core/file_path.h"
#include "core/string_utils.h"

#include <algorithm>
#include <cwchar>
#include <cwctype>
#include <string_view>

namespace vessra
{
    namespace
    {
        // Keep the extensions in lower case: EndsWithExtension lowers the characters of the name
        // but not these.
        constexpr std::wstring_view kHlslFileExtension = L".hlsl";
        constexpr std::wstring_view kGlslFileExtension = L".glsl";
        constexpr wchar_t kShaderDebugFileExtension[] = L".lld";

        // 64-bit FNV-1a parameters.
        constexpr uint64_t kFnvOffsetBasis = 14695981039346656037ull;
        constexpr uint64_t kFnvPrime       = 1099511628211ull;

        // UTF-16 surrogate encoding of code points above the basic plane.
        constexpr uint32_t kFirstSupplementaryCodePoint = 0x10000;
        constexpr uint32_t kHighSurrogateBase           = 0xD800;
        constexpr uint32_t kLowSurrogateBase            = 0xDC00;
        constexpr uint32_t kSurrogateBits               = 10;
        constexpr uint32_t kSurrogateMask               = (1u << kSurrogateBits) - 1;
        constexpr uint32_t kReplacementCharacter        = 0xFFFD;
        constexpr uint32_t kLastCodePoint               = 0x10FFFF;

        // Gives a path with forward slashes throughout: folder "Shaders" and name
        // "light\common.hlsl" become "Shaders/light/common.hlsl". A null name leaves the folder
        // and a trailing slash.
        std::wstring FolderPath(const wchar_t* folder, const wchar_t* name)
        {
            std::wstring path = std::wstring(folder) + L"/" + (name ? name : L"");
            std::replace(path.begin(), path.end(), L'\\', L'/');
            return path;
        }

        // Reads a source or include file as UTF-8; errors are logged and give an empty text.
        std::wstring ReadShaderText(const std::wstring& path)
        {
            // Size 0 takes the error path too, so an existing but empty file is logged as well.
            const int64_t size = QueryFileSize(path.c_str());
            if (size <= 0)
            {
                LogError(L"Error getting file size for include file %ls", path.c_str());
                return {};
            }

            std::string   bytes(static_cast<size_t>(size), '\0');
            const int64_t read = ReadFileAll(path.c_str(), bytes.data(), bytes.size());
            // A short count and a negative error result both fail this test, so a partly read file
            // is dropped instead of being passed on cut off.
            if (read < size)
            {
                LogError(L"Error reading include file %ls", path.c_str());
                return {};
            }
            return StringToWString(bytes);
        }

        // The XOR has to come before the multiplication; the other order is plain FNV-1 and gives
        // different hashes. The product wraps modulo 2^64 as the algorithm expects.
        void HashByte(uint64_t& hash, uint8_t byte)
        {
            hash ^= byte;
            hash *= kFnvPrime;
        }

        // Feeds the low byte first whatever the byte order of the host, so 'A' is hashed as 0x41,
        // then 0x00.
        void HashUtf16Unit(uint64_t& hash, uint32_t unit)
        {
            HashByte(hash, static_cast<uint8_t>(unit & 0xFF));
            HashByte(hash, static_cast<uint8_t>((unit >> 8) & 0xFF));
        }

        // wchar_t holds whole code points here; hash them as the UTF-16 units they would be.
        void HashUtf16(uint64_t& hash, const wchar_t* text, size_t length)
        {
            for (size_t i = 0; i < length; ++i)
            {
                uint32_t codePoint = static_cast<uint32_t>(text[i]);
                // Also catches negative wchar_t values, which the cast has turned into very large
                // numbers.
                if (codePoint > kLastCodePoint)
                    codePoint = kReplacementCharacter;
                // Values in the surrogate range pass through here unchanged, so text that already
                // holds surrogate pairs gets the same hash as whole code points.
                if (codePoint < kFirstSupplementaryCodePoint)
                {
                    HashUtf16Unit(hash, codePoint);
                    continue;
                }
                // For U+1F600 the offset is 0xF600; its upper bits give 0x3D and its lower ten
                // 0x200, so the units hashed are 0xD83D and 0xDE00.
                const uint32_t offset = codePoint - kFirstSupplementaryCodePoint;
                HashUtf16Unit(hash, kHighSurrogateBase + (offset >> kSurrogateBits));
                HashUtf16Unit(hash, kLowSurrogateBase + (offset & kSurrogateMask));
            }
        }
    } // namespace

    void ShaderSourceFromString(const wchar_t* code, const DefineList* defines, std::wstring& source)
    {
        if (code == nullptr || code[0] == L'\0')
        {
            LogError(L"Can't parse an empty string to shader code");
            return;
        }

        // Built in a local and moved at the end, so code may even point into source itself.
        std::wstring text;
        if (defines)
        {
            for (const auto& [name, value] : *defines)
                text += L"#define " + name + L" " + value + L"\n";
        }
        // The defines go in front so that they are in force for the whole text: A = 1 with code
        // "x" gives "#define A 1", a line break, then "x".
        text += code;
        source = std::move(text);
    }

    void ShaderSourceFromFile(const wchar_t* path, const DefineList* defines, std::wstring& source)
    {
        // A failed read arrives as empty text, which the next call logs again while leaving source
        // as it was. A caller that reuses source should clear it first to notice this.
        const std::wstring text = ReadShaderText(path ? path : L"");
        ShaderSourceFromString(text.c_str(), defines, source);
    }

    std::wstring IncludeHandler::IncludePath(const wchar_t* fileName)
    {
        return FolderPath(kShaderSourceFolder, fileName);
    }

    // The result reflects whether the path exists; if the read itself fails, that is logged and
    // text comes back empty.
    bool IncludeHandler::LoadSource(const wchar_t* fileName, std::wstring& text) const
    {
        const std::wstring path = IncludePath(fileName);
        if (!PathExists(path))
        {
            LogError(L"Could not find include file for reading %ls", fileName ? fileName : L"");
            return false;
        }
        text = ReadShaderText(path);
        return true;
    }

    const wchar_t* GetShaderProfilePrefix(ShaderStage stage)
    {
        switch (stage)
        {
        case ShaderStage::Vertex:   return L"vs_";
        case ShaderStage::Pixel:    return L"ps_";
        case ShaderStage::Hull:     return L"hs_";
        case ShaderStage::Domain:   return L"ds_";
        case ShaderStage::Geometry: return L"gs_";
        case ShaderStage::Compute:  return L"cs_";
        }
        // Reached by values cast from outside the enum. Without a default label, compilers can
        // still warn when a new stage has no case.
        return L"cs_";
    }

    const wchar_t* GetShaderModelSuffix(ShaderModel model)
    {
        switch (model)
        {
        case ShaderModel::SM5_1: return L"5_1";
        case ShaderModel::SM6_0: return L"6_0";
        case ShaderModel::SM6_1: return L"6_1";
        case ShaderModel::SM6_2: return L"6_2";
        case ShaderModel::SM6_3: return L"6_3";
        case ShaderModel::SM6_4: return L"6_4";
        case ShaderModel::SM6_5: return L"6_5";
        case ShaderModel::SM6_6: return L"6_6";
        case ShaderModel::SM6_7: return L"6_7";
        }
        // The same model as the default in ShaderBuildDesc.
        return L"6_0";
    }

    std::wstring GetShaderProfile(ShaderStage stage, ShaderModel model)
    {
        // Vertex with SM6_6 gives "vs_6_6".
        return std::wstring(GetShaderProfilePrefix(stage)) + GetShaderModelSuffix(model);
    }

    namespace
    {
        bool EndsWithExtension(const wchar_t* shader, std::wstring_view extension)
        {
            if (shader == nullptr)
                return false;
            const std::wstring_view name(shader);
            // A name shorter than the extension itself is source text.
            if (name.size() < extension.size())
                return false;
            // The length check above keeps this subtraction from wrapping. For "Light.HLSL" the
            // ending starts at index 5 and matches once lowered.
            const std::wstring_view ending = name.substr(name.size() - extension.size());
            return std::equal(ending.begin(), ending.end(), extension.begin(),
                              [](wchar_t a, wchar_t b) { return static_cast<wchar_t>(std::towlower(a)) == b; });
        }
    } // namespace

    // The ending alone decides, so source text passed as a shader must not end in either
    // extension.
    bool IsShaderFileName(const wchar_t* shader)
    {
        return EndsWithExtension(shader, kHlslFileExtension) || EndsWithExtension(shader, kGlslFileExtension);
    }

    // A null shader counts as HLSL, because EndsWithExtension returns false for it.
    ShaderLanguage GetShaderLanguage(const wchar_t* shader)
    {
        return EndsWithExtension(shader, kGlslFileExtension) ? ShaderLanguage::GLSL : ShaderLanguage::HLSL;
    }

    std::wstring GetCompiledEntryPoint(const ShaderBuildDesc& desc)
    {
        if (GetShaderLanguage(desc.shader) == ShaderLanguage::GLSL)
            return kGlslEntryPoint;
        return desc.entryPoint ? desc.entryPoint : L"";
    }

    DefineList GetGlslEntryPointDefines(const wchar_t* entryPoint)
    {
        DefineList defines;
        // The view makes this a comparison of characters; two raw pointers would compare
        // addresses. A name such as "BlurCS" yields the line "#define BlurCS main" once it is put
        // into the source.
        if (entryPoint != nullptr && entryPoint[0] != L'\0' && std::wstring_view(entryPoint) != kGlslEntryPoint)
            defines[entryPoint] = kGlslEntryPoint;
        return defines;
    }

    std::wstring GetShaderSourcePath(const wchar_t* name)
    {
        return FolderPath(kShaderSourceFolder, name);
    }

    // Quotes have no special meaning, so an argument that contains a space is split in two.
    std::vector<std::wstring> SplitShaderArguments(const wchar_t* text)
    {
        std::vector<std::wstring> tokens;
        if (text == nullptr)
            return tokens;
        std::wstring current;
        for (const wchar_t* c = text; *c; ++c)
        {
            if (std::iswspace(*c))
            {
                // Skipping empty tokens makes leading and repeated white space vanish: "  -O3
                // -Gis" gives two tokens.
                if (!current.empty())
                    tokens.push_back(std::move(current));
                // A moved-from string has unspecified content, so it is cleared before it collects
                // the next token.
                current.clear();
                continue;
            }
            current += *c;
        }
        // The last token has no white space after it when the text ends, so it is added here.
        if (!current.empty())
            tokens.push_back(std::move(current));
        return tokens;
    }

    std::vector<std::wstring> GetShaderCompilerArguments(const ShaderBuildDesc& desc, bool debugShaders,
                                                         const std::vector<std::wstring>* extraArguments)
    {
        // The compiler reads the element after -E and after -T as its value, so these pairs must
        // stay adjacent. -WX turns warnings into errors.
        std::vector<std::wstring> arguments = {
            L"-E", desc.entryPoint ? desc.entryPoint : L"",
            L"-T", GetShaderProfile(desc.stage, desc.model),
            L"-WX",
        };
        // -Zi asks for debug information and -Od switches optimisation off, so debug builds
        // produce different code.
        if (debugShaders)
            arguments.insert(arguments.end(), { L"-Zss", L"-Zi", L"-Od" });

        for (std::wstring& token : SplitShaderArguments(desc.additionalArguments))
            arguments.push_back(std::move(token));
        // Copied, not moved, because the list belongs to the caller, who may use it for further
        // shaders.
        if (extraArguments)
            arguments.insert(arguments.end(), extraArguments->begin(), extraArguments->end());
        return arguments;
    }

    // A null entry point hashes like an empty one. Changing the order or encoding here renames the
    // debug files of unchanged shaders.
    uint64_t ShaderDebugNameHash(const wchar_t* entryPoint, const std::wstring& source)
    {
        uint64_t hash = kFnvOffsetBasis;
        if (entryPoint)
            HashUtf16(hash, entryPoint, std::wcslen(entryPoint));
        HashUtf16(hash, source.data(), source.size());
        return hash;
    }

    // Builds the path and nothing more; neither the folder nor the file is created.
    std::wstring GetShaderDebugFilePath(const wchar_t* entryPoint, const std::wstring& source)
    {
        return std::wstring(kShaderDebugFolder) + L"/" + std::to_wstring(ShaderDebugNameHash(entryPoint, source)) +
               kShaderDebugFileExtension;
    }

} // namespace vessra
