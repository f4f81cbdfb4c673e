#pragma once

#include "content_loader.h"
#include "texture_loader.h"

#include "core/particle_spawner_desc.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

namespace vessra
{
    class ContentListener;
    class Texture;
    struct ContentBlock;

    enum class ContentState : uint32_t
    {
        New    = 0, // handed over, not yet in the managers and the scene
        Active = 1,
        Unload = 2, // leaves the scene at the next update
    };

    // One managed unit of content.
    struct ContentRecord
    {
        ContentState                  State       = ContentState::New;
        uint64_t                      UnloadFrame = UINT64_MAX; // the frame it left the scene
        std::unique_ptr<ContentBlock> Block;
        std::wstring                  Name;
        bool                          InScene     = false; // its components are listed and its entities in the scene
    };

    // Owns everything loaded: textures by path and content blocks by name. Starts loads through
    // its loaders, tells the listeners of new and departing content, brings new content into the
    // component managers and the scene once per frame (main thread) and frees departed content
    // BackBufferCount frames later on a worker.
    //
    // Lock order: the manager's mutex is never held while listeners run, so a listener may call
    // GetTexture.
    class ContentManager
    {
    public:
        ContentManager();
        virtual ~ContentManager();

        ContentManager(const ContentManager&)            = delete;
        ContentManager& operator=(const ContentManager&) = delete;

        // Loads. Each counts its pending load before it starts; a load that fails ends it all the same.
        void LoadGLTFToScene(const std::wstring& path);
        void LoadParticlesToScene(const std::vector<ParticleSpawnerDesc>& descs);
        void LoadTexture(const TextureLoadInfo& info, TextureLoadCompletionCallback callback, void* additionalParams);
        void LoadTextures(const std::vector<TextureLoadInfo>& infos, TextureLoadCompletionCallback callback,
                          void* additionalParams);

        void AddContentListener(ContentListener* listener);
        void RemoveContentListener(ContentListener* listener);

        // The managed texture of that name, or null.
        const Texture* GetTexture(const std::wstring& name);

        // Takes the block (block becomes null) and manages it under name. A name already in use
        // gets a numbered suffix (logged), so no content is ever dropped. Always true.
        bool StartManagingContent(const std::wstring& name, std::unique_ptr<ContentBlock>& block, bool loaderContent);
        // Offers a loaded texture under its path and ends one pending texture load. False when
        // the path is already managed: the caller keeps (and frees) its texture.
        bool StartManagingTexture(const std::wstring& name, std::unique_ptr<Texture>& texture);

        // Ends a pending load that produced nothing (a missing or malformed file).
        void EndPendingContentLoad();
        void EndPendingTextureLoad();

        // Asks for the content of that name to leave the scene at the next update. False when no
        // active or new content has that name.
        bool UnloadContent(const std::wstring& name);

        // Once per frame on the main thread.
        void Update(uint64_t frame);
        // Releases the queued content whose UnloadFrame is at most frame.
        void UnloadQueuedContent(uint64_t frame);
        // Main thread, after the workers stopped: everything leaves and is freed.
        void Shutdown();

        int32_t PendingContentLoads() const { return m_pendingContentLoads.load(); }
        int32_t PendingTextureLoads() const { return m_pendingTextureLoads.load(); }
        // True while any load is in flight (what the task manager's shutdown waits for).
        bool    LoadsInFlight() const { return PendingContentLoads() > 0 || PendingTextureLoads() > 0; }

        // The names of the managed content, in name order.
        std::vector<std::wstring> GetContentNames();
        size_t                    GetTextureCount();

        ContentLoader* GetLoader(ContentLoaderType type) const;
        // Installs a loader (tests; replaces the one created by the constructor).
        void SetLoader(ContentLoaderType type, std::unique_ptr<ContentLoader> loader);

        // A request's texture for its requester: counts one more holder. Textures leave the
        // manager only when every holder let go (their blocks were released) or at shutdown.
        const Texture* AcquireTexture(const std::wstring& name);

    private:
        struct ManagedTexture
        {
            std::unique_ptr<Texture> TextureObject;
            uint32_t                 Holders = 0;
        };

        // Update's work under the lock; true (with the frame to release up to) when a release is due.
        bool UpdateRecords(uint64_t frame, uint64_t backBuffers, uint64_t& releaseFrame);
        // Under m_mutex.
        void UnloadContentBlock(ContentRecord& record, uint64_t frame);
        std::wstring UniqueContentName(const std::wstring& name);
        void ReleaseTextures(const ContentBlock& block, std::vector<std::unique_ptr<Texture>>& freed);
        void NotifyUnloaded(ContentBlock* block);

        std::vector<std::unique_ptr<ContentLoader>> m_loaders;
        std::map<std::wstring, ManagedTexture>      m_textures;
        std::mutex                                  m_mutex;
        std::map<std::wstring, std::unique_ptr<ContentRecord>> m_records;
        std::set<std::wstring>                      m_reservedNames; // handed over, listeners being told
        std::vector<std::unique_ptr<ContentRecord>> m_unloadQueue;   // in the order they left the scene
        std::atomic<int32_t>                        m_pendingContentLoads = 0;
        std::atomic<int32_t>                        m_pendingTextureLoads = 0;
        std::unordered_set<ContentListener*>        m_listeners;
    };

    // The program's content manager; a critical error when there is none.
    ContentManager* GetContentManager();

} // namespace vessra
