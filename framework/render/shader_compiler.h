#pragma once

#include "core/framework_config.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vessra
{
    enum class ShaderStage : uint32_t
    {
        Vertex   = 0,
        Pixel    = 1,
        Hull     = 2,
        Domain   = 3,
        Geometry = 4,
        Compute  = 5,
    };

    // Define name -> value, ordered by name (the order of the define lines in the source).
    using DefineList = std::map<std::wstring, std::wstring>;

    enum class ShaderLanguage : uint32_t
    {
        HLSL = 0,
        GLSL = 1,
    };

    // The entry point every GLSL module carries in its code, whatever name was asked for.
    inline constexpr wchar_t kGlslEntryPoint[] = L"main";

    // Names one shader to build. The three strings are not owned.
    struct ShaderBuildDesc
    {
        const wchar_t* shader              = nullptr; // file under Shaders/ when it ends in ".hlsl" or ".glsl", else HLSL text
        const wchar_t* entryPoint          = nullptr;
        const wchar_t* additionalArguments = nullptr; // white-space separated, may be null
        ShaderStage    stage               = ShaderStage::Compute;
        ShaderModel    model               = ShaderModel::SM6_0;
        DefineList     defines;
    };

    // Compiled object code (SPIR-V words on Vulkan, a DXBC container on Direct3D 12), owned by the caller.
    class ShaderBlob
    {
    public:
        explicit ShaderBlob(std::vector<uint32_t> code) : m_code(std::move(code)) {}

        const uint32_t*              Data() const { return m_code.data(); }
        size_t                       Size() const { return m_code.size() * sizeof(uint32_t); } // bytes
        const std::vector<uint32_t>& Words() const { return m_code; }

    private:
        std::vector<uint32_t> m_code;
    };

    // The one folder holding shader sources and their includes. The code base names it both
    // "Shaders" (main files) and "shaders" (includes); on a case-sensitive file system that would
    // be two folders, so both resolve here.
    inline constexpr wchar_t kShaderSourceFolder[] = L"Shaders";
    // Where debug information would go; this compiler never emits a separate debug blob.
    inline constexpr wchar_t kShaderDebugFolder[] = L"DX12PDBs";
    // Diagnostic prefix for shaders given as text.
    inline constexpr wchar_t kShaderCodeStringName[] = L"ShaderCodeString";

    // 0 when the compiler is ready, -1 when it cannot be created. Safe to call more than once.
    int32_t InitShaderCompiler();

    // Compiles desc with the given further arguments. Any compiler diagnostic is a critical error;
    // null when no code came out (or the compiler was not initialised, which is logged).
    std::unique_ptr<ShaderBlob> CompileShader(ShaderBuildDesc& desc, const std::vector<std::wstring>* extraArguments);

    // source = one "#define name value" line per define (in name order), then the file's text.
    void ShaderSourceFromFile(const wchar_t* path, const DefineList* defines, std::wstring& source);
    // source = the define lines, then code. An empty code is logged and leaves source unchanged.
    void ShaderSourceFromString(const wchar_t* code, const DefineList* defines, std::wstring& source);

    // Resolves the compiler's include requests against the shader folder.
    class IncludeHandler
    {
    public:
        // The include's path inside the shader folder (backslashes become separators).
        static std::wstring IncludePath(const wchar_t* fileName);

        // True with the file's text; false (logged) when the file does not exist.
        bool LoadSource(const wchar_t* fileName, std::wstring& text) const;
    };

    // [SECTION] Argument and naming rules, shared by the compiler backend and the tests.

    // "vs_", "ps_", "hs_", "ds_", "gs_", "cs_"; any other stage "cs_".
    const wchar_t* GetShaderProfilePrefix(ShaderStage stage);
    // "5_1" .. "6_7"; any other value "6_0".
    const wchar_t* GetShaderModelSuffix(ShaderModel model);
    std::wstring   GetShaderProfile(ShaderStage stage, ShaderModel model);

    // True when shader names a file: it ends in ".hlsl" or ".glsl" (any case).
    bool IsShaderFileName(const wchar_t* shader);

    // GLSL for a file ending in ".glsl" (any case); HLSL for every other file and for source text.
    ShaderLanguage GetShaderLanguage(const wchar_t* shader);

    // The entry point's name in the compiled code: the requested one for HLSL, "main" for GLSL.
    std::wstring GetCompiledEntryPoint(const ShaderBuildDesc& desc);

    // GLSL only: the defines that select a non-"main" entry. The requested name is defined as
    // "main", so a file holding several entries compiles the one asked for (#ifdef Name picks
    // it) under the name Vulkan calls. Empty for "main" or no name.
    DefineList GetGlslEntryPointDefines(const wchar_t* entryPoint);

    // A shader file's path inside the shader folder (backslashes become separators).
    std::wstring GetShaderSourcePath(const wchar_t* name);

    // Splits at runs of white space; null gives nothing.
    std::vector<std::wstring> SplitShaderArguments(const wchar_t* text);

    // The full argument list of a compilation, in order: -E, -T, -WX, the debug switches,
    // additionalArguments, extraArguments.
    std::vector<std::wstring> GetShaderCompilerArguments(const ShaderBuildDesc& desc, bool debugShaders,
                                                         const std::vector<std::wstring>* extraArguments);

    // 64-bit FNV-1a over the UTF-16LE code units of entryPoint followed by source.
    uint64_t ShaderDebugNameHash(const wchar_t* entryPoint, const std::wstring& source);
    // DX12PDBs/<hash in decimal>.lld
    std::wstring GetShaderDebugFilePath(const wchar_t* entryPoint, const std::wstring& source);

} // namespace vessra
