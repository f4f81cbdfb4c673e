#pragma once

#include "core/framework_config.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vessra
{
    class CommandList;
    class DeviceInternal;
    class SwapChain;
    struct Barrier;
    struct FrameReleaseRecord;
    struct TextureCopyDesc;
    enum class ShadingRate : uint32_t;
    struct VariableShadingRateInfo;

    enum class DeviceFeature : uint32_t
    {
        None     = 0,
        FP16     = 0x1,
        VRSTier1 = 0x2,
        VRSTier2 = 0x4,
        RT_1_0   = 0x8,  // ray-tracing pipelines
        RT_1_1   = 0x10, // inline ray queries
        WaveSize = 0x20, // waves of 32 and of 64 lanes can both be requested
    };

    constexpr DeviceFeature operator|(DeviceFeature a, DeviceFeature b)
    {
        return static_cast<DeviceFeature>(static_cast<uint32_t>(a) | static_cast<uint32_t>(b));
    }

    enum class QueueType : uint32_t
    {
        Graphics = 0,
        Compute  = 1,
        Copy     = 2,
        Count    = 3, // also "no queue"
    };

    constexpr uint32_t kQueueTypeCount = static_cast<uint32_t>(QueueType::Count);

    // Most shading rates a device reports.
    constexpr uint32_t kMaxShadingRates = 9;

    struct VRSFeatureInfo
    {
        bool        AdditionalShadingRatesSupported = false;
        ShadingRate ShadingRates[kMaxShadingRates]  = {};
        uint32_t    NumShadingRates                 = 0;
        uint32_t    Combiners                       = 0; // ShadingRateCombiner bits
        uint32_t    MinTileSize[2]                  = {};
        uint32_t    MaxTileSize[2]                  = {};
    };

    // The graphics device: feature bits, queues, submission, waits and immediate operations.
    class Device
    {
    public:
        // Creates the backend device; ends the program on a fatal failure. Without a window
        // (tests) the device has no surface and cannot present.
        static std::unique_ptr<Device> CreateDevice();

        virtual ~Device();

        Device(const Device&)            = delete;
        Device& operator=(const Device&) = delete;

        // Fills a VRSFeatureInfo for VRSTier1/VRSTier2; other features leave pInfo untouched.
        virtual void     GetFeatureInfo(DeviceFeature feature, void* pInfo) = 0;
        virtual void     FlushQueue(QueueType queueType) = 0;
        virtual uint64_t QueryPerformanceFrequency(QueueType queueType) = 0;
        // A new list, recording, on a pooled command pool. The caller deletes it after its
        // submission completed.
        virtual std::unique_ptr<CommandList> CreateCommandList(const wchar_t* name, QueueType queueType) = 0;
        virtual uint64_t PresentSwapChain(SwapChain* pSwapChain) = 0;
        virtual void     WaitOnQueue(uint64_t waitValue, QueueType queueType) const = 0;
        // Returns the timeline value that marks the batch's completion; does not wait.
        virtual uint64_t ExecuteCommandLists(std::vector<CommandList*>& cmdLists, QueueType queueType,
                                             bool isFrameEnd = false) = 0;
        virtual void     ExecuteCommandListsImmediate(std::vector<CommandList*>& cmdLists, QueueType queueType) = 0;
        virtual void     ExecuteResourceTransitionImmediate(uint32_t barrierCount, const Barrier* pBarriers) = 0;
        virtual void     ExecuteTextureResourceCopyImmediate(uint32_t resourceCopyCount, const TextureCopyDesc* pCopyDescs) = 0;

        virtual DeviceInternal*       GetImpl()       = 0;
        virtual const DeviceInternal* GetImpl() const = 0;

        // Frame protocol: the frame's graphics list, then its submission and deferred release.
        CommandList* BeginFrame();
        void         EndFrame();
        void         FlushAllCommandQueues();

        bool        HasFeature(DeviceFeature feature) const { return (m_supportedFeatures & static_cast<uint32_t>(feature)) != 0; }
        // Whether descriptors of a bound table may stay unwritten while no shader reads them.
        bool        HasPartiallyBoundDescriptors() const { return m_partiallyBoundDescriptors; }
        ShaderModel GetShaderModel() const { return m_maxSupportedShaderModel; }
        uint32_t    GetWaveLaneCountMin() const { return m_minWaveLaneCount; }
        uint32_t    GetWaveLaneCountMax() const { return m_maxWaveLaneCount; }
        CommandList* GetFrameCommandList() const { return m_pFrameCmdList.get(); }

        // The variable-shading state a sample overwrites as a whole and the raster passes that opt
        // in hand to BeginRaster, with the shading-rate image's tile size in pixels.
        VariableShadingRateInfo&       GetVariableShadingRateInfo() { return *m_pVariableShadingRateInfo; }
        const VariableShadingRateInfo& GetVariableShadingRateInfo() const { return *m_pVariableShadingRateInfo; }
        void     SetShadingRateImageTileSize(uint32_t width, uint32_t height) { m_shadingRateImageTileSize[0] = width; m_shadingRateImageTileSize[1] = height; }
        uint32_t GetShadingRateImageTileWidth() const { return m_shadingRateImageTileSize[0]; }
        uint32_t GetShadingRateImageTileHeight() const { return m_shadingRateImageTileSize[1]; }

        const std::wstring& GetDeviceName() const { return m_deviceName; }
        const std::wstring& GetDriverVersion() const { return m_driverVersion; }
        const std::wstring& GetGraphicsAPI() const { return m_graphicsAPI; }
        const std::wstring& GetGraphicsAPIShort() const { return m_graphicsAPIShort; }
        const std::wstring& GetGraphicsAPIPretty() const { return m_graphicsAPIPretty; }
        const std::wstring& GetGraphicsAPIVersion() const { return m_graphicsAPIVersion; }

    protected:
        Device();

        // Deletes the lists of every frame still awaiting release, after waiting for the release
        // tasks that are already running; tasks that start later find nothing to do. The queues
        // must be idle. The backend's destructor calls it while the device still works.
        void ReleaseAllFrameCommandLists();

        uint32_t    m_supportedFeatures       = 0;
        ShaderModel m_maxSupportedShaderModel = ShaderModel::SM6_2;
        uint32_t    m_minWaveLaneCount        = 32;
        uint32_t    m_maxWaveLaneCount        = 32;
        bool        m_partiallyBoundDescriptors = false;

        std::unique_ptr<CommandList> m_pFrameCmdList;

        std::wstring m_deviceName         = L"Not Set";
        std::wstring m_driverVersion      = L"Not Set";
        std::wstring m_graphicsAPI        = L"Not Set";
        std::wstring m_graphicsAPIShort   = L"Not Set";
        std::wstring m_graphicsAPIPretty  = L"Not Set";
        std::wstring m_graphicsAPIVersion = L"Not Set";

    private:
        struct FrameReleases;

        // End-of-frame task: waits for the frame's value, then deletes its lists, unless the
        // device has released them already.
        static void ReleaseFrameCommandLists(FrameReleases& releases, FrameReleaseRecord* pRecord);

        // Shared with the release tasks, which may run after the device is gone.
        std::shared_ptr<FrameReleases> m_frameReleases;

        std::unique_ptr<VariableShadingRateInfo> m_pVariableShadingRateInfo;
        uint32_t                                 m_shadingRateImageTileSize[2] = {};
    };

    // Lists of one finished frame, released once the graphics timeline reaches Value.
    struct FrameReleaseRecord
    {
        std::vector<std::unique_ptr<CommandList>> CmdLists;
        uint64_t                                  Value = 0;
    };

} // namespace vessra
