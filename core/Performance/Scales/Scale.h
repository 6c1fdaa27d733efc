#pragma once

#include "Bank/Scale.pb.h"
#include "Object/TypedStorableObjectBase.h"
#include "Performance/Scales/ScaleImplementationBase.h"
#include "Pool/PoolObject.h"
#include "SoundLibrary/DatabaseObject.h"

#include <atomic>
#include <memory>

namespace Calypter
{

/** A tuning table from the sound library (ZarvProtocolMessage::Scale), kept
    in the context's scale pool: how many semitones a note is shifted under a
    base key. Empty until read from a message that names a form (octave,
    octave with key offsets, arbitrary); a message without a form keeps the
    current one. Lookups run on the engine's threads and allocate nothing;
    a scale without a form answers 0 and writes an empty message. */
class Scale : public DatabaseObject<TypedStorableObjectBase<ZarvProtocolMessage::Scale, ServerObject>>, public PoolObject
{
public:
    using Message = ZarvProtocolMessage::Scale;
    using ServerObject::release;
    using PoolObject::release;

    explicit Scale(Context& context, const std::string& name = "Pool Object");
    ~Scale() override;

    Context* getContext() const override { return &context; }
    std::string getName() const override { return ServerObject::getName(); }
    /** {DATA_TYPE_SCALE, 0}. */
    const int32_t* getDatabaseTypes() const override;

    void writeToMessage(Message& message) const override;
    void readFromMessage(const Message& message) override;

    /** Reads the library row of the pool id: Loaded (2), else LoadFailed (4). */
    LoadState load(const std::atomic<bool>* cancel) override;

    /** The offset in semitones of note under base key; 0 without a form. */
    float getPitchOffset(uint8_t note, uint8_t key) const;
    /** The form's type, -1 without one. */
    int getScaleType() const;

private:
    Context& context;
    std::unique_ptr<ScaleImplementationBase> implementation;
};

} // namespace Calypter
