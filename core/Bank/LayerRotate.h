#pragma once

#include "Bank/LayerRotate.pb.h"
#include "Object/RetainedMessageObject.h"

#include <string>

namespace Calypter
{

/** The performance's layer rotation ("Layer Rotate"). Its switch and track choice come with the modulators;
    until then it keeps its stored settings as read. */
class LayerRotate : public RetainedMessageObject<ZarvProtocolMessage::LayerRotate>
{
public:
    explicit LayerRotate(const std::string& name = "Layer Rotate") : RetainedMessageObject(name) {}
};

} // namespace Calypter
