/*
 * Holds loaded content and textures and moves each content block through its life. A loader hands
 * a block to StartManagingContent, which tells the listeners and stores it as new; the next Update
 * puts it into the component managers and the scene. UnloadContent marks it, a later Update takes
 * it out and queues it, and after a few frames a posted task runs UnloadQueuedContent, which tells
 * the listeners and frees the block along with textures that have no holder left. One mutex guards
 * the records, textures, queue and listeners, while the pending counts are atomics.
 */
#include "content_manager.h"

#include "content_environment.h"
#include "gltf_loader.h"
#include "particle_loader.h"

#include "core/assert.h"
#include "core/content_listener.h"
#include "render/texture.h"
#include "scene/component.h"
#include "scene/content_block.h"
#include "scene/scene.h"

#include <algorithm>

namespace vessra
{
    namespace
    {
        // The first manager constructed takes this slot. One made while the slot is taken works
        // but is not reachable through GetContentManager(), and its destructor leaves the slot
        // alone.
        std::atomic<ContentManager*> s_contentManager = nullptr;

        constexpr const wchar_t* kMapEmplaceWarning = L"Performance Warning: Using std::map::emplace on the main thread while app is running.";
        constexpr const wchar_t* kMapFindWarning    = L"Performance Warning: Using std::map::find on the main thread while app is running.";

        void WarnOnMainThread(const wchar_t* message)
        {
            if (GetContentEnvironment().OnMainThreadWhileRunning())
                LogError(L"%ls", message);
        }
    } // namespace

    ContentManager* GetContentManager()
    {
        ContentManager* manager = s_contentManager.load();
        if (manager == nullptr)
            CriticalError(L"No framework instance to query. Application will crash.");
        return manager;
    }

    ContentManager::ContentManager()
    {
        // Slots are indexed by the enum's values, so a new loader type needs its own line here.
        // GetLoader gives null for an unfilled slot, and the load methods then log an error and
        // count nothing.
        m_loaders.resize(static_cast<size_t>(ContentLoaderType::Count));
        m_loaders[static_cast<size_t>(ContentLoaderType::GLTF)]     = std::make_unique<GLTFLoader>(*this);
        m_loaders[static_cast<size_t>(ContentLoaderType::Texture)]  = std::make_unique<TextureLoader>(*this);
        m_loaders[static_cast<size_t>(ContentLoaderType::Particle)] = std::make_unique<ParticleLoader>(*this);

        ContentManager* expected = nullptr;
        s_contentManager.compare_exchange_strong(expected, this);
    }

    ContentManager::~ContentManager()
    {
        ContentManager* expected = this;
        s_contentManager.compare_exchange_strong(expected, nullptr);
        // Members are destroyed in reverse order of declaration, which would leave the loaders
        // until last. Clearing them here lets them go while the mutex and the maps still exist.
        m_loaders.clear();
    }

    ContentLoader* ContentManager::GetLoader(ContentLoaderType type) const
    {
        const auto index = static_cast<size_t>(type);
        return index < m_loaders.size() ? m_loaders[index].get() : nullptr;
    }

    void ContentManager::SetLoader(ContentLoaderType type, std::unique_ptr<ContentLoader> loader)
    {
        const auto index = static_cast<size_t>(type);
        if (index < m_loaders.size())
            m_loaders[index] = std::move(loader);
    }

    // ---- Loads --------------------------------------------------------------------------------

    void ContentManager::LoadGLTFToScene(const std::wstring& path)
    {
        ContentLoader* loader = GetLoader(ContentLoaderType::GLTF);
        if (loader == nullptr)
        {
            LogError(L"Could not find GLTF loader");
            return;
        }
        // Counted before the call because, without a task manager, the whole load can run inside
        // LoadAsync and lower the count before it returns.
        ++m_pendingContentLoads;
        std::wstring copy = path;
        loader->LoadAsync(&copy);
    }

    void ContentManager::LoadParticlesToScene(const std::vector<ParticleSpawnerDesc>& descs)
    {
        ContentLoader* loader = GetLoader(ContentLoaderType::Particle);
        if (loader == nullptr)
        {
            LogError(L"Could not find particle loader");
            return;
        }
        ++m_pendingContentLoads;
        std::vector<ParticleSpawnerDesc> copy = descs;
        loader->LoadMultipleAsync(&copy);
    }

    void ContentManager::LoadTexture(const TextureLoadInfo& info, TextureLoadCompletionCallback callback, void* additionalParams)
    {
        ContentLoader* loader = GetLoader(ContentLoaderType::Texture);
        if (loader == nullptr)
        {
            LogError(L"Could not find texture loader");
            return;
        }
        ++m_pendingTextureLoads;
        TextureLoadParams params{ { info }, std::move(callback), additionalParams };
        loader->LoadAsync(&params);
    }

    void ContentManager::LoadTextures(const std::vector<TextureLoadInfo>& infos, TextureLoadCompletionCallback callback,
                                      void* additionalParams)
    {
        ContentLoader* loader = GetLoader(ContentLoaderType::Texture);
        if (loader == nullptr)
        {
            LogError(L"Could not find texture loader");
            return;
        }
        // StartManagingTexture and EndPendingTextureLoad each take off one, so the count goes up
        // per texture: 3 infos add 3 and an empty list adds nothing.
        m_pendingTextureLoads += static_cast<int32_t>(infos.size());
        TextureLoadParams params{ infos, std::move(callback), additionalParams };
        loader->LoadMultipleAsync(&params);
    }

    void ContentManager::EndPendingContentLoad()
    {
        --m_pendingContentLoads;
    }

    void ContentManager::EndPendingTextureLoad()
    {
        --m_pendingTextureLoads;
    }

    // ---- Listeners ----------------------------------------------------------------------------

    void ContentManager::AddContentListener(ContentListener* listener)
    {
        std::lock_guard lock(m_mutex);
        m_listeners.insert(listener);
    }

    void ContentManager::RemoveContentListener(ContentListener* listener)
    {
        std::lock_guard lock(m_mutex);
        m_listeners.erase(listener);
    }

    void ContentManager::NotifyUnloaded(ContentBlock* block)
    {
        // Callbacks run on a copy without the mutex, which is not recursive and which GetTexture
        // would lock again. Listeners added or removed during the round change only later ones.
        std::vector<ContentListener*> listeners;
        {
            std::lock_guard lock(m_mutex);
            listeners.assign(m_listeners.begin(), m_listeners.end());
        }
        for (ContentListener* listener : listeners)
            listener->OnContentUnloaded(block);
    }

    // ---- Textures -----------------------------------------------------------------------------

    const Texture* ContentManager::GetTexture(const std::wstring& name)
    {
        WarnOnMainThread(kMapFindWarning);
        std::lock_guard lock(m_mutex);
        const auto it = m_textures.find(name);
        // This lookup adds no holder, so the pointer is good only as long as others keep the
        // texture managed; AcquireTexture is the one that adds a hold.
        return it != m_textures.end() ? it->second.TextureObject.get() : nullptr;
    }

    const Texture* ContentManager::AcquireTexture(const std::wstring& name)
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_textures.find(name);
        if (it == m_textures.end())
            return nullptr;
        ++it->second.Holders;
        return it->second.TextureObject.get();
    }

    bool ContentManager::StartManagingTexture(const std::wstring& name, std::unique_ptr<Texture>& texture)
    {
        --m_pendingTextureLoads;
        std::lock_guard lock(m_mutex);
        // Tested before the move, so that a refused texture is still in the caller's pointer. The
        // pending load has ended in both cases.
        if (m_textures.count(name) != 0)
            return false;
        m_textures[name].TextureObject = std::move(texture);
        return true;
    }

    size_t ContentManager::GetTextureCount()
    {
        std::lock_guard lock(m_mutex);
        return m_textures.size();
    }

    // The caller holds m_mutex. Textures move into freed instead of being destroyed here, so their
    // destruction can wait until the lock is released.
    void ContentManager::ReleaseTextures(const ContentBlock& block, std::vector<std::unique_ptr<Texture>>& freed)
    {
        for (const Texture* texture : block.TextureAssets)
        {
            if (texture == nullptr)
                continue; // a failed load of the block's
            const std::wstring& name = texture->GetDesc().Name;
            const auto          it   = m_textures.find(name);
            // The pointer is compared as well as the name, so a different texture managed under
            // the same path keeps its holders.
            if (it == m_textures.end() || it->second.TextureObject.get() != texture)
            {
                LogError(L"Could not find texture %ls to unload", name.c_str());
                continue;
            }
            // Blocks that share a file share the texture: it goes with the last one.
            if (it->second.Holders > 0)
                --it->second.Holders;
            // With two holders, the first block released leaves 1 and the texture stays; the
            // second leaves 0 and it goes. A texture that never had a holder goes on the first
            // release.
            if (it->second.Holders == 0)
            {
                freed.push_back(std::move(it->second.TextureObject));
                m_textures.erase(it);
            }
        }
    }

    // ---- Content ------------------------------------------------------------------------------

    std::wstring ContentManager::UniqueContentName(const std::wstring& name)
    {
        // Reserved names count as taken too, because their records are not in m_records until the
        // listeners have been told. The caller holds m_mutex.
        auto taken = [this](const std::wstring& candidate) {
            return m_records.count(candidate) != 0 || m_reservedNames.count(candidate) != 0;
        };
        if (!taken(name))
            return name;
        // Numbering starts at 2: if "Level" and "Level #2" are taken, the result is "Level #3".
        for (uint32_t n = 2;; ++n)
        {
            std::wstring candidate = name + L" #" + std::to_wstring(n);
            if (!taken(candidate))
            {
                LogWarning(L"Content name %ls is already in use; managing the new content as %ls", name.c_str(),
                           candidate.c_str());
                return candidate;
            }
        }
    }

    bool ContentManager::StartManagingContent(const std::wstring& name, std::unique_ptr<ContentBlock>& block, bool loaderContent)
    {
        auto record   = std::make_unique<ContentRecord>();
        record->Block = std::move(block);

        std::vector<ContentListener*> listeners;
        {
            std::lock_guard lock(m_mutex);
            // Choosing and reserving the name happen under one lock, so another thread handing
            // over the same name meanwhile gets a suffix. Until the record is stored,
            // UnloadContent and GetContentNames do not know the name.
            record->Name = UniqueContentName(name);
            m_reservedNames.insert(record->Name);
            listeners.assign(m_listeners.begin(), m_listeners.end());
        }

        // Listeners learn of the block before it can become active, outside the lock.
        for (ContentListener* listener : listeners)
            listener->OnNewContentLoaded(record->Block.get());

        WarnOnMainThread(kMapEmplaceWarning);
        {
            std::lock_guard lock(m_mutex);
            m_reservedNames.erase(record->Name);
            // The key is copied first because the record that holds Name is moved from in the next
            // call.
            const std::wstring key = record->Name;
            m_records.emplace(key, std::move(record));
        }
        // Lowered after the record is stored, so this load still counts as in flight while the
        // listeners are being told. Other content was not counted and must not lower it.
        if (loaderContent)
            --m_pendingContentLoads;
        return true;
    }

    bool ContentManager::UnloadContent(const std::wstring& name)
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_records.find(name);
        if (it == m_records.end() || it->second->State == ContentState::Unload)
            return false;
        // Only the mark is set here; the scene and the component managers change at the next
        // Update. Content unloaded while still new goes to the queue without ever entering the
        // scene.
        it->second->State = ContentState::Unload;
        return true;
    }

    std::vector<std::wstring> ContentManager::GetContentNames()
    {
        std::lock_guard           lock(m_mutex);
        std::vector<std::wstring> names;
        for (const auto& [name, record] : m_records)
            names.push_back(name);
        return names;
    }

    void ContentManager::UnloadContentBlock(ContentRecord& record, uint64_t frame)
    {
        Scene* scene = GetContentEnvironment().GetScene();
        // Content that never became active has nothing in the managers or the scene.
        if (record.InScene)
        {
            for (const auto& dataBlock : record.Block->EntityDataBlocks)
            {
                for (const auto& component : dataBlock->Components)
                    component->GetManager()->RemoveComponent(component.get());
            }
            if (scene != nullptr)
                scene->RemoveContent(record.Block.get());
            record.InScene = false;
        }
        record.UnloadFrame = frame;
    }

    void ContentManager::Update(uint64_t frame)
    {
        const ContentEnvironment& env = GetContentEnvironment();
        uint64_t                  releaseFrame = 0;
        if (!UpdateRecords(frame, env.BackBufferCount(), releaseFrame))
            return;

        // Posted after the lock is gone: a task that runs at once takes the lock itself.
        Task task([this, releaseFrame](void*) { UnloadQueuedContent(releaseFrame); }, nullptr);
        // The task holds a bare pointer to this manager, so it has to run before the manager is
        // destroyed.
        env.AddTask(task);
    }

    bool ContentManager::UpdateRecords(uint64_t frame, uint64_t backBuffers, uint64_t& releaseFrame)
    {
        Scene*          scene = GetContentEnvironment().GetScene();
        std::lock_guard lock(m_mutex);
        for (auto it = m_records.begin(); it != m_records.end();)
        {
            ContentRecord& record = *it->second;
            if (record.State == ContentState::New)
            {
                for (const auto& dataBlock : record.Block->EntityDataBlocks)
                {
                    for (const auto& component : dataBlock->Components)
                        component->GetManager()->AddComponent(component.get());
                }
                if (scene != nullptr)
                    scene->AddContent(record.Block.get());
                record.State   = ContentState::Active;
                record.InScene = true;
            }
            else if (record.State == ContentState::Unload)
            {
                UnloadContentBlock(record, frame);
                // Ownership moves to the queue before the map entry is erased. erase returns the
                // next position, so the increment below is skipped.
                m_unloadQueue.push_back(std::move(it->second));
                it = m_records.erase(it);
                continue;
            }
            ++it;
        }

        // The front left the scene first, so if it is not due, nothing behind it is. Content that
        // left in frame 10 with 2 back buffers waits until frame 12.
        if (m_unloadQueue.empty() || frame < m_unloadQueue.front()->UnloadFrame + backBuffers)
            return false;
        // In that example this gives 10, the newest UnloadFrame that may go. The test above keeps
        // the subtraction from wrapping.
        releaseFrame = frame - backBuffers;
        return true;
    }

    void ContentManager::UnloadQueuedContent(uint64_t frame)
    {
        WarnOnMainThread(kMapFindWarning);

        // Take what is due out of the queue, then tell the listeners without the lock.
        std::vector<std::unique_ptr<ContentRecord>> due;
        {
            std::lock_guard lock(m_mutex);
            for (auto it = m_unloadQueue.begin(); it != m_unloadQueue.end();)
            {
                if ((*it)->UnloadFrame > frame)
                {
                    ++it;
                    continue;
                }
                due.push_back(std::move(*it));
                it = m_unloadQueue.erase(it);
            }
        }
        // Update posts a task in each frame that finds something due, so an earlier task may
        // already have taken it all.
        if (due.empty())
            return;

        // Listeners are told while the blocks and their textures still exist, so they can look at
        // what is leaving.
        for (const auto& record : due)
            NotifyUnloaded(record->Block.get());

        // Declared outside the locked scope, so the textures are destroyed with the mutex free.
        std::vector<std::unique_ptr<Texture>> freedTextures;
        {
            std::lock_guard lock(m_mutex);
            for (const auto& record : due)
                ReleaseTextures(*record->Block, freedTextures);
        }
        // Blocks first (their materials point at the textures), then the textures.
        due.clear();
        freedTextures.clear();
    }

    void ContentManager::Shutdown()
    {
        {
            std::lock_guard lock(m_mutex);
            for (auto& [name, record] : m_records)
            {
                // Frame 0 here and UINT64_MAX below do away with the back buffer wait, since no
                // UnloadFrame can exceed that limit.
                UnloadContentBlock(*record, 0);
                m_unloadQueue.push_back(std::move(record));
            }
            m_records.clear();
        }
        // Everything queued goes, including content that left the scene in the last frames.
        UnloadQueuedContent(UINT64_MAX);

        std::map<std::wstring, ManagedTexture> textures;
        {
            std::lock_guard lock(m_mutex);
            // What is left are textures that no released block gave up, such as ones loaded
            // without a block. Swapping them out lets their destructors run without the mutex.
            textures.swap(m_textures);
        }
        textures.clear();
    }

} // namespace vessra
