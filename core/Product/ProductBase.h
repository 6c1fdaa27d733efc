#pragma once

#include "Product/ProductCapabilities.h"
#include "Product/ProductEngine.h"
#include "Product/ProductIdentity.h"
#include "Product/ProductMidi.h"
#include "Product/ProductMidiCi.h"
#include "Product/ProductPerformances.h"
#include "Product/ProductServer.h"
#include "Product/ProductSoundData.h"
#include "Product/ProductSoundLibrary.h"

namespace Calypter
{

class Context;
class EffectAlgorithmManager;
class VoiceModelManager;

/** The one product of an instrument process: its global set-up, and the
    parts through which each kind of caller asks it for per-product
    behaviour (each part a small interface with its defaults). The
    constructor installs the object as instance() and names its parts in
    ProductResources, the role through which callers reach them; the
    destructor removes both. Set-up code asks instance() and tests it for
    null.

    Hooks are called on the threads their callers name.

    Every layer asks the product, so the interfaces are declared low; the
    defaults that reach the engine, the performances and the sample banks
    sit with the engine in DefaultProduct (Engine/DefaultProduct.h), which
    every product derives from. */
class ProductBase
{
public:
    /** The parts a product hands out; each names an object that lives as
        long as the product. */
    struct Parts
    {
        ProductEngine& engine;
        ProductSoundData& soundData;
        ProductIdentity& identity;
        ProductServer& server;
        ProductCapabilities& capabilities;
        ProductSoundLibrary& soundLibrary;
        ProductPerformances& performances;
        ProductMidi& midi;
        ProductMidiCi& midiCi;
    };

    virtual ~ProductBase();

    ProductBase(const ProductBase&) = delete;
    ProductBase& operator=(const ProductBase&) = delete;

    /** The installed product, or null. */
    static ProductBase* instance();
    /** Raises the process-wide instance count; the code that installs a
        product calls it once for each use it hands over. */
    static void retainInstance();
    /** Lowers the instance count when it is above 0; when it drops from 1 to
        0, deletes the installed product (if any). Under the instance mutex. */
    static void releaseInstance();

    /** Part of the engine's global one-time set-up (under the context manager's mutex). */
    virtual void initialiseGlobals() = 0;
    /** The one place where a product makes its effect algorithms and voice
        models known: it adds them to the process-wide lists. Called once per
        global set-up, after initialiseGlobals and under the same mutex,
        before any engine thread reads the lists. Nothing by default. */
    virtual void registerEffectsAndVoiceModels(EffectAlgorithmManager& effects, VoiceModelManager& voiceModels) = 0;
    /** Called when the last context is removed, before the shut-down singletons
        go; the default clears the preload-done flag, so that the next preload
        loads the sample banks again. */
    virtual void releaseGlobals() = 0;
    /** Called at the end of a context's construction. */
    virtual void contextCreated(Context& context) = 0;

    ProductEngine& engine() const { return parts.engine; }
    ProductSoundData& soundData() const { return parts.soundData; }
    ProductIdentity& identity() const { return parts.identity; }
    ProductServer& server() const { return parts.server; }
    ProductCapabilities& capabilities() const { return parts.capabilities; }
    ProductSoundLibrary& soundLibrary() const { return parts.soundLibrary; }
    ProductPerformances& performances() const { return parts.performances; }
    ProductMidi& midi() const { return parts.midi; }
    ProductMidiCi& midiCi() const { return parts.midiCi; }

protected:
    /** Installs the product with its parts (which may be bases of the
        product itself: they are only called once it is made). */
    explicit ProductBase(const Parts& productParts);

private:
    const Parts parts;
};

} // namespace Calypter
