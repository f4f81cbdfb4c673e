#pragma once

#include "component.h"
#include "core/math/vector_math.h"

#include <cstdint>
#include <memory>
#include <string>

namespace vessra
{
    enum class CameraType : uint32_t
    {
        Perspective  = 0,
        Orthographic = 1,
    };

    struct CameraComponentData : public ComponentData
    {
        CameraType Type  = CameraType::Perspective;
        float      Znear = 0.0f;
        float      Zfar  = 0.0f;
        // Perspective: vertical field of view (radians) and width / height; orthographic:
        // horizontal and vertical size. The perspective projection writes both back.
        union
        {
            float YFov = 0.0f;
            float Xmag;
        };
        union
        {
            float Aspect = 0.0f;
            float Ymag;
        };
        std::wstring Name;
    };

    // A camera's matrices, previous-frame matrices and projection jitter. The scene's active
    // camera also flies (or orbits) from this frame's input.
    class CameraComponent : public Component
    {
    public:
        CameraComponent(Entity* owner, ComponentData* data, ComponentMgr* manager);
        ~CameraComponent() override = default;

        void Update(double deltaTime) override;

        // Clip-space offset; reaches the matrices at the camera's next update (the next frame).
        void SetProjectionJitterValues(float x, float y);

        void LookAt(const Vec4& eye, const Vec4& target);
        void ResetCamera();
        void UpdateMatrices();
        void UpdateJitteredProjection();
        Mat4 CalculatePerspectiveMatrix();
        Mat4 CalculateOrthographicMatrix();

        const Mat4& GetView() const { return m_view; }
        const Mat4& GetProjection() const { return m_projection; }
        const Mat4& GetViewProjection() const { return m_viewProjection; }
        const Mat4& GetInverseView() const { return m_inverseView; }
        const Mat4& GetInverseProjection() const { return m_inverseProjection; }
        const Mat4& GetInverseViewProjection() const { return m_inverseViewProjection; }
        const Mat4& GetPreviousView() const { return m_previousView; }
        const Mat4& GetPreviousViewProjection() const { return m_previousViewProjection; }
        const Mat4& GetProjectionJittered() const { return m_projectionJittered; }
        const Mat4& GetPreviousProjectionJittered() const { return m_previousProjectionJittered; }

        float GetNearPlane() const { return m_data->Znear; }
        float GetFarPlane() const { return m_data->Zfar; }
        float GetFovY() const { return m_data->YFov; }
        float GetAspectRatio() const { return m_data->Aspect; }
        // Fourth column of InverseView, w 0.
        Vec4  GetCameraPos() const;
        float GetJitterX() const { return m_jitterX; }
        float GetJitterY() const { return m_jitterY; }
        float GetYaw() const { return m_yaw; }
        float GetPitch() const { return m_pitch; }
        float GetDistance() const { return m_distance; }
        bool  IsOrbitMode() const { return m_orbitMode; }
        const CameraComponentData& GetData() const { return *m_data; }

    private:
        Mat4 ProjectionByType();
        void YawPitchFromView();
        void RollPreviousMatrices();

        CameraComponentData* m_data = nullptr;
        Mat4  m_initialTransform;
        float m_distance = 0.0f;
        float m_yaw      = 0.0f;
        float m_pitch    = 0.0f;

        // In the order the scene copies them.
        Mat4 m_view                   = Mat4::Identity();
        Mat4 m_projection             = Mat4::Identity();
        Mat4 m_viewProjection         = Mat4::Identity();
        Mat4 m_inverseView            = Mat4::Identity();
        Mat4 m_inverseProjection      = Mat4::Identity();
        Mat4 m_inverseViewProjection  = Mat4::Identity();
        Mat4 m_previousView           = Mat4::Identity();
        Mat4 m_previousViewProjection = Mat4::Identity();

        float m_moveSpeed = 1.0f; // world units per second of free flight
        bool  m_dirty     = true;
        bool  m_orbitMode = true;
        float m_jitterX   = 0.0f;
        float m_jitterY   = 0.0f;
        Mat4  m_projectionJittered         = Mat4::Identity();
        Mat4  m_previousProjectionJittered = Mat4::Identity();

        // The field of view first asked for: narrowing for a wide display must not lose it, or a
        // later resize back to a narrow display could never widen again.
        float m_requestedYFov = 0.0f;
        bool  m_invertedDepth = false;
    };

    class CameraComponentMgr : public ComponentMgrSingleton<CameraComponentMgr>
    {
    public:
        static constexpr const wchar_t* kClassName = L"CameraComponentMgr";
        static constexpr const wchar_t* kTypeName  = L"CameraComponent";

        ~CameraComponentMgr() override = default;

        std::unique_ptr<Component> SpawnComponent(Entity* owner, ComponentData* data) override;
        const wchar_t*             GetComponentType() const override { return kTypeName; }
    };

} // namespace vessra
