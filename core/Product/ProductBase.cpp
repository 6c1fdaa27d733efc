/*
 * Publishes the process's one installed product in two ways: whole, through instance(), and part
 * by part, through a table of atomic pointers. The constructor and destructor change both under
 * one mutex, while readers take no lock. A counter with its own mutex decides when the product is
 * deleted. The remaining functions are the parts' default behaviour, which a product can override
 * piece by piece.
 */
#include "Product/ProductBase.h"

#include "Context/Context.h"
#include "FileSystem/FileSystem.h"
#include "MIDI/MidiHandler.h"
#include "MIDI/MidiInputDevice.h"
#include "MIDI/MidiMessage.h"
#include "Object/ServerObject.h"
#include "Product/ProductResources.h"
#include "SubRate/Midi/MidiControllers.h"

#include <Poco/UUID.h>

#include <atomic>
#include <mutex>

namespace Calypter
{
namespace
{

std::atomic<ProductBase*> installed{nullptr};
// Handed out by reference, so a caller that keeps the reference sees the pointers turn null when
// the product goes.
ProductResources installedParts;
/** Keeps the installed product and its parts together. */
std::mutex installMutex;

// Separate from installMutex, because releaseInstance holds it while the product's destructor
// locks installMutex.
std::mutex instanceMutex;
int32_t instanceCount = 0;

/** Names the parts of product (null: none) in installedParts. */
void nameParts(ProductBase* product)
{
    installedParts.engine.store(product != nullptr ? &product->engine() : nullptr);
    installedParts.soundData.store(product != nullptr ? &product->soundData() : nullptr);
    installedParts.identity.store(product != nullptr ? &product->identity() : nullptr);
    installedParts.server.store(product != nullptr ? &product->server() : nullptr);
    installedParts.capabilities.store(product != nullptr ? &product->capabilities() : nullptr);
    installedParts.soundLibrary.store(product != nullptr ? &product->soundLibrary() : nullptr);
    installedParts.performances.store(product != nullptr ? &product->performances() : nullptr);
    installedParts.midi.store(product != nullptr ? &product->midi() : nullptr);
    installedParts.midiCi.store(product != nullptr ? &product->midiCi() : nullptr);
    // Stored last, so that during installation a reader that finds the product set also finds its
    // parts.
    installedParts.product.store(product);
}

} // namespace

ProductBase::ProductBase(const Parts& productParts) : parts(productParts)
{
    // Only addresses are stored here and no part is called, since the object is still being built.
    // A newer product simply replaces the one installed before.
    std::lock_guard<std::mutex> guard(installMutex);
    installed.store(this);
    nameParts(this);
}

ProductBase::~ProductBase()
{
    std::lock_guard<std::mutex> guard(installMutex);
    // A failed exchange writes to its first argument, hence the local copy. With A installed and
    // then B, destroying A finds B installed and leaves the table alone.
    ProductBase* self = this;
    if (installed.compare_exchange_strong(self, nullptr))
        nameParts(nullptr);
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
    // After two retains the first release only goes from 2 to 1 and the second deletes. The delete
    // runs under instanceMutex, so a product's destructor must not retain or release.
    if (--instanceCount == 0)
        delete installed.load();
}

const ProductResources& ProductResources::installed()
{
    return installedParts;
}

const ProductResources& ProductResources::of(const Context* context)
{
    // Without a context the process-wide table answers; otherwise the context's own entry for this
    // role does.
    return context != nullptr ? context->get<ProductResources>() : installedParts;
}

// --- The parts' defaults ---------------------------------------------------------

std::unique_ptr<ProductEngineData> ProductEngine::createEngineData()
{
    return nullptr;
}

bool ProductSoundData::isSampleBankAvailable(const Poco::UUID& collection) const
{
    char bytes[16];
    // copyTo writes the 16 bytes in network order, so bytes[4] holds the two hex digits after the
    // first hyphen: xxxxxxxx-02xx-... is unavailable, any other value there is available.
    collection.copyTo(bytes);
    return static_cast<uint8_t>(bytes[4]) != 2;
}

bool ProductServer::getAvailableUserStorageSpace(std::uint64_t& bytes, std::int32_t deviceIndex)
{
    return FileSystem::getInstance().getAvailableUserStorageSpace(bytes, deviceIndex);
}

std::unique_ptr<ServerObject> ProductPerformances::createPerformanceExtension(Performance&, Context&)
{
    return nullptr;
}

MidiMessage ProductMidi::makeSustainTransfer(int32_t globalChannel, int32_t heldValue)
{
    // The default is an ordinary sustain controller message that carries heldValue unchanged.
    return MidiMessage::controller(globalChannel, MidiController::sustain, heldValue);
}

std::unique_ptr<MidiHandler> ProductMidi::createMidiHandler(Context&)
{
    return nullptr;
}

std::unique_ptr<MidiInputDevice> ProductMidi::createLocalMidiDevice(Context&, int32_t)
{
    return nullptr;
}

} // namespace Calypter
