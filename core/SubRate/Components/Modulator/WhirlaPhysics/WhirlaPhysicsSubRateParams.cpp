/*
 * Moves a ball through a 0..100 field under gravity, friction, tilt and walls, and turns its place
 * into four lagged outputs. processBlock drives one block: it launches on request, takes one path
 * (held from outside, just released, simulating or idle) and ends in computeOutputs. While
 * simulating, a fractional clock decides when step runs, and the output place is interpolated
 * between the last two steps. setPosition and handleMidiMessage write the same ball state directly
 * and set externalControl, which stops the stepping until release. Ball state and lagState exist
 * once, not per lane.
 */
#include "SubRate/Components/Modulator/WhirlaPhysics/WhirlaPhysicsSubRateParams.h"

#include "SubRate/Midi/MidiStatus.h"

#include <algorithm>
#include <cmath>

namespace Calypter
{
namespace
{

constexpr int numContours = 4;
constexpr int contourSize = 128;
/** The step clock is lowered once it has counted this many steps. */
constexpr int32_t rebaseSteps = 1024;

/** The pull of the gravity point over the distance (128 entries span the
    field's diagonal), per contour. */
struct ContourTable
{
    ContourTable()
    {
        for (int i = 0; i < contourSize; ++i)
        {
            // Counting from 1 keeps entry 0 finite: the divisions never meet 0 and log(1) is 0,
            // which makes the first Shallow entry 1/300.
            const double n = i + 1.0;
            rows[0][static_cast<size_t>(i)] = static_cast<float>(1.0 / (n * n));
            rows[1][static_cast<size_t>(i)] = static_cast<float>(0.1 / n);
            rows[2][static_cast<size_t>(i)] = static_cast<float>(1.0 / (300.0 + 100.0 * std::log(n)));
            rows[3][static_cast<size_t>(i)] = static_cast<float>(10.0 / (n * n * n));
        }
        // The formulas peak near the point, so the first entries are set by hand: Gravity 0 drops
        // from 1 to 0.5, Steep 1 from 1.25 to 0.95. Steep 0 becomes 0 instead of 10, a case that
        // step handles separately.
        rows[0][0] = 0.5f;
        rows[3][0] = 0.0f;
        rows[3][1] = 0.95f;
    }
    std::array<std::array<float, contourSize>, numContours> rows{};
};

const ContourTable& contours()
{
    // Built on the first call, then only read.
    static const ContourTable table;
    return table;
}

/** Per contour: settling-zone threshold, weight and approach damping. */
struct Settle
{
    // Compared with the table index, not the distance: index below 4 means closer than about 4.4
    // field units.
    int32_t threshold;
    float weight;
    float damping;
};
constexpr Settle settleTable[numContours] = {
    {4, 0.0008f, 0.9975f}, {4, 0.0008f, 0.999f}, {4, 0.0008f, 0.9995f}, {4, 0.0016f, 0.991f}};

int32_t contourIndex(int32_t contour)
{
    // The result indexes both the contour table and settleTable, so an out-of-range setting falls
    // back to the nearest contour.
    return std::min(std::max(contour, 0), numContours - 1);
}

float clamp100(float x)
{
    return std::min(std::max(x, 0.0f), 100.0f);
}

float clampSpeed(float v)
{
    // Applied to one axis at a time, so a diagonal speed can reach about 7.5 units per step.
    return std::min(std::max(v, -WhirlaPhysicsSubRateParams::speedLimit), WhirlaPhysicsSubRateParams::speedLimit);
}

/** Controller numbers of one protocol: X MSB, Y MSB, pad, X LSB, Y LSB, VX MSB, VX LSB, VY MSB, VY LSB; -1 none. */
struct Controllers
{
    int xMsb, yMsb, pad, xLsb, yLsb, vxMsb, vxLsb, vyMsb, vyLsb;
};
// Indexed by the MidiProtocol value, so the rows must stay in the order of that enum.
constexpr Controllers protocolControllers[6] = {
    {-1, -1, -1, -1, -1, -1, -1, -1, -1},
    {18, 19, 20, 105, 106, 107, 108, 109, 110},
    {18, 19, 20, 114, 115, 116, 117, 118, 119},
    {102, 103, 104, 105, 106, 107, 108, 109, 110},
    {111, 112, 113, 114, 115, 116, 117, 118, 119},
    {18, 19, -1, -1, -1, -1, -1, -1, -1},
};

// midiState bytes
enum MidiByte : size_t
{
    padByte = 0,
    xLsbByte,
    xMsbByte,
    yLsbByte,
    yMsbByte,
    vxLsbByte,
    vxMsbByte,
    vyLsbByte,
    vyMsbByte
};

/** A 14-bit position, 8192 at the centre. */
float positionOf14(int32_t value)
{
    // The two halves have their own slopes because 8192 steps lie below the centre and 8191 above
    // it. That way 0, 8192 and 16383 land on 0, 50 and 100.
    return value <= 8192 ? static_cast<float>(value) * 0.0061035156f
                         : static_cast<float>(value - 16383) * 0.0061042607f + 100.0f;
}

/** A 14-bit two's-complement velocity (bit 6 of the MSB is the sign). */
float velocityOf14(uint8_t msb, uint8_t lsb)
{
    int32_t value = ((msb & 0x7F) << 7) | (lsb & 0x7F);
    // MSB 0x40 with LSB 0 reads as 8192, becomes -8192 and scales to about -6.67 units per step;
    // MSB 0, LSB 1 gives about 0.0008.
    if ((msb & 0x40) != 0)
        value -= 16384;
    return static_cast<float>(value) * 0.0008138518f;
}

/** A 7-bit position, 64 at the centre. */
float positionOf7(uint8_t value)
{
    // Split like the 14-bit form: 64 gives 50, 65 about 50.8 and 127 gives 100.
    return value <= 64 ? static_cast<float>(value) * 0.78125f
                       : static_cast<float>(static_cast<int32_t>(value) - 127) * 0.79365087f + 100.0f;
}

} // namespace

WhirlaPhysicsSubRateParams::WhirlaPhysicsSubRateParams()
{
    resetMidiState();
}

float WhirlaPhysicsSubRateParams::contourEntry(int32_t contour, int32_t index)
{
    return contours().rows[static_cast<size_t>(contourIndex(contour))]
                          [static_cast<size_t>(std::min(std::max(index, 0), contourSize - 1))];
}

float WhirlaPhysicsSubRateParams::lagCoefficient(float lagMilliseconds)
{
    // A lag of 0 makes g infinite, the exponential 0 and the coefficient 1. A negative or NaN lag
    // ends with g = 0 and coefficient 0. For 100 ms g is 400 and the coefficient about 0.06.
    float g = 39999.996f / lagMilliseconds;
    if (g < 0.0f || !(g == g))
        g = 0.0f;
    return 1.0f - std::exp(-g * 0.00015350568f);
}

void WhirlaPhysicsSubRateParams::resetMidiState()
{
    midiState = {};
    // An MSB of 64 with LSB 0 is 8192, the centre. All-zero bytes would put the ball at 0, 0 on
    // the next pad press.
    midiState[xMsbByte] = 64;
    midiState[yMsbByte] = 64;
}

void WhirlaPhysicsSubRateParams::recentre()
{
    previousPosition = position = outputPosition = Point{};
    // The zeros must be written out, since a default Point is 50, 50.
    previousVelocity = velocity = Point{0.0f, 0.0f};
    settleCounter = 0;
}

void WhirlaPhysicsSubRateParams::copyLane(int destinationLane, int sourceLane,
                                          const ModulatorBaseSubRateParams& source)
{
    ModulatorWithTriggerBaseSubRateParams::copyLane(destinationLane, sourceLane, source);
    const auto* triggerSource = dynamic_cast<const ModulatorWithTriggerBaseSubRateParams*>(&source);
    if (triggerSource != nullptr)
    {
        const size_t to = static_cast<size_t>(destinationLane & 3);
        const size_t from = static_cast<size_t>(sourceLane & 3);
        // The flags are rewritten as full lane masks, so any nonzero source value becomes -1.
        triggered[to] = triggerSource->triggered[from] != 0 ? -1 : 0;
        lastNoteState[to] = triggerSource->lastNoteState[from] != 0 ? -1 : 0;
        lastValue[to] = triggerSource->lastValue[from];
    }
    // The physics state is shared by the four lanes, so copying a single lane replaces all of it.
    if (const auto* physics = dynamic_cast<const WhirlaPhysicsSubRateParams*>(&source))
        copyStateFrom(*physics);
}

void WhirlaPhysicsSubRateParams::copyStateFrom(const WhirlaPhysicsSubRateParams& source)
{
    previousPosition = source.previousPosition;
    previousGravityPoint = source.previousGravityPoint;
    previousVelocity = source.previousVelocity;
    position = source.position;
    gravityPoint = source.gravityPoint;
    velocity = source.velocity;
    physicsEnabled = source.physicsEnabled;
    holdPosition = source.holdPosition;
    outputPosition = source.outputPosition;
    outputGravityPoint = source.outputGravityPoint;
    inverseStrength = source.inverseStrength;
    settleCounter = source.settleCounter;
    externalControl = source.externalControl;
    externalControlWasActive = source.externalControlWasActive;
    wallLatch = source.wallLatch;
    // Taking the filter memory along lets the smoothed outputs carry on from the source's values
    // in the next block.
    lagState = source.lagState;
}

// --- Blocks ------------------------------------------------------------------------------

void WhirlaPhysicsSubRateParams::processBlock(const WhirlaPhysicsSettings& settings, bool launchNow)
{
    // Must be set before launch, which reads it to choose the starting lagState.
    physicsEnabled = settings.enablePhysics;
    if (launchNow)
        launch(settings);
    holdPosition = settings.holdPosition;

    if (externalControl)
    {
        // Remembered so that the first block after the hold takes the release path below exactly
        // once.
        externalControlWasActive = true;
        outputPosition.x = clamp100(outputPosition.x);
        outputPosition.y = clamp100(outputPosition.y);
        gravityPoint.x = previousGravityPoint.x = outputGravityPoint.x = settings.gravityPointX;
        outputGravityPoint.y = settings.gravityPointY;
    }
    else if (externalControlWasActive)
    {
        // The ball continues from where it was let go with the velocity it had there. Equal
        // previous and current places leave nothing to interpolate until the next step.
        previousPosition = position;
        previousGravityPoint = gravityPoint;
        previousVelocity = velocity;
        externalControlWasActive = false;
        previousGravityPoint = Point{settings.gravityPointX, settings.gravityPointY};
        // Restarting the clock puts the first step one whole step period after the release.
        stepCount = 0;
        frameCount = 1;
        timeAccumulator = 0.0f;
        if (!physicsEnabled && !holdPosition)
            recentre();
    }
    else if (physicsEnabled)
    {
        // A float accumulator stops gaining whole steps near 2^24: the clock
        // is lowered by the steps taken, which changes no step time.
        if (stepCount >= rebaseSteps)
        {
            // Accumulator and frameCount drop by the same amount, so the time left until the next
            // step is unchanged: 1024.5 against 1025 becomes 0.5 against 1.
            timeAccumulator -= static_cast<float>(stepCount);
            frameCount -= stepCount;
            stepCount = 0;
        }
        // Time 100 adds 1, one step per block; Time 25 adds 0.25, a step every fourth block. A
        // block runs at most one step.
        timeAccumulator += settings.time * 0.01f;
        // Repeated float additions can end just under a whole number; the 0.001 margin keeps such
        // a step from slipping to the next block.
        if (static_cast<double>(timeAccumulator) + 0.001 >= static_cast<double>(frameCount))
            step(settings);
        interpolateOutputs();
    }
    else
    {
        // With physics off the ball rests at the centre, unless Hold keeps it where it was last.
        if (!holdPosition)
            recentre();
        outputGravityPoint = Point{settings.gravityPointX, settings.gravityPointY};
        gravityPoint.x = settings.gravityPointX;
    }
    // Reached on all four paths, so the lag filter also advances while the ball is held or idle.
    computeOutputs(settings);
}

void WhirlaPhysicsSubRateParams::interpolateOutputs()
{
    // The fraction of a step since the last one. The 0.001 margin can trigger a step slightly
    // early and make the difference negative, hence the lower clamp.
    const float f = std::min(std::max(timeAccumulator - static_cast<float>(stepCount), 0.0f), 1.0f);
    outputPosition.x = clamp100(previousPosition.x + (position.x - previousPosition.x) * f);
    outputPosition.y = clamp100(previousPosition.y + (position.y - previousPosition.y) * f);
    outputGravityPoint.x = previousGravityPoint.x + (gravityPoint.x - previousGravityPoint.x) * f;
    outputGravityPoint.y = previousGravityPoint.y + (gravityPoint.y - previousGravityPoint.y) * f;
}

void WhirlaPhysicsSubRateParams::launch(const WhirlaPhysicsSettings& settings)
{
    frameCount = 1;
    timeAccumulator = 0.0f;
    stepCount = 0;
    // Degrees to radians. Direction 90 with force 100 gives a velocity of about (0, 0.4) units per
    // step.
    const float theta = settings.launchDirection * 0.017453292f;
    const float force = settings.launchForce * 0.004f;
    velocity = Point{clampSpeed(std::cos(theta) * force), clampSpeed(std::sin(theta) * force)};
    const float px = clamp100(settings.launchX);
    const float py = clamp100(settings.launchY);
    previousPosition = Point{px, py};
    // The current place is already one step ahead of the launch point. At Time 50 the first block
    // therefore outputs the midpoint between the two.
    position = Point{clamp100(px + velocity.x), clamp100(py + velocity.y)};
    // X and Y of the filter jump to the launch point, mapped from 0..100 to -1..1 (75 becomes
    // 0.5), so the outputs don't glide in from the old place. R and Theta start from 0.
    if (physicsEnabled)
        lagState = {2.0 * px / 100.0 - 1.0, 2.0 * py / 100.0 - 1.0, 0.0, 0.0};
    else
        lagState = {};
}

void WhirlaPhysicsSubRateParams::step(const WhirlaPhysicsSettings& settings)
{
    ++stepCount;
    ++frameCount;
    previousPosition = position;
    previousGravityPoint = gravityPoint;
    previousVelocity = velocity;
    // The move uses the velocity from before this step. Forces added below show in the next step's
    // move, except after a bounce, where walls recomputes the target.
    float a = position.x + velocity.x;
    float b = position.y + velocity.y;

    // The setting acts by its square: 50 keeps 0.9975 of the velocity per step, 100 keeps 0.99.
    const float friction = 1.0f - settings.friction * settings.friction * 0.000001f;
    velocity.x *= friction;
    velocity.y *= friction;
    velocity.x += settings.tiltX * 0.0000055f;
    velocity.y += settings.tiltY * 0.0000055f;

    const float s = settings.inverseStrength;
    // The sign flips here: positive u pulls the ball to the gravity point, so a positive setting
    // pushes it away. At 0 the whole block is skipped and settleCounter keeps its value.
    const float u = -s;
    gravityPoint = Point{settings.gravityPointX, settings.gravityPointY};
    inverseStrength = s;
    if (u != 0.0f)
    {
        const float dx = gravityPoint.x - position.x;
        const float dy = gravityPoint.y - position.y;
        const float h = std::sqrt(dx * dx + dy * dy);
        const int32_t contour = contourIndex(settings.contour);
        // Opposite corners are about 141.4 apart, which scales to 128.4, so the cap at the last
        // entry is needed.
        const int32_t i = std::min(static_cast<int32_t>(h * 0.9078014f), contourSize - 1);
        // With u = 100, contour 0 and a distance of 10, the index is 9, the entry 0.01 and d
        // 0.000064. An offset dx of 10 then adds 0.00064 to the velocity.
        const float d = u * contourEntry(contour, i) * 0.000064f;
        // For negative u this holds only where the entry is 0, the first Steep one: d is then -0,
        // which compares as >= 0. A small fixed push away replaces the missing force there.
        if (u < 0.0f && d >= 0.0f)
        {
            velocity.x += dx * -0.0000055f;
            velocity.y += dy * -0.0000055f;
            settleCounter = 0;
        }
        else
        {
            // The offset is not normalised, so the force is entry times distance. For Linear,
            // 0.1/n times the distance comes out nearly constant.
            velocity.x += d * dx;
            velocity.y += d * dy;
            const Settle& settle = settleTable[contour];
            if (u < 0.0f || i >= settle.threshold)
                settleCounter = 0;
            else
            {
                // Braking grows toward the point and with the time spent near it. For contour 0,
                // index 0 starts at 0.9992 and index 3 at 0.99968; after 15000 steps both are 0.1
                // lower.
                const float g = settle.weight / static_cast<float>(settle.threshold + 1) * static_cast<float>(i) +
                                (1.0f - settle.weight) - static_cast<float>(settleCounter) * 0.0000066666667f;
                // The cap limits the time term to 0.1, which keeps g well above 0.
                if (settleCounter < 15000)
                    ++settleCounter;
                velocity.x *= g;
                velocity.y *= g;
                // A positive product means that velocity and offset share a sign, so the ball is
                // approaching on this axis.
                if (velocity.x * dx > 0.0f)
                    velocity.x *= settle.damping;
                if (velocity.y * dy > 0.0f)
                {
                    velocity.x *= settle.damping;
                    velocity.y *= settle.damping;
                }
            }
        }
    }

    // Must come before the clamps: walls needs to see a target outside the field and may change
    // both target and velocity.
    walls(settings, a, b);
    position = Point{clamp100(a), clamp100(b)};
    velocity = Point{clampSpeed(velocity.x), clampSpeed(velocity.y)};
}

void WhirlaPhysicsSubRateParams::walls(const WhirlaPhysicsSettings& settings, float& a, float& b)
{
    // The outward velocity is required too, so a ball already turned back is not reflected again.
    const bool leavesLeft = a < 0.0f && velocity.x < 0.0f;
    const bool leavesRight = a > 100.0f && velocity.x > 0.0f;
    // The latch is set by an X hit and blocks the X test in the following step, so the side walls
    // never act twice in a row.
    if ((leavesLeft || leavesRight) && !wallLatch)
    {
        if (settings.removeWalls)
            a = leavesLeft ? 100.0f : 0.0f;
        else
        {
            velocity.x = -velocity.x;
            // An edge value of 0 keeps the speed, -100 stops the ball and 100 doubles the speed.
            // It scales both axes: at -50, a velocity of (-0.4, 0.2) becomes (0.2, 0.1).
            const float factor = 1.0f + (leavesLeft ? settings.edgeLeft : settings.edgeRight) * 0.01f;
            velocity.x *= factor;
            velocity.y *= factor;
            // The target restarts from the place before the move, for both axes because both
            // velocities were scaled.
            a = position.x + velocity.x;
            b = position.y + velocity.y;
        }
        wallLatch = true;
        // Y is not tested in a step with an X hit; step clamps b, and Y gets its turn in the next
        // step.
        return;
    }

    const bool leavesTop = b > 100.0f && velocity.y > 0.0f;
    const bool leavesBottom = b < 0.0f && velocity.y < 0.0f;
    if (leavesTop || leavesBottom)
    {
        if (settings.removeWalls)
            b = leavesTop ? 0.0f : 100.0f;
        else
        {
            velocity.y = -velocity.y;
            const float factor = 1.0f + (leavesTop ? settings.edgeTop : settings.edgeBottom) * 0.01f;
            velocity.x *= factor;
            velocity.y *= factor;
            wallLatch = false;
            a = position.x + velocity.x;
            b = position.y + velocity.y;
        }
    }
    else
        wallLatch = false;
}

void WhirlaPhysicsSubRateParams::computeOutputs(const WhirlaPhysicsSettings& settings)
{
    // Maps the field to -1..1, so 75 becomes 0.5. R then reaches about 1.41 in the corners.
    const float x = outputPosition.x * 0.01f * 2.0f - 1.0f;
    const float y = outputPosition.y * 0.01f * 2.0f - 1.0f;
    const float r = std::sqrt(x * x + y * y);
    // The angle's size as a fraction of a half turn: 0 to the right, 0.5 straight up or down, 1 to
    // the left. The centre has no angle and is given 0.
    const float theta = (x == 0.0f && y == 0.0f) ? 0.0f : std::fabs(std::atan2(y, x)) * 0.31830987f;
    const FourFloats targets = {x, y, r, theta};
    const FourFloats coefficients = fourFloats(lagCoefficient(settings.lagMilliseconds));
    FourFloats smoothed{};
    smoothTowards(smoothed, coefficients, targets, lagState);
    for (size_t k = 0; k < numOutputs; ++k)
    {
        outputs[k].value = fourFloats(smoothed[k]);
        outputs[k].delta = fourFloats(0.0f);
    }
}

// --- Outside control -----------------------------------------------------------------------------

void WhirlaPhysicsSubRateParams::setPosition(bool padPressed, float x, float y, float velocityX, float velocityY)
{
    // Taken even if both pairs below are ignored, so a release still gets through.
    externalControl = padPressed;
    if (std::isfinite(x) && std::isfinite(y))
        previousPosition = position = outputPosition = Point{x * 100.0f, y * 100.0f};
    if (std::isfinite(velocityX) && std::isfinite(velocityY))
        previousVelocity = velocity = Point{velocityX * 0.13333334f, velocityY * 0.13333334f};
}

void WhirlaPhysicsSubRateParams::handleMidiMessage(int32_t protocol, uint8_t status, uint8_t controller,
                                                   uint8_t value)
{
    // The protocol test also guards the table lookup below.
    if (MidiStatus::kindOf(status) != MidiStatus::controller || protocol < protocol1 || protocol > protocol2D)
        return;
    const Controllers& cc = protocolControllers[protocol];
    const int number = MidiData::bitsOf(controller);
    value = MidiData::bitsOf(value);

    if (protocol == protocol2D)
    {
        if (number != cc.xMsb && number != cc.yMsb)
            return;
        const float place = positionOf7(value);
        if (number == cc.xMsb)
            previousPosition.x = position.x = outputPosition.x = place;
        else
            previousPosition.y = position.y = outputPosition.y = place;
        // This protocol has no pad or velocity controllers: an X or Y message itself starts the
        // hold, with the ball still, and no message of this protocol ends it.
        previousVelocity = velocity = Point{0.0f, 0.0f};
        externalControl = true;
        return;
    }

    const auto clearVelocityBytes = [this] {
        midiState[vxLsbByte] = midiState[vxMsbByte] = midiState[vyLsbByte] = midiState[vyMsbByte] = 0;
    };
    if (number == cc.pad)
    {
        const bool pressed = value >= 64;
        const bool wasPressed = midiState[padByte] != 0;
        // A repeated release is dropped; applying it would move a free ball back to the stored
        // bytes.
        if (!pressed && !wasPressed)
            return;
        // A new press starts still; velocity bytes from before it don't count.
        if (!wasPressed && pressed)
            clearVelocityBytes();
        midiState[padByte] = pressed ? 1 : 0;
        applyMidi(pressed);
        return;
    }

    if (number == cc.xMsb)
    {
        // An MSB clears its LSB, so a sender of MSBs alone gets exact coarse values, and an LSB
        // must follow its MSB to count. A new position MSB also clears the velocity, so velocity
        // has to be sent after position.
        midiState[xLsbByte] = 0;
        midiState[xMsbByte] = value;
        clearVelocityBytes();
    }
    else if (number == cc.xLsb)
        midiState[xLsbByte] = value;
    else if (number == cc.yMsb)
    {
        midiState[yLsbByte] = 0;
        midiState[yMsbByte] = value;
        clearVelocityBytes();
    }
    else if (number == cc.yLsb)
        midiState[yLsbByte] = value;
    else if (number == cc.vxMsb)
    {
        midiState[vxLsbByte] = 0;
        midiState[vxMsbByte] = value;
    }
    else if (number == cc.vxLsb)
        midiState[vxLsbByte] = value;
    else if (number == cc.vyMsb)
    {
        midiState[vyLsbByte] = 0;
        midiState[vyMsbByte] = value;
    }
    else if (number == cc.vyLsb)
        midiState[vyLsbByte] = value;
    else
        return;
    // With the pad up the bytes are only stored; a position sent early takes effect at the press.
    if (midiState[padByte] != 0)
        applyMidi(true);
}

void WhirlaPhysicsSubRateParams::applyMidi(bool hold)
{
    const float x = positionOf14(midiState[xMsbByte] * 128 + midiState[xLsbByte]);
    const float y = positionOf14(midiState[yMsbByte] * 128 + midiState[yLsbByte]);
    const float vx = velocityOf14(midiState[vxMsbByte], midiState[vxLsbByte]);
    const float vy = velocityOf14(midiState[vyMsbByte], midiState[vyLsbByte]);
    // Previous, current and output place are set together, so no interpolation from the old place
    // remains. On a release the velocity stays and carries the ball on.
    previousPosition = position = outputPosition = Point{x, y};
    previousVelocity = velocity = Point{vx, vy};
    externalControl = hold;
}

} // namespace Calypter
