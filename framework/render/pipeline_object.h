#pragma once

#include "pipeline_desc.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vessra
{
    class PipelineObjectInternal;

    // A built graphics or compute pipeline. Its root signature must outlive it.
    class PipelineObject
    {
    public:
        // Takes over desc's state record. extraArguments go to the compiler for compute shaders.
        // Any failure to build is critical: a pipeline object always holds a pipeline.
        static std::unique_ptr<PipelineObject> CreatePipelineObject(const wchar_t* name, PipelineDesc& desc,
                                                                    const std::vector<std::wstring>* extraArguments = nullptr);

        virtual ~PipelineObject() = default;

        PipelineObject(const PipelineObject&)            = delete;
        PipelineObject& operator=(const PipelineObject&) = delete;

        virtual PipelineObjectInternal*       GetImpl()       = 0;
        virtual const PipelineObjectInternal* GetImpl() const = 0;
        virtual void Build(PipelineDesc& desc, const std::vector<std::wstring>* extraArguments) = 0;

        const std::wstring& GetName() const { return m_name; }
        PipelineType        GetPipelineType() const { return m_pipelineType; }
        const PipelineDesc& GetDesc() const { return m_desc; }

    protected:
        explicit PipelineObject(const wchar_t* name)
            : m_name(name ? name : L"")
        {
        }

        std::wstring m_name;
        PipelineType m_pipelineType = PipelineType::Undefined;
        PipelineDesc m_desc;
    };

} // namespace vessra
