/*
 * Fixes the byte layout of the camera and light constants that C++ fills and shaders read. Fields
 * are grouped into 16-byte rows, as HLSL constant buffers pack them, and leftover space is spelled
 * out as Reserved fields. The static_asserts at the end turn a moved field or changed size into a
 * compile error, but they see the C++ side alone, so a layout change has to be made in the shader
 * declarations too.
 */
#pragma once

#include "core/math/vector_math.h"

#include <cstddef>
#include <cstdint>

namespace vessra
{
    // Constant-buffer layouts the render modules copy to the GPU unchanged every frame. Matrices
    // are stored column by column (column_major in HLSL). Every offset below is part of the
    // shader contract.

    // The active camera's constants (576 bytes).
    struct SceneInformation
    {
        Mat4  View;
        Mat4  Projection; // without jitter
        Mat4  ViewProjection;
        Mat4  InverseView;
        Mat4  InverseProjection;
        Mat4  InverseViewProjection;
        Mat4  PreviousView;
        Mat4  PreviousViewProjection;
        Vec4  CameraPosition; // w 0
        // The two pairs share one row, bytes 528 to 543. In HLSL they have to be float2: elements
        // of a constant-buffer array each start a new 16-byte row.
        float CameraJitter[2]         = {};
        float PreviousCameraJitter[2] = {};
        Vec4  RenderSize; // width, height, width ratio, height ratio
        float MipLODBias   = 0.0f;
        // Fills the row MipLODBias begins: 560 + 4 + 12 = 576, which is 36 rows of 16 bytes.
        float Reserved[3]  = {};
    };

    // Raising this by one moves LightCount by 400 bytes, so the asserts below and the shader's
    // array size must change with it.
    constexpr uint32_t kMaxLightCount        = 128;
    constexpr uint32_t kMaxShadowCascades    = 4;

    // One light (400 bytes). ShadowMapIndex is int4 in HLSL: an int[4] would take 64 bytes in a
    // constant buffer.
    struct LightInformation
    {
        Mat4     ViewProjections[kMaxShadowCascades];
        // Three floats and the scalar after them fill one 16-byte row. Color with Intensity and
        // Position with DepthBias follow the same pattern, so these pairs must stay together.
        float    Direction[3] = {};
        float    Range        = 0.0f;
        float    Color[3]     = {};
        float    Intensity    = 0.0f;
        float    Position[3]  = {};
        float    DepthBias    = 0.0f;
        float    InnerConeAngle = 0.0f;
        float    OuterConeAngle = 0.0f;
        uint32_t Type           = 0;
        // Must not exceed kMaxShadowCascades, the length of the per-cascade arrays.
        int32_t  NumCascades    = 0;
        int32_t  ShadowMapIndex[kMaxShadowCascades] = {};
        Vec4     ShadowMapTransformation[kMaxShadowCascades];
    };

    // Every active light of the frame (51,216 bytes).
    struct SceneLightingInformation
    {
        // The array has a fixed size, so the buffer is equally large for one light or 128.
        LightInformation Lights[kMaxLightCount];
        uint32_t         LightCount            = 0;
        uint32_t         UseScreenSpaceShadows = 0;
        uint32_t         Reserved[2]           = {};
    };

    static_assert(sizeof(SceneInformation) == 576);
    static_assert(offsetof(SceneInformation, View) == 0);
    static_assert(offsetof(SceneInformation, Projection) == 64);
    static_assert(offsetof(SceneInformation, ViewProjection) == 128);
    static_assert(offsetof(SceneInformation, InverseView) == 192);
    static_assert(offsetof(SceneInformation, InverseProjection) == 256);
    static_assert(offsetof(SceneInformation, InverseViewProjection) == 320);
    static_assert(offsetof(SceneInformation, PreviousView) == 384);
    static_assert(offsetof(SceneInformation, PreviousViewProjection) == 448);
    static_assert(offsetof(SceneInformation, CameraPosition) == 512);
    static_assert(offsetof(SceneInformation, CameraJitter) == 528);
    static_assert(offsetof(SceneInformation, PreviousCameraJitter) == 536);
    static_assert(offsetof(SceneInformation, RenderSize) == 544);
    static_assert(offsetof(SceneInformation, MipLODBias) == 560);
    static_assert(offsetof(SceneInformation, Reserved) == 564);

    static_assert(sizeof(LightInformation) == 400);
    static_assert(offsetof(LightInformation, ViewProjections) == 0);
    static_assert(offsetof(LightInformation, Direction) == 256);
    static_assert(offsetof(LightInformation, Range) == 268);
    static_assert(offsetof(LightInformation, Color) == 272);
    static_assert(offsetof(LightInformation, Intensity) == 284);
    static_assert(offsetof(LightInformation, Position) == 288);
    static_assert(offsetof(LightInformation, DepthBias) == 300);
    static_assert(offsetof(LightInformation, InnerConeAngle) == 304);
    static_assert(offsetof(LightInformation, OuterConeAngle) == 308);
    static_assert(offsetof(LightInformation, Type) == 312);
    static_assert(offsetof(LightInformation, NumCascades) == 316);
    static_assert(offsetof(LightInformation, ShadowMapIndex) == 320);
    static_assert(offsetof(LightInformation, ShadowMapTransformation) == 336);

    // 128 lights of 400 bytes make 51,200, and the four 4-byte values after them add 16.
    static_assert(sizeof(SceneLightingInformation) == 51216);
    static_assert(offsetof(SceneLightingInformation, Lights) == 0);
    static_assert(offsetof(SceneLightingInformation, LightCount) == 51200);
    static_assert(offsetof(SceneLightingInformation, UseScreenSpaceShadows) == 51204);
    static_assert(offsetof(SceneLightingInformation, Reserved) == 51208);

} // namespace vessra
