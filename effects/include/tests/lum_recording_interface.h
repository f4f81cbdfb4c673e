/*
 * Stands in for a GPU backend in CPU tests: most callbacks log their call, and they hand out
 * predictable resource indices and answers a test has set beforehand. A test sets the public
 * fields first, passes Interface() to the code under test, then reads calls and jobs to check what
 * was asked and in which order. The static callbacks share their state through the recorder that
 * Self recovers from the record. Descriptions given at creation or registration are kept by index,
 * so later description queries answer with them.
 */
#pragma once

// A LumInterface that records every callback instead of doing GPU work, for CPU tests of effects
// and helpers. The interface finds its recorder through scratchBuffer, so copies of the record
// (as effect context descriptions hold) still record here.

#include "lum_interface.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace lumora::test
{
    struct RecordedCall
    {
        std::string name;
        int64_t argument = 0; // context id, resource index or command list, by callback

        bool operator==(const RecordedCall&) const = default;
    };

    class RecordingInterface
    {
      public:
        RecordingInterface()
        {
            // The version query and fpGetResourceDescription leave no entry in calls, so expected
            // lists must omit them.
            m_interface.fpGetSdkVersion          = [](LumInterface*) { return LUM_SDK_VERSION; };
            m_interface.fpCreateBackendContext   = &CreateBackendContext;
            m_interface.fpGetDeviceCapabilities  = &GetDeviceCapabilities;
            m_interface.fpDestroyBackendContext  = &DestroyBackendContext;
            m_interface.fpCreateResource         = &CreateResource;
            m_interface.fpRegisterResource       = &RegisterResource;
            m_interface.fpGetResource            = &GetResource;
            m_interface.fpUnregisterResources    = &UnregisterResources;
            m_interface.fpGetResourceDescription = &GetResourceDescription;
            m_interface.fpDestroyResource        = &DestroyResource;
            m_interface.fpCreatePipeline         = &CreatePipeline;
            m_interface.fpDestroyPipeline        = &DestroyPipeline;
            m_interface.fpScheduleGpuJob         = &ScheduleGpuJob;
            m_interface.fpExecuteGpuJobs         = &ExecuteGpuJobs;
            // Self casts this pointer back, so the recorder must stay at its address for as long
            // as a copy of the interface is in use.
            m_interface.scratchBuffer            = this;
            m_interface.scratchBufferSize        = sizeof(*this);
        }

        RecordingInterface(const RecordingInterface&)            = delete;
        RecordingInterface& operator=(const RecordingInterface&) = delete;

        LumInterface& Interface() { return m_interface; }

        // Calls in order; scheduled jobs copied whole.
        std::vector<RecordedCall> calls;
        std::vector<std::unique_ptr<LumGpuJobDescription>> jobs;
        // What fpGetResourceDescription answers, by index.
        std::map<LumResourceInternal, LumResourceDescription> descriptions;
        // What fpCreatePipeline hands out (the effect fills the identifiers).
        LumPipelineState pipelineTemplate  = {};
        // With these defaults the lens effect picks no shader permutation, since it wants 64 as
        // the upper lane count and fp16 support for its two options.
        LumDeviceCapabilities capabilities = {LUM_SHADER_MODEL_5_1, 32, 32, false, false};
        // Set to an error, this makes context creation fail after the call is logged and leaves
        // the caller's id unwritten.
        LumErrorCode createContextResult   = LUM_OK;
        uint32_t contextId                 = 0;
        // Created indices count up from 1 and registered ones down from 63, which keeps the two
        // ranges apart in small tests and leaves 0 for a null resource.
        LumResourceInternal nextCreated    = 1;
        LumResourceInternal nextRegistered = 63;

      private:
        static RecordingInterface& Self(LumInterface* i) { return *static_cast<RecordingInterface*>(i->scratchBuffer); }

        static LumErrorCode CreateBackendContext(LumInterface* i, uint32_t* id)
        {
            RecordingInterface& self = Self(i);
            self.calls.push_back({"CreateBackendContext", self.contextId});
            if (self.createContextResult == LUM_OK) *id = self.contextId;
            return self.createContextResult;
        }
        static LumErrorCode GetDeviceCapabilities(LumInterface* i, LumDeviceCapabilities* caps)
        {
            Self(i).calls.push_back({"GetDeviceCapabilities", 0});
            *caps = Self(i).capabilities;
            return LUM_OK;
        }
        static LumErrorCode DestroyBackendContext(LumInterface* i, uint32_t id)
        {
            Self(i).calls.push_back({"DestroyBackendContext", id});
            return LUM_OK;
        }
        static LumErrorCode CreateResource(LumInterface* i, const LumCreateResourceDescription* create, uint32_t,
                                           LumResourceInternal* out)
        {
            RecordingInterface& self = Self(i);
            *out                     = self.nextCreated++;
            self.descriptions[*out]  = create->resourceDescription;
            self.calls.push_back({"CreateResource", *out});
            // A default-heap resource with initial data uses up two indices: if it gets 1, the
            // next created resource gets 3.
            if (create->initData != nullptr && create->heapType == LUM_HEAP_TYPE_DEFAULT)
                ++self.nextCreated; // its upload buffer
            return LUM_OK;
        }
        static LumErrorCode RegisterResource(LumInterface* i, const LumResource* resource, uint32_t,
                                             LumResourceInternal* out)
        {
            // A null resource gets index 0 without using up a number or storing a description,
            // though the call is still logged. Others get 63, then 62 and so on.
            RecordingInterface& self = Self(i);
            *out                     = resource->resource == nullptr ? 0 : self.nextRegistered--;
            if (*out != 0) self.descriptions[*out] = resource->description;
            self.calls.push_back({"RegisterResource", *out});
            return LUM_OK;
        }
        static LumResource GetResource(LumInterface* i, LumResourceInternal index)
        {
            Self(i).calls.push_back({"GetResource", index});
            LumResource resource = {};
            // operator[] adds an empty description for an unknown index, whereas
            // GetResourceDescription looks it up without adding one.
            resource.description = Self(i).descriptions[index];
            return resource;
        }
        static LumErrorCode UnregisterResources(LumInterface* i, LumCommandList list, uint32_t)
        {
            Self(i).calls.push_back({"UnregisterResources", reinterpret_cast<intptr_t>(list)});
            // Registration starts over at 63 for the next dispatch. Old descriptions stay in the
            // map until an index is registered again and overwrites them.
            Self(i).nextRegistered = 63;
            return LUM_OK;
        }
        static LumResourceDescription GetResourceDescription(LumInterface* i, LumResourceInternal index)
        {
            auto found = Self(i).descriptions.find(index);
            return found != Self(i).descriptions.end() ? found->second : LumResourceDescription{};
        }
        static LumErrorCode DestroyResource(LumInterface* i, LumResourceInternal index)
        {
            Self(i).calls.push_back({"DestroyResource", index});
            return LUM_OK;
        }
        static LumErrorCode CreatePipeline(LumInterface* i, LumEffect, uint32_t pass, uint32_t,
                                           const LumPipelineDescription*, uint32_t, LumPipelineState* out)
        {
            Self(i).calls.push_back({"CreatePipeline", pass});
            *out = Self(i).pipelineTemplate;
            return LUM_OK;
        }
        static LumErrorCode DestroyPipeline(LumInterface* i, LumPipelineState*, uint32_t id)
        {
            Self(i).calls.push_back({"DestroyPipeline", id});
            return LUM_OK;
        }
        static LumErrorCode ScheduleGpuJob(LumInterface* i, const LumGpuJobDescription* job)
        {
            Self(i).calls.push_back({"ScheduleGpuJob", job->jobType});
            // The job belongs to the caller and may be a local, as in the lens dispatch, so a copy
            // is kept for inspection after the call returns.
            Self(i).jobs.push_back(std::make_unique<LumGpuJobDescription>(*job));
            return LUM_OK;
        }
        static LumErrorCode ExecuteGpuJobs(LumInterface* i, LumCommandList list)
        {
            Self(i).calls.push_back({"ExecuteGpuJobs", reinterpret_cast<intptr_t>(list)});
            return LUM_OK;
        }

        // The device starts out null; the lens effect refuses to dispatch unless a test sets one
        // before creating the context.
        LumInterface m_interface = {};
    };

} // namespace lumora::test
