#include "renderdoc_capture.h"

#include <renderdoc_app.h>

#include <dlfcn.h>

namespace vessra
{
    namespace
    {
        constexpr const char* kLibraryName = "librenderdoc.so";
        // The interface version the framework was written against.
        constexpr RENDERDOC_Version kApiVersion = eRENDERDOC_API_Version_1_1_2;
        // ShowReplayUI exists from this interface version on; older tables end before it.
        constexpr int kShowReplayUIMinor = 5;
    } // namespace

    struct RenderDocCapture::Api : RENDERDOC_API_1_1_2
    {
    };

    std::unique_ptr<RenderDocCapture> RenderDocCapture::Load()
    {
        // RTLD_NOLOAD first: the tool may already have injected itself into this process.
        void* library = dlopen(kLibraryName, RTLD_NOW | RTLD_NOLOAD);
        if (library == nullptr)
            library = dlopen(kLibraryName, RTLD_NOW);
        if (library == nullptr)
            return nullptr;

        auto getApi = reinterpret_cast<pRENDERDOC_GetAPI>(dlsym(library, "RENDERDOC_GetAPI"));
        void* api   = nullptr;
        if (getApi == nullptr || getApi(kApiVersion, &api) != 1 || api == nullptr)
        {
            dlclose(library);
            return nullptr;
        }
        return std::unique_ptr<RenderDocCapture>(new RenderDocCapture(library, static_cast<const Api*>(api)));
    }

    RenderDocCapture::RenderDocCapture(void* library, const Api* api)
        : m_library(library)
        , m_api(api)
    {
    }

    RenderDocCapture::~RenderDocCapture()
    {
        // The library hooks the process; unloading it under live hooks is unsafe, so it stays.
        m_library = nullptr;
    }

    void RenderDocCapture::StartFrameCapture()
    {
        m_api->StartFrameCapture(nullptr, nullptr);
    }

    void RenderDocCapture::EndFrameCapture()
    {
        m_api->EndFrameCapture(nullptr, nullptr);
    }

    void RenderDocCapture::LaunchReplayUI()
    {
        m_api->LaunchReplayUI(1, nullptr);

        int major = 0, minor = 0, patch = 0;
        m_api->GetAPIVersion(&major, &minor, &patch);
        if (major > 1 || (major == 1 && minor >= kShowReplayUIMinor))
            reinterpret_cast<const RENDERDOC_API_1_5_0*>(m_api)->ShowReplayUI();
    }

} // namespace vessra
