#include "Product/ProductBase.h"

#include "MIDI/MidiMessage.h"
#include "SubRate/Midi/MidiControllers.h"

#include <algorithm>
#include <atomic>
#include <mutex>

namespace Calypter
{
namespace
{

std::atomic<ProductBase*> installed{nullptr};

std::mutex instanceMutex;
int32_t instanceCount = 0;

} // namespace

ProductBase::ProductBase()
{
    installed.store(this);
}

ProductBase::~ProductBase()
{
    ProductBase* self = this;
    installed.compare_exchange_strong(self, nullptr);
}

ProductBase* ProductBase::instance()
{
    return installed.load();
}

void ProductBase::retainInstance()
{
    std::lock_guard<std::mutex> guard(instanceMutex);
    ++instanceCount;
}

void ProductBase::releaseInstance()
{
    std::lock_guard<std::mutex> guard(instanceMutex);
    if (instanceCount <= 0)
        return;
    if (--instanceCount == 0)
        delete installed.load();
}

MidiMessage ProductBase::makeSustainTransfer(int32_t globalChannel, int32_t heldValue)
{
    return MidiMessage::controller(globalChannel, MidiController::sustain, heldValue);
}

} // namespace Calypter
