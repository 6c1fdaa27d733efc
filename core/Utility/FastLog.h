#pragma once

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define CALYPTER_FAST_LOG_SSE 1
#endif

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace Calypter
{

/** Natural and binary logarithms of four floats for envelope and time
    computations on the sub-rate threads: absolute error about 3e-4 (the
    divisions are 12-bit reciprocal estimates). Inputs below the smallest
    normal float (0, negatives, NaN) count as that float. No allocation, no
    lock; any thread.

    x = m 2^e with m in [1, 2); z = 2(m - 1)/(m + 1) and ln m = z + z^3
    P(z^2)/Q(z^2), the rational approximation of the Cephes library. */
namespace FastLogDetail
{
constexpr float p0 = -0.7895803f;
constexpr float p1 = 16.386665f;
constexpr float p2 = -64.141f;
constexpr float q0 = -35.67228f;
constexpr float q1 = 312.09378f;
constexpr float q2 = -769.69196f;
constexpr float ln2 = 0.6931472f;
constexpr float log2e = 1.442695f;

/** ln m and e of one lane, the reciprocals exact. */
inline float lnMantissa(float x, float& exponent)
{
    float v = x >= FLT_MIN ? x : FLT_MIN; // NaN fails the comparison too
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    exponent = static_cast<float>(static_cast<int32_t>(bits >> 23) - 127);
    bits = (bits & 0x007FFFFFu) | 0x3F800000u;
    float m;
    std::memcpy(&m, &bits, sizeof m);
    const float z = 2.0f * (m - 1.0f) / (m + 1.0f);
    const float t = z * z;
    const float p = (p0 * t + p1) * t + p2;
    const float q = (q0 * t + q1) * t + q2;
    return z + z * t * p / q;
}
} // namespace FastLogDetail

inline void fastLnScalar(const float x[4], float result[4])
{
    for (int lane = 0; lane < 4; ++lane)
    {
        float e;
        const float lnM = FastLogDetail::lnMantissa(x[lane], e);
        result[lane] = lnM + FastLogDetail::ln2 * e;
    }
}

inline void fastLog2Scalar(const float x[4], float result[4])
{
    for (int lane = 0; lane < 4; ++lane)
    {
        float e;
        const float lnM = FastLogDetail::lnMantissa(x[lane], e);
        result[lane] = FastLogDetail::log2e * lnM + e;
    }
}

#ifdef CALYPTER_FAST_LOG_SSE

namespace FastLogDetail
{
/** ln m into lnM, e into exponent, four lanes. */
inline void split(__m128 x, __m128& lnM, __m128& exponent)
{
    // max(NaN, c) gives c with the NaN as first operand.
    x = _mm_max_ps(x, _mm_set1_ps(FLT_MIN));
    const __m128i bits = _mm_castps_si128(x);
    exponent = _mm_cvtepi32_ps(_mm_sub_epi32(_mm_srli_epi32(bits, 23), _mm_set1_epi32(127)));
    const __m128 m = _mm_castsi128_ps(
        _mm_or_si128(_mm_and_si128(bits, _mm_set1_epi32(0x007FFFFF)), _mm_set1_epi32(0x3F800000)));
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 z =
        _mm_mul_ps(_mm_mul_ps(_mm_set1_ps(2.0f), _mm_sub_ps(m, one)), _mm_rcp_ps(_mm_add_ps(m, one)));
    const __m128 t = _mm_mul_ps(z, z);
    const __m128 p = _mm_add_ps(_mm_mul_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(p0), t), _mm_set1_ps(p1)), t),
                                _mm_set1_ps(p2));
    const __m128 q = _mm_add_ps(_mm_mul_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(q0), t), _mm_set1_ps(q1)), t),
                                _mm_set1_ps(q2));
    lnM = _mm_add_ps(z, _mm_mul_ps(_mm_mul_ps(_mm_mul_ps(z, t), p), _mm_rcp_ps(q)));
}
} // namespace FastLogDetail

inline __m128 fastLn(__m128 x)
{
    __m128 lnM, e;
    FastLogDetail::split(x, lnM, e);
    return _mm_add_ps(lnM, _mm_mul_ps(_mm_set1_ps(FastLogDetail::ln2), e));
}

inline __m128 fastLog2(__m128 x)
{
    __m128 lnM, e;
    FastLogDetail::split(x, lnM, e);
    return _mm_add_ps(_mm_mul_ps(_mm_set1_ps(FastLogDetail::log2e), lnM), e);
}

inline void fastLn(const float x[4], float result[4])
{
    _mm_storeu_ps(result, fastLn(_mm_loadu_ps(x)));
}

inline void fastLog2(const float x[4], float result[4])
{
    _mm_storeu_ps(result, fastLog2(_mm_loadu_ps(x)));
}

#else

inline void fastLn(const float x[4], float result[4])
{
    fastLnScalar(x, result);
}

inline void fastLog2(const float x[4], float result[4])
{
    fastLog2Scalar(x, result);
}

#endif

} // namespace Calypter
