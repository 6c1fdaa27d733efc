/*
 * Turns held keys into a timed stream of arpeggio notes. keyDown and keyUp maintain the key list
 * and velocities in noteState. process advances the step clock and, when a step is due, lets the
 * method for the current mode choose a key position and octave, post the note, restart the cycle
 * where it closes and move the counter on. Notes, step markers, time shifts and releases all leave
 * through submit into the event pool of the owner's context. The position methods at the end move
 * the clock, and they have to leave counter, position, previousPosition and nextStepTime in
 * agreement for the next process call.
 */
#include "SubRate/Components/Arpeggiator/ArpEngine.h"

#include "Context/Context.h"
#include "SubRate/Components/Arpeggiator/ArpEvent.h"
#include "SubRate/Components/Arpeggiator/ArpEventPool.h"
#include "SubRate/Components/Arpeggiator/ArpeggiatorOwner.h"
#include "SubRate/Components/ComponentResources.h"

#include <cstring>

namespace
{
constexpr uint32_t allOnes = 0xFFFFFFFFu;

// Guards the per-key arrays: keyDown and keyUp index them with the key only after this test.
bool validKey(int32_t key)
{
    return key >= 0 && key <= 127;
}
} // namespace

ArpEngine::ArpEngine()
{
    std::memset(passCounts, 0, sizeof(passCounts));
    noteState.init();
    step.setTicksPerQuarter(ownShared, ArpSharedState::defaultTicksPerQuarter);
    ownShared.seedRandom(1);
}

// Fetches the components afresh instead of trusting the cache. The shared random register gets its
// first seed from this engine once, at the first owner whose context has a shared state; later
// owner changes leave the register as it is.
void ArpEngine::setOwner(ArpeggiatorOwner* newOwner)
{
    owner = newOwner;
    const Calypter::ComponentResources* role = takeComponents(context());
    if (sharedRegisterSeeded)
        return;
    if (ArpSharedState* state = role != nullptr ? role->arpSharedState : nullptr)
    {
        // Posted, not written directly, because only the processing thread may write the register.
        state->postRandomSeed(1);
        sharedRegisterSeeded = true;
    }
}

Calypter::Context* ArpEngine::context() const
{
    return owner != nullptr ? owner->getContext() : nullptr;
}

// Returns the cached pointer while the owner's context is the one it was taken from, and looks it
// up again after a change. The acquire load pairs with the release store in takeComponents, so a
// thread that sees the new context also sees the role stored before it.
const Calypter::ComponentResources* ArpEngine::components() const
{
    const Calypter::Context* owning = context();
    if (owning == componentsContext.load(std::memory_order_acquire))
        return componentsRole.load(std::memory_order_relaxed);
    return takeComponents(owning);
}

const Calypter::ComponentResources* ArpEngine::takeComponents(const Calypter::Context* owning) const
{
    const Calypter::ComponentResources* role =
        owning != nullptr ? &owning->get<Calypter::ComponentResources>() : nullptr;
    // The role has to be stored before the context: in the other order a reader could match the
    // new context and still pick up the old role.
    componentsRole.store(role, std::memory_order_relaxed);
    componentsContext.store(owning, std::memory_order_release);
    return role;
}

ArpEventPool* ArpEngine::eventPool() const
{
    const Calypter::ComponentResources* role = components();
    return role != nullptr ? role->arpEventPool : nullptr;
}

// Falls back to the engine's own state while there is no owner, context or shared state, so
// callers can use the reference without a null test.
ArpSharedState& ArpEngine::shared()
{
    const Calypter::ComponentResources* role = components();
    ArpSharedState* state = role != nullptr ? role->arpSharedState : nullptr;
    return state != nullptr ? *state : ownShared;
}

uint32_t ArpEngine::currentBlock() const
{
    const Calypter::Context* owning = context();
    return owning != nullptr ? owning->getBlockCounter() : 0;
}

void ArpEngine::attachParameters(const ArpParameters* parameters, const ArpPatternRecord* pattern,
                                 const ArpModifiers* modifiers)
{
    // The division used when attach succeeds without setting another one.
    int32_t division = 3;
    if (!noteState.attach(parameters, pattern, modifiers, division))
        return;
    noteState.active = 1;
    step.setDivision(shared(), division);
}

// Reseeds the random register from the low 16 bits of the last position, so the seed depends on
// where playback stood. With keepTable the step table stays as it is and ticksPerQuarter is
// ignored.
void ArpEngine::reset(int32_t ticksPerQuarter, bool keepTable)
{
    const uint16_t low = static_cast<uint16_t>(step.previousPosition & 0xFFFFu);
    // Zero is replaced by 1: position 0x20000 has low bits 0 and gives seed 1, while 0x20005 gives
    // 5.
    const uint16_t seed = low != 0 ? low : 1;
    ArpSharedState& tables = shared();
    const Calypter::Context* owning = context();
    // Off the processing thread the register is only posted: that thread alone writes it.
    if (owning == nullptr || owning->isAudioThread())
        tables.seedRandom(seed);
    else
        tables.postRandomSeed(seed);
    if (!keepTable)
        step.setTicksPerQuarter(tables, ticksPerQuarter);
    noteState.reset();
}

// Sets the clock to step 0 and makes the next newly pressed key ask for a restart in keyDown,
// whatever restartOnFirstKey says.
void ArpEngine::armRestart()
{
    startArmed = 1;
    step.counter = 0;
    step.position = 0;
    step.nextStepTime = 0;
}

// --- Keys -------------------------------------------------------------------------------

bool ArpEngine::inKeyZone(int32_t key) const
{
    const ArpParameters* p = noteState.parameters;
    return p == nullptr || (p->keyBottom <= key && key <= p->keyTop);
}

bool ArpEngine::inVelocityZone(int32_t velocity) const
{
    const ArpParameters* p = noteState.parameters;
    return p == nullptr || (p->velocityBottom <= velocity && velocity <= p->velocityTop);
}

// Records a key press and tells the caller through the out parameters whether to restart. The
// return value is true only when restartOnFirstKey is off, this is the first held key and the list
// was empty, so a latched key still in the list makes it false. An invalid key changes no state.
bool ArpEngine::keyDown(int32_t key, int32_t velocity, bool& outRestart, int32_t& outRestartState,
                        bool& outSyncStart)
{
    outRestart = false;
    outRestartState = noteState.restartState;
    outSyncStart = false;
    if (!validKey(key))
        return false;
    const ArpParameters* p = noteState.parameters;
    const bool fixedNote = noteState.isFixedNote();
    const bool restartOnFirst = p != nullptr && p->restartOnFirstKey != 0;
    const bool latch = p != nullptr && p->latch != 0;
    const int8_t k = static_cast<int8_t>(key);
    const int8_t v = static_cast<int8_t>(velocity & ArpNoteState::velocityBits);

    if (latch)
    {
        // The unsigned subtraction keeps the distance right when the block counter wraps: from
        // 0xFFFFFFFE to 3 it gives 5.
        const uint32_t now = currentBlock();
        // A key after the window starts a new chord: the latched keys go.
        if (static_cast<int32_t>(now - static_cast<uint32_t>(keyDownStamp)) > latchWindow)
            noteState.keyList.prune(false);
        keyDownStamp = static_cast<int32_t>(now);
    }
    // Counted after the pruning above, so a new chord under latch is judged by what is left in the
    // list.
    const int32_t oldCount = noteState.keyList.getCount();
    bool first = false;
    // A value above zero marks a key that is held down. Zero or less means it is up, even if latch
    // still keeps it in the list.
    if (noteState.keyVelocities[key] <= 0)
    {
        noteState.keyList.insert(k, latch);
        noteState.keyVelocities[key] = v;
        ++noteState.heldCount;
        // Counts physical keys, unlike oldCount, which includes latched ones.
        first = noteState.heldCount == 1;
        if (startArmed != 0 || (restartOnFirst && first))
        {
            outRestart = true;
            outRestartState = 1;
        }
        else if (fixedNote)
        {
            outRestart = restartOnFirst;
            outRestartState = 1;
        }
    }
    else
    {
        // Struck again while held: its key-ups end one press each.
        if (noteState.extraPresses[key] < UINT8_MAX)
            ++noteState.extraPresses[key];
        // A repeated strike of the first key keeps its stored velocity and can only trigger a
        // restart in fixed-note mode; other keys take the new velocity.
        if (k == noteState.firstKey)
        {
            if (fixedNote && restartOnFirst)
            {
                outRestart = true;
                outRestartState = 1;
            }
        }
        else
            noteState.keyVelocities[key] = v;
    }
    if (fixedNote)
    {
        noteState.lastVelocity = static_cast<uint8_t>(v);
        if (noteState.firstKey < 0)
            noteState.firstKey = k;
    }
    outSyncStart = oldCount == 0 && !restartOnFirst;
    return !restartOnFirst && first && oldCount == 0;
}

// Returns false only for a key-up inside both zones, with checkZone set, the keyboard flag off and
// no pass count left for the key. An invalid key returns true and changes nothing.
bool ArpEngine::keyUp(int32_t key, int32_t velocity, bool checkZone)
{
    if (!validKey(key))
        return true;
    bool result = true;
    const ArpParameters* p = noteState.parameters;
    // A key struck twice has one extra press: the first key-up uses that up, and only the second
    // one releases the key.
    if (noteState.keyVelocities[key] > 0 && noteState.extraPresses[key] > 0)
        --noteState.extraPresses[key];
    else if (noteState.keyVelocities[key] > 0)
    {
        // The velocity bits are kept beside the flag, because under latch the key remains in the
        // list after its release.
        noteState.keyVelocities[key] =
            static_cast<int8_t>(static_cast<uint8_t>(noteState.keyVelocities[key]) | ArpNoteState::releasedFlag);
        --noteState.heldCount;
        if (p == nullptr || p->latch == 0)
        {
            noteState.keyList.remove(static_cast<int8_t>(key));
            if (noteState.isFixedNote())
            {
                if (noteState.restartState == 1)
                    noteState.restartState = 0;
                if (noteState.heldCount == 0)
                    postReleaseAll(noteState.active);
            }
        }
        else
            latchedRelease = 1;
    }
    const bool keyboard = p != nullptr && p->keyboard != 0;
    if (checkZone && !keyboard && inKeyZone(key) && inVelocityZone(velocity))
        result = false;
    // A pending pass count overrides the zone result and is used up by one key-up.
    if (passCounts[key] > 0)
    {
        --passCounts[key];
        result = true;
    }
    return result;
}

// --- Steps ------------------------------------------------------------------------------

void ArpEngine::process(uint32_t ticks, bool running, uint8_t value)
{
    lastProcessValue = value;
    const ArpParameters* p = noteState.parameters;
    const uint8_t latch = p != nullptr ? p->latch : 0;
    // Latch was switched off since the last call. keyUp left the released keys in the list while
    // latch was on, so they are dropped here, and a fixed note with no held key is released as
    // well.
    if (latch == 0 && lastLatch != 0)
    {
        noteState.keyList.prune(false);
        if (noteState.isFixedNote())
        {
            if (noteState.restartState == 1)
                noteState.restartState = 0;
            if (noteState.heldCount == 0)
            {
                latchedRelease = 0;
                postReleaseAll(noteState.active);
            }
        }
    }
    lastLatch = latch;
    const uint8_t result = step.advance(ticks, running);
    if (result == ArpStep::notRunning)
        return;
    if (result == ArpStep::stepDue)
    {
        // Copied before the step methods run, because advanceCounter overwrites nextStepTime with
        // the time of the following step.
        const uint32_t time = step.nextStepTime;
        postStepMarker(time);
        switch (noteState.modeValue())
        {
        case 0:
            stepUp(time);
            break;
        case 1:
            stepDown(time);
            break;
        case 2:
            stepAlt1(time);
            break;
        case 3:
            stepAlt2(time);
            break;
        case 4:
            stepRandom(time);
            break;
        default:
            break; // pattern modes play nothing here
        }
    }
    // Posted on each call while the clock runs, whether or not a step was due, and after the notes
    // of that step.
    postStepMarker(step.position);
}

// Posts the note for one position in the key list; a negative key from fillNote means there is
// nothing to play. It must run before advanceCounter, since the note's end is worked out from the
// distance between this step and counter + 1.
void ArpEngine::playPosition(int32_t position, uint32_t time)
{
    ArpNoteRecord record;
    noteState.fillNote(position, record);
    if (record.key < 0)
        return;
    const int32_t c = step.counter;
    const uint32_t next = static_cast<uint32_t>(step.stepTime(c + 1, c % 2 == 0, noteState.swing()));
    record.offTime = noteState.noteOffTime(time, next, record.gatePercent);
    const int32_t velocity = noteState.modulateVelocity(record.velocity);
    postNote(record, time, 1, 0, noteState.active, static_cast<uint8_t>(velocity), 0);
}

// The shift is queued behind the note that the step methods have already posted, so that note
// still carries a time from the old cycle.
void ArpEngine::restartCycle(uint32_t modulus, uint32_t time)
{
    step.restartCycle(modulus);
    postTimeShift(time);
}

// The second argument of stepTime is true when the target step is odd: going from counter 2 to
// step 3 passes true, and from 3 to 4 false. The step methods call this last, so it works from the
// counter that restartCycle leaves.
int32_t ArpEngine::advanceCounter()
{
    const int32_t old = step.counter;
    step.counter = old + 1;
    step.nextStepTime = static_cast<uint32_t>(step.stepTime(step.counter, old % 2 == 0, noteState.swing()));
    return step.counter;
}

// Computes the same time as advanceCounter without moving the counter.
int32_t ArpEngine::nextStepTime() const
{
    const int32_t c = step.counter;
    return step.stepTime(c + 1, c % 2 == 0, noteState.swing());
}

// Plays the list upwards, one octave after another. With three keys and octaveRange 1 the
// positions are 0, 1, 2 in octave 0, then 0, 1, 2 in octave 1. Direction 0 marks a fresh start,
// which sets octave 0 instead of counting up.
void ArpEngine::stepUp(uint32_t time)
{
    const int32_t n = noteState.keyList.getCount();
    const int32_t c = step.counter;
    int32_t p = 0;
    if (n == 0)
        noteState.octaveIndex = 0;
    else
    {
        p = c % n;
        if (p == 0)
        {
            if (noteState.direction != 0)
            {
                if (++noteState.octaveIndex > noteState.octaveRange())
                    noteState.octaveIndex = 0;
            }
            else
            {
                noteState.octaveIndex = 0;
                noteState.direction = 1;
            }
        }
        playPosition(p, time);
    }
    // Only an even step restarts the cycle, which keeps the odd and even steps of the swing in
    // place: with three keys, counter 3 is passed over and counter 6 restarts. An empty list
    // leaves p at 0, so restartCycle is then called with modulus 0.
    if (p == 0 && c % 2 == 0)
        restartCycle(static_cast<uint32_t>(step.stepLength * n), time);
    advanceCounter();
}

// The mirror of stepUp: it starts in the top octave, counts positions from the end of the list and
// wraps from octave 0 back to the top.
void ArpEngine::stepDown(uint32_t time)
{
    const int32_t n = noteState.keyList.getCount();
    const int32_t c = step.counter;
    const int32_t range = noteState.octaveRange();
    int32_t p = 0;
    if (n == 0)
        noteState.octaveIndex = range;
    else
    {
        p = c % n;
        if (p == 0)
        {
            if (noteState.direction != 0)
            {
                if (--noteState.octaveIndex < 0)
                    noteState.octaveIndex = range;
            }
            else
            {
                noteState.octaveIndex = range;
                noteState.direction = -1;
            }
        }
        playPosition(n - 1 - p, time);
    }
    if (p == 0 && c % 2 == 0)
        restartCycle(static_cast<uint32_t>(step.stepLength * n), time);
    advanceCounter();
}

// Plays up and down without repeating the turning notes. Three keys in one octave give length 2
// and positions 0, 1, 2, 1, then 0 again at counter 4, where the cycle restarts.
void ArpEngine::stepAlt1(uint32_t time)
{
    const int32_t n = noteState.keyList.getCount();
    const int32_t c = step.counter;
    const int32_t range = noteState.octaveRange();
    int32_t& o = noteState.octaveIndex;
    int32_t& d = noteState.direction;
    int32_t p = 0;
    if (n == 0)
    {
        o = 0;
        d = 0;
    }
    else
    {
        // One less than the number of notes in a sweep, because the turning note belongs to the
        // next sweep. A single key with octaveRange 0 would give 0, and the modulo below needs at
        // least 1.
        int32_t length = (range + 1) * n - 1;
        if (length == 0)
            length = 1;
        p = (c % length) % n;
        if (d == -1 && p == 0)
        {
            --o;
            if ((n == 1 && o <= 0) || (n > 1 && o < 0))
            {
                o = 0;
                d = 1;
            }
        }
        else if (d == 0)
            d = 1;
        else if (d == 1 && p == 0)
        {
            ++o;
            if (o > range)
            {
                d = -1;
                if (n > 1)
                    o = range;
                else
                {
                    // With one key the top octave has just sounded, so the way down begins one
                    // octave lower: octaveRange 2 plays octaves 0, 1, 2, 1 and then 0. If no
                    // octave lies between, the direction goes straight back to up.
                    o = range - 1;
                    if (o <= 0)
                    {
                        o = 0;
                        d = 1;
                    }
                }
            }
        }
        playPosition(d == 1 ? p : n - 1 - p, time);
    }
    // The cycle closes only on the lowest note going up. Its length is the counter reached, not
    // the key count, because a full sweep up and down spans several passes through the list.
    if (n > 0 && p == 0 && d == 1 && o == 0)
        restartCycle(static_cast<uint32_t>(step.stepLength * c), time);
    advanceCounter();
}

// Plays up and down with the turning notes sounded twice: three keys in one octave give 0, 1, 2,
// 2, 1, 0. The octave is therefore held at its limit when the direction changes.
void ArpEngine::stepAlt2(uint32_t time)
{
    const int32_t n = noteState.keyList.getCount();
    const int32_t c = step.counter;
    const int32_t range = noteState.octaveRange();
    int32_t& o = noteState.octaveIndex;
    int32_t& d = noteState.direction;
    int32_t p = 0;
    if (n == 0)
    {
        o = 0;
        d = 0;
    }
    else
    {
        p = c % n;
        if (d == -1 && p == 0)
        {
            if (--o < 0)
            {
                o = 0;
                d = 1;
            }
        }
        else if (d == 0)
            d = 1;
        else if (d == 1 && p == 0)
        {
            if (++o > range)
            {
                o = range;
                d = -1;
            }
        }
        playPosition(d == 1 ? p : n - 1 - p, time);
    }
    if (n > 0 && p == 0 && d == 1 && o == 0)
        restartCycle(static_cast<uint32_t>(step.stepLength * n), time);
    advanceCounter();
}

// Draws one number for key and octave together, so all combinations share one range. With three
// keys and octaveRange 1, a draw of 10 gives x = 4, which is octave 1, position 1. No number is
// drawn while the list is empty.
void ArpEngine::stepRandom(uint32_t time)
{
    const int32_t n = noteState.keyList.getCount();
    const int32_t c = step.counter;
    if (n > 0)
    {
        const int32_t r = shared().nextRandom();
        const int32_t x = r % ((noteState.octaveRange() + 1) * n);
        noteState.octaveIndex = x / n;
        playPosition(x % n, time);
    }
    // The cycle is one pair of steps, the shortest that keeps the swing alternation.
    if (c % 2 == 0)
        restartCycle(static_cast<uint32_t>(2 * step.stepLength), time);
    advanceCounter();
}

// --- Events -----------------------------------------------------------------------------

void ArpEngine::submit(const ArpEvent& filled)
{
    // Without a pool the event is dropped. It is also dropped when the pool has no free event and
    // sounding is null, since there is then nothing to carry out the queue on.
    ArpEventPool* pool = eventPool();
    if (pool == nullptr)
        return;
    ArpEvent* event = pool->post();
    if (event == nullptr && sounding != nullptr)
    {
        // No free event and no growing here: the queued events are carried
        // out now, in order, which frees them.
        pool->carryOutQueued(*sounding, *this);
        event = pool->post();
        if (event == nullptr)
        {
            // Comes after the queued events were carried out, so the order of events is kept even
            // without a free slot.
            pool->carryOutNow(filled, *sounding, *this);
            return;
        }
    }
    if (event == nullptr)
        return;
    // The pooled event is filled field by field, and the note record is copied only for notes. A
    // new field in ArpEvent must be added here to reach the queue.
    event->kind = filled.kind;
    event->time = filled.time;
    event->searchFlag = filled.searchFlag;
    event->slot = filled.slot;
    event->active = filled.active;
    event->velocity = filled.velocity;
    event->startTime = filled.startTime;
    if (filled.kind == ArpEvent::note)
        event->noteRecord = filled.noteRecord;
}

void ArpEngine::postNote(const ArpNoteRecord& record, uint32_t time, uint16_t searchFlag, uint16_t slot, uint8_t active,
                         uint8_t velocity, uint32_t startTime)
{
    ArpEvent event;
    event.kind = ArpEvent::note;
    event.time = time;
    event.searchFlag = searchFlag;
    event.slot = slot;
    event.active = active;
    event.velocity = velocity;
    event.startTime = startTime;
    event.noteRecord = record;
    submit(event);
}

void ArpEngine::postStepMarker(uint32_t time)
{
    ArpEvent event;
    event.kind = ArpEvent::stepMarker;
    event.time = time;
    event.searchFlag = 0;
    event.slot = 1;
    event.active = noteState.active;
    submit(event);
}

void ArpEngine::postReleaseAll(uint8_t active)
{
    ArpEvent event;
    event.kind = ArpEvent::releaseAll;
    event.time = 0;
    event.active = active;
    submit(event);
}

void ArpEngine::postTimeShift(uint32_t shift)
{
    ArpEvent event;
    event.kind = ArpEvent::timeShift;
    // Here the time field holds the amount of the shift, not a moment.
    event.time = shift;
    submit(event);
}

// --- Position ---------------------------------------------------------------------------

void ArpEngine::rewind(bool immediate, uint32_t back)
{
    int64_t x = static_cast<int64_t>(static_cast<int32_t>(step.previousPosition)) - static_cast<int64_t>(back);
    if (x < 0 || immediate)
        x = -1;
    // -1 is stored as all ones, the tick before 0, and the signed cast above reads it back as -1.
    step.previousPosition = step.position = static_cast<uint32_t>(x);
    step.nextStepTime = 0;
    step.counter = 0;
    noteState.octaveIndex = 0;
    noteState.direction = 0;
    noteState.restartState = 0;
}

void ArpEngine::clearPosition()
{
    noteState.octaveIndex = 0;
    noteState.direction = 0;
    noteState.restartState = 0;
    step.counter = 0;
    step.previousPosition = step.position = allOnes;
    step.nextStepTime = 0;
}

// Puts the clock at tick t but leaves octave and direction alone. On a step boundary the step at t
// itself is still due: with length 120, t = 240 gives counter 2 and next time 240. stepLength must
// not be zero.
void ArpEngine::setPosition(uint32_t t)
{
    const uint32_t length = static_cast<uint32_t>(step.stepLength);
    step.counter = static_cast<int32_t>(t / length);
    step.nextStepTime =
        t % length == 0 ? t
                        : static_cast<uint32_t>(step.stepTime(step.counter + 1, step.counter % 2 == 0, noteState.swing()));
    step.position = t;
    // One tick behind the position; for t = 0 this wraps to all ones.
    step.previousPosition = t - 1;
}

// Moves clock and pattern state to tick t and returns the number of the next step. With length 120
// and t = 300, q is 3; if locateCounter sets counter 2, position becomes 300, the counter goes to
// 3 and the next step is at 360.
int32_t ArpEngine::locate(uint32_t t)
{
    const int64_t length = step.stepLength;
    // Rounds t / length up; 64 bits keep t = 0 from wrapping, which gives q = 0.
    const int64_t q = (static_cast<int64_t>(t) - 1 + length) / length;
    if (q <= 1)
    {
        step.nextStepTime = 0;
        step.counter = 0;
        noteState.octaveIndex = 0;
        noteState.direction = 0;
        noteState.restartState = 0;
    }
    else
        locateCounter(static_cast<int32_t>(q - 1));
    step.previousPosition = t;
    const uint32_t r = t % static_cast<uint32_t>(length);
    // Built from the counter that locateCounter has set, so it must come before the increment
    // below.
    if (t == 0)
        step.position = 0;
    else
        step.position = r == 0 ? static_cast<uint32_t>((step.counter + 1) * length)
                               : static_cast<uint32_t>(step.counter * length) + r;
    if (t != 0)
        ++step.counter;
    step.nextStepTime = static_cast<uint32_t>(length * step.counter);
    return step.counter;
}

void ArpEngine::locateCounter(int32_t s)
{
    noteState.locateOctave(s);
    step.setCounterForPosition(s, noteState.keyList.getCount(), noteState.octaveRange(), noteState.modeValue(),
                               noteState.patternLength());
}

// Converts a song position to ticks within one cycle of the pattern or, without a pattern, of the
// key list. It returns 0 for a zero denominator or an empty cycle.
uint32_t ArpEngine::songPositionTicks(int32_t numerator, int32_t denominator) const
{
    if (denominator == 0)
        return 0;
    const int64_t cycle = static_cast<int64_t>(step.stepLength)
                          * (noteState.pattern != nullptr ? noteState.patternLength() : noteState.keyList.getCount());
    if (cycle == 0)
        return 0;
    const int64_t p = (480 * static_cast<int64_t>(numerator)) / denominator;
    // The second modulo brings negative positions into range: with a cycle of 480, -240 becomes
    // 240, and 1200 becomes 240 too.
    return static_cast<uint32_t>(((p % cycle) + cycle) % cycle);
}

// Sets the clock as setPosition does, at the song position or at 0 when zero is set, and returns
// the tick used.
uint32_t ArpEngine::syncToSongPosition(int32_t numerator, int32_t denominator, bool zero)
{
    const uint32_t p = zero ? 0 : songPositionTicks(numerator, denominator);
    const uint32_t length = static_cast<uint32_t>(step.stepLength);
    step.counter = static_cast<int32_t>(p / length);
    step.nextStepTime =
        p % length == 0 ? p
                        : static_cast<uint32_t>(step.stepTime(step.counter + 1, step.counter % 2 == 0, noteState.swing()));
    step.position = p;
    step.previousPosition = p - 1;
    return p;
}

void ArpEngine::locateStep(uint32_t v)
{
    const uint32_t length = static_cast<uint32_t>(step.stepLength);
    const int32_t cycle = noteState.pattern != nullptr ? noteState.patternLength() : noteState.keyList.getCount();
    // No keys: position 0.
    step.counter = cycle <= 0 ? 0 : static_cast<int32_t>((v % length) % static_cast<uint32_t>(cycle));
    step.position = step.previousPosition = step.nextStepTime = static_cast<uint32_t>(step.counter) * length;
    noteState.octaveIndex = 0;
    noteState.direction = 0;
    noteState.restartState = 0;
}

// Swaps the pattern and, if the counter lies beyond its length, folds the counter back. With
// length 4, counter 10 becomes 2 and the time of step 2 is returned; all ones means that the clock
// was not moved.
uint32_t ArpEngine::attachPattern(const ArpPatternRecord* pattern)
{
    noteState.pattern = pattern;
    const int32_t length = noteState.patternLength();
    if (step.counter <= length)
        return allOnes;
    const int32_t s = step.counter % length;
    noteState.octaveIndex = 0;
    const uint32_t t = static_cast<uint32_t>(step.stepTime(s, s % 2 != 0, noteState.swing()));
    // One tick before the step, so that the step at t is still ahead.
    step.previousPosition = step.position = t - 1;
    step.counter = s;
    step.nextStepTime = t;
    return t;
}
