/*
 * Recomputes in double precision what the tone mapper should produce, giving tests numbers to
 * compare against. ComputeSetup picks a table row for the colour space and display mode, builds
 * the primaries matrices, solves the curve and gathers it all in a ToneSetup. MapPixel then takes
 * that set-up with the same dispatch description for each pixel, so the set-up comes first and has
 * to be rebuilt when the description changes. TruncatedHalf stands apart and gives the bits
 * expected of a 16-bit float.
 */
#pragma once

// An independent double-precision model of the tone mapper for its tests: the set-up table, the
// RGB-to-XYZ matrices solved by elimination, the curve through mid grey and white, and the
// per-pixel mapping the constants describe.

#include "lum_tmq.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

namespace lumora::tmqtest
{
    using Matrix = std::array<std::array<double, 3>, 3>;
    using Vector = std::array<double, 3>;

    struct Chromaticities
    {
        // Each pair is CIE x, y. ToXyz divides by y, so no y may be 0, display values included.
        double r[2], g[2], b[2], w[2];
    };

    inline Chromaticities Rec709() { return { { 0.64, 0.33 }, { 0.30, 0.60 }, { 0.15, 0.06 }, { 0.3127, 0.329 } }; }
    inline Chromaticities P3() { return { { 0.68, 0.32 }, { 0.265, 0.69 }, { 0.15, 0.06 }, { 0.3127, 0.329 } }; }
    inline Chromaticities Rec2020() { return { { 0.708, 0.292 }, { 0.17, 0.797 }, { 0.131, 0.046 }, { 0.3127, 0.329 } }; }

    // Gauss-Jordan elimination with partial pivoting.
    inline Matrix Invert(Matrix a)
    {
        Matrix inv = { { { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 } } };
        for (int col = 0; col < 3; ++col)
        {
            int pivot = col;
            for (int r = col + 1; r < 3; ++r)
                if (std::abs(a[r][col]) > std::abs(a[pivot][col]))
                    pivot = r;
            // Both matrices swap the same rows, so the steps that turn a into the identity turn
            // the identity into the inverse. A singular matrix leaves a pivot of 0 and yields no
            // finite result.
            std::swap(a[col], a[pivot]);
            std::swap(inv[col], inv[pivot]);
            // Kept aside because the loop overwrites a[col][col] on the way; f below is kept for
            // the same reason.
            const double p = a[col][col];
            for (int c = 0; c < 3; ++c)
            {
                a[col][c] /= p;
                inv[col][c] /= p;
            }
            for (int r = 0; r < 3; ++r)
                if (r != col)
                {
                    const double f = a[r][col];
                    for (int c = 0; c < 3; ++c)
                    {
                        a[r][c] -= f * a[col][c];
                        inv[r][c] -= f * inv[col][c];
                    }
                }
        }
        return inv;
    }

    inline Matrix Product(const Matrix& a, const Matrix& b)
    {
        Matrix r = {};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                for (int k = 0; k < 3; ++k)
                    r[i][j] += a[i][k] * b[k][j];
        return r;
    }

    inline Vector Apply(const Matrix& m, const Vector& v)
    {
        return { m[0][0] * v[0] + m[0][1] * v[1] + m[0][2] * v[2], m[1][0] * v[0] + m[1][1] * v[1] + m[1][2] * v[2],
                 m[2][0] * v[0] + m[2][1] * v[1] + m[2][2] * v[2] };
    }

    // Columns X/Y, 1, Z/Y of each primary, weighted so that the three sum to the white point
    // (Y = 1): the weights solve primaries x weights = white.
    inline Matrix ToXyz(const Chromaticities& c)
    {
        const double* xy[3] = { c.r, c.g, c.b };
        Matrix        p     = {};
        for (int k = 0; k < 3; ++k)
        {
            p[0][k] = xy[k][0] / xy[k][1];
            // With Y fixed at 1 here, the weights applied at the end become the middle row itself.
            // ComputeSetup relies on this and reads row 1 as luma weights, about 0.2126, 0.7152
            // and 0.0722 for Rec. 709.
            p[1][k] = 1.0;
            p[2][k] = (1.0 - xy[k][0] - xy[k][1]) / xy[k][1];
        }
        const Vector white   = { c.w[0] / c.w[1], 1.0, (1.0 - c.w[0] - c.w[1]) / c.w[1] };
        const Vector weights = Apply(Invert(p), white);
        for (int r = 0; r < 3; ++r)
            for (int k = 0; k < 3; ++k)
                p[r][k] *= weights[k];
        return p;
    }

    // Truncating float to 16-bit float, from the bits: overflow (and inf, NaN) to the largest
    // finite value, subnormals kept, dropped mantissa bits never round.
    inline uint16_t TruncatedHalf(float value)
    {
        uint32_t bits;
        std::memcpy(&bits, &value, 4);
        const uint16_t sign     = static_cast<uint16_t>((bits >> 16) & 0x8000u);
        const int      exponent = static_cast<int>((bits >> 23) & 0xFF) - 127;
        const uint32_t mantissa = bits & 0x7FFFFFu;
        if (exponent > 15)
            return sign | 0x7BFF;
        // Moves the exponent bias from 127 to 15 and keeps the top 10 mantissa bits: 1.0f gives 15
        // << 10 = 0x3C00, and 65535.0f gives 0x7BFF.
        if (exponent >= -14)
            return sign | static_cast<uint16_t>(((exponent + 15) << 10) | (mantissa >> 13));
        // The shift runs from 14 to 23, so 2^-15 becomes 0x200 and 2^-24 becomes 1. Smaller values
        // fall through to a signed zero.
        if (exponent >= -24)
        {
            // value = 1.m x 2^e = (2^23 + m) x 2^(e - 23); in units of 2^-24: (2^23 + m) >> (-e - 1)
            return sign | static_cast<uint16_t>((0x800000u | mantissa) >> (-exponent - 1));
        }
        return sign;
    }

    enum Space
    {
        S709,
        SP3,
        S2020,
        SDisplay
    };

    struct Row
    {
        Space working, output, container;
        int   scale; // 0: 1, 1: nits / 10000, 2: nits / 80 (via / 10000 x 125), 3: nits x 0.0125
        // In each table row con equals soft, and con2 and scaleOnly are never both set;
        // ComputeSetup and MapPixel build on both facts.
        bool  con, soft, con2, clip, scaleOnly;
    };

    // [colour space][display mode], as the tone mapper's set-up table gives it.
    inline Row TableRow(uint32_t colorSpace, uint32_t displayMode)
    {
        // Neither index is checked, so colorSpace must be below 3 and displayMode below 5.
        static const Row rows[3][5] = {
            { { S709, S709, S709, 0, 0, 0, 0, 0, 0 },
              { S709, S709, S2020, 1, 0, 0, 1, 1, 0 },
              { S709, S709, S709, 2, 0, 0, 0, 0, 1 },
              { S709, S709, S2020, 1, 0, 0, 1, 1, 0 },
              { S709, S709, S709, 3, 0, 0, 0, 0, 1 } },
            { { SP3, S709, S709, 0, 1, 1, 0, 0, 0 },
              { SP3, SP3, S2020, 1, 0, 0, 1, 1, 0 },
              { SP3, S2020, S709, 2, 0, 0, 1, 0, 0 },
              { SP3, SDisplay, S2020, 1, 1, 1, 1, 0, 0 },
              { SP3, SDisplay, S709, 3, 1, 1, 1, 0, 0 } },
            { { S2020, S709, S709, 0, 1, 1, 0, 0, 0 },
              { S2020, S2020, S2020, 1, 0, 0, 0, 0, 1 },
              { S2020, S2020, S709, 2, 0, 0, 1, 0, 0 },
              { S2020, SDisplay, S2020, 1, 1, 1, 1, 0, 0 },
              { S2020, SDisplay, S709, 3, 1, 1, 1, 0, 0 } },
        };
        return rows[colorSpace][displayMode];
    }

    // The model's constants, in double.
    struct ToneSetup
    {
        Row    row;
        // Flat constant block. MapPixel takes the curve, crosstalk and roll-off from it but uses
        // the double fields below for matrices, scale and luma. Entries a row does not need stay
        // 0.
        double ctl[40] = {};
        Matrix con     = {};  // working to output primaries
        Matrix con2    = {};  // output to container, scaled
        double scale   = 1.0;
        Vector toneLuma = {};
        double exponent = 0.0; // e of the curve
    };

    inline Chromaticities Of(Space s, const LumTmqDispatchDescription& d)
    {
        switch (s)
        {
        case S709: return Rec709();
        case SP3: return P3();
        case S2020: return Rec2020();
        default: break;
        }
        return { { d.displayRedPrimary[0], d.displayRedPrimary[1] },
                 { d.displayGreenPrimary[0], d.displayGreenPrimary[1] },
                 { d.displayBluePrimary[0], d.displayBluePrimary[1] },
                 { d.displayWhitePoint[0], d.displayWhitePoint[1] } };
    }

    inline ToneSetup ComputeSetup(const LumTmqDispatchDescription& d)
    {
        ToneSetup s;
        s.row = TableRow(d.colorSpace, d.displayMode);
        const double c1   = double(d.contrast) + 1.0;
        const double hdr  = d.hdrMax;
        // Input grey that has to land on 0.18. With hdr = 4 it is 0.72, and an exposure of 1
        // halves it to 0.36, so the same scene value comes out brighter.
        const double grey = hdr * 0.18 * std::pow(2.0, -double(d.tmqExposure));
        const double e    = c1 * d.shoulderContrast;
        s.exponent        = e;
        // f(x) = x^c1 / (b x^e + c) through f(grey) = 0.18 and f(hdr) = 1: two linear equations
        // in b and c.
        const double a1 = 0.18 * std::pow(grey, e), r1 = std::pow(grey, c1);
        // With hdr 4, exposure 0, contrast 0 and shoulder contrast 1, both c1 and e are 1. Then b
        // = 0 and c = 4, so the curve is x / 4, taking 0.72 to 0.18 and 4 to 1.
        const double a2 = std::pow(hdr, e), r2 = std::pow(hdr, c1);
        // a1 b + 0.18 c = r1; a2 b + c = r2
        const double b = (r1 - 0.18 * r2) / (a1 - 0.18 * a2);
        const double c = r2 - a2 * b;
        for (int i = 0; i < 3; ++i)
            s.ctl[i] = double(d.saturation[i]) + c1;
        s.ctl[3] = c1;
        s.ctl[4] = b;
        s.ctl[5] = c;

        const Matrix mw = ToXyz(Of(s.row.working, d));
        const Matrix mo = ToXyz(Of(s.row.output, d));
        const Matrix mc = ToXyz(Of(s.row.container, d));
        // The luma weights must belong to the primaries the pixel is in when MapPixel measures it.
        // As con and soft go together, soft selects the output weights exactly when the pixel has
        // been converted.
        const Matrix& lumaSource = s.row.soft ? mo : mw;
        const double  toneSum    = lumaSource[1][0] + lumaSource[1][1] + lumaSource[1][2];
        const double  workSum    = mw[1][0] + mw[1][1] + mw[1][2];
        for (int i = 0; i < 3; ++i)
        {
            s.toneLuma[i]  = lumaSource[1][i] / toneSum;
            s.ctl[6 + i]   = s.toneLuma[i];
            s.ctl[9 + i]   = d.crosstalk[i];
            s.ctl[12 + i]  = 1.0 / s.toneLuma[i];
            s.ctl[25 + i]  = mw[1][i] / workSum;
        }
        s.ctl[24] = d.shoulderContrast;

        const double nits = d.displayMaxLuminance;
        // Scales 2 and 3 share an expression because nits x 0.0125 equals nits / 80: 1000 nits
        // gives 12.5 either way, and 0.1 for scale 1.
        s.scale = s.row.scale == 0 ? 1.0 : s.row.scale == 1 ? nits / 10000.0 : nits / 80.0;
        if (s.row.con2)
        {
            // Works from right to left: output RGB to XYZ, then XYZ to container RGB. The scale is
            // folded in, so MapPixel must not apply it again.
            s.con2 = Product(Invert(mc), mo);
            for (auto& line : s.con2)
                for (double& v : line)
                    v *= s.scale;
            for (int i = 0; i < 9; ++i)
                s.ctl[15 + i] = s.con2[i / 3][i % 3];
        }
        else if (s.row.scaleOnly)
            s.ctl[15] = s.scale;
        double gap = d.softGap > 1.0 / 1024.0 ? double(d.softGap) : 1.0 / 1024.0;
        if (s.row.soft)
        {
            s.ctl[28] = gap;
            // Gives the roll-off a slope of 1 at the knee, so it joins the straight part without a
            // kink. The lower limit on gap keeps this division finite.
            s.ctl[29] = (1.0 - gap) / (gap * std::log(2.0));
        }
        if (s.row.con)
        {
            s.con = Product(Invert(mo), mw);
            for (int i = 0; i < 9; ++i)
                s.ctl[30 + i] = s.con[i / 3][i % 3];
        }
        return s;
    }

    inline double Pq(double normalized)
    {
        // 1.0 stands for 10000 nits and encodes to 19.6875 / 19.6875 = 1. Black encodes to about
        // 7e-7 rather than 0, since c1^m2 remains.
        const double y  = std::clamp(normalized, 0.0, 1.0);
        const double m1 = 0.1593017578125, m2 = 78.84375, c1 = 0.8359375, c2 = 18.8515625, c3 = 18.6875;
        const double p  = std::pow(y, m1);
        return std::pow((c1 + c2 * p) / (1.0 + c3 * p), m2);
    }

    // One pixel through the model: gamut to the output primaries, the curve on the luma, the
    // colour's ratios to the luma shaped and renormalised, crosstalk toward white at the
    // shoulder, the soft roll-off below white, the container, the clip and the encoding.
    inline Vector MapPixel(const ToneSetup& s, const LumTmqDispatchDescription& d, Vector rgb)
    {
        // A negative base with a fractional exponent makes pow return NaN. The gamut conversion
        // can create new negatives, so they are removed again after it.
        for (double& v : rgb)
            v = std::max(v, 0.0);
        if (s.row.con)
        {
            rgb = Apply(s.con, rgb);
            for (double& v : rgb)
                v = std::max(v, 0.0);
        }
        const auto luma = [&](const Vector& v) { return s.toneLuma[0] * v[0] + s.toneLuma[1] * v[1] + s.toneLuma[2] * v[2]; };
        const double y  = luma(rgb);
        Vector       out = { 0, 0, 0 };
        if (y > 0.0)
        {
            const double c1     = s.ctl[3];
            const double mapped = std::pow(y, c1) / (s.ctl[4] * std::pow(y, s.exponent) + s.ctl[5]);
            Vector       ratio;
            // The exponent is 1 + saturation / c1, so a saturation of 0 leaves the ratios alone. A
            // grey pixel has ratios of 1 and stays grey.
            for (int i = 0; i < 3; ++i)
                ratio[i] = std::pow(rgb[i] / y, s.ctl[i] / c1);
            const double ratioLuma = luma(ratio);
            for (double& v : ratio)
                v = ratioLuma > 0.0 ? v / ratioLuma : 1.0;
            if (d.shoulder)
            {
                const double t = std::clamp(mapped, 0.0, 1.0);
                for (int i = 0; i < 3; ++i)
                {
                    // The pull grows with the square of the mapped luma. Crosstalk 1 at t = 0.5
                    // gives 0.25, which takes a ratio of 2 to 1.75.
                    const double pull = std::clamp(s.ctl[9 + i] * t * t, 0.0, 1.0);
                    ratio[i]          = ratio[i] + (1.0 - ratio[i]) * pull;
                }
            }
            for (int i = 0; i < 3; ++i)
                out[i] = mapped * ratio[i];
        }
        if (s.row.soft)
        {
            const double gap = s.ctl[28], knee = 1.0 - gap;
            // With a gap of 0.25 the knee is 0.75; an input of 1 becomes 1 - 0.25 x e^-1, about
            // 0.908. Larger inputs approach 1.
            for (double& v : out)
                if (v > knee)
                    v = 1.0 - gap * std::pow(2.0, -(v / knee - 1.0) * s.ctl[29]);
        }
        if (s.row.con2)
            out = Apply(s.con2, out);
        else if (s.row.scaleOnly)
            for (double& v : out)
                v *= s.scale;
        if (s.row.clip)
            for (double& v : out)
                v = std::clamp(v, 0.0, 1.0);
        for (double& v : out)
        {
            if (d.displayMode == LUM_TMQ_DISPLAYMODE_HDR10_2084 || d.displayMode == LUM_TMQ_DISPLAYMODE_SWHDR_2084)
                v = Pq(v);
            else if (d.displayMode == LUM_TMQ_DISPLAYMODE_LDR)
                v = std::clamp(v, 0.0, 1.0);
        }
        return out;
    }
}
