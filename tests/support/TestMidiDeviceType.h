/*
 * Keeps two records of the ports: the names that a scan reports, and the device objects that exist
 * now. setPorts() replaces the names and starts a refresh, which learns of them through
 * scanDevices(). Devices enter the open maps in their constructors and leave them in their
 * destructors, so findInput() and findOutput() see only living ones. A test feeds or reads a
 * device through the pointer it finds there.
 */
#pragma once

// A MIDI device type for tests: ports that a test adds and removes (each
// followed by refreshDeviceLists), inputs the test feeds and outputs that
// record what they are sent.

#include "MIDI/MidiDeviceType.h"
#include "MIDI/MidiInputDevice.h"
#include "MIDI/MidiOutputDevice.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace TestSupport
{

// Each device keeps a reference to its type and calls back into it when destroyed, so the type
// must outlive the devices it created.
class TestMidiDeviceType : public Calypter::MidiDeviceType
{
public:
    using Bytes = std::vector<uint8_t>;

    /** An input the test plays into (receive, on any thread). */
    class Input : public Calypter::MidiInputDevice
    {
    public:
        Input(TestMidiDeviceType& owner, Calypter::Context* context, const std::string& name, int32_t flags)
            : MidiInputDevice(context, &owner, name, flags), owner(owner)
        {
            // Runs after the base is built, because opened() files the device under getName().
            owner.opened(this);
        }
        // The destructor body runs before the base is destroyed, so closed() can still ask for the
        // name.
        ~Input() override { owner.closed(this); }

        // Hands the message to the base on the calling thread, with this input as its source.
        void receive(const Calypter::MidiMessage& message, uint64_t timeStamp = 0)
        {
            handleIncomingMessage(this, message, timeStamp);
        }

    private:
        TestMidiDeviceType& owner;
    };

    /** An output that records what it is sent. */
    class Output : public Calypter::MidiOutputDevice
    {
    public:
        Output(TestMidiDeviceType& owner, const std::string& name) : MidiOutputDevice(name, &owner), owner(owner)
        {
            owner.opened(this);
        }
        ~Output() override { owner.closed(this); }

        void sendMessage(const Calypter::MidiMessage& message) override
        {
            std::lock_guard<std::mutex> guard(mutex);
            // Copies the bytes, one entry for each message, so the record doesn't depend on the
            // message after the call.
            sent.emplace_back(message.getData(), message.getData() + message.getSize());
        }
        std::vector<Bytes> takeSent()
        {
            std::lock_guard<std::mutex> guard(mutex);
            // Moving the vector out leaves it empty, so each call returns just the messages sent
            // since the one before.
            return std::move(sent);
        }

    private:
        TestMidiDeviceType& owner;
        // Guards sent, so that one thread can send while the test takes the record on another.
        std::mutex mutex;
        std::vector<Bytes> sent;
    };

    explicit TestMidiDeviceType(const char* name = "Test", int32_t inputFlags = 0)
        : MidiDeviceType(name), inputFlags(inputFlags)
    {
    }

    void scanDevices(std::vector<std::string>& inputNames, std::vector<std::string>& outputNames) override
    {
        inputNames = inputPorts;
        outputNames = outputPorts;
    }
    Calypter::MidiInputDevice* createInputDevice(Calypter::Context* context, const std::string& name) override
    {
        // Counted before the name is checked, so an attempt on a port that is gone counts as well.
        ++inputsCreated;
        // The caller receives the new object; the type itself keeps only a plain pointer, entered
        // by the constructor.
        return contains(inputPorts, name) ? new Input(*this, context, name, inputFlags) : nullptr;
    }
    Calypter::MidiOutputDevice* createOutputDevice(const std::string& name) override
    {
        return contains(outputPorts, name) ? new Output(*this, name) : nullptr;
    }

    /** Sets the port lists and refreshes; the answer of refreshDeviceLists. */
    bool setPorts(std::vector<std::string> inputs, std::vector<std::string> outputs)
    {
        // Both lists must be in place before the refresh, since scanDevices() copies them.
        inputPorts = std::move(inputs);
        outputPorts = std::move(outputs);
        return refreshDeviceLists();
    }

    /** The open input or output of that name, or null. */
    Input* findInput(const std::string& name) const
    {
        // The pointer found is valid only until that device is closed.
        const auto found = openInputs.find(name);
        return found != openInputs.end() ? found->second : nullptr;
    }
    Output* findOutput(const std::string& name) const
    {
        const auto found = openOutputs.find(name);
        return found != openOutputs.end() ? found->second : nullptr;
    }
    std::size_t numOpenInputs() const { return openInputs.size(); }
    // Never falls when inputs close, unlike numOpenInputs(), so a test can tell a reopened input
    // from one that stayed open.
    int getNumInputsCreated() const { return inputsCreated; }

private:
    static bool contains(const std::vector<std::string>& names, const std::string& name)
    {
        return std::find(names.begin(), names.end(), name) != names.end();
    }
    // The name is the key, so open inputs need distinct names; the same holds for outputs.
    void opened(Input* input) { openInputs[input->getName()] = input; }
    void closed(Input* input) { openInputs.erase(input->getName()); }
    void opened(Output* output) { openOutputs[output->getName()] = output; }
    void closed(Output* output) { openOutputs.erase(output->getName()); }

    const int32_t inputFlags;
    std::vector<std::string> inputPorts;
    std::vector<std::string> outputPorts;
    // Not owned: entries come and go with the devices' own lifetimes.
    std::map<std::string, Input*> openInputs;
    std::map<std::string, Output*> openOutputs;
    int inputsCreated = 0;
};

} // namespace TestSupport
