/*
 * Keeps cycle accounts for fixed synthesis, fixed mixer and voice cost, and sheds sound when those
 * accounts or the measured load pass a budget. Fixed cost is requested, then activated or
 * cancelled; add() marks cost as on its way out, and a release takes it off both active and
 * releasing. Requests weigh these sums against the budgets and may have the QftManager or the
 * voice pool give cost back. Once per block update() works from measured figures instead, and its
 * three rules use hold-off counters to space their steals. The sums are plain integers, so calls
 * that change them must not overlap; only budgets and switches are atomic.
 */
#include "Engine/SystemCost.h"

#include "Context/Context.h"
#include "Context/SoundTransitionLock.h"
#include "Engine/AudioThreadManager.h"
#include "Engine/CpuInfo.h"
#include "Engine/EngineResources.h"
#include "Engine/QftManager.h"
#include "Engine/SystemMeters.h"
#include "Performance/Voices/StealRequest.h"

#include <algorithm>
#include <limits>

namespace Calypter
{
namespace
{

/** x - a, stopping at 0. */
int32_t minusStoppingAtZero(int32_t x, int32_t a)
{
    // Compares before subtracting, so taking 500 from a sum of 300 gives 0 and the sum never goes
    // negative that way.
    return x <= a ? 0 : x - a;
}

// Sums are formed in 64 bits and saturate here, so a huge amount sticks at the int32 limit instead
// of wrapping.
int32_t clampToInt32(int64_t value)
{
    return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

/** int(float(value) × factor): a single-precision product, truncated. */
int32_t singleProduct(float value, float factor)
{
    const float product = value * factor;
    // As a float the limit is 2147483648, the first value an int32 cannot hold, so >= keeps
    // out-of-range products away from the cast.
    return product >= 2147483647.0f ? std::numeric_limits<int32_t>::max()
                                    : product <= 0.0f ? 0 : static_cast<int32_t>(product);
}

uint32_t cpuCyclesPerBlock()
{
    // Without a CpuInfo the block counts as 0 cycles, which makes every computed budget 0.
    CpuInfo* info = CpuInfo::getInstance();
    return info != nullptr ? info->getCyclesPerBlock() : 0;
}

int32_t cpuCores()
{
    CpuInfo* info = CpuInfo::getInstance();
    return info != nullptr ? info->getNumCores() : 1;
}

} // namespace

SystemCost::SystemCost(Context& owner) : SystemCost(owner, cpuCyclesPerBlock(), cpuCores())
{
}

SystemCost::SystemCost(Context& owner, uint32_t cycles, int32_t numCores)
    : context(owner), engineParts(owner.get<EngineResources>()), cyclesPerBlock(cycles),
      budgets(computeBudgets(cycles, numCores))
{
}

SystemCost::~SystemCost() = default;

// With 1000000 cycles, one core gets a synthesis budget of 750000 and any other count 2750000. The
// latter exceeds one block because this cost is spread over several synthesis threads. Double and
// single-precision factors are mixed on purpose of exact results: changing a type can move a
// budget by a cycle.
SystemCost::Budgets SystemCost::computeBudgets(uint32_t cycles, int32_t numCores)
{
    const double b = static_cast<double>(cycles);
    const float bf = static_cast<float>(cycles);
    Budgets result;
    if (numCores == 1)
    {
        result.fixedSynthesis = static_cast<int32_t>(static_cast<double>(static_cast<int32_t>(b * 0.8)) * 0.5);
        result.fixedMixer = static_cast<int32_t>(b * 0.3);
        result.synthesis = singleProduct(bf, 0.75f);
        result.reactive = singleProduct(bf, 0.79999995f);
        result.fifth = static_cast<int32_t>(b * 0.85);
    }
    else
    {
        result.fixedSynthesis = singleProduct(bf, 0.65f);
        result.fixedMixer = static_cast<int32_t>(b * 0.82);
        result.synthesis = singleProduct(bf, 2.75f);
        result.reactive = singleProduct(bf, 0.82f);
        result.fifth = static_cast<int32_t>(b * 0.98);
    }
    return result;
}

void SystemCost::setBudgetPercentages(float fixedSynthesisPercent, float synthesisPercent, float reactivePercent)
{
    // 65 percent of 1000000 cycles gives 650000. The mixer budget and fifth keep their values, and
    // since each store stands alone, a reader on another thread can see old and new limits
    // together.
    const float b = static_cast<float>(cyclesPerBlock);
    budgets.fixedSynthesis.store(singleProduct(b * fixedSynthesisPercent, 0.01f), std::memory_order_relaxed);
    budgets.synthesis.store(singleProduct(b * synthesisPercent, 0.01f), std::memory_order_relaxed);
    budgets.reactive.store(singleProduct(b * reactivePercent, 0.01f), std::memory_order_relaxed);
}

void SystemCost::setFixedSynthesisBudgetPercent(float percent)
{
    budgets.fixedSynthesis.store(singleProduct(static_cast<float>(cyclesPerBlock) * percent, 0.01f),
                                 std::memory_order_relaxed);
}

void SystemCost::setSynthesisBudgetPercent(float percent)
{
    budgets.synthesis.store(singleProduct(static_cast<float>(cyclesPerBlock) * percent, 0.01f),
                            std::memory_order_relaxed);
}

void SystemCost::setReactiveBudgetPercent(float percent)
{
    budgets.reactive.store(singleProduct(static_cast<float>(cyclesPerBlock) * percent, 0.01f),
                           std::memory_order_relaxed);
}

// --- Fixed cost -------------------------------------------------------------------

int64_t SystemCost::fixedSynthesisNeed(int32_t amount) const
{
    // The cycles by which the budget would be exceeded; 0 or less means the request fits.
    // Releasing cost is taken off because it is already on its way out. Active 500, requested 100,
    // releasing 50, budget 600 and amount 80 give a need of 30. The first cast keeps the whole sum
    // in 64 bits.
    return static_cast<int64_t>(fixedSynthesis.requested) + fixedSynthesis.active - fixedSynthesis.releasing
           - budgets.fixedSynthesis + amount;
}

int64_t SystemCost::fixedMixerNeed(int32_t amount) const
{
    return static_cast<int64_t>(fixedMixer.requested) + fixedMixer.active - fixedMixer.releasing
           - budgets.fixedMixer + amount;
}

void SystemCost::stealFixedCost(int64_t synthesisCycles, int64_t mixerCycles)
{
    QftManager* qft = engineParts.qftManager;
    if (qft == nullptr)
        return;
    // Audio threads only try the lock: when it is busy, nothing is ended this time.
    std::unique_lock<std::recursive_mutex> lock = lockSoundTransitions(context.isAudioThread());
    // Nothing reports how much was freed or whether the lock was obtained, so callers compute
    // their need again afterwards.
    if (lock.owns_lock())
        qft->freeCost(clampToInt32(synthesisCycles), clampToInt32(mixerCycles));
}

void SystemCost::finishTransitions()
{
    QftManager* qft = engineParts.qftManager;
    if (qft == nullptr)
        return;
    std::unique_lock<std::recursive_mutex> lock = lockSoundTransitions(context.isAudioThread());
    // A busy lock on an audio thread skips the whole step. update() has set overloadHoldOff by
    // then, so the overload rule still waits before it tries again.
    if (!lock.owns_lock())
        return;
    StealRequest request;
    qft->finishAllTransitions(request);
}

void SystemCost::setFixedCostPlacementPending()
{
    if (AudioThreadManager* manager = engineParts.audioThreadManager)
        manager->getLoadBalancer().setFixedCostPlacementPending();
}

bool SystemCost::requestFixedSynthesisCost(int32_t amount, bool force, bool& overBudget, const char* /*label*/)
{
    // overBudget is only ever raised, never cleared, so the caller must set it to false
    // beforehand. A forced request also tries to free cost first, but goes ahead whatever the
    // result.
    if (fixedCostStealing)
    {
        int64_t need = fixedSynthesisNeed(amount);
        if (need > 0)
        {
            stealFixedCost(need, 0);
            need = fixedSynthesisNeed(amount);
            if (need > 0 && !force)
                return false;
        }
    }
    // Taken before requested grows, so amount counts once; computed after the next statement it
    // would count twice. Net voice cost 600, net fixed cost 300, budget 750 and amount 50 give an
    // excess of 200.
    const int64_t excess = static_cast<int64_t>(voice.requested) + voice.active - voice.releasing
                           + fixedSynthesis.active + fixedSynthesis.requested - fixedSynthesis.releasing
                           - budgets.synthesis + amount;
    fixedSynthesis.requested = clampToInt32(static_cast<int64_t>(fixedSynthesis.requested) + amount);
    setFixedCostPlacementPending();
    // Releasing cost is not taken off here, unlike in fixedSynthesisNeed(). With active 500,
    // releasing 100 and budget 600, a request for 120 needs no stealing, yet sets overBudget
    // because only 100 is left beside the active cost.
    if (fixedSynthesis.requested > static_cast<int64_t>(budgets.fixedSynthesis) - fixedSynthesis.active)
        overBudget = true;
    if (excess > 0)
    {
        // Without a pool the request is still granted, and overBudget alone tells of the excess.
        if (voicePool != nullptr)
            voicePool->stealCost(clampToInt32(excess));
        overBudget = true;
    }
    return true;
}

bool SystemCost::requestFixedMixerCost(int32_t amount, bool force, bool& overBudget, const char* /*label*/)
{
    if (fixedCostStealing)
    {
        int64_t need = fixedMixerNeed(amount);
        if (need > 0)
        {
            stealFixedCost(0, need);
            need = fixedMixerNeed(amount);
            if (need > 0 && !force)
                return false;
        }
    }
    fixedMixer.requested = clampToInt32(static_cast<int64_t>(fixedMixer.requested) + amount);
    if (fixedMixer.requested > static_cast<int64_t>(budgets.fixedMixer) - fixedMixer.active)
        overBudget = true;
    return true;
}

// With fromRequest the amount moves from requested to active, leaving their total as it was.
// Without it the amount is new to the books and bypasses the budget check.
void SystemCost::activateFixedSynthesisCost(int32_t amount, bool fromRequest)
{
    fixedSynthesis.active = clampToInt32(static_cast<int64_t>(fixedSynthesis.active) + amount);
    if (fromRequest)
        fixedSynthesis.requested = minusStoppingAtZero(fixedSynthesis.requested, amount);
}

void SystemCost::activateFixedMixerCost(int32_t amount, bool fromRequest)
{
    fixedMixer.active = clampToInt32(static_cast<int64_t>(fixedMixer.active) + amount);
    if (fromRequest)
        fixedMixer.requested = minusStoppingAtZero(fixedMixer.requested, amount);
}

// Also lowers releasing, so a request that add() had marked leaves no remainder there to make
// later needs look smaller.
void SystemCost::cancelFixedSynthesisCost(int32_t amount)
{
    fixedSynthesis.requested = minusStoppingAtZero(fixedSynthesis.requested, amount);
    fixedSynthesis.releasing = minusStoppingAtZero(fixedSynthesis.releasing, amount);
}

void SystemCost::cancelFixedMixerCost(int32_t amount)
{
    fixedMixer.requested = minusStoppingAtZero(fixedMixer.requested, amount);
    fixedMixer.releasing = minusStoppingAtZero(fixedMixer.releasing, amount);
}

// If add() marked the amount first, the net cost does not change here: active 500 with releasing
// 80 becomes 420 with 0.
void SystemCost::releaseFixedSynthesisCost(int32_t amount)
{
    fixedSynthesis.active = minusStoppingAtZero(fixedSynthesis.active, amount);
    fixedSynthesis.releasing = minusStoppingAtZero(fixedSynthesis.releasing, amount);
    setFixedCostPlacementPending();
}

void SystemCost::releaseFixedMixerCost(int32_t amount)
{
    fixedMixer.active = minusStoppingAtZero(fixedMixer.active, amount);
    fixedMixer.releasing = minusStoppingAtZero(fixedMixer.releasing, amount);
}

void SystemCost::add(const CostRecord& record)
{
    // Active stays untouched, but the net cost falls at once, so the next request already sees the
    // room.
    fixedSynthesis.releasing = clampToInt32(static_cast<int64_t>(fixedSynthesis.releasing) + record.fixedSynthesis);
    fixedMixer.releasing = clampToInt32(static_cast<int64_t>(fixedMixer.releasing) + record.fixedMixer);
}

void SystemCost::addFreedVoiceCost(int32_t cycles)
{
    recentlyFreed = clampToInt32(static_cast<int64_t>(recentlyFreed) + cycles);
    freedThisBlock = clampToInt32(static_cast<int64_t>(freedThisBlock) + cycles);
}

void SystemCost::addStartedVoiceCost(int32_t cycles)
{
    recentlyStarted = clampToInt32(static_cast<int64_t>(recentlyStarted) + cycles);
    startedThisBlock = clampToInt32(static_cast<int64_t>(startedThisBlock) + cycles);
}

// --- The block update ------------------------------------------------------------

void SystemCost::update(float load, float headroom, uint32_t callbackCycles)
{
    // Load is a share of the block, so 0.5 of 1000000 cycles enters the mean as 500000, the same
    // unit as callbackCycles.
    loadMean.add(static_cast<uint32_t>(singleProduct(static_cast<float>(cyclesPerBlock), load)));
    cycleMean.add(callbackCycles);
    lastLoad = load;
    lastHeadroom = headroom;
    if (SystemMeters* meters = engineParts.systemMeters)
        meters->getTotalCpuUsage().keepLargerPending(
            static_cast<int32_t>(std::min<uint32_t>(loadMean.get(), std::numeric_limits<int32_t>::max())));

    // The means, the meter and these two sums are kept up even with reactive stealing off.
    // Hold-offs, overloadCount and the recent sums then stand still, and the pool's stolen count
    // is not fetched.
    freedThisBlock = 0;
    startedThisBlock = 0;
    if (!reactiveStealing)
        return;

    // Two blocks leave about a tenth: 10000 becomes 3162, then 999. Truncation brings the rest
    // down to 0.
    recentlyFreed = singleProduct(static_cast<float>(recentlyFreed), 0.3162f);
    recentlyStarted = singleProduct(static_cast<float>(recentlyStarted), 0.3162f);

    if (reactiveHoldOff > 0)
        --reactiveHoldOff;

    // Only a load above 1.0 starts the count; after that, a load above 0.9 with low headroom keeps
    // it going, so a brief dip does not restart it.
    if (load > 1.0f || (overloadCount > 0 && load > 0.9f && headroom < 3.8f))
        ++overloadCount;
    else
        overloadCount = 0;

    int64_t steal = 0;
    // The count is not reset by a steal. After one, two blocks count the hold-off down, so this
    // rule can act again on the third block at the earliest.
    if (overloadHoldOff > 0)
        --overloadHoldOff;
    else if (overloadCount >= 8 && headroomHoldOff == 0 && headroom < 3.8f)
    {
        steal = overloadSteal;
        overloadHoldOff = 2;
        finishTransitions();
    }

    if (headroomHoldOff > 0)
        --headroomHoldOff;
    else if (steal == 0 && headroom < 2.8f && load > 1.0f && overloadHoldOff == 0)
    {
        // The factor is 1 / 2.8, so the share grows from nothing at headroom 2.8 to all voice cost
        // at 0. Headroom 1.4 with a voice cost of 200000 asks for about 100000.
        const float voiceCost = static_cast<float>(static_cast<int64_t>(voice.requested) - voice.releasing + voice.active);
        steal = static_cast<int64_t>(voiceCost * ((2.8f - headroom) * 0.35714287f));
        headroomHoldOff = 2;
        if (voicePool != nullptr)
            steal += voicePool->queuedStartCost();
    }

    if (reactiveHoldOff == 0 && steal == 0)
    {
        // The callback's own cycles are taken off the load. Means of 900000 and 50000 against a
        // budget of 820000 steal 30000. This hold-off is counted down before the test, so the rule
        // can act again on the fourth block.
        const int64_t measured = static_cast<int64_t>(loadMean.get()) - static_cast<int64_t>(cycleMean.get());
        if (measured > budgets.reactive)
        {
            steal = measured - budgets.reactive;
            reactiveHoldOff = 4;
        }
    }

    // The limits apply to whichever rule chose the amount: an excess of 500 steals 10000, and
    // 1000000 steals 300000.
    if (steal > 0 && voicePool != nullptr)
        voicePool->stealForLoad(static_cast<int32_t>(std::clamp<int64_t>(steal, minLoadSteal, maxLoadSteal)));

    if (voicePool != nullptr)
    {
        // Fetched after the steal, and even without meters, so the pool's count restarts each time
        // and old steals do not pile up.
        const int32_t stolen = voicePool->takeStolenVoiceCount();
        if (SystemMeters* meters = engineParts.systemMeters)
            meters->addStolenVoices(stolen);
    }
}

} // namespace Calypter
