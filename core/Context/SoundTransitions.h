#pragma once

#include <cstdint>

namespace Calypter
{

class Performance;
class PerformanceSlotAudioState;
struct PerformanceAudioRateParams;
class QftStateMachine;

/** The engine's sound-transition side as the layers below the engine reach
    it through their Context (see the forwarders of the same names there). */
class SoundTransitions
{
public:
    /** True while a sound-transition manager is there to ask. */
    virtual bool hasSoundTransitionManager() const = 0;
    virtual bool finishAllSoundTransitionsQuietly() = 0;
    virtual bool addSoundTransition(QftStateMachine& machine) = 0;
    virtual void removeSoundTransition(QftStateMachine& machine) = 0;
    virtual void freeSoundResources(int32_t buses, int32_t effectSlots, int32_t patchSlots) = 0;
    virtual void requestPerformance(Performance* performance) = 0;
    virtual void setPatchSlotThread(int32_t slot, int32_t thread) = 0;
    virtual PerformanceSlotAudioState* getPerformanceSlotAudioState(int slot) const = 0;
    virtual PerformanceAudioRateParams* getPerformanceAudioRateParams(int slot) const = 0;
    virtual bool queryGridDelay(int32_t clockUnit, int32_t slot, double& delay) const = 0;

protected:
    ~SoundTransitions() = default;
};

} // namespace Calypter
