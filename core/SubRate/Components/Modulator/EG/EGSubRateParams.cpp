/*
 * Runs one envelope segment in each of four lanes. beginSegment fixes start, span, length and
 * curve; advance then moves the phase once per tick, looks the curve up and writes output 0, until
 * isSegmentDone reports the end. In between, replanSegment and changeSegmentLength bend a running
 * segment to a new target or length. Segments start from the value in output 0, so whoever changes
 * that value also changes where the next segment begins. Stages are not chosen here: apart from
 * the clearing of a lane, the stage field is left alone.
 */
#include "SubRate/Components/Modulator/EG/EGSubRateParams.h"

#include "SubRate/Components/Modulator/EG/EGCurveTables.h"
#include "Utility/SaturatingConversion.h"

#include <algorithm>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define CALYPTER_EG_SSE 1
#endif

namespace Calypter
{

uint32_t EGSubRateParams::incrementFor(int32_t length)
{
    // Rounded down: length 3 gives 715827882, and three steps end 2 short of phaseEnd, which is
    // why isSegmentDone counts ticks as well. Length 0 gives the full 2^31, a whole segment in one
    // tick.
    return phaseEnd / static_cast<uint32_t>(std::max(length, 1));
}

// Output 0 is not cleared, so a following beginSegment starts from the last value unless the
// caller sets another. A cleared lane has 0 of 0 ticks and therefore counts as done in
// isSegmentDone; the running flag tells it apart.
void EGSubRateParams::clearEnvelopeLane(int lane)
{
    const auto i = static_cast<size_t>(lane & 3);
    triggered[i] = 0;
    target[i] = 0.0f;
    evaluatedLength[i] = 0;
    totalTicks[i] = 0;
    elapsedTicks[i] = 0;
    phaseIncrement[i] = 0;
    phase[i] = 0;
    segmentStart[i] = 0.0f;
    span[i] = 0.0f;
    curveIndex[i] = 0;
    stage[i] = idle;
    zeroLength[i] = 0;
    finishTick[i] = 0;
}

void EGSubRateParams::beginSegment(int lane, float newTarget, int32_t length, int32_t curve)
{
    const auto i = static_cast<size_t>(lane & 3);
    elapsedTicks[i] = 0;
    totalTicks[i] = length;
    phaseIncrement[i] = incrementFor(length);
    // -1 sets all bits, because the SSE advance uses this field directly as a bit mask.
    zeroLength[i] = length == 0 ? -1 : 0;
    phase[i] = 0;
    segmentStart[i] = outputs[0].value[i];
    span[i] = newTarget - segmentStart[i];
    target[i] = newTarget;
    evaluatedLength[i] = length;
    // advance turns the index into a table offset without a check, so the limit has to be kept
    // here.
    curveIndex[i] = std::min(std::max(curve, 0), 10);
}

void EGSubRateParams::replanSegment(int lane, float newTarget)
{
    const auto i = static_cast<size_t>(lane & 3);
    // With 4 of 10 ticks elapsed, 6 remain: the curve starts again at phase 0 and covers the new
    // span in those 6 ticks.
    const int32_t remaining = totalTicks[i] - elapsedTicks[i];
    totalTicks[i] = remaining;
    elapsedTicks[i] = 0;
    phaseIncrement[i] = incrementFor(remaining);
    // Judged by the length given to beginSegment, not by the remainder: a long segment replanned
    // on its last tick has 0 ticks left but is not flagged as a jump.
    zeroLength[i] = evaluatedLength[i] == 0 ? -1 : 0;
    phase[i] = 0;
    segmentStart[i] = outputs[0].value[i];
    span[i] = newTarget - segmentStart[i];
    target[i] = newTarget;
}

void EGSubRateParams::changeSegmentLength(int lane, int32_t newLength)
{
    const auto i = static_cast<size_t>(lane & 3);
    phaseIncrement[i] = incrementFor(newLength);
    zeroLength[i] = newLength == 0 ? -1 : 0;
    // An old total of 0 has no elapsed part to scale.
    elapsedTicks[i] = totalTicks[i] != 0
                          ? saturatingInt32(static_cast<float>(newLength) * static_cast<float>(elapsedTicks[i])
                                            / static_cast<float>(totalTicks[i]))
                          : 0;
    totalTicks[i] = newLength;
}

#ifdef CALYPTER_EG_SSE

void EGSubRateParams::advance(const FourInts& mask)
{
    const __m128i laneMask = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mask.data()));
    const __m128i end = _mm_set1_epi32(static_cast<int32_t>(phaseEnd));
    const __m128i oldPhase = _mm_loadu_si128(reinterpret_cast<const __m128i*>(phase.data()));
    const __m128i increment = _mm_loadu_si128(reinterpret_cast<const __m128i*>(phaseIncrement.data()));
    // Phases and increments are at most 2^31: the sum passes the end exactly
    // when, with the sign bit flipped, it compares above 0; a phase at the
    // end stays there.
    const __m128i sum = _mm_add_epi32(oldPhase, increment);
    // 0x60000000 + 0x40000000 = 0xA0000000 flips to 0x20000000, above 0, and is held at the end. A
    // phase at the end plus 2^31 wraps to 0 and would pass the first test unnoticed, hence the
    // second comparison.
    const __m128i beyond = _mm_or_si128(_mm_cmpgt_epi32(_mm_xor_si128(sum, end), _mm_setzero_si128()),
                                        _mm_cmpeq_epi32(oldPhase, end));
    __m128i next = _mm_or_si128(_mm_and_si128(beyond, end), _mm_andnot_si128(beyond, sum));
    next = _mm_or_si128(_mm_and_si128(laneMask, next), _mm_andnot_si128(laneMask, oldPhase));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(phase.data()), next);

    // Table offsets (curve x size + phase >> 21) and fractions of the low 21 bits.
    const __m128i curves = _mm_loadu_si128(reinterpret_cast<const __m128i*>(curveIndex.data()));
    const __m128i curveOffset = _mm_add_epi32(_mm_slli_epi32(curves, 10), _mm_slli_epi32(curves, 1)); // x 1026
    alignas(16) int32_t offsets[4];
    // The shift is logical, so the end phase gives entry 1024 and not a negative one. Curve 2 at
    // phase 0x40000000 gives 2052 + 512 = 2564. Lanes outside the mask are looked up too, so
    // curveIndex must be valid in all four.
    _mm_store_si128(reinterpret_cast<__m128i*>(offsets), _mm_add_epi32(curveOffset, _mm_srli_epi32(next, 21)));
    const __m128 fraction = _mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(next, _mm_set1_epi32(0x1FFFFF))),
                                       _mm_set1_ps(1.0f / 2097152.0f));
    const float* tables = EGCurveTables::allTables();
    const __m128 a = _mm_setr_ps(tables[offsets[0]], tables[offsets[1]], tables[offsets[2]], tables[offsets[3]]);
    const __m128 b = _mm_setr_ps(tables[offsets[0] + 1], tables[offsets[1] + 1], tables[offsets[2] + 1],
                                 tables[offsets[3] + 1]);
    const __m128 curve = _mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(b, a), fraction));
    const __m128 value = _mm_add_ps(_mm_loadu_ps(segmentStart.data()), _mm_mul_ps(curve, _mm_loadu_ps(span.data())));

    const __m128 maskF = _mm_castsi128_ps(laneMask);
    const __m128 output = _mm_loadu_ps(outputs[0].value.data());
    // Measured against the output before it is overwritten below, and limited to one full unit
    // either way.
    const __m128 jump = _mm_min_ps(_mm_max_ps(_mm_sub_ps(value, output), _mm_set1_ps(-1.0f)), _mm_set1_ps(1.0f));
    const __m128 jumping = _mm_and_ps(maskF, _mm_castsi128_ps(_mm_loadu_si128(
                                                 reinterpret_cast<const __m128i*>(zeroLength.data()))));
    const __m128 delta = _mm_loadu_ps(outputs[0].delta.data());
    // Advanced lanes: the jump of a zero-length segment, else 0.
    _mm_storeu_ps(outputs[0].delta.data(),
                  _mm_or_ps(_mm_and_ps(jumping, jump), _mm_andnot_ps(maskF, delta)));
    _mm_storeu_ps(outputs[0].value.data(), _mm_or_ps(_mm_and_ps(maskF, value), _mm_andnot_ps(maskF, output)));
    const __m128i elapsed = _mm_loadu_si128(reinterpret_cast<const __m128i*>(elapsedTicks.data()));
    // Subtracting a mask of -1 adds one tick; the mask entries must therefore be 0 or -1.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(elapsedTicks.data()), _mm_sub_epi32(elapsed, laneMask));
    // A jump is reported for a single tick; a flag left standing would repeat it in the next
    // block.
    zeroLength = FourInts{};
}

#else

void EGSubRateParams::advance(const FourInts& mask)
{
    const float* tables = EGCurveTables::allTables();
    for (size_t i = 0; i < 4; ++i)
    {
        if (mask[i] == 0)
            continue;
        // Unsigned: an increment of 2^31 from any phase ends the segment.
        const uint32_t next = phase[i] + phaseIncrement[i];
        // The first test catches a sum that wraps past 2^32: 0x80000000 + 0x80000000 gives 0,
        // which is below the old phase.
        const uint32_t newPhase = next < phase[i] || next > phaseEnd ? phaseEnd : next;
        phase[i] = newPhase;
        const float* table = tables + static_cast<size_t>(curveIndex[i]) * EGCurveTables::size;
        const float value = segmentStart[i] + EGCurveTables::valueAt(table, newPhase) * span[i];
        float& output = outputs[0].value[i];
        const float jump = std::min(std::max(value - output, -1.0f), 1.0f);
        outputs[0].delta[i] = zeroLength[i] != 0 ? jump : 0.0f;
        output = value;
        elapsedTicks[i] += 1;
    }
    zeroLength = FourInts{};
}

#endif

bool EGSubRateParams::isSegmentDone(int lane) const
{
    const auto i = static_cast<size_t>(lane & 3);
    // Either condition is enough: the tick count ends segments whose rounded increment leaves the
    // phase just short. A zero-length segment is done before its first tick, since 0 >= 0.
    return elapsedTicks[i] >= totalTicks[i] || phase[i] >= phaseEnd;
}

} // namespace Calypter
