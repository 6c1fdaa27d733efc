#pragma once

#include <array>
#include <atomic>
#include <cstddef>

namespace Calypter
{

class IntParameter;
class RhythmicStepGeneratorSubRateParams;
class SequenceControl;
class ServerObject;
class VoiceVectorView;

/** The companion through which a lane reads and moves its current step: it
    knows the lane's sequence control (whose record of the block it works
    on), the generator's master sequence control, the lane's mark and the
    voice vector the lane last asked for. The steps are the children of
    getStepList, each with a "Probability" child (0..100).

    Threads: the per-voice operations run on the sub-rate threads and touch
    only the block they are given; the bound controls are set on the editing
    thread before the lane runs; the remembered vector and the mark are atomic.
    The sub-rate side reads the steps from a copy of the list's children that
    the list refreshes whenever they change (the object's own child array
    is guarded by a lock). */
class SequenceControlledStepList
{
public:
    static constexpr int maxCachedSteps = 64;

    virtual ~SequenceControlledStepList() = default;

    /** The number of steps; any thread. */
    int getStepCount() const { return cachedCount.load(std::memory_order_acquire); }
    /** The step at index, or null outside the steps; any thread. */
    ServerObject* getCachedStep(int index) const
    {
        return index >= 0 && index < getStepCount() ? cachedSteps[static_cast<std::size_t>(index)].load(
                                                          std::memory_order_acquire)
                                                    : nullptr;
    }
    /** Copies the step list's children for the sub-rate side; editing thread,
        whenever the children changed. */
    void refreshStepCache();
    /** Hides the steps from index on from the sub-rate side (before they are
        deleted); editing thread. */
    void hideStepsFrom(int index)
    {
        if (index >= 0 && index < getStepCount())
            cachedCount.store(index, std::memory_order_release);
    }
    /** The "Probability" of a step (null: plays always); none here. */
    virtual const IntParameter* getProbabilityOf(const ServerObject& /*step*/) const { return nullptr; }

    /** The group whose children are the steps. */
    virtual ServerObject* getStepList() = 0;

    /** The voice's current step; computes and stores it when the record is
        not valid (probability test, solo step). */
    virtual int stepForVoice(const VoiceVectorView* voices, int voice, RhythmicStepGeneratorSubRateParams* block);
    /** Moves the voice to the next step that plays (up to three tries); answers it. */
    virtual int advanceWithProbability(const VoiceVectorView* voices, int voice,
                                       RhythmicStepGeneratorSubRateParams* block);
    /** Sets the voice's step, limited to the control's base end step. */
    virtual void setVoiceStep(const VoiceVectorView* voices, int voice, RhythmicStepGeneratorSubRateParams* block,
                              int step);
    /** Puts the voice back on its starting step. */
    virtual void restartVoice(const VoiceVectorView* voices, int voice, RhythmicStepGeneratorSubRateParams* block);
    /** One plain advance of the voice's record with its shuffle row. */
    int advanceVoice(const VoiceVectorView* voices, int voice, RhythmicStepGeneratorSubRateParams* block);
    /** The step's "Probability" for the voice; 100 without such a step. */
    int stepProbability(int step, const VoiceVectorView* voices, int voice);
    /** The probability test: p is not 0 and round((u + 1) x 4999.9) <= 100 p.
        A draw u in [-1, 1] rounds to at most 10000: 100 always passes. */
    static bool passesProbability(float u, int probability)
    {
        return (probability >= 100 && u <= 1.0f) || passesRoundedDraw(u, probability);
    }

    void setSequenceControl(SequenceControl* control) { sequenceControl = control; }
    SequenceControl* getSequenceControl() const { return sequenceControl; }
    void bindMasterSequenceControl(SequenceControl* master) { masterControl = master; }
    SequenceControl* getMasterSequenceControl() const { return masterControl; }

    void rememberVoices(const VoiceVectorView* voices)
    {
        // Every step operation of every voice passes here: no store when nothing changes.
        if (rememberedVoices.load(std::memory_order_relaxed) != voices)
            rememberedVoices.store(voices, std::memory_order_release);
    }
    /** The vector of the lane's last step-list request; null before any. */
    const VoiceVectorView* getRememberedVoices() const { return rememberedVoices.load(std::memory_order_acquire); }

    void setMark(int value) { mark.store(value); }
    int getMark() const { return mark.load(); }

private:
    static bool passesRoundedDraw(float u, int probability);

    std::array<std::atomic<ServerObject*>, maxCachedSteps> cachedSteps{};
    std::atomic<int> cachedCount{0};
    SequenceControl* sequenceControl = nullptr;
    SequenceControl* masterControl = nullptr;
    std::atomic<const VoiceVectorView*> rememberedVoices{nullptr};
    std::atomic<int> mark{0};
};

} // namespace Calypter
