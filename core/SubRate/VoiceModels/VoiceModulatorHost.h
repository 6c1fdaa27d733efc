#pragma once

#include <cstdint>

namespace Calypter
{

class Context;
class ModulationContext;
class ModulationSource;

/** What a patch offers the voice type it plays when that type keeps voice
    modulators of its own (the piano type): the engine context, its
    modulation scope (the parent of the type's), the integer setting of its
    voice modulators and envelope (their tick divider), and its extra
    modulators, which the type's scope publishes from source id 842 on, four
    ids each. Read on the edit side and, for the extra modulators, by the
    engine's source look-ups; answers only read. */
class VoiceModulatorHost
{
public:
    virtual ~VoiceModulatorHost() = default;

    virtual Context* getEngineContext() const = 0;
    virtual ModulationContext* getModulationScopeForVoiceType() const = 0;
    /** At least 1. */
    virtual int32_t getVoiceModulatorSetting() const = 0;
    virtual int32_t getNumExtraModulators() const = 0;
    /** Extra modulator index (0-based); null outside the list. */
    virtual ModulationSource* getExtraModulator(int32_t index) const = 0;
};

} // namespace Calypter
