#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vessra
{
    // The subset of a glTF 2.0 document (JSON form) the loader reads, checked once when it is
    // read: every member has its type, every index points into its array, every accessor fits
    // its buffer view and every view its buffer (by the declared lengths; the bytes actually
    // loaded are checked when they are read). Nothing after the reader touches the JSON.

    constexpr uint32_t kGLTFAttributeCount = 11; // POSITION .. JOINTS_1, in VertexAttributeType order
    constexpr int64_t  kGLTFNone           = -1;

    // glTF componentType values.
    enum GLTFComponentType : uint32_t
    {
        kGLTFByte          = 5120,
        kGLTFUnsignedByte  = 5121,
        kGLTFShort         = 5122,
        kGLTFUnsignedShort = 5123,
        kGLTFInt           = 5124,
        kGLTFUnsignedInt   = 5125,
        kGLTFFloat         = 5126,
    };

    struct GLTFBuffer
    {
        std::string Uri;
        uint64_t    ByteLength = 0;
    };

    struct GLTFBufferView
    {
        uint32_t Buffer     = 0;
        uint64_t ByteOffset = 0;
        uint64_t ByteLength = 0;
        uint64_t ByteStride = 0; // 0: tightly packed
    };

    struct GLTFAccessor
    {
        int64_t  BufferView     = kGLTFNone;
        uint64_t ByteOffset     = 0;
        uint32_t ComponentType  = kGLTFFloat;
        uint32_t Count          = 0;
        uint32_t ComponentCount = 1; // SCALAR 1, VEC2 2, VEC3 3, VEC4 4, MAT2 4, MAT3 9, MAT4 16
        bool     IsVector       = true; // SCALAR .. VEC4 (not a matrix)
        uint32_t MinCount       = 0; // numbers in "min" (up to 4 kept)
        uint32_t MaxCount       = 0;
        std::array<float, 4> Min = {};
        std::array<float, 4> Max = {};

        uint32_t ElementSize() const; // ComponentCount x component size
    };

    struct GLTFSampler
    {
        uint32_t MagFilter = 9729; // LINEAR
        uint32_t MinFilter = 9729;
        uint32_t WrapS     = 10497; // REPEAT
        uint32_t WrapT     = 10497;
    };

    struct GLTFTexture
    {
        uint32_t Source  = 0;
        int64_t  Sampler = kGLTFNone;
    };

    struct GLTFTextureRef
    {
        uint32_t             Index    = 0; // into "textures"
        uint32_t             TexCoord = 0;
        std::optional<float> Scale; // "scale" (normal) or "strength" (occlusion)
    };

    struct GLTFMaterial
    {
        bool                          DoubleSided = false;
        std::optional<std::string>    AlphaMode;
        std::optional<float>          AlphaCutoff;
        std::optional<std::array<float, 3>> EmissiveFactor;
        std::optional<GLTFTextureRef> NormalTexture;
        std::optional<GLTFTextureRef> OcclusionTexture;
        std::optional<GLTFTextureRef> EmissiveTexture;

        bool                                HasMetallicRoughness = false;
        std::optional<float>                MetallicFactor;
        std::optional<float>                RoughnessFactor;
        std::optional<std::array<float, 4>> BaseColorFactor;
        std::optional<GLTFTextureRef>       BaseColorTexture;
        std::optional<GLTFTextureRef>       MetallicRoughnessTexture;

        bool                                HasSpecularGlossiness = false;
        std::optional<std::array<float, 4>> DiffuseFactor;
        std::optional<std::array<float, 3>> SpecularFactor;
        std::optional<float>                GlossinessFactor;
        std::optional<GLTFTextureRef>       DiffuseTexture;
        std::optional<GLTFTextureRef>       SpecularGlossinessTexture;
    };

    struct GLTFPrimitive
    {
        std::array<int64_t, kGLTFAttributeCount> Attributes; // accessor per attribute, kGLTFNone when absent
        int64_t                                  Indices  = kGLTFNone;
        int64_t                                  Material = kGLTFNone; // may be out of range (reported when loaded)

        GLTFPrimitive() { Attributes.fill(kGLTFNone); }
    };

    struct GLTFMesh
    {
        std::optional<std::string> Name;
        std::vector<GLTFPrimitive> Primitives;
    };

    struct GLTFNode
    {
        std::optional<std::string>           Name;
        std::optional<std::array<float, 16>> Matrix; // column-major
        std::array<float, 3>                 Translation = { 0.0f, 0.0f, 0.0f };
        std::array<float, 4>                 Rotation    = { 0.0f, 0.0f, 0.0f, 1.0f };
        std::array<float, 3>                 Scale       = { 1.0f, 1.0f, 1.0f };
        // References that may be out of range (reported when the node is visited).
        int64_t               Mesh   = kGLTFNone;
        int64_t               Camera = kGLTFNone;
        int64_t               Light  = kGLTFNone;
        std::vector<uint32_t> Children;
    };

    struct GLTFScene
    {
        bool                  HasNodes = false;
        std::vector<uint32_t> Nodes;
    };

    struct GLTFCamera
    {
        std::optional<std::string> Name;
        std::string                Type;
        float                      Znear = 0.1f, Zfar = 100.0f;
        float                      YFov = 0.0f;        // perspective
        float                      Xmag = 0.0f, Ymag = 0.0f; // orthographic
    };

    struct GLTFLight
    {
        std::optional<std::string>          Name;
        std::string                         Type;
        std::optional<std::array<float, 3>> Color;
        std::optional<float>                Intensity;
        std::optional<float>                Range;
        std::optional<float>                InnerConeAngle;
        std::optional<float>                OuterConeAngle;
    };

    struct GLTFAnimationChannel
    {
        uint32_t    Sampler = 0;
        uint32_t    Node    = 0;
        std::string Path;
    };

    struct GLTFAnimationSampler
    {
        uint32_t Input  = 0; // accessors
        uint32_t Output = 0;
    };

    struct GLTFAnimation
    {
        std::vector<GLTFAnimationChannel> Channels;
        std::vector<GLTFAnimationSampler> Samplers;
    };

    struct GLTFDocument
    {
        // Which top-level arrays the document has (an empty array counts as present).
        bool HasBuffers = false, HasImages = false, HasMaterials = false, HasSamplers = false, HasTextures = false;
        bool HasNodes = false, HasScenes = false, HasMeshes = false, HasAnimations = false, HasCameras = false;
        bool UsesLightsExtension = false; // "extensionsUsed" lists KHR_lights_punctual

        std::vector<GLTFBuffer>     Buffers;
        std::vector<GLTFBufferView> BufferViews;
        std::vector<GLTFAccessor>   Accessors;
        std::vector<std::string>    Images; // relative file references
        std::vector<GLTFSampler>    Samplers;
        std::vector<GLTFTexture>    Textures;
        std::vector<GLTFMaterial>   Materials;
        std::vector<GLTFMesh>       Meshes;
        std::vector<GLTFNode>       Nodes;
        std::vector<GLTFScene>      Scenes;
        std::vector<GLTFCamera>     Cameras;
        std::vector<GLTFLight>      Lights;
        std::vector<GLTFAnimation>  Animations;
    };

    // Deepest node hierarchy accepted (the scene walk recurses once per level).
    constexpr uint32_t kGLTFMaxNodeDepth = 256;

    // Reads and checks a document from its bytes. On failure returns false with error set to
    // "<fileName>: <element>: <problem>"; never throws and never reads outside the bytes.
    bool ReadGLTFDocument(const char* data, size_t size, const std::wstring& fileName, GLTFDocument& document,
                          std::wstring& error);

    // True when uri is a plain relative file reference (no scheme, not absolute).
    bool IsRelativeFileUri(const std::string& uri);

    // Bytes of one component of a glTF componentType (0 for values outside 5120 .. 5126).
    uint32_t GetComponentTypeSize(uint32_t componentType);

} // namespace vessra
