#pragma once

namespace Calypter
{

/** A voice model's processor of one voice vector. The model builds it in
    place, in the vector's processor block, when the first voice of an idle
    vector starts; the vector destroys it in place and never deletes it.
    Engine block and synthesis threads; allocates nothing. */
class VoiceModelVectorProcessor
{
public:
    virtual ~VoiceModelVectorProcessor() = default;
    /** A voice has started on lane (0-3) of the vector. */
    virtual void startLane(int lane) = 0;
};

} // namespace Calypter
