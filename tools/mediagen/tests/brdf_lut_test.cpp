#include "brdf_lut.h"

#include "ggx_sampling.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vessra::mediagen
{
    namespace
    {
        constexpr uint32_t kSamples = 1024;

        // Independent reference: the same split-sum integral by a midpoint rule over the light
        // hemisphere in (cos theta, phi), with no importance sampling.
        Vec2 QuadratureBrdf(float nDotV, float roughness)
        {
            constexpr int kCosSteps = 768;
            constexpr int kPhiSteps = 1536;
            const double alpha = static_cast<double>(roughness) * roughness;
            const Vec3 v{std::sqrt(1.0f - nDotV * nDotV), 0.0f, nDotV};
            double scale = 0.0;
            double bias = 0.0;
            const double cellArea = (1.0 / kCosSteps) * (2.0 * kPi / kPhiSteps);
            for (int i = 0; i < kCosSteps; ++i)
            {
                const double cosTheta = (i + 0.5) / kCosSteps;
                const double sinTheta = std::sqrt(1.0 - cosTheta * cosTheta);
                for (int j = 0; j < kPhiSteps; ++j)
                {
                    const double phi = (j + 0.5) * 2.0 * kPi / kPhiSteps;
                    const Vec3 l{static_cast<float>(sinTheta * std::cos(phi)), static_cast<float>(sinTheta * std::sin(phi)),
                                 static_cast<float>(cosTheta)};
                    const Vec3 h = Normalize(l + v);
                    const double vDotH = Dot(v, h);
                    const double d = GgxDistribution(h.z, static_cast<float>(alpha));
                    const double g = SmithGeometryIbl(nDotV, l.z, static_cast<float>(alpha));
                    // f (n.l) without F0: D G / (4 n.l n.v) * n.l
                    const double integrand = d * g / (4.0 * nDotV) * cellArea;
                    const double fresnel = std::pow(1.0 - vDotH, 5.0);
                    scale += (1.0 - fresnel) * integrand;
                    bias += fresnel * integrand;
                }
            }
            return {static_cast<float>(scale), static_cast<float>(bias)};
        }

        struct BrdfPoint
        {
            float NdotV;
            float Roughness;
        };

        TEST(BrdfLut, MatchesDirectQuadratureOfTheSplitSumIntegral)
        {
            // Tolerance: 1024 Hammersley samples against a 768 x 1536 grid; both converge to
            // within a few thousandths here.
            constexpr float kTolerance = 0.01f;
            const BrdfPoint points[] = {{0.5f, 0.5f}, {0.9f, 0.3f}, {0.2f, 0.8f}, {0.7f, 1.0f}, {0.1f, 0.4f}};
            for (const BrdfPoint& p : points)
            {
                SCOPED_TRACE(testing::Message() << "n.v " << p.NdotV << " roughness " << p.Roughness);
                const Vec2 sampled = IntegrateBrdf(p.NdotV, p.Roughness, kSamples);
                const Vec2 reference = QuadratureBrdf(p.NdotV, p.Roughness);
                EXPECT_NEAR(sampled.x, reference.x, kTolerance);
                EXPECT_NEAR(sampled.y, reference.y, kTolerance);
            }
        }

        TEST(BrdfLut, MirrorLimitIsSchlickFresnel)
        {
            // As roughness goes to 0 the lobe becomes a mirror with no shadowing:
            // scale = 1 - (1 - n.v)^5, bias = (1 - n.v)^5.
            for (float nDotV : {0.15f, 0.5f, 0.95f})
            {
                SCOPED_TRACE(nDotV);
                const Vec2 r = IntegrateBrdf(nDotV, 0.01f, kSamples);
                const float fresnel = std::pow(1.0f - nDotV, 5.0f);
                EXPECT_NEAR(r.x, 1.0f - fresnel, 0.005f);
                EXPECT_NEAR(r.y, fresnel, 0.005f);
            }
        }

        TEST(BrdfLut, TableIsAddressedByNdotVAcrossAndRoughnessDown)
        {
            constexpr uint32_t kSize = 8;
            const std::vector<Vec2> lut = BuildBrdfLut(kSize, 64);
            ASSERT_EQ(lut.size(), kSize * kSize);
            for (uint32_t y : {0u, 5u})
                for (uint32_t x : {1u, 6u})
                {
                    const Vec2 expected = IntegrateBrdf((x + 0.5f) / kSize, (y + 0.5f) / kSize, 64);
                    EXPECT_EQ(lut[y * kSize + x].x, expected.x);
                    EXPECT_EQ(lut[y * kSize + x].y, expected.y);
                }
            // Smooth and head-on (top right) keeps nearly all energy with little Fresnel gain;
            // rough and head-on (bottom right) loses part of it.
            const Vec2 smoothHeadOn = lut[kSize - 1];
            const Vec2 roughHeadOn = lut[kSize * kSize - 1];
            EXPECT_GT(smoothHeadOn.x + smoothHeadOn.y, 0.95f);
            EXPECT_LT(smoothHeadOn.y, 0.01f);
            EXPECT_LT(roughHeadOn.x + roughHeadOn.y, smoothHeadOn.x + smoothHeadOn.y - 0.05f);
        }
    }
}
