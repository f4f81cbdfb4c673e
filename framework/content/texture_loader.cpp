/*
 * Runs texture requests as tasks: one load task per file and a completion task that hands the
 * results back. StartRequest copies the request to the heap, the load tasks read their entries
 * from that copy, and the completion task frees it. Textures pass from load to completion through
 * the content manager, keyed by path, so a failed file simply isn't found there. The tasks capture
 * the loader itself, which therefore has to outlive its requests.
 */
#include "texture_loader.h"

#include "content_environment.h"
#include "content_manager.h"
#include "texture_data_blocks.h"

#include "core/assert.h"
#include "core/file_path.h"
#include "core/task_manager.h"
#include "render/texture.h"

#include <deque>
#include <memory>

namespace vessra
{
    // A wrong entry count starts no task, so the completion callback isn't called either.
    void TextureLoader::LoadAsync(void* loadParams)
    {
        const auto* params = static_cast<const TextureLoadParams*>(loadParams);
        if (params->LoadInfo.size() != 1)
        {
            LogError(L"Calling TextureLoader::LoadAsync with num LoadInfo != 1. Aborting read.");
            return;
        }
        StartRequest(*params);
    }

    void TextureLoader::LoadMultipleAsync(void* loadParams)
    {
        StartRequest(*static_cast<const TextureLoadParams*>(loadParams));
    }

    void TextureLoader::StartRequest(const TextureLoadParams& params)
    {
        // The copy lives until the completion has run; the load tasks point into it.
        auto* copy = new TextureLoadParams(params);
        Task  completionTask(
            [this](void* p) {
                // Ownership is taken back only here, when the task runs: the task carries a plain
                // void pointer.
                std::unique_ptr<TextureLoadParams> owned(static_cast<TextureLoadParams*>(p));
                LoadComplete(*owned);
            },
            copy);

        const ContentEnvironment& env = GetContentEnvironment();
        if (copy->LoadInfo.empty())
        {
            // Nothing to wait for: a completion counting zero tasks would never run.
            env.AddTask(completionTask);
            return;
        }

        // The count has to equal the number of tasks queued below, because each of them reports to
        // this one completion.
        TaskCompletionCallback* completion =
            TaskCompletionCallback::Create(std::move(completionTask), static_cast<int32_t>(copy->LoadInfo.size()));
        std::deque<Task> tasks;
        // Each task gets the address of an element in the copy's vector, so LoadInfo must not be
        // resized after this. The const_cast only satisfies the void pointer parameter; the task
        // casts back to const.
        for (const TextureLoadInfo& info : copy->LoadInfo)
            tasks.emplace_back([this](void* p) { LoadTextureTask(*static_cast<const TextureLoadInfo*>(p)); },
                               const_cast<TextureLoadInfo*>(&info), completion);
        // Once the tasks are queued, the completion may run on a worker and free the copy, so
        // nothing may touch it after this call.
        env.AddTaskList(tasks);
    }

    void TextureLoader::LoadTextureTask(const TextureLoadInfo& info)
    {
        const wchar_t* path = info.TexturePath.c_str();
        // The failure exits of this method each call EndPendingTextureLoad themselves; a new early
        // return needs the same call.
        if (!PathExists(info.TexturePath))
        {
            LogError(L"Could not find texture file %ls", path);
            m_manager.EndPendingTextureLoad();
            return;
        }

        std::unique_ptr<TextureDataBlock> block;
        if (HasDDSExtension(info.TexturePath))
            block = std::make_unique<DDSTextureDataBlock>();
        else
            block = std::make_unique<WICTextureDataBlock>();

        TextureDesc desc;
        if (!block->LoadTextureData(path, info.AlphaThreshold, desc))
        {
            LogError(L"Could not load texture %ls (TextureDataBlock::LoadTextureData() failed)", path);
            m_manager.EndPendingTextureLoad();
            return;
        }

        // Set after loading, because LoadTextureData fills in desc, including the format that is
        // adjusted here.
        desc.Name  = info.TexturePath;
        desc.Flags = info.Flags;
        if (info.SRGB)
            desc.Format = ToSRGBFormat(desc.Format);

        const ContentEnvironment& env     = GetContentEnvironment();
        std::unique_ptr<Texture>  texture = env.CreateContentTexture(desc, *block);
        if (!texture)
        {
            LogError(L"Could not create the texture %ls", path);
            m_manager.EndPendingTextureLoad();
            return;
        }

        // Taken before the hand-over, since an accepted texture is moved out of the unique_ptr.
        Texture* uploaded = texture.get();
        if (m_manager.StartManagingTexture(info.TexturePath, texture))
            env.MakeShaderReadable(*uploaded);
        // Refused: the path was loaded already; texture still holds the duplicate, freed here.
    }

    void TextureLoader::LoadComplete(TextureLoadParams& params)
    {
        if (params.LoadCompleteCallback)
        {
            std::vector<const Texture*> textures;
            textures.reserve(params.LoadInfo.size());
            // Looked up by path rather than collected from the tasks, so results keep request
            // order whatever order the files finished in, and a duplicate path yields the texture
            // already managed.
            for (const TextureLoadInfo& info : params.LoadInfo)
                textures.push_back(m_manager.AcquireTexture(info.TexturePath));
            params.LoadCompleteCallback(textures, params.AdditionalParams);
        }
        params.LoadCompleteCallback = nullptr;
    }

} // namespace vessra
