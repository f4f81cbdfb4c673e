/*
 * Turns an entity's transform into view, projection and inverse matrices, keeps last frame's
 * copies, and steers the active camera from input. An update first saves the current matrices as
 * the previous ones, then takes the pose either from an animated entity or from mouse, keys and
 * pad. LookAt writes the view, the entity transform and the angles and marks the camera dirty;
 * UpdateJitteredProjection then rebuilds what depends on them. A new pose or jitter therefore
 * reaches the combined matrices only once that call follows.
 */
#include "camera_component.h"

#include "animation_component.h"
#include "core/input_manager.h"
#include "core/math/matrix_ops.h"
#include "core/math/projection.h"
#include "entity.h"
#include "scene.h"
#include "scene_environment.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vessra
{
    namespace
    {
        // The horizontal field of view never exceeds 90 degrees.
        constexpr float kMaxHorizontalFov = std::numbers::pi_v<float> / 2.0f;
        // Mouse pixels (or stick units times 100) per radian of turn.
        constexpr float kRotationDivisor = 100.0f;
        // Orbit pitch stops just short of the poles (about 89 degrees), where the look-at up
        // vector would be parallel to the view direction.
        constexpr float kMaxOrbitPitch = 1.553343f;
        // Closest the orbit wheel brings the camera to its centre.
        constexpr float kMinOrbitDistance = 0.01f;
        // World units per wheel notch are 1 / this.
        constexpr float kWheelNotchesPerUnit = 3.0f;

        constexpr uint8_t kMouseLeft  = 1;
        constexpr uint8_t kMouseRight = 2;

        constexpr Vec4 kWorldUp = {0.0f, 1.0f, 0.0f, 0.0f};

        float KeyValue(const InputState& input, KeyboardInputs key)
        {
            return (input.KeysDown & (uint64_t{1} << key)) != 0 ? 1.0f : 0.0f;
        }

        Vec4 Position3(const Mat4& transform) { return Vec4{transform[3].x, transform[3].y, transform[3].z, 0.0f}; }

        float DisplayAspect()
        {
            const ResolutionInfo res = GetSceneEnvironment().GetResolutionInfo();
            return static_cast<float>(res.DisplayWidth) / static_cast<float>(res.DisplayHeight);
        }
    } // namespace

    // data must not be null, and the owner must already stand at its starting pose, which is
    // stored for ResetCamera. The requested field of view is copied before ProjectionByType runs,
    // because that call may overwrite YFov.
    CameraComponent::CameraComponent(Entity* owner, ComponentData* data, ComponentMgr* manager)
        : Component(owner, data, manager)
        , m_data(static_cast<CameraComponentData*>(data))
        , m_initialTransform(owner->GetTransform())
        , m_requestedYFov(m_data->YFov)
        , m_invertedDepth(GetSceneEnvironment().InvertedDepth())
    {
        m_projection = ProjectionByType();
        m_distance   = Length3(Position3(owner->GetTransform()));

        m_view        = InverseMatrix(owner->GetTransform());
        m_inverseView = owner->GetTransform();

        m_projectionJittered = TranslationMatrix(m_jitterX, m_jitterY, 0.0f) * m_projection;
        UpdateMatrices();
        YawPitchFromView();

        RollPreviousMatrices();
    }

    Mat4 CameraComponent::ProjectionByType()
    {
        switch (m_data->Type)
        {
        case CameraType::Perspective:
            return CalculatePerspectiveMatrix();
        case CameraType::Orthographic:
            return CalculateOrthographicMatrix();
        default:
            return Mat4::Identity();
        }
    }

    void CameraComponent::YawPitchFromView()
    {
        // The view's third row is the camera's backward axis in world space.
        m_yaw   = std::atan2(m_view[0].z, m_view[2].z);
        // A backward axis of (0, 0, 1) gives yaw 0 and pitch 0, and (1, 0, 0) gives yaw pi/2. The
        // square root is never negative, so pitch stays within -pi/2 .. pi/2.
        m_pitch = std::atan2(m_view[1].z, std::sqrt(m_view[0].z * m_view[0].z + m_view[2].z * m_view[2].z));
    }

    void CameraComponent::RollPreviousMatrices()
    {
        m_previousView               = m_view;
        m_previousViewProjection     = m_viewProjection;
        m_previousProjectionJittered = m_projectionJittered;
    }

    Vec4 CameraComponent::GetCameraPos() const { return Position3(m_inverseView); }

    void CameraComponent::SetProjectionJitterValues(float x, float y)
    {
        m_jitterX = x;
        m_jitterY = y;
        m_dirty   = true;
    }

    Mat4 CameraComponent::CalculatePerspectiveMatrix()
    {
        const float aspect = DisplayAspect();
        m_data->Aspect     = aspect;
        // The horizontal field is taken as vertical times aspect. A request of 1.0 at 16:9 gives
        // 1.778, is capped at 1.571 and comes back as 0.884 vertical; at 4:3 it gives 1.333 and
        // stays 1.0.
        m_data->YFov       = std::min(m_requestedYFov * aspect, kMaxHorizontalFov) / aspect;
        return Perspective(m_data->YFov, m_data->Aspect, m_data->Znear, m_data->Zfar, m_invertedDepth);
    }

    Mat4 CameraComponent::CalculateOrthographicMatrix()
    {
        const float halfWidth  = m_data->Xmag * 0.5f;
        const float halfHeight = m_data->Ymag * 0.5f;
        return Orthographic(-halfWidth, halfWidth, -halfHeight, halfHeight, m_data->Znear, m_data->Zfar, m_invertedDepth);
    }

    void CameraComponent::UpdateMatrices()
    {
        // All three results include the jitter, so the inverses undo exactly what the jittered
        // projection did; m_projection itself stays free of it.
        m_viewProjection        = m_projectionJittered * m_view;
        m_inverseProjection     = InverseMatrix(m_projectionJittered);
        m_inverseViewProjection = InverseMatrix(m_viewProjection);
    }

    // Does nothing unless the camera is dirty, so a display resize also waits for that. The type
    // is tested before Aspect because an orthographic camera keeps Ymag in the same union storage.
    void CameraComponent::UpdateJitteredProjection()
    {
        if (!m_dirty)
            return;
        // The projection follows display resizes.
        if (m_data->Type == CameraType::Perspective && m_data->Aspect != DisplayAspect())
            m_projection = CalculatePerspectiveMatrix();
        // This is the distance from the world origin; Update uses it as the orbit radius.
        m_distance           = Length3(Position3(GetOwner()->GetTransform()));
        // Multiplying from the left adds the jitter times w to x and y, so after the perspective
        // divide every point shifts by the same amount, whatever its depth.
        m_projectionJittered = TranslationMatrix(m_jitterX, m_jitterY, 0.0f) * m_projection;
        UpdateMatrices();
        m_dirty = false;
    }

    // eye and target must differ, and the line between them must not be parallel to the world up
    // vector. The angles are read back from the new view, so the stored yaw stays within -pi ..
    // pi.
    void CameraComponent::LookAt(const Vec4& eye, const Vec4& target)
    {
        m_view        = LookAtMatrix(eye, target, kWorldUp);
        m_inverseView = InverseMatrix(m_view);
        GetOwner()->SetTransform(m_inverseView);
        m_dirty = true;
        YawPitchFromView();
    }

    void CameraComponent::ResetCamera()
    {
        GetOwner()->SetTransform(m_initialTransform);
        m_projection         = ProjectionByType();
        m_distance           = Length3(Position3(m_initialTransform));
        m_view               = InverseMatrix(m_initialTransform);
        m_inverseView        = m_initialTransform;
        m_jitterX            = 0.0f;
        m_jitterY            = 0.0f;
        m_projectionJittered = m_projection;
        UpdateMatrices();
        YawPitchFromView();
        // A reset shows no motion.
        RollPreviousMatrices();
        m_dirty = true;
    }

    void CameraComponent::Update(double deltaTime)
    {
        // Has to come before the current matrices change, and before the early returns, so that an
        // inactive camera does not keep showing old motion.
        RollPreviousMatrices();

        // A camera on an animated node follows the animation, whose manager has already placed
        // the entity this frame; flying does not apply.
        const ComponentMgr* animations = AnimationComponentMgr::Get();
        const auto* animation = static_cast<const AnimationComponent*>(animations ? GetOwner()->GetComponent(animations) : nullptr);
        if (animation != nullptr && animation->DrivesNode())
        {
            m_inverseView = GetOwner()->GetTransform();
            m_view        = InverseMatrix(m_inverseView);
            YawPitchFromView();
            m_dirty = true;
            UpdateJitteredProjection();
            return;
        }

        const SceneEnvironment& env   = GetSceneEnvironment();
        const Scene*            scene = env.GetScene();
        if (scene == nullptr || scene->GetActiveCamera() != this)
            return;

        static const InputState kNoInput = {};
        const InputState*       inputPtr = env.GetInputState();
        const InputState&       input    = inputPtr != nullptr ? *inputPtr : kNoInput;

        // Reading the released bits flips the mode once per click; the down bits would flip it on
        // every update while the button is held.
        if ((input.MouseButtonsReleased & kMouseRight) != 0 || (input.PadButtonsReleased & Pad_LeftThumb) != 0)
            m_orbitMode = !m_orbitMode;

        bool rotated = false;
        // The stick takes precedence, so stick and mouse turns never add up. A drag of 50 pixels
        // turns the camera by 0.5 radians.
        if (input.RightThumbX != 0.0f || input.RightThumbY != 0.0f)
        {
            m_yaw -= input.RightThumbX / kRotationDivisor;
            m_pitch += input.RightThumbY / kRotationDivisor;
            rotated = true;
        }
        else if ((input.MouseButtonsDown & kMouseLeft) != 0)
        {
            m_yaw -= static_cast<float>(input.MouseXDelta) / kRotationDivisor;
            m_pitch += static_cast<float>(input.MouseYDelta) / kRotationDivisor;
            rotated = true;
        }

        if (KeyValue(input, Key_R) != 0.0f || (input.PadButtonsDown & Pad_Back) != 0)
        {
            // ResetCamera derives yaw and pitch again, which discards any turn added above.
            ResetCamera();
            UpdateJitteredProjection();
            return;
        }

        Vec4 eye    = GetCameraPos();
        // The polar vector points backward, so subtracting it puts the target in front. If nothing
        // below moves the eye, LookAt rebuilds the pose from the angles alone.
        Vec4 target = Subtract(eye, ToVec4(PolarToVector(m_yaw, m_pitch), 0.0f));

        const float wheel = static_cast<float>(input.MouseWheelDelta);
        if (m_orbitMode && (rotated || wheel != 0.0f))
        {
            m_pitch                 = std::clamp(m_pitch, -kMaxOrbitPitch, kMaxOrbitPitch);
            const Vec4  backward    = m_inverseView[2];
            // The centre uses the orientation from before this turn, so it stays put while the eye
            // swings round it. With the eye at (0, 0, 5) looking down -z, the distance is 5 and
            // the centre is the origin; three wheel notches then give 5 - 3 / 3 = 4.
            const Vec4  centre      = Subtract(eye, Scale(Vec4{backward.x, backward.y, backward.z, 0.0f}, m_distance));
            const float newDistance = std::max(kMinOrbitDistance, m_distance - wheel / kWheelNotchesPerUnit);
            eye    = Add(centre, Scale(ToVec4(PolarToVector(m_yaw, m_pitch), 0.0f), newDistance));
            target = centre;
        }
        else
        {
            // Free flight; also the keys' way of moving an orbiting camera that is not turning.
            const float right = KeyValue(input, Key_D) - KeyValue(input, Key_A) + input.LeftThumbX;
            const float up    = KeyValue(input, Key_E) - KeyValue(input, Key_Q) - input.LeftTrigger + input.RightTrigger;
            const float back  = KeyValue(input, Key_S) - KeyValue(input, Key_W) - input.LeftThumbY;
            if (rotated || right != 0.0f || up != 0.0f || back != 0.0f)
            {
                const float step = m_moveSpeed * static_cast<float>(deltaTime);
                Vec4 move = Add(Add(Scale(m_inverseView[0], right), Scale(m_inverseView[1], up)), Scale(m_inverseView[2], back));
                move.w    = 0.0f;
                eye       = Add(eye, Scale(move, step));
                target    = Subtract(eye, ToVec4(PolarToVector(m_yaw, m_pitch), 0.0f));
            }
        }

        // Called even without movement: it marks the camera dirty, so the call after it always
        // applies the latest jitter.
        LookAt(eye, target);
        UpdateJitteredProjection();
    }

    std::unique_ptr<Component> CameraComponentMgr::SpawnComponent(Entity* owner, ComponentData* data)
    {
        // The caller owns the component; the entity only receives a plain pointer.
        auto component = std::make_unique<CameraComponent>(owner, data, this);
        owner->AddComponent(component.get());
        return component;
    }

} // namespace vessra
