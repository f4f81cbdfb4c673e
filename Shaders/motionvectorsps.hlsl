// Motion vectors of loaded meshes drawn on their own (positions only, "transformVS.hlsl" with
// HAS_MOTION_VECTORS): the unjittered previous minus current texture coordinate, as "gbuffer.h"
// stores it in "GBufferMotionVectorRT".
#include "gbuffer_common.h"
#include "gbuffer.h"

float2 MainPS(GBufferVertex input) : SV_Target0
{
    return EncodeGBufferMotionVector(ClipToUnjitteredUV(input.CurrentClip, Scene.CameraJitter),
                                     ClipToUnjitteredUV(input.PreviousClip, Scene.PreviousCameraJitter));
}
