#pragma once

#include <Poco/UUID.h>

#include <cstdint>

namespace Calypter
{

class Context;
class DynamicInsertEffect;
class EffectAlgorithmBase;
class EffectBase;
class EffectDspBase;
class InsertEffectContainerInfo;
struct EffectBaseAudioRateParams;

/** Where a new effect will run, handed by its container to the algorithm's
    factory and kept by the effect: the algorithm, the container's own
    reference (passed on unread), the insert effect asking, the container
    and the cost owner (null in a track's rack, else the insert effect).
    The engine context is the container's. Pointers are not owned. */
struct EffectSlotConfiguration
{
    const EffectAlgorithmBase* algorithm = nullptr;
    void* containerData = nullptr;
    DynamicInsertEffect* insertEffect = nullptr;
    const InsertEffectContainerInfo* container = nullptr;
    DynamicInsertEffect* costOwner = nullptr;
    /** The container's engine context (null without one). */
    Context* context = nullptr;

    Context* getContext() const { return context; }
};

/** One effect type: the factory of its effect object, of its DSP object
    (built in a slot's DSP storage) and of its audio-rate parameter block
    (built in a slot record), its display name and the UUID under which
    stored effects name it. Owned by the effect algorithm manager, which
    gives it its position (index) when it registers it; algorithms live
    until shutdown. Const after registration; any thread. */
class EffectAlgorithmBase
{
public:
    explicit EffectAlgorithmBase(const Poco::UUID& typeUuid) : typeUuid(typeUuid) {}
    virtual ~EffectAlgorithmBase() = default;

    EffectAlgorithmBase(const EffectAlgorithmBase&) = delete;
    EffectAlgorithmBase& operator=(const EffectAlgorithmBase&) = delete;

    /** A new effect for the configuration, owned by the caller; costOwner:
        the configuration's. Here an effect with only its "Enable" switch. */
    virtual EffectBase* createEffect(const EffectSlotConfiguration& configuration, DynamicInsertEffect* costOwner) const;
    /** The DSP object built in storage (16,128 bytes, 16-byte aligned);
        here the bypass's. */
    virtual EffectDspBase* constructDsp(void* storage) const;
    /** The parameter block built in storage (getAudioRateParamsSize bytes);
        here the bypass's. */
    virtual EffectBaseAudioRateParams* constructAudioRateParams(void* storage) const;
    /** The key of the manager's type-id map. */
    virtual int32_t getTypeId() const { return 0; }
    /** A static text, or null for none. */
    virtual const char* getGroupName() const { return nullptr; }
    /** A static text. */
    virtual const char* getName() const = 0;
    virtual const Poco::UUID& getTypeUuid() const { return typeUuid; }
    /** Bytes of the parameter block (at most 544). */
    virtual int32_t getAudioRateParamsSize() const { return 48; }
    /** The fixed mixer cost of one running effect, in cycles per block. */
    virtual int32_t getFixedMixerCost() const { return 0; }
    /** Zero the DSP storage before constructDsp. */
    virtual bool clearsDspStorage() const { return true; }
    /** Zero the slot's working memory before the algorithm starts. */
    virtual bool clearsMemory() const { return true; }
    /** 32-bit words of slot working memory the algorithm needs. */
    virtual int32_t getMemoryWords() const { return 0; }

    /** The position in the manager's list; 0 until registered. */
    int32_t getIndex() const { return index; }
    void setIndex(int32_t newIndex) { index = newIndex; }

private:
    Poco::UUID typeUuid;
    int32_t index = 0;
};

} // namespace Calypter
