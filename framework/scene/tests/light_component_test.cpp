/*
 * Checks light components: the choice of shadow map size, the projection for each light type, and
 * the fitting of shadow cascades to camera and scene. The fixture builds content blocks, Activate
 * brings them into the scene, and Frame runs the updates that compute the matrices. Cascade tests
 * therefore set up cascades and shadow cells first, run a frame, and then read the results from
 * the light. Many checks test properties such as finite values, coverage or movement in texel
 * steps, not fixed matrices.
 */
#include "core/math/projection.h"
#include "scene_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace vessra
{
    namespace
    {
        constexpr float kPi = std::numbers::pi_v<float>;

        // Adds light shortcuts to the scene fixture. MakeSun creates a block without activating
        // it, so a test that needs the sun in the scene has to call Activate itself.
        class LightComponentTest : public test::SceneFixture
        {
        protected:
            // The cast is unchecked: the block's first component has to be a light.
            LightComponent* Light(ContentBlock* block) { return static_cast<LightComponent*>(FirstComponent(*block)); }

            // A directional light high above the origin, shining down (-z towards -y).
            ContentBlock* MakeSun()
            {
                // LookAtMatrix gives world to view, while a block needs the light's placement in
                // the world, hence the inverse. The offsets 10 and 5 keep the view direction from
                // being parallel to the up vector.
                const Mat4 transform = InverseMatrix(LookAtMatrix({10, 50, 5, 0}, {0, 0, 0, 0}, {0, 1, 0, 0}));
                return MakeLightBlock(LightType::Directional, transform);
            }

            // Updates the component managers first and the scene second, both with the same step
            // of 1/60 second.
            void Frame()
            {
                Registry.UpdateAll(1.0 / 60.0);
                TheScene->Update(1.0 / 60.0, nullptr);
            }
        };

        // Compares without tolerance, because the callers ask whether a refit took place, not
        // whether the results are close. Two empty lists count as the same, and a NaN makes a
        // matrix differ even from itself.
        bool SameMatrices(const std::vector<Mat4>& a, const std::vector<Mat4>& b)
        {
            // Has to come first, as the loop indexes b with a's size.
            if (a.size() != b.size())
                return false;
            for (size_t i = 0; i < a.size(); ++i)
            {
                for (int c = 0; c < 4; ++c)
                {
                    if (a[i][c].x != b[i][c].x || a[i][c].y != b[i][c].y || a[i][c].z != b[i][c].z || a[i][c].w != b[i][c].w)
                        return false;
                }
            }
            return true;
        }
    } // namespace

    TEST_F(LightComponentTest, ShadowResolutionIsReplacedByTheLargestAllowedSizeNotAbove)
    {
        struct Case
        {
            uint32_t requested, expected;
        };
        // 300 falls between 256 and 512 and drops to 256, 700 drops to 512, and 3000 is capped at
        // 2048. Requests below the smallest size, 100 and 0, are raised to 256.
        const Case cases[] = {{1024, 1024}, {256, 256}, {2048, 2048}, {300, 256}, {3000, 2048}, {100, 256}, {700, 512}, {0, 256}};
        for (const Case& c : cases)
        {
            SCOPED_TRACE(::testing::Message() << c.requested);
            test::LogCapture log;
            Entity             entity(L"Lamp", nullptr);
            LightComponentData data;
            data.ShadowResolution = c.requested;
            auto light = LightComponentMgr::Get()->SpawnLightComponent(&entity, &data);
            // The corrected size is written back into the caller's data.
            EXPECT_EQ(data.ShadowResolution, c.expected);
            EXPECT_EQ(entity.GetComponent(LightComponentMgr::Get()), light.get());

            const auto warnings = log.Messages(LogLevel::Warning);
            // A size that is kept must not warn; a replaced one warns exactly once and quotes the
            // original request.
            if (c.requested == c.expected)
            {
                EXPECT_TRUE(warnings.empty());
            }
            else
            {
                ASSERT_EQ(warnings.size(), 1u);
                EXPECT_EQ(warnings[0], L"Unsupported shadow map resolution of " + std::to_wstring(c.requested) +
                                           L" requested on light \"Lamp\". Resolution will be resized to largest valid size without exceeding original value or 2048.");
            }
        }
    }

    TEST(CascadeSplitRangeTest, SlicesOfTheSceneDiagonal)
    {
        struct Case
        {
            // Splits are percentages of the diagonal, so 20 of 200 puts a border at 40. Bounds
            // holds two values per cascade and needs 2 * Count entries.
            size_t             Count;
            std::vector<float> Splits;
            std::vector<float> Bounds; // near, far per cascade
        };
        // Diagonal 200: the last cascade always ends at it, whatever its split value; a missing
        // split ends its slice there too.
        const Case cases[] = {
            { 4, { 10, 20, 60, 100 }, { 0, 20, 20, 40, 40, 120, 120, 200 } },
            { 4, { 10, 20, 60, 80 }, { 0, 20, 20, 40, 40, 120, 120, 200 } },
            { 3, { 10, 20, 60, 100 }, { 0, 20, 20, 40, 40, 200 } },
            { 2, { 30 }, { 0, 60, 60, 200 } },
            { 1, { 10, 20, 60, 100 }, { 0, 200 } },
            { 3, { 50 }, { 0, 100, 100, 200, 200, 200 } },
        };
        // Surplus splits are ignored: three cascades with four splits end at 200, not at 120. With
        // three cascades and the single split 50, cascade 1 already runs to 200, which leaves
        // cascade 2 empty, from 200 to 200.
        for (const Case& c : cases)
        {
            for (size_t i = 0; i < c.Count; ++i)
            {
                SCOPED_TRACE(::testing::Message() << c.Count << " cascades, cascade " << i);
                const CascadeRange range = CascadeSplitRange(i, c.Count, c.Splits, 200.0f);
                EXPECT_FLOAT_EQ(range.Near, c.Bounds[2 * i]);
                EXPECT_FLOAT_EQ(range.Far, c.Bounds[2 * i + 1]);
            }
        }
    }

    TEST_F(LightComponentTest, ProjectionsByType)
    {
        // Spot: a square frustum of twice the outer cone.
        LightComponent* spot = Light(MakeLightBlock(LightType::Spot, Mat4::Identity(), 15.0f));
        test::ExpectMatrixNear(spot->GetProjection(), Perspective(kPi / 2.0f, 1.0f, 0.1f, 15.0f, false), 1e-6f);
        // The tolerance is wider than above because the inversion and the product both add
        // rounding errors.
        test::ExpectMatrixNear(spot->GetInverseProjection() * spot->GetProjection(), Mat4::Identity(), 1e-4f);

        // Directional without scene bounds: the fixed box.
        LightComponent* sun = Light(MakeSun());
        // No block has been activated, so the scene has no bounds to fit and the fixed box is
        // used.
        Frame();
        test::ExpectMatrixNear(sun->GetProjection(), Orthographic(-50, 50, -50, 50, 0.1f, 1000.0f, false), 1e-6f);
        // Matrices apply to column vectors on their right, so the view comes first in effect and
        // stands last in the product.
        test::ExpectMatrixNear(sun->GetViewProjection(), sun->GetProjection() * sun->GetView(), 1e-6f);

        LightComponent* point = Light(MakeLightBlock(LightType::Point, Mat4::Identity()));
        test::ExpectMatrixNear(point->GetProjection(), Mat4::Identity(), 0.0f);
    }

    TEST_F(LightComponentTest, SpotLightWithoutRangeStillSeesWhatIsInFrontOfIt)
    {
        for (bool inverted : {false, true})
        {
            SCOPED_TRACE(inverted ? "inverted depth" : "standard depth");
            // Set before the light is created, so that its projection is built for this depth
            // direction.
            Env.Inverted          = inverted;
            LightComponent* spot  = Light(MakeLightBlock(LightType::Spot, Mat4::Identity(), -1.0f));
            for (float distance : {0.5f, 5.0f, 200.0f})
            {
                // With an identity transform the light looks along -z, so a negative z lies in
                // front of it.
                const Vec4  clip  = spot->GetProjection() * Vec4{0.0f, 0.0f, -distance, 1.0f};
                const float depth = clip.z / clip.w;
                EXPECT_GT(clip.w, 0.0f);
                // Inverted depth has to stay within 0 to 1; for standard depth the check accepts
                // values down to -1.
                EXPECT_GE(depth, inverted ? 0.0f : -1.0f);
                EXPECT_LE(depth, 1.0f);
            }
        }
    }

    TEST_F(LightComponentTest, FrustumCornersStartAtTheRequestedDistance)
    {
        LightComponent* sun = Light(MakeSun());
        for (bool inverted : {false, true})
        {
            SCOPED_TRACE(inverted ? "inverted depth" : "standard depth");
            // At 90 degrees and aspect 1, the half width at a distance equals that distance, since
            // tan 45 degrees is 1.
            const Mat4 projection = Perspective(kPi / 2.0f, 1.0f, 0.1f, 100.0f, inverted);
            Vec4       corners[8];
            // The slice ends at 10 although the projection reaches 100, so corners taken from the
            // projection's own far plane would fail.
            sun->GetFrustumCorners(0.1f, 0.1f, 10.0f, projection, corners);
            for (int i = 0; i < 4; ++i)
            {
                SCOPED_TRACE(i);
                // 90 degrees: half width equals the distance.
                EXPECT_NEAR(corners[i].z, -0.1f, 1e-5f);
                EXPECT_NEAR(std::fabs(corners[i].x), 0.1f, 1e-5f);
                // Corners 0 to 3 lie on the near side and 4 to 7 on the far side, which gets a
                // wider tolerance for its larger values.
                EXPECT_NEAR(corners[i + 4].z, -10.0f, 1e-3f);
                EXPECT_NEAR(std::fabs(corners[i + 4].y), 10.0f, 1e-3f);
                // With w at 1 the corners can be transformed further as points, without another
                // divide.
                EXPECT_EQ(corners[i].w, 1.0f);
            }
        }
    }

    TEST_F(LightComponentTest, CascadesWithoutAShadowCellStayFinite)
    {
        Activate(MakeCameraBlock({0, 2, 20, 0}, {0, 0, 0, 0}));
        Activate(MakeMeshBlock({0, 0, 0, 1}, {20, 5, 20, 0}));
        LightComponent* sun = Light(MakeSun());
        // MakeSun leaves its block at the end of Blocks, so this has to run before another block
        // is made.
        Activate(static_cast<ContentBlock*>(Blocks.back().get()));
        sun->SetupCascades(4, {10, 20, 60, 100}, true);
        // Guards the premise of the test: with alignment on, a cell of width 0 offers no usable
        // texel size.
        ASSERT_EQ(sun->GetData().ShadowMapRect[0].Right, 0u);

        Frame();
        ASSERT_EQ(sun->GetCascadeViewProjections().size(), 4u);
        for (const Mat4& m : sun->GetCascadeViewProjections())
            EXPECT_TRUE(test::MatrixFinite(m));
    }

    TEST_F(LightComponentTest, DegenerateSceneBoxesKeepEveryShadowMatrixFinite)
    {
        // A sun straight down: a box flat in y has no depth in light space.
        const Mat4 straightDown = InverseMatrix(LookAtMatrix({0, 50, 0, 0}, {0, 0, 0, 0}, {0, 0, -1, 0}));
        struct Case
        {
            const char* Name;
            bool        WithMesh;
            Vec4        Radius;
        };
        // The flat box and the single point have no extent along at least one axis, and the last
        // case has no box at all. A fit that divides by such an extent would give infinite or NaN
        // entries.
        const Case cases[] = {
            { "flat box seen along its normal", true, { 20, 0, 20, 0 } },
            { "single point", true, { 0, 0, 0, 0 } },
            { "no meshes yet", false, {} },
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.Name);
            Activate(MakeCameraBlock({0, 2, 20, 0}, {0, 0, 0, 0}));
            if (c.WithMesh)
                Activate(MakeMeshBlock({0, 0, 0, 1}, c.Radius));
            ContentBlock*   sunBlock = MakeLightBlock(LightType::Directional, straightDown);
            LightComponent* sun      = Light(sunBlock);
            Activate(sunBlock);
            sun->SetupCascades(3, {10, 40}, true);
            // Gives the first cascade a real cell, so that texel alignment works with a width of
            // 512 here, unlike in the test above.
            sun->GetData().ShadowMapRect[0] = Rect{0, 0, 512, 512};
            Frame();

            EXPECT_TRUE(test::MatrixFinite(sun->GetProjection()));
            EXPECT_TRUE(test::MatrixFinite(sun->GetViewProjection()));
            EXPECT_TRUE(test::MatrixFinite(sun->GetInverseViewProjection()));
            ASSERT_EQ(sun->GetCascadeViewProjections().size(), 3u);
            for (const Mat4& m : sun->GetCascadeViewProjections())
                EXPECT_TRUE(test::MatrixFinite(m));

            // Takes blocks out in reverse order of activation, so the next case starts without the
            // old mesh and its bounds. The iterator is fetched anew each turn because Deactivate
            // shrinks Active; the loop relies on that to end.
            for (auto it = Active.rbegin(); it != Active.rend(); it = Active.rbegin())
                Deactivate(*it);
        }
    }

    TEST_F(LightComponentTest, CascadesCoverTheirSlicesAndTheWholeSceneDepth)
    {
        CameraComponent* camera = static_cast<CameraComponent*>(FirstComponent(*MakeCameraBlock({0, 2, 20, 0}, {0, 0, 0, 0})));
        // Activates the camera block just made; a block created in between would change what
        // back() returns.
        Activate(Blocks.back().get());
        Activate(MakeMeshBlock({0, 0, 0, 1}, {20, 5, 20, 0}));
        LightComponent* sun = Light(MakeSun());
        Activate(Blocks.back().get());
        sun->SetupCascades(4, {10, 20, 60, 100}, false);
        Frame();

        const BoundingBox& bounds   = TheScene->GetBoundingBox();
        const float        diagonal = Length3(Subtract(bounds.Max, bounds.Min));
        // The splits 10, 20 and 60 as fractions, with 0 in front. The last border is the full
        // diagonal.
        const float        splits[] = {0.0f, 0.1f, 0.2f, 0.6f, 1.0f};
        const Mat4         cameraToWorld = camera->GetInverseView();
        for (int i = 0; i < 4; ++i)
        {
            SCOPED_TRACE(::testing::Message() << "cascade " << i);
            const Mat4& vp = sun->GetCascadeViewProjections()[static_cast<size_t>(i)];
            // The middle of the slice on the camera axis is well inside the cascade ...
            const float middle = (splits[i] + splits[i + 1]) * 0.5f * diagonal;
            // Goes from camera space to world to light clip space, with -z being forward for the
            // camera. For cascade 2 the point lies at (0.2 + 0.6) / 2 = 0.4 of the diagonal.
            const Vec4  point  = vp * (cameraToWorld * Vec4{0, 0, -middle, 1});
            EXPECT_LT(std::fabs(point.x), 0.5f);
            EXPECT_LT(std::fabs(point.y), 0.5f);
            // ... and each cascade spans the scene's whole depth in light space.
            Vec4 low  = vp * Vec4{bounds.Min.x, bounds.Min.y, bounds.Min.z, 1};
            // Two corners are enough: the direction from (10, 50, 5) to the origin has the same
            // sign on all three axes, so Min and Max are the extremes in light depth.
            Vec4 high = vp * Vec4{bounds.Max.x, bounds.Max.y, bounds.Max.z, 1};
            // Taking the minimum and maximum keeps the check independent of which corner has the
            // smaller depth.
            EXPECT_GE(std::min(low.z, high.z), -1e-3f);
            EXPECT_LE(std::max(low.z, high.z), 1.0f + 1e-3f);
        }

        // Later slices are wider, so their cascades are larger (smaller scale).
        const auto& projections = sun->GetCascadeProjections();
        // The x scale is 2 divided by the box width, so a wider box has a smaller value.
        for (size_t i = 1; i < projections.size(); ++i)
            EXPECT_LT(projections[i][0].x, projections[i - 1][0].x);
    }

    TEST_F(LightComponentTest, SnappedCascadesMoveInWholeTexels)
    {
        constexpr float kCellWidth = 1024.0f;
        constexpr float kMove      = 0.3f; // texels
        for (bool align : {true, false})
        {
            SCOPED_TRACE(align ? "aligned" : "not aligned");
            const Vec4    eye         = {0.3f, 2, 20, 0};
            const Vec4    target      = {0.3f, 0, 0, 0};
            ContentBlock* cameraBlock = MakeCameraBlock(eye, target);
            Activate(cameraBlock);
            Activate(MakeMeshBlock({0, 0, 0, 1}, {20, 5, 20, 0}));
            ContentBlock*   sunBlock = MakeSun();
            LightComponent* sun      = Light(sunBlock);
            Activate(sunBlock);
            sun->SetupCascades(2, {30}, align);
            // Cell 0 is enough, since the test compares cascade 0 alone.
            sun->GetData().ShadowMapRect[0] = Rect{0, 0, static_cast<uint32_t>(kCellWidth), static_cast<uint32_t>(kCellWidth)};
            Frame();
            // A copy, because the next Frame may overwrite the light's matrices.
            const Mat4 before = sun->GetCascadeProjections()[0];

            // Slide the camera along the light's x axis by a fraction of a cascade texel.
            const float texel = 2.0f / before[0].x / kCellWidth;
            // The box is 2 / scale wide, and dividing by 1024 cells gives one texel in world
            // units. Column 0 of the inverse view is the light's x axis in the world.
            const Vec4  shift = Scale(sun->GetInverseView()[0], kMove * texel);
            // Eye and target move together, so the view direction stays the same and the slice is
            // shifted without turning.
            static_cast<CameraComponent*>(FirstComponent(*cameraBlock))->LookAt(Add(eye, shift), Add(target, shift));
            Frame();
            const Mat4 after = sun->GetCascadeProjections()[0];

            // The box centre is -m[3].x / m[0].x exactly (the scale estimate cancels); snapped
            // edges make it move in whole half-texels.
            const float moved = (before[3].x / before[0].x - after[3].x / after[0].x) / (texel * 0.5f);
            // The value counts half texels. Unsnapped, a shift of 0.3 texels shows up as 0.6,
            // which is 0.4 away from the nearest whole number and so well outside the tolerance of
            // the aligned case.
            if (align)
                EXPECT_NEAR(moved, std::round(moved), 0.05f);
            else
                EXPECT_NEAR(moved, 2.0f * kMove, 0.05f);

            for (auto it = Active.rbegin(); it != Active.rend(); it = Active.rbegin())
                Deactivate(*it);
        }
    }

    TEST_F(LightComponentTest, StillCameraInAnUnchangedSceneKeepsItsCascades)
    {
        Activate(MakeCameraBlock({0, 2, 20, 0}, {0, 0, 0, 0}));
        Activate(MakeMeshBlock({0, 0, 0, 1}, {20, 5, 20, 0}));
        ContentBlock*   sunBlock = MakeSun();
        LightComponent* sun      = Light(sunBlock);
        Activate(sunBlock);
        sun->SetupCascades(3, {10, 40}, true);
        Frame();
        Frame();
        // The cascades must have settled by now; otherwise the next Frame could refit for a reason
        // other than the one tested.
        ASSERT_FALSE(sun->AreCascadesDirty());
        const std::vector<Mat4> fitted = sun->GetCascadeProjections();

        // A new cell changes what a refit would give; a still camera does not refit.
        sun->GetData().ShadowMapRect[0] = Rect{0, 0, 512, 512};
        Frame();
        EXPECT_TRUE(SameMatrices(fitted, sun->GetCascadeProjections()));

        // New content marks the scene changed: the cascades are fitted again.
        Activate(MakeMeshBlock({0, 0, 0, 1}, {1, 1, 1, 0}));
        Frame();
        // The added mesh is smaller and has the same centre, so the difference comes from the 512
        // cell set earlier. Without that cell a refit could give the same matrices and look like
        // no refit.
        EXPECT_FALSE(SameMatrices(fitted, sun->GetCascadeProjections()));
    }

    TEST_F(LightComponentTest, DirectionalLightFitsASquareBoxAroundTheScene)
    {
        Activate(MakeMeshBlock({0, 0, 0, 1}, {20, 5, 10, 0}));
        ContentBlock*   sunBlock = MakeSun();
        LightComponent* sun      = Light(sunBlock);
        Activate(sunBlock);
        Frame();

        // Equal x and y scales mean a square box, although the mesh is wider in x than in z. The
        // tolerance is relative, 0.1 percent of the scale.
        EXPECT_NEAR(sun->GetProjection()[0].x, sun->GetProjection()[1].y, 1e-3f * sun->GetProjection()[0].x);
        const BoundingBox& bounds = TheScene->GetBoundingBox();
        for (int i = 0; i < 8; ++i)
        {
            // The three bits of i choose Min or Max per axis: i = 5 gives Max.x, Min.y, Max.z, and
            // 0 to 7 cover the eight corners.
            const Vec4 corner = {(i & 1) ? bounds.Max.x : bounds.Min.x, (i & 2) ? bounds.Max.y : bounds.Min.y,
                                 (i & 4) ? bounds.Max.z : bounds.Min.z, 1.0f};
            const Vec4 clip   = sun->GetViewProjection() * corner;
            // An orthographic projection leaves w at 1, so the clip values can be compared without
            // a divide.
            EXPECT_LE(std::fabs(clip.x), 1.0f + 1e-3f);
            EXPECT_LE(std::fabs(clip.y), 1.0f + 1e-3f);
            EXPECT_GE(clip.z, -1e-3f);
            EXPECT_LE(clip.z, 1.0f + 1e-3f);
        }
    }

    TEST_F(LightComponentTest, ZeroCascadesLeaveOneShadowEntryAndNoCascadeMatrices)
    {
        LightComponent* sun = Light(MakeSun());
        sun->SetupCascades(3, {10, 40}, true);
        EXPECT_EQ(sun->GetData().ShadowMapIndex.size(), 3u);
        sun->SetupCascades(0, {}, true);
        // The arrays shrink to one entry holding -1 and do not become empty, so index 0 stays
        // valid for a light without cascades.
        EXPECT_EQ(sun->GetData().ShadowMapIndex, std::vector<int32_t>{-1});
        EXPECT_EQ(sun->GetData().ShadowMapCellIndex, std::vector<int32_t>{-1});
        EXPECT_EQ(sun->GetData().ShadowMapRect.size(), 1u);
        EXPECT_TRUE(sun->GetCascadeViewProjections().empty());
    }

    TEST_F(LightComponentTest, WithoutAnActiveCameraTheCascadesWait)
    {
        ContentBlock*   sunBlock = MakeSun();
        LightComponent* sun      = Light(sunBlock);
        Activate(sunBlock);
        sun->SetupCascades(2, {50}, true);
        // Makes sure the frame below really runs without a camera.
        ASSERT_EQ(TheScene->GetActiveCamera(), nullptr);
        Frame();
        // The skipped fit leaves the dirty flag set, so the work is postponed, not lost; one frame
        // with an active camera then clears it.
        EXPECT_TRUE(sun->AreCascadesDirty());

        Activate(MakeCameraBlock({0, 2, 20, 0}, {0, 0, 0, 0}));
        Frame();
        EXPECT_FALSE(sun->AreCascadesDirty());
    }

} // namespace vessra
