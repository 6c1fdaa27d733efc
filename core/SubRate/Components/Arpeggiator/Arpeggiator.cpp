/*
 * Joins the note engine to the table of sounding notes and decides which key events the owner
 * still gets. A process call first takes over settings marked dirty, then lets the engine advance,
 * then dispatches what is due and answers the wait in ticks. Key presses inside the zones go to
 * the engine and may restart the pattern at once. Where notes are to end audibly they are released
 * before the table is cleared, since clearing sends no note-offs.
 */
#include "SubRate/Components/Arpeggiator/Arpeggiator.h"

#include "Context/Context.h"
#include "SubRate/Components/Arpeggiator/ArpEventPool.h"
#include "SubRate/Components/Arpeggiator/ArpeggiatorOwner.h"

#include <algorithm>

Arpeggiator::Arpeggiator()
{
    engine.setSoundingNotes(&sounding);
    sounding.clear();
    releaseAllSounding();
    engine.attachParameters(&active, nullptr, nullptr);
}

void Arpeggiator::setOwner(ArpeggiatorOwner* owner)
{
    engine.setOwner(owner);
    sounding.setOwner(owner);
}

void Arpeggiator::releaseAllSounding()
{
    // No off time lies above allTicks, so every entry ends, provided noteState.active is not 0.
    sounding.releaseDue(allTicks, engine.noteState.active);
}

void Arpeggiator::setResolution(int32_t ticks)
{
    ticksPerQuarter = ticks;
    engine.reset(ticks, false);
    sounding.clear();
}

void Arpeggiator::start()
{
    if (running != 0)
        return;
    engine.reset(ArpSharedState::defaultTicksPerQuarter, false);
    sounding.clear();
    engine.armRestart();
    releaseAllSounding();
    engine.rewind(false, 0);
    running = 1;
}

void Arpeggiator::stop()
{
    if (running == 0)
        return;
    releaseAllSounding();
    engine.reset(ArpSharedState::defaultTicksPerQuarter, false);
    sounding.clear();
    running = 0;
}

void Arpeggiator::resetPosition(bool releaseAll, bool immediate)
{
    if (releaseAll)
        releaseAllSounding();
    engine.rewind(immediate, 0);
}

void Arpeggiator::restartCore()
{
    engine.reset(ArpSharedState::defaultTicksPerQuarter, true);
}

void Arpeggiator::applyPendingParameters()
{
    if (pending.dirty != 1)
        return;
    active = pending;
    active.dirty = 0;
    releaseAllSounding();
    engine.attachParameters(&active, nullptr, nullptr);
    pending.dirty = 0;
}

uint32_t Arpeggiator::dispatch()
{
    if (ArpEventPool* pool = engine.eventPool())
        return pool->dispatch(sounding, engine);
    // The signed difference lets a step time already passed come out negative: 120 - 130 gives
    // -10, which is raised to a wait of 1.
    const int32_t wait = static_cast<int32_t>(engine.step.nextStepTime - engine.step.position);
    return static_cast<uint32_t>(std::max(wait, 1));
}

uint32_t Arpeggiator::process(uint32_t ticks)
{
    applyPendingParameters();
    engine.process(ticks, running != 0, 0);
    return dispatch();
}

uint32_t Arpeggiator::processAtSongPosition(int32_t numerator, int32_t denominator)
{
    applyPendingParameters();
    engine.postReleaseAll(1);
    engine.syncToSongPosition(numerator, denominator, false);
    // Zero ticks, because the jump has already set the position and only what is due there is
    // wanted.
    engine.process(0, running != 0, 0);
    return dispatch();
}

void Arpeggiator::restart(int32_t restartState, bool& outRestarted)
{
    engine.startArmed = 0;
    releaseAllSounding();
    engine.rewind(true, 0);
    engine.noteState.restartState = restartState;
    outRestarted = true;
}

bool Arpeggiator::keyEvent(int32_t key, int32_t velocity, bool& outRestarted, int32_t clockIndex,
                           double& outStartDelay)
{
    outRestarted = false;
    if (key < 0 || key > 127)
        return true;
    if (velocity == 0)
        return releaseNote(key, 0);
    if (engine.inKeyZone(key) && engine.inVelocityZone(velocity))
    {
        bool restartNow = false;
        int32_t restartState = 0;
        bool syncStart = false;
        engine.keyDown(key, velocity, restartNow, restartState, syncStart);
        if (syncStart)
        {
            double delay = 0.0;
            const Calypter::Context* context = engine.context();
            const int32_t division = std::clamp(active.divisionIndex, 0, 7);
            // outStartDelay keeps the caller's value when there is no context or the query fails.
            if (context != nullptr && context->queryGridDelay(gridClocks[division], clockIndex, delay))
                outStartDelay = delay;
            restart(restartState, outRestarted);
        }
        else if (restartNow)
            restart(restartState, outRestarted);
        // A key inside the zones is swallowed while running unless keyboard is set; the others
        // fall through to the owner.
        if (running != 0 && active.keyboard == 0)
            return false;
    }
    // Counts the presses of this key handed on to the owner; it stops at 255, as a wrap to 0 would
    // lose them.
    if (engine.passCounts[key] < 255)
        ++engine.passCounts[key];
    return true;
}

bool Arpeggiator::releaseNote(int32_t key, int32_t velocity)
{
    const bool pass = engine.keyUp(key, velocity, running != 0);
    // Dispatches at once rather than at the next process call; the wait it answers is not used.
    dispatch();
    return pass;
}
