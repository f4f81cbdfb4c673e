/*
 * Turns SPIR-V words into binding lists through the spirv-cross C API. ReflectModule parses the
 * words, creates a compiler without a target language, and first rejects resource types that have
 * no group. It then walks a table from spirv-cross resource types to groups and fills each group
 * with names, numbers, array sizes and block sizes. Handles and lists belong to one context, so it
 * must outlive every use of them, and results are copied out before it goes. Failures surface as
 * std::runtime_error.
 */
#include "module_reflection.h"

#include <spirv_cross_c.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace vessra::shadergen
{
    namespace
    {
        // Destroying the context also frees the parsed module, compiler and resource lists made
        // from it, so nothing else here needs a release.
        struct ContextDeleter
        {
            void operator()(spvc_context context) const { spvc_context_destroy(context); }
        };
        using ContextPtr = std::unique_ptr<spvc_context_s, ContextDeleter>;

        // The error text lives in the context, so it is copied into the exception before unwinding
        // destroys that context.
        void Check(spvc_result result, spvc_context context, const char* what)
        {
            if (result != SPVC_SUCCESS)
                throw std::runtime_error(std::string(what) + ": " + spvc_context_get_last_error_string(context));
        }

        // The returned array belongs to the context and must not be freed; count is overwritten on
        // each call.
        const spvc_reflected_resource* List(spvc_context context, spvc_resources resources, spvc_resource_type type, size_t& count)
        {
            const spvc_reflected_resource* list = nullptr;
            Check(spvc_resources_get_resource_list_for_type(resources, type, &list, &count), context, "listing resources");
            return list;
        }
    }

    ModuleReflection ReflectModule(const std::vector<uint32_t>& words)
    {
        spvc_context rawContext = nullptr;
        // Check cannot serve here, since without a context there is no error string to read.
        if (spvc_context_create(&rawContext) != SPVC_SUCCESS)
            throw std::runtime_error("cannot create a reflection context");
        ContextPtr   owner(rawContext);
        spvc_context context = owner.get();

        spvc_parsed_ir ir = nullptr;
        Check(spvc_context_parse_spirv(context, words.data(), words.size(), &ir), context, "parsing the module");
        spvc_compiler compiler = nullptr;
        // Ownership of ir passes to the compiler, so ir must not be used after this call.
        Check(spvc_context_create_compiler(context, SPVC_BACKEND_NONE, ir, SPVC_CAPTURE_MODE_TAKE_OWNERSHIP, &compiler), context,
              "reading the module");
        spvc_resources resources = nullptr;
        Check(spvc_compiler_create_shader_resources(compiler, &resources), context, "reflecting the module");

        size_t count = 0;
        // Only the count matters here. The mapping loop below never asks for this type, so without
        // the test such resources would be dropped silently.
        List(context, resources, SPVC_RESOURCE_TYPE_SAMPLED_IMAGE, count);
        if (count != 0)
            throw std::runtime_error("combined image samplers are not supported: declare separate textures and samplers");
        List(context, resources, SPVC_RESOURCE_TYPE_PUSH_CONSTANT, count);
        if (count != 0)
            throw std::runtime_error("push constants are not supported: use a constant block");

        struct Mapping
        {
            spvc_resource_type type;
            BindingKind        kind;
        };
        // No row yields SrvBuffer: storage buffers, read-only ones included, land in UavBuffer and
        // the SrvBuffer group stays empty.
        constexpr Mapping kMappings[] = {
            { SPVC_RESOURCE_TYPE_UNIFORM_BUFFER, BindingKind::ConstantBuffer },
            { SPVC_RESOURCE_TYPE_SEPARATE_IMAGE, BindingKind::SrvTexture },
            { SPVC_RESOURCE_TYPE_STORAGE_IMAGE, BindingKind::UavTexture },
            { SPVC_RESOURCE_TYPE_STORAGE_BUFFER, BindingKind::UavBuffer },
            { SPVC_RESOURCE_TYPE_SEPARATE_SAMPLERS, BindingKind::Sampler },
            { SPVC_RESOURCE_TYPE_ACCELERATION_STRUCTURE, BindingKind::AccelerationStructure },
        };

        ModuleReflection reflection;
        for (const Mapping& mapping : kMappings)
        {
            const spvc_reflected_resource* list = List(context, resources, mapping.type, count);
            auto&                          group = reflection.groups[static_cast<size_t>(mapping.kind)];
            for (size_t i = 0; i < count; ++i)
            {
                ReflectedBinding binding;
                binding.name    = list[i].name ? list[i].name : "";
                binding.set     = spvc_compiler_get_decoration(compiler, list[i].id, SpvDecorationDescriptorSet);
                binding.binding = spvc_compiler_get_decoration(compiler, list[i].id, SpvDecorationBinding);

                // type_id keeps the array dimensions of the declaration, which base_type_id would
                // lose.
                spvc_type type = spvc_compiler_get_type_handle(compiler, list[i].type_id);
                if ((mapping.kind == BindingKind::SrvTexture || mapping.kind == BindingKind::UavTexture) &&
                    spvc_type_get_image_dimension(type) == SpvDimBuffer)
                    throw std::runtime_error("\"" + binding.name + "\": texel buffers are not supported");
                // Zero dimensions means a single resource and leaves count at 1; a texture
                // declared with [4] has one dimension and gets count 4.
                const unsigned dimensions = spvc_type_get_num_array_dimensions(type);
                if (dimensions > 1)
                    throw std::runtime_error("\"" + binding.name + "\": arrays of arrays are not supported");
                if (dimensions == 1)
                {
                    // A runtime array reports a literal size of 0, and a size set by a
                    // specialisation constant is not literal; neither gives a fixed count for the
                    // tables.
                    if (!spvc_type_array_dimension_is_literal(type, 0) || spvc_type_get_array_dimension(type, 0) == 0)
                        throw std::runtime_error("\"" + binding.name + "\": arrays need a constant size");
                    binding.count = static_cast<uint32_t>(spvc_type_get_array_dimension(type, 0));
                }
                if (mapping.kind == BindingKind::ConstantBuffer)
                {
                    size_t size = 0;
                    // The struct itself is measured, hence base_type_id. The size is in bytes: 64
                    // here matches 16 words in CheckReflection.
                    Check(spvc_compiler_get_declared_struct_size(compiler, spvc_compiler_get_type_handle(compiler, list[i].base_type_id), &size),
                          context, "sizing a constant block");
                    binding.blockSize = static_cast<uint32_t>(size);
                }
                group.push_back(std::move(binding));
            }
            // ToRecord copies this order into the generated arrays, so bindings declared as 3, 1,
            // 2 are emitted as 1, 2, 3, and declaration order alone does not make two groups
            // differ.
            std::sort(group.begin(), group.end(), [](const ReflectedBinding& a, const ReflectedBinding& b) { return a.binding < b.binding; });
        }
        return reflection;
    }
}
