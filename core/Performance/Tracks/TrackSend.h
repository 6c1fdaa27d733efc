#pragma once

#include "Performance/Tracks/TrackOutput.h"

namespace Calypter
{

/** A send of a track: an output path with a "Routing" (0 post-fader,
    1 pre-fader). Starts silent (-INF) with no destination. */
class TrackSend : public TrackOutput
{
public:
    TrackSend(const std::string& name, Track* track);
    ~TrackSend() override;

    /** The output path's fields and routing. */
    void writeToMessage(Message& message) const override;
    /** Any routing but pre-fader reads as post-fader. */
    void readFromMessage(const Message& message) override;

    bool isPreFader() const { return routing.getStoredValue() == 1; }
    IntParameter& getRouting() { return routing; }

private:
    IntParameter routing;
};

} // namespace Calypter
