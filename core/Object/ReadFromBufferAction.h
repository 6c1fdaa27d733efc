#pragma once

#include "Object/RecallActionBase.h"

#include <string>

namespace Calypter
{

/** Reads a buffer (the object's stored form) into the object. */
class ReadFromBufferAction : public RecallActionBase
{
public:
    /** Keeps a copy of the buffer. */
    ReadFromBufferAction(ServerObject& object, const std::string& buffer);

    std::string* getRecallData() override { return &buffer; }
    bool recall(ServerObject& object) override;

private:
    std::string buffer;
};

} // namespace Calypter
