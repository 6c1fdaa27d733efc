/*
 * Defines two fixed choice lists and a process-wide registry of piano objects that share one edit
 * switch. The registry's public calls take one mutex, so the list and the switch change together.
 */
#include "SubRate/Components/TqpPianoType/TqpPianoParameterDescriptors.h"

#include "Object/Object.h"

#include <algorithm>

namespace Calypter
{

const char* const ParameterDescriptorKeybedSize::names[3] = {"88 Keys", "92 Keys", "97 Keys"};

ParameterDescriptorKeybedSize::ParameterDescriptorKeybedSize(const char* descriptorName, bool modulatable)
    : TableStringListParameterDescriptor(descriptorName, names, {0, 1, 2}, modulatable)
{
}

const char* const ParameterDescriptorOutputSelect::names[4] = {"Stereo", "Left", "Right", "L + R"};

ParameterDescriptorOutputSelect::ParameterDescriptorOutputSelect(const char* descriptorName)
    : TableStringListParameterDescriptor(descriptorName, names, {0, 1, 2, 3})
{
}

std::mutex& TqpPianoRegistry::getMutex()
{
    // A function-local static is built on first use, so registration works even during static
    // initialisation.
    static std::mutex mutex;
    return mutex;
}

std::vector<Object*>& TqpPianoRegistry::entries()
{
    static std::vector<Object*> list;
    return list;
}

void TqpPianoRegistry::add(Object* piano)
{
    std::lock_guard<std::mutex> guard(getMutex());
    entries().push_back(piano);
    // Applied under the lock, so a switch change cannot slip between joining the list and taking
    // over its state.
    piano->setEnabled(editEnabled());
}

void TqpPianoRegistry::remove(Object* piano)
{
    std::lock_guard<std::mutex> guard(getMutex());
    auto& list = entries();
    const auto found = std::find(list.begin(), list.end(), piano);
    if (found != list.end())
        list.erase(found);
}

std::vector<Object*> TqpPianoRegistry::getEntries()
{
    std::lock_guard<std::mutex> guard(getMutex());
    // The copy is made before the guard releases the mutex; it holds plain pointers and keeps no
    // object alive.
    return entries();
}

bool& TqpPianoRegistry::editEnabled()
{
    static bool on = false;
    return on;
}

bool TqpPianoRegistry::isEditEnabled()
{
    std::lock_guard<std::mutex> guard(getMutex());
    return editEnabled();
}

void TqpPianoRegistry::setEditEnabled(bool on)
{
    std::lock_guard<std::mutex> guard(getMutex());
    if (editEnabled() == on)
        return;
    editEnabled() = on;
    // setEnabled runs with the non-recursive mutex held, so it must not call back into the
    // registry.
    for (Object* piano : entries())
        piano->setEnabled(on);
}

} // namespace Calypter
