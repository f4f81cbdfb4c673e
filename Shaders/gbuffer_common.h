// Bindings and the interpolated vertex of the G-buffer pass ("transformVS.hlsl", "gbufferps.hlsl").
#ifndef VESSRA_GBUFFER_COMMON_H
#define VESSRA_GBUFFER_COMMON_H

#include "scene.h"
#include "material.h"

cbuffer SceneInformationCB : register(b0)
{
    SceneInformation Scene;
};

cbuffer InstanceInformationCB : register(b1)
{
    InstanceInformation Instance;
};

cbuffer TextureIndicesCB : register(b2)
{
    TextureIndices Indices;
};

// Only what the pixel stage reads is interpolated: an output it drops is a pipeline warning.
// NO_WORLDPOS: the pass shades nothing (depth-only shadows).
// The translucent pass (TRANS_ALL_TEXTURES_INDEX) lights every pixel from its world position.
// MOTION_VECTORS_ONLY: positions in, clip positions out (HAS_MOTION_VECTORS is the only define).
#if defined(HAS_MOTION_VECTORS) && !defined(HAS_POSITION)
#define MOTION_VECTORS_ONLY 1
#endif
#if !defined(NO_WORLDPOS) && !defined(MOTION_VECTORS_ONLY) && (defined(TRANS_ALL_TEXTURES_INDEX) || !defined(HAS_NORMAL) || (defined(ID_normalTexture) && !defined(HAS_TANGENT)))
#define GBUFFER_WORLD_POSITION 1
#endif
#if defined(HAS_TANGENT) && defined(ID_normalTexture)
#define GBUFFER_TANGENT 1
#endif

struct GBufferVertex
{
    float4 Position      : SV_Position;
#ifdef GBUFFER_WORLD_POSITION
    float3 WorldPosition : WORLDPOS;
#endif
#ifdef HAS_NORMAL
    float3 Normal        : NORMAL;
#endif
#ifdef GBUFFER_TANGENT
    float4 Tangent       : TANGENT;
#endif
#ifdef HAS_TEXCOORD_0
    float2 UV0           : TEXCOORD0;
#endif
#ifdef HAS_TEXCOORD_1
    float2 UV1           : TEXCOORD1;
#endif
#ifdef HAS_COLOR_0
    float4 Color0        : COLOR0;
#endif
#ifdef HAS_MOTION_VECTORS
    float4 CurrentClip   : CURRENTCLIP;
    float4 PreviousClip  : PREVIOUSCLIP;
#endif
};

#endif // VESSRA_GBUFFER_COMMON_H
