#pragma once

// Playing the running simulator from a client: a simulator process with a
// client connected to it, and what a client does to play it and to watch it.

#include "SimulatorProcess.h"
#include "VKMClient.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace PlaySupport
{

/** Generous bounds for a loaded 2-core machine. */
constexpr int callMs = 4000;
constexpr int waitMs = 20000;

/** The path of the selected performance. */
extern const char* const currentPerformance;
/** The path of the performance selector: the library row of the current performance. */
extern const char* const performanceSelect;
/** The built-in modulation sources read relative to the performance. */
constexpr std::int32_t gateSource = 249;
constexpr std::int32_t noteNumberSource = 255;

/** A simulator process playing in real time, and a client connected to it. */
class Session
{
public:
    explicit Session(const std::vector<std::string>& extraArguments = {});
    ~Session();

    /** Whether the process serves and the client is connected (else why not). */
    bool ready(std::string& why) const;
    /** Disconnects the client and ends the process (SIGTERM); how it ended
        (SimulatorProcess::getExitStatus). */
    int stop();

    InstrumentTest::SimulatorProcess process;
    Calypter::VKMClient client;
};

/** A test on a session that serves, with its client connected. */
class PlayTest : public ::testing::Test
{
protected:
    void SetUp() override;
    Calypter::VKMClient& client() { return session.client; }

    Session session;
};

/** A play test on the default performance, selected and sounding, with the
    reactive voice stealing off (stopStealingForLateBlocks). */
class DefaultPerformanceTest : public PlayTest
{
protected:
    void SetUp() override;
};

/** The value of the object at path as a whole number; false when the object
    is missing or has no value. */
bool readValue(Calypter::VKMClient& client, const std::string& path, std::int64_t& value);
/** The value of the system meter name ("Voice Count"), -1 when unreadable. */
std::int64_t meter(Calypter::VKMClient& client, const std::string& name);
/** Sets the object's value; true on RESULT_OK. */
bool setValue(Calypter::VKMClient& client, const std::string& path, std::int64_t value);
/** The object's id at path; 0 when none. */
std::int64_t idOf(Calypter::VKMClient& client, const std::string& path);
/** A new last child of the object at path; true on RESULT_OK. */
bool appendChild(Calypter::VKMClient& client, const std::string& path);
/** Deletes the child at index of the object at path; true on RESULT_OK. */
bool deleteChild(Calypter::VKMClient& client, const std::string& path, int index);

/** Turns the instrument's reactive voice stealing off: it ends voices when
    blocks run late, which on a loaded test machine is the machine's doing,
    not the instrument's. True on success. */
bool stopStealingForLateBlocks(Calypter::VKMClient& client);

/** The library row the performance selector holds; -1 when unreadable. */
std::int64_t selectedRow(Calypter::VKMClient& client);
/** Selects the performance of the library row (0: the default one) and waits
    until it is the current performance and sounds; false when it does not
    within waitMs. */
bool selectPerformance(Calypter::VKMClient& client, std::int64_t rowId);
/** Writes the object at path (a performance, a track's "Program") to a new
    library row; its row id, 0 on failure. */
std::int64_t storeInLibrary(Calypter::VKMClient& client, const std::string& path);

/** Registers the library row in the program bank: bank 0/0, program number. */
bool putInProgramBank(Calypter::VKMClient& client, std::int64_t rowId, int number);

/** The modulated values of the objects at objectPaths and of the modulation
    sources of the current performance, in order; none when no performance
    sounds, 0 for a path that names nothing. False when the call fails or
    sources are asked and there is no current performance. */
bool readModulated(Calypter::VKMClient& client, const std::vector<std::string>& objectPaths,
                   const std::vector<std::int32_t>& sources, std::vector<float>& objectValues,
                   std::vector<float>& sourceValues);
/** The values of the modulation sources of the sounding performance, in
    order; false when the instrument answers none (no performance sounds). */
bool readSources(Calypter::VKMClient& client, const std::vector<std::int32_t>& sources, std::vector<float>& values);

/** Notes through the client's event manager (channel 1-16); false when the
    call failed. */
bool noteOn(Calypter::VKMClient& client, int channel, int note, int velocity = 100);
bool noteOff(Calypter::VKMClient& client, int channel, int note, int velocity = 64);
bool sendMidi(Calypter::VKMClient& client, const std::vector<std::uint8_t>& bytes);

/** What the voice meters show ("Voice Count 1, ..."), for failure messages. */
std::string describeVoices(Calypter::VKMClient& client);
/** Waits until the meter reads expected (true) or waitMs passed (false). */
bool waitForMeter(Calypter::VKMClient& client, const std::string& name, std::int64_t expected);

} // namespace PlaySupport
