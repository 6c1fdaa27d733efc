#pragma once

#include "SubRate/Components/Modulator/WhirlaPhysics/WhirlaPhysics.pb.h"
#include "Object/RetainedMessageObject.h"

#include <string>

namespace Calypter
{

/** The performance's physics modulator ("Whirla Physics"). Its parameters and processing come with the
    modulators; until then it keeps its stored settings as read. */
class WhirlaPhysics : public RetainedMessageObject<ZarvProtocolMessage::WhirlaPhysics>
{
public:
    explicit WhirlaPhysics(const std::string& name = "Whirla Physics") : RetainedMessageObject(name) {}
};

} // namespace Calypter
