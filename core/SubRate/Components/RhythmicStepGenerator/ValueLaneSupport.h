#pragma once

#include <cstdint>

namespace Calypter
{

class RhythmicStepGeneratorSubRateParams;
class VoiceVectorView;

/** Small computations the value lanes share. Synthesis threads; no
    allocation, no lock. */
namespace ValueLaneSupport
{

/** Whether the generator's timing lane sounds a rest step for the block. */
bool isRestStep(const RhythmicStepGeneratorSubRateParams* block);

/** False when the block's generator holds a sample lane that keeps the
    voice's pitch fixed; true otherwise. */
bool pitchLaneApplies(const VoiceVectorView* voices, int voice, RhythmicStepGeneratorSubRateParams* block);

/** The played key of the voice lane (0 without voices). */
int32_t noteOf(const VoiceVectorView* voices, int voice);

/** The glide curve of a lane's "Step Smoothing" (1 "Linear", 2 "Exp", 3
    "Log"; 4 takes the step's transition type): 0 when the step does not
    glide, else 1, 2 or 3. */
int32_t glideCurve(int32_t laneSmoothing, int32_t stepTransition);

/** Progress t (0..1) shaped by a curve: "Linear" t, "Exp" t x t, "Log"
    1 - (t - 1)^2. */
float shapeProgress(int32_t curve, float t);

/** The nearest whole number, halves away from zero. */
float roundHalfAway(float x);

/** A bipolar random value drawn from the block (-1 up to 1), or the
    unipolar (r + 1) x 0.5 of one. */
float drawBipolar(RhythmicStepGeneratorSubRateParams& block);
float drawUnipolar(RhythmicStepGeneratorSubRateParams& block);

} // namespace ValueLaneSupport
} // namespace Calypter
