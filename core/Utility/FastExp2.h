#pragma once

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define CALYPTER_FAST_EXP2_SSE 1
#endif

#include <cmath>
#include <cstdint>
#include <cstring>

namespace Calypter
{

/** 2 to the power of each of four floats, for gain and pitch factors on the
    audio path: relative error below 1e-5 over [-126, 127]. Inputs are
    clamped to [-127, 128] (2^-127 gives 0, 2^128 infinity). No allocation,
    no lock; any thread.

    The rational approximation of exp2 on [-0.5, 0.5] of the Cephes library
    (without its highest denominator term), scaled by 2^n for the integer
    part n. On x86-64 the four lanes run in SSE registers, the division as a
    reciprocal estimate refined by one Newton step; elsewhere a scalar loop
    computes the same formula. */
inline void fastExp2x4(const float x[4], float result[4]);

namespace FastExp2Detail
{
constexpr float p0 = 0.023093348f;
constexpr float p1 = 20.202066f;
constexpr float p2 = 1513.9069f;
constexpr float q0 = 233.1842f;
constexpr float q1 = 4368.2114f;
constexpr float lowest = -127.0f;
constexpr float highest = 128.0f;
} // namespace FastExp2Detail

/** The same formula lane by lane, for processors without SSE. */
inline void fastExp2x4Scalar(const float x[4], float result[4])
{
    using namespace FastExp2Detail;
    for (int lane = 0; lane < 4; ++lane)
    {
        const float v = std::fmin(std::fmax(x[lane], lowest), highest);
        const int32_t n = static_cast<int32_t>(v + std::copysign(0.5f, v));
        const float f = v - static_cast<float>(n);
        const float ff = f * f;
        const float p = (p0 * ff + p1) * ff + p2;
        const float q = q0 * ff + q1 - f * p;
        const float r = 1.0f / q;
        const uint32_t bits = static_cast<uint32_t>(n + 127) << 23;
        float scale;
        std::memcpy(&scale, &bits, sizeof scale);
        result[lane] = (2.0f * p * f * r + 1.0f) * scale;
    }
}

#ifdef CALYPTER_FAST_EXP2_SSE

/** The four-lane form on SSE registers. */
inline __m128 fastExp2x4(__m128 x)
{
    using namespace FastExp2Detail;
    x = _mm_min_ps(_mm_max_ps(x, _mm_set1_ps(lowest)), _mm_set1_ps(highest));
    // Nearest integer, halves away from zero: truncate x + copysign(0.5, x).
    const __m128 signBit = _mm_set1_ps(-0.0f);
    const __m128 half = _mm_or_ps(_mm_and_ps(x, signBit), _mm_set1_ps(0.5f));
    const __m128i n = _mm_cvttps_epi32(_mm_add_ps(x, half));
    const __m128 f = _mm_sub_ps(x, _mm_cvtepi32_ps(n));
    const __m128 ff = _mm_mul_ps(f, f);
    const __m128 p =
        _mm_add_ps(_mm_mul_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(p0), ff), _mm_set1_ps(p1)), ff), _mm_set1_ps(p2));
    const __m128 q =
        _mm_sub_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(q0), ff), _mm_set1_ps(q1)), _mm_mul_ps(f, p));
    __m128 r = _mm_rcp_ps(q);
    r = _mm_mul_ps(r, _mm_sub_ps(_mm_set1_ps(2.0f), _mm_mul_ps(q, r)));
    const __m128 fraction =
        _mm_add_ps(_mm_mul_ps(_mm_mul_ps(_mm_mul_ps(_mm_set1_ps(2.0f), p), f), r), _mm_set1_ps(1.0f));
    const __m128 scale = _mm_castsi128_ps(_mm_slli_epi32(_mm_add_epi32(n, _mm_set1_epi32(127)), 23));
    return _mm_mul_ps(fraction, scale);
}

inline void fastExp2x4(const float x[4], float result[4])
{
    _mm_storeu_ps(result, fastExp2x4(_mm_loadu_ps(x)));
}

#else

inline void fastExp2x4(const float x[4], float result[4])
{
    fastExp2x4Scalar(x, result);
}

#endif

} // namespace Calypter
