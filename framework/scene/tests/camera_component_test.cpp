/*
 * Checks the camera component's matrices, field of view, jitter and its orbit and free-flight
 * controls. Tests build a camera inside a content block, set the display size, jitter or input,
 * run Frame and read the camera or the scene constants back. Frame updates the components, then
 * the scene, and finally clears the input, so input lasts for one frame and must be set again for
 * the next. A camera starts in orbit mode, and releasing the right mouse button switches between
 * the modes.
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

        class CameraComponentTest : public test::SceneFixture
        {
        protected:
            // An active camera at (0, 2, 8) looking at the origin.
            CameraComponent* MakeActiveCamera(float yfov = 1.0f)
            {
                // The distance to the origin is sqrt(2 * 2 + 8 * 8) = sqrt(68), about 8.25, which
                // the orbit tests rely on.
                ContentBlock* block = MakeCameraBlock({0, 2, 8, 0}, {0, 0, 0, 0}, yfov);
                Activate(block);
                auto* camera = static_cast<CameraComponent*>(FirstComponent(*block));
                // EXPECT rather than ASSERT, because googletest's fatal assertions can't be used
                // in a function that returns a value.
                EXPECT_EQ(TheScene->GetActiveCamera(), camera);
                return camera;
            }

            void Frame(double deltaTime = 1.0 / 60.0)
            {
                Registry.UpdateAll(deltaTime);
                TheScene->Update(deltaTime, nullptr);
                Env.Input = InputState{};
            }

            // Column 3 of the entity's transform is its position.
            static Vec4 Position(const CameraComponent& camera) { return camera.GetOwner()->GetTransform()[3]; }
        };
    } // namespace

    TEST_F(CameraComponentTest, MatricesAreConsistent)
    {
        CameraComponent* camera = MakeActiveCamera();
        // Set before the frame, because the matrices take up jitter during the update.
        camera->SetProjectionJitterValues(0.001f, -0.002f);
        Frame();

        test::ExpectMatrixNear(camera->GetInverseView() * camera->GetView(), Mat4::Identity(), 1e-5f);
        // The inverse undoes the jittered projection, not the plain one that GetProjection
        // returns.
        test::ExpectMatrixNear(camera->GetInverseProjection() * camera->GetProjectionJittered(), Mat4::Identity(), 1e-4f);
        test::ExpectMatrixNear(camera->GetInverseViewProjection() * camera->GetViewProjection(), Mat4::Identity(), 1e-4f);
        // Vectors are columns, so the right-hand factor, the view, applies first.
        test::ExpectMatrixNear(camera->GetViewProjection(), camera->GetProjectionJittered() * camera->GetView(), 1e-6f);
        test::ExpectMatrixNear(camera->GetInverseView(), camera->GetOwner()->GetTransform(), 1e-6f);

        // The camera looks at the origin: it lands on the view's -z axis.
        const Vec4 origin = camera->GetView() * Vec4{0, 0, 0, 1};
        EXPECT_NEAR(origin.x, 0.0f, 1e-5f);
        EXPECT_NEAR(origin.y, 0.0f, 1e-5f);
        // The view looks down -z, so a point in front of the camera has a negative z equal to its
        // distance.
        EXPECT_NEAR(origin.z, -std::sqrt(68.0f), 1e-4f);
        EXPECT_NEAR(camera->GetDistance(), std::sqrt(68.0f), 1e-4f);
    }

    TEST_F(CameraComponentTest, HorizontalFieldOfViewIsLimitedToNinetyDegrees)
    {
        struct Case
        {
            uint32_t width, height;
            float    requested, expected;
        };
        // The limit takes the horizontal angle as the vertical one times the aspect ratio. At 2:1
        // a request of 1.0 would be 2.0 wide, over pi / 2 (about 1.571), so the vertical angle
        // drops to pi / 4. The square and tall displays give 1.0 and 0.5, which fit.
        const Case cases[] = {
            {2000, 1000, 1.0f, kPi / 4.0f}, // 2.0 wide would exceed 90 degrees
            {1000, 1000, 1.0f, 1.0f},
            {1000, 2000, 1.0f, 1.0f},
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height);
            Env.Resolution.DisplayWidth  = c.width;
            Env.Resolution.DisplayHeight = c.height;
            // Built after the display size is set, since no frame runs here to bring the
            // projection up to date.
            ContentBlock* block  = MakeCameraBlock({0, 0, 5, 0}, {0, 0, 0, 0}, c.requested);
            auto*         camera = static_cast<CameraComponent*>(FirstComponent(*block));
            EXPECT_NEAR(camera->GetFovY(), c.expected, 1e-6f);
            EXPECT_NEAR(camera->GetAspectRatio(), static_cast<float>(c.width) / c.height, 1e-6f);
            test::ExpectMatrixNear(camera->GetProjection(),
                                   Perspective(c.expected, camera->GetAspectRatio(), 0.1f, 100.0f, false), 1e-6f);
        }
    }

    TEST_F(CameraComponentTest, ProjectionFollowsADisplayResizeAndKeepsTheRequestedFov)
    {
        Env.Resolution.DisplayWidth  = 2000;
        Env.Resolution.DisplayHeight = 1000;
        CameraComponent* camera      = MakeActiveCamera(1.0f);
        EXPECT_NEAR(camera->GetFovY(), kPi / 4.0f, 1e-6f);

        Env.Resolution.DisplayWidth = 1000;
        Frame();
        // Back on a square display the glTF's 1.0 rad fits again.
        EXPECT_NEAR(camera->GetAspectRatio(), 1.0f, 1e-6f);
        // The limit must be worked out from the requested angle again. Starting from the already
        // limited pi / 4 would leave the camera too narrow after the resize.
        EXPECT_NEAR(camera->GetFovY(), 1.0f, 1e-6f);
        test::ExpectMatrixNear(camera->GetProjection(), Perspective(1.0f, 1.0f, 0.1f, 100.0f, false), 1e-6f);
    }

    TEST_F(CameraComponentTest, JitterReachesTheMatricesAtTheNextUpdateAndNeverTheProjection)
    {
        CameraComponent* camera = MakeActiveCamera();
        Frame();
        const Mat4 unjittered = camera->GetViewProjection();
        const Mat4 projection = camera->GetProjection();

        // Frame N: a render module sets the jitter after the updates ran.
        camera->SetProjectionJitterValues(0.25f, -0.125f);
        // Zero tolerance: setting the jitter must not change the matrices before the next update.
        test::ExpectMatrixNear(camera->GetViewProjection(), unjittered, 0.0f);

        // Frame N + 1.
        Frame();
        const Mat4 expected = TranslationMatrix(0.25f, -0.125f, 0.0f) * projection * camera->GetView();
        test::ExpectMatrixNear(camera->GetViewProjection(), expected, 1e-5f);
        // The camera hasn't moved, so the previous matrix is exactly last frame's, which had no
        // jitter.
        test::ExpectMatrixNear(camera->GetPreviousViewProjection(), unjittered, 1e-5f);
        test::ExpectMatrixNear(camera->GetProjection(), projection, 0.0f);

        // The scene carries the jitter as the jittered projection's third column: negated.
        const SceneInformation& info = TheScene->GetSceneInformation();
        // Translating after the projection adds 0.25 times the w row to the x row. The w row's
        // third entry is -1 for a view down -z, which gives -0.25.
        EXPECT_NEAR(info.CameraJitter[0], -0.25f, 1e-6f);
        EXPECT_NEAR(info.CameraJitter[1], 0.125f, 1e-6f);
        EXPECT_NEAR(info.PreviousCameraJitter[0], 0.0f, 1e-6f);

        Frame();
        // One frame on, last frame's jitter has become the previous one.
        EXPECT_NEAR(TheScene->GetSceneInformation().PreviousCameraJitter[0], -0.25f, 1e-6f);
    }

    TEST_F(CameraComponentTest, NoInputMeansNoMotion)
    {
        CameraComponent* camera = MakeActiveCamera();
        Frame();
        const Mat4 start = camera->GetOwner()->GetTransform();
        for (bool orbit : {true, false})
        {
            SCOPED_TRACE(orbit ? "orbit" : "free flight");
            if (camera->IsOrbitMode() != orbit)
            {
                // Button bits count from the left button, so bit 1, value 2, is the right one. The
                // first round is already in orbit mode and skips this.
                Env.Input.MouseButtonsReleased = 2; // right button toggles the mode
                Frame();
            }
            ASSERT_EQ(camera->IsOrbitMode(), orbit);
            // Several idle frames let a small drift add up until it shows.
            for (int i = 0; i < 10; ++i)
                Frame();
            test::ExpectMatrixNear(camera->GetOwner()->GetTransform(), start, 1e-5f);
        }
    }

    TEST_F(CameraComponentTest, ResetRestoresTheStartAndShowsNoMotion)
    {
        CameraComponent* camera = MakeActiveCamera();
        const Mat4       start  = camera->GetOwner()->GetTransform();

        Env.Input.MouseButtonsDown = 1;
        Env.Input.MouseXDelta      = 40;
        Env.Input.MouseYDelta      = 15;
        Frame();
        Env.Input.MouseWheelDelta = 3;
        Frame();
        // Makes sure the drag really moved the camera; otherwise the reset check could pass
        // without a reset.
        ASSERT_GT(std::fabs(Position(*camera).x - start[3].x), 0.1f);

        Env.Input.KeysDown = uint64_t{1} << Key_R;
        Frame();
        test::ExpectMatrixNear(camera->GetOwner()->GetTransform(), start, 1e-5f);
        // Previous and current view must match exactly, or the jump back to the start would look
        // like camera motion.
        test::ExpectMatrixNear(camera->GetPreviousView(), camera->GetView(), 0.0f);
        test::ExpectMatrixNear(camera->GetPreviousViewProjection(), camera->GetViewProjection(), 1e-6f);
    }

    TEST_F(CameraComponentTest, OrbitWheelStopsShortOfTheCentre)
    {
        CameraComponent* camera = MakeActiveCamera();
        Env.Input.MouseWheelDelta = 1;
        Frame();
        // One notch is a third of a unit closer to the orbit centre (the origin).
        EXPECT_NEAR(Length3(Position(*camera)), std::sqrt(68.0f) - 1.0f / 3.0f, 1e-4f);

        // A thousand notches ask for about 333 units, far past the centre. The distance stops at
        // 0.01, because at zero the direction to the centre would be undefined.
        Env.Input.MouseWheelDelta = 1000;
        Frame();
        EXPECT_NEAR(Length3(Position(*camera)), 0.01f, 1e-4f);
    }

    TEST_F(CameraComponentTest, OrbitClampsPitchAndFreeFlightDoesNot)
    {
        CameraComponent* camera = MakeActiveCamera();
        Env.Input.MouseButtonsDown = 1;
        Env.Input.MouseYDelta      = 500; // five radians up
        Frame();
        // The limit of 1.553343 radians is 89 degrees.
        EXPECT_NEAR(camera->GetPitch(), 1.553343f, 1e-4f);

        // Free flight: a pitch between the orbit limit and the pole is kept as asked.
        Env.Input.MouseButtonsReleased = 2;
        Frame();
        ASSERT_FALSE(camera->IsOrbitMode());
        // Lies between the orbit limit of 1.5533 and the pole at pi / 2, about 1.5708.
        constexpr float kSteep = 1.565f;
        // A stick value turns the camera by a hundredth of itself in radians per frame, so the
        // missing angle is multiplied by 100: from 1.5533 that is about 1.17.
        Env.Input.RightThumbY  = (kSteep - camera->GetPitch()) * 100.0f;
        Frame();
        EXPECT_NEAR(camera->GetPitch(), kSteep, 1e-3f);

        // The same turn in orbit mode stops at the limit.
        Env.Input.MouseButtonsReleased = 2;
        Frame();
        ASSERT_TRUE(camera->IsOrbitMode());
        // Asks for another 0.005 radians upward, which orbit mode must hold back.
        Env.Input.RightThumbY = 0.5f;
        Frame();
        EXPECT_NEAR(camera->GetPitch(), 1.553343f, 1e-4f);
    }

    TEST_F(CameraComponentTest, FreeFlightMovesAlongTheCameraAxesByTimeAndSpeed)
    {
        CameraComponent* camera = MakeActiveCamera();
        Env.Input.MouseButtonsReleased = 2;
        Frame();
        ASSERT_FALSE(camera->IsOrbitMode());

        const Vec4 start   = Position(*camera);
        // Column 2 of the inverse view points backward, so negating it gives the direction of
        // flight.
        const Vec4 forward = Scale(camera->GetInverseView()[2], -1.0f);
        Env.Input.KeysDown = uint64_t{1} << Key_W;
        // Half a second at one unit per second makes the expected 0.5 units.
        Frame(0.5);
        const Vec4 moved = Subtract(Position(*camera), start);
        EXPECT_NEAR(moved.x, forward.x * 0.5f, 1e-5f);
        EXPECT_NEAR(moved.y, forward.y * 0.5f, 1e-5f);
        EXPECT_NEAR(moved.z, forward.z * 0.5f, 1e-5f);
    }

    TEST_F(CameraComponentTest, OnlyTheActiveCameraReactsToInput)
    {
        CameraComponent* active   = MakeActiveCamera();
        ContentBlock*    other    = MakeCameraBlock({4, 0, 0, 0}, {0, 0, 0, 0});
        // With no active camera named in this block, activating it leaves the first camera in
        // charge.
        other->ActiveCamera       = nullptr;
        Activate(other);
        auto*      passive = static_cast<CameraComponent*>(FirstComponent(*other));
        const Mat4 start   = passive->GetOwner()->GetTransform();

        Env.Input.MouseButtonsDown = 1;
        Env.Input.MouseXDelta      = 50;
        Frame();
        EXPECT_EQ(TheScene->GetActiveCamera(), active);
        test::ExpectMatrixNear(passive->GetOwner()->GetTransform(), start, 0.0f);
        // Equal views mean the passive camera shows no motion between frames either.
        test::ExpectMatrixNear(passive->GetPreviousView(), passive->GetView(), 0.0f);
    }

} // namespace vessra
