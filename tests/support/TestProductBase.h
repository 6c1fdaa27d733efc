#pragma once

#include "Engine/DefaultProduct.h"
#include "Engine/MainOutputBase.h"
#include "Object/ServerObject.h"

#include <memory>

namespace TestSupport
{

/** The default product for tests whose products offer no MIDI-CI and no
    main output: no identity reply, family and model ids 0, subscriptions
    refused. */
class TestProductBase : public Calypter::DefaultProduct
{
public:
    std::unique_ptr<Calypter::MainOutputBase> createMainOutput() override { return nullptr; }
    bool buildIdentityReply(Calypter::Context&, std::array<uint8_t, 13>&) override { return false; }
    int32_t getMidiCiFamilyId() const override { return 0; }
    int32_t getMidiCiModelId() const override { return 0; }
    bool subscribe(const Calypter::Midi::MidiCi::HeaderProperties&, const std::string&, const std::string&,
                   Calypter::Context&, Calypter::Midi::MidiCi::MidiCiPropertyExchangeMessagePayloadBase&,
                   uint32_t) override
    {
        return false;
    }
    void subscriptionNotified(Calypter::Context&, const std::string&) override {}
    bool getSubscriptionChanges(Calypter::Context&, Calypter::Object&,
                                std::vector<Calypter::Midi::MidiCi::SubscriptionChange>&) override
    {
        return false;
    }
    void midiCiMuidInvalidated(Calypter::Context&) override {}
};

/** A test product that offers MIDI-CI, with no globals, settings or start-up
    work of its own. */
class MidiCiTestProduct : public TestProductBase
{
public:
    MidiCiTestProduct() { registerMidiCiResources(); }

    void initialiseGlobals() override {}
    std::unique_ptr<Calypter::ServerObject> createProductSettings(Calypter::Context&) override { return nullptr; }
    void engineInitialised(Calypter::Context&) override {}
};

} // namespace TestSupport
