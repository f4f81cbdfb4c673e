// The Depth of field sample's pure pieces: the context flags the UI and the configuration select,
// and the "Focus Distance" slider's maximum from the scene bounds.

#include "dof_render_module.h"

#include "scene/bounding_box.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vessra
{
    namespace
    {
        TEST(DofContextFlagsTest, RingMergingAndInvertedDepth)
        {
            struct Case
            {
                bool               RingMerging;
                bool               InvertedDepth;
                LumDofContextFlags Flags;
            };
            const Case cases[] = {
                { true, false, 2u },
                { true, true, 3u },
                { false, false, 6u },
                { false, true, 7u },
            };
            for (const Case& c : cases)
                EXPECT_EQ(DofContextFlags(c.RingMerging, c.InvertedDepth), c.Flags) << c.RingMerging << c.InvertedDepth;
        }

        BoundingBox Box(Vec4 min, Vec4 max)
        {
            BoundingBox box;
            box.Grow(min);
            box.Grow(max);
            return box;
        }

        // Camera-to-world of a camera at eye that looks down -Z turned by yaw about +Y.
        Mat4 CameraAt(Vec4 eye, float yaw)
        {
            Mat4 m    = Mat4::Identity();
            m[0]      = Vec4{ std::cos(yaw), 0.0f, -std::sin(yaw), 0.0f };
            m[2]      = Vec4{ std::sin(yaw), 0.0f, std::cos(yaw), 0.0f };
            m[3]      = eye;
            m[3].w    = 1.0f;
            return m;
        }

        TEST(FocusDistanceMaximumTest, FarthestCornerAheadOfTheCamera)
        {
            const float kHalfPi = 1.5707964f;
            struct Case
            {
                const char* Title;
                BoundingBox Bounds;
                Mat4        InverseView;
                float       Focus;
                float       Expected;
            };
            const Case cases[] = {
                { "farthest corner 30 ahead", Box({ -1, -1, -30, 1 }, { 1, 1, -5, 1 }), CameraAt({}, 0.0f), 2.0f, 36.0f },
                { "focus beyond keeps the focus", Box({ -1, -1, -30, 1 }, { 1, 1, -5, 1 }), CameraAt({}, 0.0f), 50.0f, 50.0f },
                { "empty box keeps the maximum", BoundingBox{}, CameraAt({}, 0.0f), 2.0f, 120.0f },
                { "box behind the camera", Box({ -1, -1, 5, 1 }, { 1, 1, 9, 1 }), CameraAt({}, 0.0f), 0.01f, 0.12f },
                // Looking down -X from x = 10: the corner at x = -20 is 30 ahead.
                { "turned and moved camera", Box({ -20, 0, -1, 1 }, { 0, 2, 1, 1 }), CameraAt({ 10, 1, 0, 0 }, kHalfPi), 2.0f, 36.0f },
            };
            for (const Case& c : cases)
            {
                SCOPED_TRACE(c.Title);
                EXPECT_NEAR(FocusDistanceMaximum(c.Bounds, c.InverseView, c.Focus, 120.0f), c.Expected, 1e-4f);
            }
        }

    } // namespace
} // namespace vessra
