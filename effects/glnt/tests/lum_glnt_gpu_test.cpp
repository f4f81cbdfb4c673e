// The Glnt passes on the device (validation on) against CPU references: the closest-depth
// hierarchy against a level-by-level reduction (odd sizes, both depth conventions), and the
// hierarchical march of a mirror floor against a fine world-space march through the same depth
// buffer, plus the environment that rough pixels take instead of a ray.

#include "glnt_internal.h"
#include "lum_glnt.h"
#include "lum_vk.h"

#include "denoiser_gpu_rig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace vessra
{
    namespace
    {
        using denoisertest::FromHalf;
        using denoisertest::Half;
        using denoisertest::Rig;
        using denoisertest::TestImage;

        using Matrix = std::array<double, 16>; // column-major, transforms column vectors

        // Element (r, c) sits at index c * 4 + r, so the sum runs along row r of a and column c of
        // b. The product applies b first and a second to a column vector.
        Matrix Multiply(const Matrix& a, const Matrix& b)
        {
            // Must start at zero, because the innermost loop only adds to each element.
            Matrix m = {};
            for (int c = 0; c < 4; ++c)
                for (int r = 0; r < 4; ++r)
                    for (int k = 0; k < 4; ++k)
                        m[c * 4 + r] += a[k * 4 + r] * b[c * 4 + k];
            return m;
        }

        // Gauss-Jordan with partial pivoting.
        Matrix Inverse(const Matrix& m)
        {
            // The left half becomes m, unpacked from columns into rows, and the right half the
            // identity. The row operations that turn the left half into the identity turn the
            // right half into the inverse. The matrix must be invertible, since a zero pivot is
            // divided by without a check.
            double a[4][8];
            for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 4; ++c)
                {
                    a[r][c]     = m[c * 4 + r];
                    a[r][c + 4] = r == c ? 1.0 : 0.0;
                }
            for (int c = 0; c < 4; ++c)
            {
                // Takes the largest remaining entry of the column. The inverted projection needs
                // this in column 2: its diagonal entry is about 0.001 while row 3 holds -1, so the
                // rows swap and the division is by -1 instead of a tiny number.
                int pivot = c;
                for (int r = c + 1; r < 4; ++r)
                    if (std::abs(a[r][c]) > std::abs(a[pivot][c]))
                        pivot = r;
                std::swap(a[c], a[pivot]);
                // Copied first, because the loop below divides a[c][c] itself. Reading it in place
                // would leave the later entries of the row divided by 1.
                const double d = a[c][c];
                for (double& v : a[c])
                    v /= d;
                for (int r = 0; r < 4; ++r)
                    if (r != c)
                    {
                        // Copied for the same reason: the subtraction clears a[r][c] when k
                        // reaches c, and the later columns still need the old factor.
                        const double f = a[r][c];
                        for (int k = 0; k < 8; ++k)
                            a[r][k] -= f * a[c][k];
                    }
            }
            Matrix out = {};
            // The left half is now the identity, so the right half is packed back into
            // column-major order.
            for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 4; ++c)
                    out[c * 4 + r] = a[r][c + 4];
            return out;
        }

        // Narrows to the 16 floats of the dispatch description. The array reference makes a
        // destination of any other length a compile error. The layout is kept as it is, with no
        // transpose.
        void ToFloats(const Matrix& m, float (&out)[16])
        {
            for (int i = 0; i < 16; ++i)
                out[i] = float(m[i]);
        }

        struct Vec3
        {
            double x, y, z;
        };
        Vec3   operator+(Vec3 a, Vec3 b) { return { a.x + b.x, a.y + b.y, a.z + b.z }; }
        Vec3   operator*(Vec3 a, double s) { return { a.x * s, a.y * s, a.z * s }; }
        double Dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
        // The length must not be zero. MarchMirror passes points in front of the camera, which
        // satisfy that.
        Vec3   Normalize(Vec3 a) { return a * (1.0 / std::sqrt(Dot(a, a))); }

        // A camera at the origin looking down -z, y up, depth 0..1 near to far (or inverted).
        struct Camera
        {
            // The tests fill these three in this order by aggregate initialisation, as in { 1917,
            // 1079, inverted }, and leave the rest to their defaults. New fields belong after
            // them.
            uint32_t width, height;
            bool     inverted;
            // Half of a 60 degree vertical field of view, about 0.577. The horizontal extent
            // follows from the aspect ratio.
            double   tanHalf = std::tan(30.0 * 3.14159265358979 / 180.0);
            double   nearZ = 0.1, farZ = 100.0;

            Matrix Projection() const
            {
                const double f = 1.0 / tanHalf, aspect = double(width) / height;
                Matrix       m = {};
                m[0]           = f / aspect;
                m[5]           = f;
                // Makes the clip w equal to -z, the positive distance in front of the camera,
                // which Project uses as its divisor.
                m[11]          = -1.0;
                if (inverted)
                {
                    // With near 0.1 and far 100 these are about 0.001 and 0.1001. At z = -0.1 the
                    // quotient is (-0.0001 + 0.1001) / 0.1 = 1, and at z = -100 it is (-0.1001 +
                    // 0.1001) / 100 = 0.
                    m[10] = nearZ / (farZ - nearZ);
                    m[14] = farZ * nearZ / (farZ - nearZ);
                }
                else
                {
                    // About -1.001 and -0.1001, which gives 0 at the near plane and 1 at the far
                    // plane. For the same point this depth and the inverted one add up to 1.
                    m[10] = farZ / (nearZ - farZ);
                    m[14] = farZ * nearZ / (nearZ - farZ);
                }
                return m;
            }

            // (pixel x, pixel y, depth value) of a view-space point.
            Vec3 Project(Vec3 p) const
            {
                // Multiplies out only the entries Projection sets. The point needs a negative z,
                // or w is not positive. Rows count downwards, hence the sign flip in y. The point
                // (0, 0, -8) lands on the centre of the image with depth about 0.988, or 0.012
                // when inverted.
                const Matrix m = Projection();
                const double x = m[0] * p.x, y = m[5] * p.y, z = m[10] * p.z + m[14], w = -p.z;
                return { (x / w * 0.5 + 0.5) * width, (0.5 - y / w * 0.5) * height, z / w };
            }

            // Takes fractional pixel coordinates, so callers add 0.5 for a pixel's centre. The ray
            // is not normalised: its z is -1, so a ray parameter t is directly the distance along
            // the view axis.
            Vec3 ViewRay(double px, double py) const
            {
                const double aspect = double(width) / height;
                const double nx = px / width * 2.0 - 1.0, ny = 1.0 - py / height * 2.0;
                return { nx * aspect * tanHalf, ny * tanHalf, -1.0 };
            }

            // Equality counts as behind, so a point exactly on the stored surface is a hit.
            // Inverted depth shrinks with distance, which turns the comparison round.
            bool Behind(double pointDepth, double bufferDepth) const { return inverted ? pointDepth <= bufferDepth : pointDepth >= bufferDepth; }
        };

        // A mirror floor (y = -1, linear roughness 0) in front of a rough wall (z = -8, 0.9).
        struct Scene
        {
            // Stored by value, so the scene keeps its own size and depth convention. The arrays
            // below are indexed row by row, y * width + x, with four floats per pixel for normals
            // and material.
            Camera             camera;
            std::vector<float> depth;
            std::vector<float> normals;   // xyz0 per pixel
            std::vector<float> material;  // roughness in g
            std::vector<bool>  floor;

            // Intersects each pixel's centre ray with both planes and keeps the nearer one. Every
            // pixel therefore gets a surface between the near and far planes, and none is sky.
            explicit Scene(const Camera& c)
                : camera(c)
            {
                const size_t n = size_t(c.width) * c.height;
                depth.resize(n);
                normals.resize(n * 4, 0.0f);
                material.resize(n * 4, 0.0f);
                floor.resize(n);
                for (uint32_t y = 0; y < c.height; ++y)
                    for (uint32_t x = 0; x < c.width; ++x)
                    {
                        const size_t i       = size_t(y) * c.width + x;
                        const Vec3   d       = c.ViewRay(x + 0.5, y + 0.5);
                        const double tWall   = 8.0;
                        // The floor lies at y = -1, so the ray meets it at t = -1 / d.y. A level
                        // or rising ray never does and gets a huge t. With d.y = -0.25 the floor
                        // at t = 4 wins over the wall at 8; with d.y = -0.1 it would be at 10, so
                        // the wall wins.
                        const double tFloor  = d.y < 0.0 ? -1.0 / d.y : 1e30;
                        floor[i]             = tFloor < tWall;
                        const Vec3 p         = d * std::min(tWall, tFloor);
                        depth[i]             = float(c.Project(p).z);
                        // The floor faces up (+y) and the wall faces the camera (+z). Dispatch
                        // passes an identity view matrix, so the same vectors serve as world-space
                        // and view-space normals.
                        normals[i * 4 + 1]   = floor[i] ? 1.0f : 0.0f;
                        normals[i * 4 + 2]   = floor[i] ? 0.0f : 1.0f;
                        material[i * 4 + 1]  = floor[i] ? 0.0f : 0.9f;
                    }
            }

            // The first point of the mirror ray from pixel (x, y) at or behind the depth buffer, in
            // pixels, by fine steps in view space; false when it leaves the screen first.
            bool MarchMirror(uint32_t x, uint32_t y, double& hitX, double& hitY) const
            {
                // The origin is rebuilt from the stored float depth, not from the plane equation,
                // so the reference starts at the point the depth buffer itself describes.
                const Matrix inverse = Inverse(camera.Projection());
                const size_t i       = size_t(y) * camera.width + x;
                const double nx = (x + 0.5) / camera.width * 2.0 - 1.0, ny = 1.0 - (y + 0.5) / camera.height * 2.0, nz = depth[i];
                double       v[4];
                for (int r = 0; r < 4; ++r)
                    v[r] = inverse[0 * 4 + r] * nx + inverse[1 * 4 + r] * ny + inverse[2 * 4 + r] * nz + inverse[3 * 4 + r];
                const Vec3 origin = { v[0] / v[3], v[1] / v[3], v[2] / v[3] };
                // The camera sits at the origin, so the direction towards the surface point is the
                // point itself, normalised.
                const Vec3 view   = Normalize(origin);
                // The floor's normal is fixed here, so the result means something only for pixels
                // where floor is true.
                const Vec3 normal = { 0.0, 1.0, 0.0 };
                // Mirrors the view direction about the normal, which flips its y: (0, -0.6, -0.8)
                // becomes (0, 0.6, -0.8). The length stays 1, so t below measures view-space
                // distance.
                const Vec3 r      = view + normal * (-2.0 * Dot(view, normal));
                // Classifies the ray point at distance t: -1 off the screen, 1 at or behind the
                // stored depth, 0 still in front. The pixel position is written in all three
                // cases.
                const auto behind = [&](double t, double& px, double& py) {
                    const Vec3 s = camera.Project(origin + r * t);
                    px = s.x, py = s.y;
                    if (px < 0 || py < 0 || px >= camera.width || py >= camera.height)
                        return -1;
                    const uint32_t cx = uint32_t(px), cy = uint32_t(py);
                    // The ray starts on the surface of this pixel, where rounding could put it at
                    // or behind the stored depth at once. Without the exception it could hit its
                    // own starting point.
                    if (cx == x && cy == y)
                        return 0; // the ray's own pixel
                    // There is no thickness limit: however far behind the stored depth the point
                    // lies, it counts as a hit. Dispatch sets a very large depthBufferThickness to
                    // agree with this.
                    return camera.Behind(s.z, depth[size_t(cy) * camera.width + cx]) ? 1 : 0;
                };
                // At unit speed up to t = 200 this allows about 100000 steps for one ray. t0 keeps
                // the last position that was not behind, the lower end of the bisection.
                const double step = 0.002;
                double       t0 = 0.0, px = 0, py = 0;
                for (double t = step; t < 200.0; t += step)
                {
                    const int state = behind(t, px, py);
                    if (state < 0)
                        return false;
                    if (state == 1)
                    {
                        // The crossing lies between the last step in front and the first one
                        // behind. Forty halvings shrink the 0.002 interval to about 2e-15, close
                        // to the precision of a double.
                        double lo = t0, hi = t;
                        for (int k = 0; k < 40; ++k)
                        {
                            // Keeps hi behind the surface and lo not behind it, so the crossing
                            // stays enclosed.
                            const double mid = 0.5 * (lo + hi);
                            (behind(mid, px, py) == 1 ? hi : lo) = mid;
                        }
                        // Evaluated once more at hi because the last midpoint may have become lo.
                        // The call is made for the position it writes, and its state is not
                        // needed.
                        behind(hi, hitX, hitY);
                        return true;
                    }
                    t0 = t;
                }
                return false;
            }
        };

        // Gives both the context-level and the internal-pass tests one device, one backend
        // interface and helpers for inputs, dispatch and readback. Each test creates and destroys
        // its own effect context.
        class LumGlntGpuTest : public GpuTest
        {
        protected:
            void SetUp() override
            {
                // The base class goes first, since the lines below already ask it for the device.
                GpuTest::SetUp();
                m_rig                                    = std::make_unique<Rig>();
                DeviceInternal*              internal    = GetDevice()->GetImpl();
                const LumVkDeviceDescription description = { internal->VKDevice(), internal->VKPhysicalDevice(), nullptr };
                m_device                                 = lumGetDeviceVK(&description);
                // The effect and its embedded denoiser: two backend contexts.
                m_scratch.resize(lumGetScratchMemorySizeVK(internal->VKPhysicalDevice(), 2));
                // The interface is given a pointer into m_scratch, so the vector must not be
                // resized or released while contexts use the interface. The count of 2 must match
                // the one the size was computed for.
                ASSERT_EQ(lumGetInterfaceVK(&m_interface, m_device, m_scratch.data(), m_scratch.size(), 2), LUM_OK);
            }

            void TearDown() override
            {
                // Releases the rig before the base class tears down, the reverse of SetUp.
                m_rig.reset();
                GpuTest::TearDown();
            }

            // A cube of one 4 x 4 mip, every texel the colour, in GENERAL layout.
            LumResource ConstantCube(const float (&color)[3])
            {
                VkImageCreateInfo info = {};
                info.sType             = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
                // Vulkan allows a cube view only on an image created with this flag, and a cube
                // needs its six faces as array layers.
                info.flags             = VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT;
                info.imageType         = VK_IMAGE_TYPE_2D;
                info.format            = VK_FORMAT_R16G16B16A16_SFLOAT;
                info.extent            = { 4, 4, 1 };
                info.mipLevels         = 1;
                info.arrayLayers       = 6;
                info.samples           = VK_SAMPLE_COUNT_1_BIT;
                info.tiling            = VK_IMAGE_TILING_OPTIMAL;
                info.usage             = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
                VkDevice device        = GetDevice()->GetImpl()->VKDevice();
                VkImage  cube          = VK_NULL_HANDLE;
                // EXPECT rather than ASSERT, because ASSERT returns without a value and so cannot
                // be used in a function that returns one.
                EXPECT_EQ(vkCreateImage(device, &info, nullptr, &cube), VK_SUCCESS);
                m_objects.Own([cube](VkDevice d) { vkDestroyImage(d, cube, nullptr); });
                VkMemoryRequirements requirements;
                vkGetImageMemoryRequirements(device, cube, &requirements);
                vkBindImageMemory(device, cube, lumtest::Allocate(m_objects, requirements, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT), 0);
                std::vector<uint16_t> texels;
                // Six faces of 16 texels with four half floats each, 768 bytes in all. Alpha is 1
                // whatever the colour.
                for (int t = 0; t < 6 * 16; ++t)
                    for (int c = 0; c < 4; ++c)
                        texels.push_back(Half(c < 3 ? color[c] : 1.0f));
                auto [upload, mapped] = lumtest::CreateHostBuffer(m_objects, texels.size() * 2, VK_BUFFER_USAGE_TRANSFER_SRC_BIT);
                std::memcpy(mapped, texels.data(), texels.size() * 2);
                RunOnGraphicsQueue([&](CommandList* pList) {
                    VkCommandBuffer      cmd    = pList->GetImpl()->VKCmdBuffer();
                    // The old layout is UNDEFINED, which lets the previous contents be dropped.
                    // That costs nothing here, as the copy overwrites the whole image.
                    VkImageMemoryBarrier toCopy = { VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER, nullptr, 0, VK_ACCESS_TRANSFER_WRITE_BIT,
                                                    VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_QUEUE_FAMILY_IGNORED,
                                                    VK_QUEUE_FAMILY_IGNORED, cube, { VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 6 } };
                    vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0, nullptr, 1, &toCopy);
                    // A row length and image height of zero mean tightly packed data, so one
                    // region fills the six layers from consecutive blocks of 16 texels.
                    const VkBufferImageCopy region = { 0, 0, 0, { VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 6 }, { 0, 0, 0 }, { 4, 4, 1 } };
                    vkCmdCopyBufferToImage(cmd, upload, cube, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
                    // Starts from the first barrier to keep the same image and the same range of
                    // six layers. Only the access masks and the layouts change.
                    VkImageMemoryBarrier toRead = toCopy;
                    toRead.srcAccessMask        = VK_ACCESS_TRANSFER_WRITE_BIT;
                    toRead.dstAccessMask        = VK_ACCESS_SHADER_READ_BIT;
                    toRead.oldLayout            = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
                    // The cube ends in the shader-read layout, which has to agree with the read
                    // state given to lumGetResourceVK below.
                    toRead.newLayout            = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
                    vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0, 0, nullptr, 0, nullptr, 1, &toRead);
                });
                const LumResourceDescription description = { LUM_RESOURCE_TYPE_TEXTURE_CUBE, LUM_SURFACE_FORMAT_R16G16B16A16_FLOAT, 4, 4, 6, 1,
                                                             LUM_RESOURCE_FLAGS_NONE, LUM_RESOURCE_USAGE_READ_ONLY };
                return lumGetResourceVK(cube, description, u"Environment", LUM_RESOURCE_STATE_PIXEL_COMPUTE_READ);
            }

            // Bytes of one mip of an internal image, read in the layout the backend left it in.
            std::vector<uint8_t> ReadInternal(LumGlntContext* context, uint32_t id, uint32_t mip, uint32_t texelBytes)
            {
                const LumResource   resource = lumora::glnt::InternalResource(context, id);
                const VkImage       image    = static_cast<VkImage>(resource.resource);
                // Sizes halve and round down, but never below 1. Mip 6 of a 1917 x 1079 image is
                // 29 x 16.
                const uint32_t      w = std::max(resource.description.width >> mip, 1u), h = std::max(resource.description.height >> mip, 1u);
                // The barrier must name the layout the image is really in, so it is derived from
                // the state the resource reports: GENERAL after unordered access, shader-read
                // otherwise.
                const VkImageLayout layout   = resource.state == LUM_RESOURCE_STATE_UNORDERED_ACCESS ? VK_IMAGE_LAYOUT_GENERAL
                                                                                                      : VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
                // The barriers cover the whole mip chain though only one mip is copied, so all
                // mips leave and return to one common layout. A reported count of 0 is treated as
                // 1.
                const uint32_t      mips     = std::max(resource.description.mipCount, 1u);
                auto [readback, data]        = lumtest::CreateHostBuffer(m_objects, VkDeviceSize(w) * h * texelBytes, VK_BUFFER_USAGE_TRANSFER_DST_BIT);
                RunOnGraphicsQueue([&](CommandList* pList) {
                    VkCommandBuffer      cmd     = pList->GetImpl()->VKCmdBuffer();
                    VkImageMemoryBarrier barrier = { VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER, nullptr, VK_ACCESS_SHADER_WRITE_BIT,
                                                     VK_ACCESS_TRANSFER_READ_BIT, layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_QUEUE_FAMILY_IGNORED,
                                                     VK_QUEUE_FAMILY_IGNORED, image, { VK_IMAGE_ASPECT_COLOR_BIT, 0, mips, 0, 1 } };
                    vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0, nullptr, 1, &barrier);
                    const VkBufferImageCopy region = { 0, 0, 0, { VK_IMAGE_ASPECT_COLOR_BIT, mip, 0, 1 }, { 0, 0, 0 }, { w, h, 1 } };
                    vkCmdCopyImageToBuffer(cmd, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, readback, 1, &region);
                    // Goes back to the layout found at the start, so the state reported for the
                    // image stays true. The hierarchy test depends on this, since it reads seven
                    // mips in a row from one context.
                    std::swap(barrier.oldLayout, barrier.newLayout);
                    barrier.srcAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
                    barrier.dstAccessMask = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT;
                    vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0, 0, nullptr, 0, nullptr, 1, &barrier);
                    // Makes the copied bytes visible to the CPU, which reads them through the
                    // mapped pointer below.
                    VkMemoryBarrier hostRead = { VK_STRUCTURE_TYPE_MEMORY_BARRIER, nullptr, VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_HOST_READ_BIT };
                    vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &hostRead, 0, nullptr, 0, nullptr);
                });
                const uint8_t* bytes = static_cast<const uint8_t*>(data);
                // Returns a copy, so callers do not depend on the mapped buffer.
                return std::vector<uint8_t>(bytes, bytes + size_t(w) * h * texelBytes);
            }

            struct Inputs
            {
                TestImage   color, depth, normal, material, motion, output;
                LumResource environment;
            };

            Inputs MakeInputs(const Scene& scene, const float (&environment)[3])
            {
                const uint32_t w = scene.camera.width, h = scene.camera.height;
                Inputs         in;
                // The number after the two formats is the texel size in bytes and must fit both:
                // 16 for four floats, 4 for one float or two halves, 8 for four halves.
                in.color    = m_rig->MakeImage(VK_FORMAT_R32G32B32A32_SFLOAT, LUM_SURFACE_FORMAT_R32G32B32A32_FLOAT, 16, w, h);
                in.depth    = m_rig->MakeImage(VK_FORMAT_R32_SFLOAT, LUM_SURFACE_FORMAT_R32_FLOAT, 4, w, h);
                in.normal   = m_rig->MakeImage(VK_FORMAT_R32G32B32A32_SFLOAT, LUM_SURFACE_FORMAT_R32G32B32A32_FLOAT, 16, w, h);
                in.material = m_rig->MakeImage(VK_FORMAT_R32G32B32A32_SFLOAT, LUM_SURFACE_FORMAT_R32G32B32A32_FLOAT, 16, w, h);
                in.motion   = m_rig->MakeImage(VK_FORMAT_R16G16_SFLOAT, LUM_SURFACE_FORMAT_R16G16_FLOAT, 4, w, h);
                in.output   = m_rig->MakeImage(VK_FORMAT_R16G16B16A16_SFLOAT, LUM_SURFACE_FORMAT_R16G16B16A16_FLOAT, 8, w, h);
                // The colour holds each pixel's centre: a linear fetch returns the position fetched.
                std::vector<float> color(size_t(w) * h * 4, 1.0f);
                for (uint32_t y = 0; y < h; ++y)
                    for (uint32_t x = 0; x < w; ++x)
                    {
                        // Pixel (10, 20) holds (10.5, 20.5), so a reflection's red and green tell
                        // directly which column and row the ray hit. Blue and alpha stay 1.
                        color[(size_t(y) * w + x) * 4 + 0] = x + 0.5f;
                        color[(size_t(y) * w + x) * 4 + 1] = y + 0.5f;
                    }
                m_rig->UploadFloats(in.color, color);
                m_rig->UploadFloats(in.depth, scene.depth);
                m_rig->UploadFloats(in.normal, scene.normals);
                m_rig->UploadFloats(in.material, scene.material);
                in.environment = ConstantCube(environment);
                return in;
            }

            LumGlntDispatchDescription Dispatch(const Scene& scene, const Inputs& in, LumCommandList list)
            {
                // Fields not set below stay zero.
                LumGlntDispatchDescription d = {};
                d.commandList                = list;
                // The second argument is true for the output alone; the images the effect reads
                // pass false.
                d.color                      = Rig::Resource(in.color, false);
                d.depth                      = Rig::Resource(in.depth, false);
                d.motionVectors              = Rig::Resource(in.motion, false);
                d.normal                     = Rig::Resource(in.normal, false);
                d.materialParameters         = Rig::Resource(in.material, false);
                d.environmentMap             = in.environment;
                // This slot receives the depth image, so a fetch from it returns depths and not
                // BRDF terms.
                d.brdfTexture                = Rig::Resource(in.depth, false);
                d.output                     = Rig::Resource(in.output, true);
                const Matrix projection      = scene.camera.Projection();
                const Matrix identity        = { 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1 };
                // The view matrix is the identity, so the inverse view-projection equals the
                // inverse projection. The camera does not move either, so the previous
                // view-projection is the current projection.
                ToFloats(Inverse(projection), d.invViewProjection);
                ToFloats(projection, d.projection);
                ToFloats(Inverse(projection), d.invProjection);
                ToFloats(identity, d.view);
                ToFloats(identity, d.invView);
                ToFloats(Multiply(projection, identity), d.prevViewProjection);
                d.renderSize[0]          = scene.camera.width;
                d.renderSize[1]          = scene.camera.height;
                d.iblFactor              = 1.0f;
                // The scene stores signed float normals, so unpacking must leave them unchanged. A
                // scale of 2 and offset of -1 would suit normals packed into 0..1.
                d.normalsUnpackMul       = 1.0f;
                d.normalsUnpackAdd       = 0.0f;
                // Channel 1 is green, where Scene writes the roughness. It is already linear,
                // hence the false below; as perceptual roughness the wall's 0.9 would be squared
                // to 0.81.
                d.roughnessChannel       = 1;
                d.isRoughnessPerceptual  = false;
                // Effectively infinite, to match MarchMirror, which accepts a hit at any distance
                // behind the stored depth.
                d.depthBufferThickness   = 1.0e6f;
                d.temporalStabilityFactor = 0.7f;
                // Separates the two surfaces: the floor at 0, or 0.15 in the glossy test, lies
                // below it and is traced, while the wall at 0.9 lies above and takes the
                // environment.
                d.roughnessThreshold     = 0.3f;
                d.maxTraversalIterations = 256;
                d.minTraversalOccupancy  = 0;
                d.mostDetailedMip        = 0;
                // Four samples per quad of 2 x 2 pixels is one for each pixel, which the
                // pixel-by-pixel comparison of the mirror floor needs.
                d.samplesPerQuad         = 4;
                return d;
            }

            // The inverted flag must follow the camera that produced the depth buffer, or near and
            // far are exchanged. The smart pointer only frees the memory, so each test ends with
            // lumGlntContextDestroy.
            std::unique_ptr<LumGlntContext> Create(const Camera& camera)
            {
                auto                      context     = std::make_unique<LumGlntContext>();
                LumGlntContextDescription description = {};
                description.flags                      = camera.inverted ? LUM_GLNT_ENABLE_DEPTH_INVERTED : 0u;
                description.renderSize[0]              = camera.width;
                description.renderSize[1]              = camera.height;
                description.normalsHistoryBufferFormat = LUM_SURFACE_FORMAT_R32G32B32A32_FLOAT;
                description.backendInterface           = m_interface;
                EXPECT_EQ(lumGlntContextCreate(context.get(), &description), LUM_OK);
                return context;
            }

            std::unique_ptr<Rig> m_rig;
            lumtest::Objects     m_objects;
            LumDevice            m_device = nullptr;
            // Backing memory of m_interface, which is why it lives as long as the fixture.
            std::vector<char>    m_scratch;
            LumInterface         m_interface = {};
        };

        // Checks all seven mips for exact equality. The odd size matters: 1917 x 1079 shrinks to
        // 958 x 539, 479 x 269, 239 x 134, 119 x 67, 59 x 33 and 29 x 16, so each reduction has an
        // odd width or height to deal with.
        TEST_F(LumGlntGpuTest, DepthHierarchyHoldsTheClosestDepthOfEveryFootprint)
        {
            for (const bool inverted : { false, true })
            {
                SCOPED_TRACE(inverted ? "inverted depth" : "standard depth");
                const Camera camera = { 1917, 1079, inverted };
                Scene        scene(camera);
                // Noise over the scene's depth, so that every level has something to choose.
                for (size_t i = 0; i < scene.depth.size(); ++i)
                    scene.depth[i] = std::clamp(scene.depth[i] + 0.01f * (denoisertest::Random(7, uint32_t(i)) - 0.5f), 0.0f, 1.0f);
                std::fill(scene.material.begin(), scene.material.end(), 1.0f); // all rough: no rays
                const float environment[3] = { 0.0f, 0.0f, 0.0f };
                Inputs      in             = MakeInputs(scene, environment);
                auto        context        = Create(camera);
                m_rig->Run([&](LumCommandList list) {
                    const LumGlntDispatchDescription d = Dispatch(scene, in, list);
                    EXPECT_EQ(lumora::glnt::DispatchPasses(context.get(), &d), LUM_OK);
                });

                // Reference: each level from the one before, 2 x 2 texels, taking in the last row or
                // column of an odd level with the last texel.
                const auto closest = [&](float a, float b) { return inverted ? std::max(a, b) : std::min(a, b); };
                // Mip 0 is compared too, which checks that the depth was copied unchanged before
                // any reduction.
                std::vector<float> level = scene.depth;
                uint32_t           w = camera.width, h = camera.height;
                for (uint32_t mip = 0; mip < 7; ++mip)
                {
                    if (mip > 0)
                    {
                        const uint32_t     nw = std::max(w / 2, 1u), nh = std::max(h / 2, 1u);
                        std::vector<float> next(size_t(nw) * nh);
                        for (uint32_t y = 0; y < nh; ++y)
                            for (uint32_t x = 0; x < nw; ++x)
                            {
                                // The last column reaches to the edge of the level above. At width
                                // 1917 the last of 958 texels starts at column 1914 and takes in
                                // 1914 to 1916. Stopping at 1915 would lose column 1916, and with
                                // it perhaps the closest surface.
                                const uint32_t x1 = (x == nw - 1) ? w - 1 : std::min(2 * x + 1, w - 1);
                                const uint32_t y1 = (y == nh - 1) ? h - 1 : std::min(2 * y + 1, h - 1);
                                // Starts from a real depth of the footprint, so no neutral value
                                // is needed for either convention. The loop visits this texel
                                // again without effect.
                                float          v  = level[size_t(2 * y) * w + 2 * x];
                                for (uint32_t sy = 2 * y; sy <= y1; ++sy)
                                    for (uint32_t sx = 2 * x; sx <= x1; ++sx)
                                        v = closest(v, level[size_t(sy) * w + sx]);
                                next[size_t(y) * nw + x] = v;
                            }
                        // The old width is needed for indexing until the whole new level is built,
                        // so w and h change only after the move.
                        level = std::move(next);
                        w = nw, h = nh;
                    }
                    const std::vector<uint8_t> bytes = ReadInternal(context.get(), LUM_GLNT_RESOURCE_IDENTIFIER_DEPTH_HIERARCHY, mip, 4);
                    // Stops here on a size mismatch, as the loop below indexes bytes by the length
                    // of the reference.
                    ASSERT_EQ(bytes.size(), level.size() * 4) << "mip " << mip;
                    size_t mismatches = 0;
                    for (size_t i = 0; i < level.size(); ++i)
                    {
                        float v;
                        std::memcpy(&v, bytes.data() + 4 * i, 4);
                        // Exact comparison is right because min and max pick one of the stored
                        // values without arithmetic. The counter advances on each mismatch, but
                        // only the first five are printed.
                        if (v != level[i] && mismatches++ < 5)
                            ADD_FAILURE() << "mip " << mip << " texel (" << i % w << ", " << i / w << "): " << v << " instead of " << level[i];
                    }
                    EXPECT_EQ(mismatches, 0u) << "mip " << mip;
                }
                EXPECT_EQ(lumGlntContextDestroy(context.get()), LUM_OK);
            }
        }

        // Radiance is read back before denoising, so each texel can be checked against a single
        // ray.
        TEST_F(LumGlntGpuTest, MirrorFloorHitsWhereAFineMarchHitsAndRoughPixelsTakeTheEnvironment)
        {
            for (const bool inverted : { false, true })
            {
                SCOPED_TRACE(inverted ? "inverted depth" : "standard depth");
                const Camera camera = { 256, 192, inverted };
                const Scene  scene(camera);
                // These values, and the miss distance 10000, are exactly representable as half
                // floats, so the wall can be compared with strict equality.
                const float  environment[3] = { 0.25f, 0.5f, 0.75f };
                Inputs       in             = MakeInputs(scene, environment);
                auto         context        = Create(camera);
                m_rig->Run([&](LumCommandList list) {
                    const LumGlntDispatchDescription d = Dispatch(scene, in, list);
                    EXPECT_EQ(lumora::glnt::DispatchPasses(context.get(), &d), LUM_OK);
                });
                // Frame 0 writes radiance 1.
                const std::vector<uint8_t> bytes = ReadInternal(context.get(), LUM_GLNT_RESOURCE_IDENTIFIER_RADIANCE_1, 0, 8);
                // Four halves make 8 bytes per texel. For x = 3, y = 1, c = 2 the offset is ((256
                // + 3) * 4 + 2) * 2 = 2076.
                const auto                 texel = [&](uint32_t x, uint32_t y, uint32_t c) {
                    uint16_t h;
                    std::memcpy(&h, bytes.data() + ((size_t(y) * camera.width + x) * 4 + c) * 2, 2);
                    return FromHalf(h);
                };

                // Counted so that the test cannot pass by skipping nearly every pixel; both totals
                // are checked at the end.
                uint32_t compared = 0, wall = 0;
                for (uint32_t y = 0; y < camera.height; ++y)
                    for (uint32_t x = 0; x < camera.width; ++x)
                    {
                        const size_t i = size_t(y) * camera.width + x;
                        if (!scene.floor[i])
                        {
                            // Rough: the environment (constant, so any direction and level), far away.
                            for (uint32_t c = 0; c < 3; ++c)
                                ASSERT_EQ(texel(x, y, c), environment[c]) << x << ", " << y;
                            ASSERT_EQ(texel(x, y, 3), 10000.0f);
                            ++wall;
                            continue;
                        }
                        double hitX = 0, hitY = 0;
                        // Without a hit on the screen there is no reference position, so the pixel
                        // is left out.
                        if (!scene.MarchMirror(x, y, hitX, hitY))
                            continue;
                        // Away from the edges, where the hit fades into the environment.
                        if (hitX < 0.06 * camera.width || hitX > 0.94 * camera.width || hitY < 0.06 * camera.height || hitY > 0.94 * camera.height)
                            continue;
                        // At 256 x 192 the hits that remain lie between columns 15.36 and 240.64
                        // and rows 11.52 and 180.48.
                        ++compared;
                        // Red is the column the shader's ray sampled. The tolerance of one pixel
                        // also covers half-float rounding, which has steps of 0.125 between 128
                        // and 256.
                        EXPECT_NEAR(texel(x, y, 0), hitX, 1.0) << "floor pixel " << x << ", " << y;
                        EXPECT_NEAR(texel(x, y, 1), hitY, 1.0) << "floor pixel " << x << ", " << y;
                        EXPECT_GT(texel(x, y, 3), 0.0f);
                        // EXPECT does not stop the loop, so without this one wrong setting could
                        // print a message for thousands of pixels.
                        if (::testing::Test::HasFailure())
                            return;
                    }
                EXPECT_GT(compared, 2000u);
                EXPECT_GT(wall, 2000u);
                EXPECT_EQ(lumGlntContextDestroy(context.get()), LUM_OK);
            }
        }
        // Runs the public dispatch and reads the final output, where the other two tests run only
        // the internal passes and read intermediate images.
        TEST_F(LumGlntGpuTest, GlossyFloorSettlesOverFramesWithoutNaNs)
        {
            const Camera camera = { 128, 96, true };
            Scene        scene(camera);
            // At 0.15 the floor is still below the ray threshold of 0.3, but no longer a perfect
            // mirror. Its reflections can vary from frame to frame, which gives the history
            // something to average.
            for (size_t i = 0; i < scene.floor.size(); ++i)
                if (scene.floor[i])
                    scene.material[i * 4 + 1] = 0.15f;
            const float environment[3] = { 0.25f, 0.5f, 0.75f };
            Inputs      in             = MakeInputs(scene, environment);
            auto        context        = Create(camera);

            // The output of each frame over the floor (red: the reflected column plus one half).
            std::vector<std::vector<float>> frames;
            // One context serves all 16 frames, so its history carries over. Scene and camera stay
            // fixed, so differences between frames do not come from the inputs.
            for (int frame = 0; frame < 16; ++frame)
            {
                m_rig->Run([&](LumCommandList list) {
                    const LumGlntDispatchDescription d = Dispatch(scene, in, list);
                    EXPECT_EQ(lumGlntContextDispatch(context.get(), &d), LUM_OK);
                });
                std::vector<float> floorValues;
                for (uint32_t c = 0; c < 4; ++c)
                {
                    const std::vector<float> channel = m_rig->ReadHalves(in.output, c);
                    for (size_t i = 0; i < channel.size(); ++i)
                    {
                        // Checked in all four channels and over the wall as well, since one NaN
                        // kept in the history could spread through later frames.
                        ASSERT_TRUE(std::isfinite(channel[i])) << "frame " << frame << " texel " << i << " channel " << c;
                        if (scene.floor[i] && c == 0)
                            floorValues.push_back(channel[i]);
                    }
                }
                // The floor mask is the same in each frame, so entry n is the same pixel
                // everywhere and Rmse compares like with like.
                frames.push_back(std::move(floorValues));
            }
            // The history accumulates: the last frames differ less than the first two.
            const double early = denoisertest::Rmse(frames[0], frames[1]);
            const double late  = denoisertest::Rmse(frames[14], frames[15]);
            // A difference of zero would mean the first two frames are identical, leaving nothing
            // to settle and making the next comparison meaningless.
            EXPECT_GT(early, 0.0);
            EXPECT_LT(late, early);
            EXPECT_EQ(lumGlntContextDestroy(context.get()), LUM_OK);
        }
    }
}
