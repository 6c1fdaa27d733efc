#pragma once

#include "Object/ServerObject.h"
#include "SubRate/Components/WaveSequencer/WaveSequencer.pb.h"

#include <cstdint>
#include <string>

namespace Calypter
{

/** The wave sequencer of a wave-sequence velocity zone. For now it keeps its
    stored message as read, writes it back unchanged, plays no samples and
    holds no sample data. Edit side. */
class XR9WaveSequencer : public ServerObject
{
public:
    using Message = ZarvProtocolMessage::WaveSequencer;

    XR9WaveSequencer(const std::string& name, int32_t layerIndex);

    void writeToMessage(Message& message) const;
    void readFromMessage(const Message& message);

    /** Whether a sample the sequence plays is a reverse sample; false. */
    bool hasReverseSample() const { return false; }
    /** Whether the sequence keeps the starts of its samples cached; false. */
    bool keepsSampleStartsCached() const { return false; }
    /** Takes the start caches of the sequence's samples; none. */
    void acquireSampleStarts() {}
    void acquireSampleStartsForced() {}
    /** Gives them back; none. */
    void releaseSampleStarts(int32_t /*startOffset*/, bool /*reverse*/) {}

    int32_t getLayerIndex() const { return layerIndex; }

private:
    const int32_t layerIndex;
    Message stored;
};

} // namespace Calypter
