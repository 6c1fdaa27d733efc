#pragma once

#include "MIDI/ChordProcessor.pb.h"
#include "Object/RetainedMessageObject.h"

#include <string>

namespace Calypter
{

/** The performance's chord processor ("Chord Processor"). Its chords and note handling come with the
    modulators; until then it keeps its stored settings as read. */
class ChordProcessor : public RetainedMessageObject<ZarvProtocolMessage::ChordProcessor>
{
public:
    explicit ChordProcessor(const std::string& name = "Chord Processor") : RetainedMessageObject(name) {}
};

} // namespace Calypter
