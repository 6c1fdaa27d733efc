#pragma once

#include <Poco/Path.h>

#include <ctime>

#include <string>

namespace Calypter
{

/** What the server needs of the platform it runs on. The default is the
    desktop platform: every interface, and no system update. */
class InstrumentPlatform
{
public:
    virtual ~InstrumentPlatform() = default;

    /** The host part of the server's TCP endpoints; "*" binds every interface. */
    virtual std::string getBindAddress() const;

    /** Starts the system update from a local folder already confined to the
        storage root. Returns whether the update started; resultText is the
        text for the user. Runs on an RPC worker thread: it must return
        promptly and must not stop the server on that thread. The desktop
        platform starts nothing and answers false with an empty text. */
    virtual bool startSystemUpdate(const Poco::Path& updaterFolder, std::string& resultText);

    /** Sets the system clock to a UTC date and time that a client sent
        (normalised by mktime). Runs on an RPC worker thread. The desktop
        platform sets no clock. */
    virtual void setSystemDateTime(const std::tm& utc);

    /** The desktop platform, shared. */
    static InstrumentPlatform& desktop();
};

} // namespace Calypter
