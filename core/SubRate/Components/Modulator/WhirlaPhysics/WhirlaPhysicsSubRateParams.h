#pragma once

#include "Parameter/Modulation/FourLanes.h"
#include "Parameter/Modulation/SmoothedQuad.h"
#include "SubRate/Components/Modulator/ModulatorWithTriggerBaseSubRateParams.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace Calypter
{

/** What one block of the physics modulator reads of its settings (lane 0,
    after modulation; the launch values plain). Percentages are -100..100,
    positions and "Time" 0..100, "Lag Time" in milliseconds. */
struct WhirlaPhysicsSettings
{
    bool enablePhysics = false;
    bool holdPosition = false;
    bool removeWalls = false;
    /** "Gravity", "Linear", "Shallow", "Steep". */
    int32_t contour = 0;
    float tiltX = 0.0f;
    float tiltY = 0.0f;
    float gravityPointX = 50.0f;
    float gravityPointY = 50.0f;
    float inverseStrength = 0.0f;
    float friction = 0.0f;
    float edgeTop = 0.0f;
    float edgeBottom = 0.0f;
    float edgeLeft = 0.0f;
    float edgeRight = 0.0f;
    float time = 100.0f;
    float lagMilliseconds = 0.0f;
    float launchX = 50.0f;
    float launchY = 50.0f;
    float launchDirection = 0.0f;
    float launchForce = 0.0f;
};

/** The run-time block of the physics modulator: a ball in a field of 0..100
    on each axis, the gravity point, the step clock, the MIDI bytes of an
    outside hold and the smoothed outputs X, Y, R and Theta (one set of
    scalars; the outputs in all four lanes).

    Processed once per sub-rate block on the engine's processing side; MIDI
    and position requests reach it on the same side. Nothing here allocates
    or locks. */
class WhirlaPhysicsSubRateParams : public ModulatorWithTriggerBaseSubRateParams
{
public:
    /** Speed limit, field units per step. */
    static constexpr float speedLimit = 5.3333335f;

    /** MIDI protocols of "Whirla Physics CC Assignment". */
    enum MidiProtocol : int32_t
    {
        protocolNone = 0,
        protocol1,
        protocol2A,
        protocol2B,
        protocol2C,
        protocol2D
    };

    /** Ball and gravity point at the centre, still; outputs 0; MIDI bytes reset. */
    WhirlaPhysicsSubRateParams();

    /** The base copy of the lane and the trigger lane (flags as -1 or 0),
        then the whole physics state of a physics block (its step clock and
        MIDI bytes stay). */
    void copyLane(int destinationLane, int sourceLane, const ModulatorBaseSubRateParams& source) override;

    /** One block: takes the settings, launches when launch is set, then
        holds, continues after a hold, simulates or recentres, and computes
        the outputs. */
    void processBlock(const WhirlaPhysicsSettings& settings, bool launch);
    /** The launch from the launch point (the trigger fired). */
    void launch(const WhirlaPhysicsSettings& settings);
    /** One physics step. */
    void step(const WhirlaPhysicsSettings& settings);
    /** The output position and gravity point between the last two steps. */
    void interpolateOutputs();
    /** Ball to the centre, still; the lag glides the outputs after it. */
    void recentre();
    /** One MIDI message (control changes only) under a protocol. */
    void handleMidiMessage(int32_t protocol, uint8_t status, uint8_t controller, uint8_t value);
    /** The ball placed from outside: x, y in 0..1 (kept when outside),
        velocities in 1/7.5 of the speed limit's units. A non-finite
        position or velocity pair is ignored. */
    void setPosition(bool padPressed, float x, float y, float velocityX, float velocityY);
    /** Pad released, X and Y at the centre, velocities 0. */
    void resetMidiState();
    /** The one-pole coefficient of a lag time: 40 dB within the time. */
    static float lagCoefficient(float lagMilliseconds);
    /** The gravity contour table's entry (contour 0..3, index 0..127). */
    static float contourEntry(int32_t contour, int32_t index);

    /** The whole physics state of another block; its step clock and MIDI bytes stay. */
    void copyStateFrom(const WhirlaPhysicsSubRateParams& source);

    struct Point
    {
        float x = 50.0f;
        float y = 50.0f;
    };

    Point previousPosition;
    Point previousGravityPoint;
    Point previousVelocity{0.0f, 0.0f};
    Point position;
    Point gravityPoint;
    Point velocity{0.0f, 0.0f};
    bool physicsEnabled = false;
    bool holdPosition = false;
    float inverseStrength = 0.0f;
    bool externalControl = false;
    bool externalControlWasActive = false;
    int32_t settleCounter = 0;
    int32_t stepCount = 0;
    int32_t frameCount = 0;
    float timeAccumulator = 0.0f;
    Point outputPosition;
    Point outputGravityPoint;
    bool wallLatch = false;
    /** Pad, X LSB, X MSB, Y LSB, Y MSB, VX LSB, VX MSB, VY LSB, VY MSB. */
    std::array<uint8_t, 9> midiState{};
    /** Smoothed X, Y, R, Theta. */
    FourDoubles lagState{};

    /** Output k (X, Y, R, Theta): value in all four lanes; delta 0. */
    const FourFloats& outputValue(int output) const { return outputs[static_cast<std::size_t>(output & 3)].value; }
    const FourFloats& outputDelta(int output) const { return outputs[static_cast<std::size_t>(output & 3)].delta; }

private:
    void walls(const WhirlaPhysicsSettings& settings, float& a, float& b);
    void computeOutputs(const WhirlaPhysicsSettings& settings);
    void applyMidi(bool hold);
};

} // namespace Calypter
