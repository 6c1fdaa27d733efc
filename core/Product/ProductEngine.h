#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace Calypter
{

class AudioBusRegistry;
class Context;
class MainOutputBase;
class ServerObject;

/** A product's own per-engine data, made by ProductEngine::createEngineData
    and handed back to ProductEngine::processBlock every block. */
class ProductEngineData
{
public:
    virtual ~ProductEngineData() = default;
};

/** The product's part of the engine's life cycle: what the engine makes,
    runs and recalls for it. */
class ProductEngine
{
public:
    virtual ~ProductEngine() = default;

    /** The product's per-engine data (owned by the engine), or null (the default). */
    virtual std::unique_ptr<ProductEngineData> createEngineData();
    /** Lets the product add its audio inputs and outputs to the context's
        registry during the engine's initialisation (before the voice pool and
        the main output are prepared). Nothing by default. */
    virtual void setUpAudioBuses(AudioBusRegistry&) {}
    /** The product's main output stage (owned by the engine, which gives it
        its block and stage and inserts it below the server object), or null:
        then the engine has no main output. Every product answers it. */
    virtual std::unique_ptr<MainOutputBase> createMainOutput() = 0;
    /** The product's settings object (owned by the engine; the engine inserts
        it below the server object), or null. Called under the context's
        write lock during the engine's initialisation. */
    virtual std::unique_ptr<ServerObject> createProductSettings(Context& context) = 0;
    /** Called at the end of the engine's initialisation, before the server starts. */
    virtual void engineInitialised(Context& context) = 0;
    /** The product's part of every audio block, last in the engine's block
        work; audio thread. Nothing by default. */
    virtual void processBlock(Context&, ProductEngineData*) {}
    /** Whether the engine reads and writes "Calypter.preferences" and the
        product's ".settings" file; true by default. */
    virtual bool usesSettingsFiles() const { return true; }
    /** The name of the factory sound file imported by a factory recall; ""
        (the default) for none. */
    virtual std::string getFactorySoundFile() const { return std::string(); }
    /** Called at the start and the end of the engine's factory recall; the
        three values are the recall's own. Nothing by default. */
    virtual void factoryRecallStarted(int32_t, int32_t, int32_t) {}
    virtual void factoryRecallFinished() {}
};

} // namespace Calypter
