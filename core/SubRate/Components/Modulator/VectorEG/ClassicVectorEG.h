#pragma once

#include "SubRate/Components/Modulator/VectorEG/ClassicVectorEG.pb.h"
#include "Object/RetainedMessageObject.h"

#include <string>

namespace Calypter
{

/** The performance's vector envelope ("Vector EG"). Its steps and processing come with the step generators;
    until then it keeps its stored settings as read. */
class ClassicVectorEG : public RetainedMessageObject<ZarvProtocolMessage::ClassicVectorEG>
{
public:
    explicit ClassicVectorEG(const std::string& name = "Vector EG") : RetainedMessageObject(name) {}
};

} // namespace Calypter
