/*
 * Makes several MIDI devices act as one input and one output. Messages from the inputs reach the
 * group's own input side through the receive listener; sendMessage copies a message to the outputs
 * and then re-arms the active sensing timer. Inputs sit in fixed slots of atomic pointers, changed
 * under inputsMutex but read without it, while the output list is locked for reading too. A device
 * added by shared_ptr is also kept in a holder list, which keeps it alive while it belongs to the
 * group; one added by plain pointer must be kept alive by its owner.
 */
#include "MIDI/MidiDeviceGroup.h"

#include "Context/FunctionCallTimer.h"
#include "SubRate/Midi/MidiStatus.h"

#include <algorithm>

namespace Calypter
{

MidiDeviceGroup::ReceiveListener::ReceiveListener(MidiDeviceGroup& owner)
    : Listener(owner.getName() + " Receive Listener"), group(owner)
{
}

// Keeps the source, so the group's handler can tell which input the message came from.
void MidiDeviceGroup::ReceiveListener::handleIncomingMidiMessage(MidiInputDevice* source, const MidiMessage& message)
{
    group.handleIncomingMessage(source, message, 0);
}

MidiDeviceGroup::TransmitListener::TransmitListener(MidiDeviceGroup& owner)
    : Listener(owner.getName() + " Transmit Listener"), group(owner)
{
}

// Drops the source: the message goes out like any other the group sends, active sensing timer
// included.
void MidiDeviceGroup::TransmitListener::handleIncomingMidiMessage(MidiInputDevice*, const MidiMessage& message)
{
    group.sendMessage(message);
}

// The listeners read the group's name while it is still being constructed, which works because the
// base classes that receive it come before the members.
MidiDeviceGroup::MidiDeviceGroup(Context* owner, const std::string& groupName)
    : MidiInputDevice(owner, nullptr, groupName, 0),
      MidiOutputDevice(groupName),
      receiveListener(*this),
      transmitListener(*this)
{
    // Without a context there is no timer, so later uses check the pointer first.
    if (owner != nullptr)
        activeSensingTimer = FunctionCallTimer::create(*owner, [this] { sendActiveSensing(); });
}

MidiDeviceGroup::~MidiDeviceGroup()
{
    disableActiveSensing();
    // The timer's callback captures this, so the timer goes before anything the callback uses.
    activeSensingTimer.reset();
    std::vector<MidiInputDevice*> remaining;
    {
        std::lock_guard<std::mutex> guard(inputsMutex);
        for (std::size_t i = 0; i < inputs.size(); ++i)
        {
            if (MidiInputDevice* device = inputs[i].load())
                remaining.push_back(device);
            clearEntry(i);
        }
    }
    // Runs after the unlock but before the holders are released, so the held devices still exist
    // here.
    for (MidiInputDevice* device : remaining)
        device->removeListener(&receiveListener);
    // Declared outside the locked block: devices whose last reference this is are destroyed after
    // the mutex is free.
    std::vector<boost::shared_ptr<MidiInputDevice>> releasedInputs;
    {
        std::lock_guard<std::mutex> guard(inputsMutex);
        releasedInputs.swap(inputHolders);
    }
}

// The caller holds inputsMutex. False for a device already present or when no slot is free.
bool MidiDeviceGroup::addInputLocked(MidiInputDevice* device)
{
    std::size_t free = inputs.size();
    for (std::size_t i = 0; i < inputs.size(); ++i)
    {
        MidiInputDevice* entry = inputs[i].load();
        if (entry == device)
            return false;
        // Remembers the first free slot but searches on, since the device may sit in a later one.
        if (entry == nullptr && free == inputs.size())
            free = i;
    }
    if (free == inputs.size())
        return false;
    // The clock sync goes in first, so the device becomes visible only once its sync is in the
    // same slot.
    clockSyncs[free].store(device->getClockSync());
    inputs[free].store(device);
    return true;
}

bool MidiDeviceGroup::addInput(MidiInputDevice* device)
{
    if (device == nullptr || device == this)
        return false;
    {
        std::lock_guard<std::mutex> guard(inputsMutex);
        if (!addInputLocked(device))
            return false;
    }
    device->addListener(&receiveListener);
    return true;
}

bool MidiDeviceGroup::addInput(boost::shared_ptr<MidiInputDevice> device)
{
    if (!device || device.get() == this)
        return false;
    {
        std::lock_guard<std::mutex> guard(inputsMutex);
        for (const auto& held : inputHolders)
            if (held == device)
                return false;
        // Also refuses a device that was added by plain pointer before; the group then takes no
        // share in it.
        if (!addInputLocked(device.get()))
            return false;
        inputHolders.push_back(device);
    }
    device->addListener(&receiveListener);
    return true;
}

void MidiDeviceGroup::clearEntry(std::size_t index)
{
    inputs[index].store(nullptr);
    clockSyncs[index].store(nullptr);
}

void MidiDeviceGroup::removeInput(MidiInputDevice* device)
{
    if (device == nullptr)
        return;
    bool found = false;
    boost::shared_ptr<MidiInputDevice> released;
    {
        std::lock_guard<std::mutex> guard(inputsMutex);
        for (std::size_t i = 0; i < inputs.size() && !found; ++i)
        {
            if (inputs[i].load() != device)
                continue;
            clearEntry(i);
            found = true;
        }
        const auto held = std::find_if(inputHolders.begin(), inputHolders.end(),
                                       [device](const auto& holder) { return holder.get() == device; });
        if (held != inputHolders.end())
        {
            // This copy carries the reference past the erase and the unlock to the end of the
            // function.
            released = *held;
            inputHolders.erase(held);
        }
    }
    // Detached before a held device may close (with the last holder, below).
    if (found)
        device->removeListener(&receiveListener);
}

void MidiDeviceGroup::addOutput(MidiOutputDevice* device)
{
    // The group must not be its own output: sendMessage would call itself while holding
    // outputsMutex.
    if (device == nullptr || device == this)
        return;
    std::lock_guard<std::mutex> guard(outputsMutex);
    if (std::find(outputs.begin(), outputs.end(), device) == outputs.end())
        outputs.push_back(device);
}

void MidiDeviceGroup::addOutput(boost::shared_ptr<MidiOutputDevice> device)
{
    if (!device || device.get() == this)
        return;
    std::lock_guard<std::mutex> guard(outputsMutex);
    for (const auto& held : outputHolders)
        if (held == device)
            return;
    outputHolders.push_back(device);
    // Unlike for inputs, a device already listed by plain pointer still gains a holder above; it
    // is just not listed twice, which would send it each message twice.
    if (std::find(outputs.begin(), outputs.end(), device.get()) == outputs.end())
        outputs.push_back(device.get());
}

void MidiDeviceGroup::removeOutput(MidiOutputDevice* device)
{
    if (device == nullptr)
        return;
    // Declared before the guard and so destroyed after it: a device that ends here does so with
    // the mutex unlocked.
    boost::shared_ptr<MidiOutputDevice> released;
    std::lock_guard<std::mutex> guard(outputsMutex);
    const auto found = std::find(outputs.begin(), outputs.end(), device);
    if (found != outputs.end())
        outputs.erase(found);
    const auto held = std::find_if(outputHolders.begin(), outputHolders.end(),
                                   [device](const auto& holder) { return holder.get() == device; });
    if (held != outputHolders.end())
    {
        released = *held;
        outputHolders.erase(held);
    }
}

void MidiDeviceGroup::clear()
{
    std::vector<boost::shared_ptr<MidiInputDevice>> releasedInputs;
    {
        std::lock_guard<std::mutex> guard(inputsMutex);
        for (std::size_t i = 0; i < inputs.size(); ++i)
            clearEntry(i);
        // The swap only moves the references out; they are dropped when the function returns,
        // outside the lock.
        releasedInputs.swap(inputHolders);
    }
    std::vector<boost::shared_ptr<MidiOutputDevice>> releasedOutputs;
    {
        std::lock_guard<std::mutex> guard(outputsMutex);
        outputs.clear();
        releasedOutputs.swap(outputHolders);
    }
}

void MidiDeviceGroup::sendMessage(const MidiMessage& message)
{
    {
        // Held for the whole loop, so removeOutput waits for a running send, and the device gets
        // nothing more from this list once it returns.
        std::lock_guard<std::mutex> guard(outputsMutex);
        for (MidiOutputDevice* output : outputs)
            output->sendMessage(message);
    }
    restartActiveSensingTimer();
}

// Only sets the flag; the timer is first started by the next sendMessage.
void MidiDeviceGroup::enableActiveSensing()
{
    activeSensing.store(true);
}

void MidiDeviceGroup::disableActiveSensing()
{
    // Cleared before the timer is stopped, so a send that checks the flag from here on does not
    // start it again.
    activeSensing.store(false);
    if (activeSensingTimer)
        activeSensingTimer->stopTimer(activeSensingTimer->getContext(), true);
}

void MidiDeviceGroup::restartActiveSensingTimer()
{
    if (activeSensing.load() && activeSensingTimer)
        activeSensingTimer->startTimer(activeSensingTimer->getContext(), activeSensingPeriodMs.load());
}

void MidiDeviceGroup::sendActiveSensing()
{
    const uint8_t activeSensingByte = MidiStatus::activeSensing;
    // Going through sendMessage starts the timer again, so the byte repeats for as long as active
    // sensing stays enabled.
    sendMessage(MidiMessage(&activeSensingByte, 1));
}

bool MidiDeviceGroup::containsInputDevice(const MidiInputDevice* device) const
{
    // Free slots hold null, so a null argument would otherwise match one.
    if (device == nullptr)
        return false;
    for (const auto& entry : inputs)
        if (entry.load() == device)
            return true;
    return false;
}

bool MidiDeviceGroup::containsOutputDevice(const MidiOutputDevice* device) const
{
    std::lock_guard<std::mutex> guard(outputsMutex);
    return std::find(outputs.begin(), outputs.end(), device) != outputs.end();
}

// Slots do not move up when a device is removed, so null can mean a gap as well as a bad index and
// does not mark the end. The pointer returned does not keep the device alive.
MidiInputDevice* MidiDeviceGroup::getInputDevice(int index) const
{
    return index >= 0 && index < maxInputDevices ? inputs[static_cast<size_t>(index)].load() : nullptr;
}

MidiClockSync* MidiDeviceGroup::getClockSync(int index) const
{
    return index >= 0 && index < maxInputDevices ? clockSyncs[static_cast<size_t>(index)].load() : nullptr;
}

} // namespace Calypter
