#include "content/gltf_document.h"
#include "gltf_fixture.h"

#include <gtest/gtest.h>

#include <memory>

namespace vessra
{
    namespace
    {
        std::string Narrow(const std::wstring& text)
        {
            return std::string(text.begin(), text.end());
        }

        bool Read(const std::string& text, GLTFDocument& document, std::wstring& error)
        {
            return ReadGLTFDocument(text.data(), text.size(), L"scene.gltf", document, error);
        }
    } // namespace

    TEST(GLTFDocument, ReadsTheFixture)
    {
        const std::string text = test::GLTFFixture::Make().Document.dump();
        GLTFDocument      doc;
        std::wstring      error;
        ASSERT_TRUE(Read(text, doc, error)) << Narrow(error);
        EXPECT_EQ(doc.Accessors.size(), 7u);
        EXPECT_EQ(doc.Meshes.size(), 2u);
        EXPECT_EQ(doc.Lights.size(), 3u);
        EXPECT_FALSE(doc.Lights[2].Name.has_value());
        EXPECT_EQ(doc.Nodes[1].Light, 0);
        EXPECT_EQ(doc.Accessors[2].ComponentType, 5121u);
        EXPECT_EQ(doc.Accessors[0].MaxCount, 3u);
        EXPECT_FLOAT_EQ(doc.Accessors[0].Max[2], 5.0f);
    }

    // Each change to the fixture makes the reader refuse the document with a message naming the
    // file and the element.
    TEST(GLTFDocument, RefusesMalformedDocumentsNamingTheElement)
    {
        struct Case
        {
            const char*    Pointer;
            nlohmann::json Value;
            const char*    Expect;
        };
        const Case cases[] = {
            // Indices out of range.
            { "/meshes/0/primitives/0/attributes/POSITION", 7, "meshes[0].primitives[0]: attribute POSITION: accessor 7 out of range" },
            { "/meshes/1/primitives/0/indices", 70, "meshes[1].primitives[0]: indices: accessor 70 out of range" },
            { "/accessors/3/bufferView", 9, "accessors[3]: bufferView 9 out of range" },
            { "/bufferViews/2/buffer", 1, "bufferViews[2]: buffer 1 out of range" },
            { "/textures/1/source", 2, "textures[1]: image 2 out of range" },
            { "/textures/1/sampler", 1, "textures[1]: sampler 1 out of range" },
            { "/materials/1/normalTexture/index", 3, "materials[1].normalTexture: texture 3 out of range" },
            { "/nodes/0/children/1", 4, "nodes[0]: node 4 out of range" },
            { "/scenes/0/nodes/0", 9, "scenes[0]: node 9 out of range" },
            { "/animations/0/channels/0/target/node", 4, "animations[0].channels[0]: node 4 out of range" },
            { "/animations/0/channels/0/sampler", 1, "animations[0].channels[0]: sampler 1 out of range" },
            { "/animations/0/samplers/0/output", 7, "animations[0].samplers[0]: accessor 7 out of range" },
            // Declared lengths.
            { "/accessors/0/count", 4, "accessors[0]: 4 elements from byte 0 lie outside bufferView 0 (36 bytes)" },
            { "/accessors/0/byteOffset", 40, "accessors[0]: 3 elements from byte 40 lie outside bufferView 0" },
            { "/bufferViews/6/byteLength", 25, "bufferViews[6]: bytes 100 + 25 lie outside buffer 0 (124 bytes)" },
            // Wrong JSON types.
            { "/accessors/0/count", "3", "accessors[0]: \"count\" is not a non-negative integer" },
            { "/accessors/0/count", -3, "accessors[0]: \"count\" is not a non-negative integer" },
            { "/accessors/0/type", 3, "accessors[0]: \"type\" is not a string" },
            { "/accessors/0/type", "VEC5", "accessors[0]: type \"VEC5\" is not a glTF accessor type" },
            { "/accessors/0/componentType", 5127, "accessors[0]: Invalid GLtf componentType for accessor (5127)" },
            { "/accessors/0/min", "low", "accessors[0]: \"min\" is not an array" },
            { "/accessors/0/max/0", 1e300, "accessors[0]: \"max\" element 0 is not a finite single-precision number" },
            { "/cameras/0/perspective/yfov", 1e39, "cameras[0].perspective: \"yfov\" is not a finite single-precision number" },
            { "/meshes/0/primitives", nlohmann::json::object(), "meshes[0]: \"primitives\" is not an array" },
            { "/meshes/0/primitives/0/attributes", nlohmann::json::array(), "meshes[0].primitives[0]: \"attributes\" is not an object" },
            { "/nodes/1/rotation", nlohmann::json::array({ 0, 0, 1 }), "nodes[1]: \"rotation\" is not an array of at least 4 numbers" },
            { "/nodes/0/translation/0", "x", "nodes[0]: \"translation\" element 0 is not a number" },
            { "/materials/0/doubleSided", 1, "materials[0]: \"doubleSided\" is not a boolean" },
            { "/cameras/0/type", nullptr, "cameras[0]: \"type\" is not a string" },
            // Cameras whose projection would not be finite.
            { "/cameras/0/perspective/znear", 0, "cameras[0].perspective: camera \"MainCamera\": znear must be above 0" },
            { "/cameras/0/perspective/znear", -1, "cameras[0].perspective: camera \"MainCamera\": znear must be above 0" },
            { "/cameras/0/perspective/yfov", 0, "cameras[0].perspective: camera \"MainCamera\": yfov must be above 0" },
            { "/cameras/0/perspective/zfar", 0.5, "cameras[0].perspective: camera \"MainCamera\": zfar must be above znear" },
            { "/cameras/0/perspective/zfar", 0.1, "cameras[0].perspective: camera \"MainCamera\": zfar must be above znear" },
            { "/cameras/0", nlohmann::json::parse(R"({"type": "orthographic", "orthographic": {"xmag": 0, "ymag": 1, "znear": 0, "zfar": 9}})"),
              "cameras[0].orthographic: camera \"\": xmag and ymag must not be 0" },
            { "/cameras/0", nlohmann::json::parse(R"({"name": "Top", "type": "orthographic", "orthographic": {"xmag": 2, "ymag": 1, "znear": 5, "zfar": 5}})"),
              "cameras[0].orthographic: camera \"Top\": zfar must be above znear" },
            { "/extensions/KHR_lights_punctual/lights/0/intensity", "bright", "lights[0]: \"intensity\" is not a number" },
            { "/buffers", nlohmann::json::object(), "document: \"buffers\" is not an array" },
            { "/buffers/0/byteLength", 1.5, "buffers[0]: \"byteLength\" is not a non-negative integer" },
            // Hierarchies the walk could not handle.
            { "/nodes/2/children", nlohmann::json::array({ 1 }), "nodes[2]: node 1 already has a parent" },
            { "/scenes/0/nodes", nlohmann::json::array({ 0, 0 }), "scenes[0]: node 0 is listed more than once" },
            { "/scenes/0/nodes", nlohmann::json::array({ 0, 3 }), "scenes[0]: node 3 is listed more than once" },
            // URIs are relative file references.
            { "/buffers/0/uri", "http://example.com/scene.bin", "buffers[0]: uri \"http://example.com/scene.bin\" is not a relative file path" },
            { "/buffers/0/uri", "data:application/octet-stream;base64,AAAA", "is not a relative file path" },
            { "/images/0/uri", "/etc/albedo.png", "images[0]: uri \"/etc/albedo.png\" is not a relative file path" },
            { "/images/1/uri", "C:\\textures\\normal.png", "images[1]: uri" },
            { "/images/1/uri", "\\\\server\\share\\normal.png", "images[1]: uri" },
            { "/images/1/uri", "", "images[1]: uri \"\" is not a relative file path" },
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::string(c.Pointer) + " = " + c.Value.dump());
            nlohmann::json doc = test::GLTFFixture::Make().Document;
            doc[nlohmann::json::json_pointer(c.Pointer)] = c.Value;
            GLTFDocument document;
            std::wstring error;
            EXPECT_FALSE(Read(doc.dump(), document, error));
            const std::string message = Narrow(error);
            EXPECT_EQ(message.rfind("scene.gltf: ", 0), 0u) << message;
            EXPECT_NE(message.find(c.Expect), std::string::npos) << message;
            EXPECT_TRUE(document.Meshes.empty()) << "nothing half-read is kept";
        }
    }

    TEST(GLTFDocument, AcceptsOptionalMembersBeingAbsent)
    {
        nlohmann::json doc = test::GLTFFixture::Make().Document;
        doc["extensions"]["KHR_lights_punctual"]["lights"][0].erase("name");
        doc["cameras"][0]["perspective"].erase("zfar");
        doc["images"][0]["uri"] = "../shared/textures/albedo.png";
        doc.erase("samplers");
        doc["textures"][0].erase("sampler");
        GLTFDocument document;
        std::wstring error;
        ASSERT_TRUE(Read(doc.dump(), document, error)) << Narrow(error);
        EXPECT_FALSE(document.Lights[0].Name.has_value());
        EXPECT_FLOAT_EQ(document.Cameras[0].Zfar, 100.0f);
        EXPECT_FALSE(document.HasSamplers);
    }

    TEST(GLTFDocument, LightsAreReadOnlyWhenTheExtensionIsUsed)
    {
        nlohmann::json doc = test::GLTFFixture::Make().Document;
        doc.erase("extensionsUsed");
        GLTFDocument document;
        std::wstring error;
        ASSERT_TRUE(Read(doc.dump(), document, error)) << Narrow(error);
        EXPECT_TRUE(document.Lights.empty());
    }

    TEST(GLTFDocument, EveryTruncationIsRefusedCleanly)
    {
        const std::string text = test::GLTFFixture::Make().Document.dump();
        for (size_t length = 0; length < text.size(); ++length)
        {
            // Exactly this many bytes on the heap, so an over-read shows under the address checker.
            auto prefix = std::make_unique<char[]>(length + 1);
            std::copy_n(text.data(), length, prefix.get());
            GLTFDocument document;
            std::wstring error;
            ASSERT_FALSE(ReadGLTFDocument(prefix.get(), length, L"scene.gltf", document, error)) << length;
            EXPECT_EQ(error, L"Could not parse JSON file scene.gltf") << length;
        }
    }

    TEST(GLTFDocument, DeepHierarchiesAreRefusedBeforeTheWalk)
    {
        nlohmann::json doc   = nlohmann::json::parse(R"({"nodes": [], "scenes": [{"nodes": [0]}]})");
        const size_t   depth = kGLTFMaxNodeDepth + 2;
        for (size_t i = 0; i < depth; ++i)
        {
            nlohmann::json node = nlohmann::json::object();
            if (i + 1 < depth)
                node["children"] = nlohmann::json::array({ i + 1 });
            doc["nodes"].push_back(node);
        }
        GLTFDocument document;
        std::wstring error;
        EXPECT_FALSE(Read(doc.dump(), document, error));
        EXPECT_NE(Narrow(error).find("deeper than"), std::string::npos) << Narrow(error);

        // A cycle no scene reaches is harmless: its nodes are never instantiated.
        nlohmann::json cycle = nlohmann::json::parse(R"({"nodes": [{"children": [1]}, {"children": [0]}, {}], "scenes": [{"nodes": [2]}]})");
        EXPECT_TRUE(Read(cycle.dump(), document, error)) << Narrow(error);
    }

    TEST(GLTFDocument, NestingBombsAreRefused)
    {
        const std::string bomb = std::string(100000, '[') + std::string(100000, ']');
        GLTFDocument      document;
        std::wstring      error;
        EXPECT_FALSE(Read(bomb, document, error));
        EXPECT_NE(Narrow(error).find("top level is not a JSON object"), std::string::npos) << Narrow(error);
    }

} // namespace vessra
