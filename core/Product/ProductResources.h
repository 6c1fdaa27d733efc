#pragma once

#include "Context/ContextRole.h"

#include <atomic>

namespace Calypter
{

class Context;
class ProductBase;
class ProductCapabilities;
class ProductEngine;
class ProductIdentity;
class ProductMidi;
class ProductMidiCi;
class ProductPerformances;
class ProductServer;
class ProductSoundData;
class ProductSoundLibrary;

/** The parts of the installed product as callers use them. There is one,
    process-wide, which every engine context registers as its role: a
    product's constructor names its parts in it and its destructor empties
    it again (so the newest product is the installed one while it lives);
    every member is null while no product is installed. A caller takes it
    once, when it is made, and reads the member it uses; any thread. */
struct ProductResources
{
    static constexpr ContextRole role = ContextRole::product;

    /** The parts of the installed product. */
    static const ProductResources& installed();
    /** The role of context; the installed product's parts for no context. */
    static const ProductResources& of(const Context* context);

    std::atomic<ProductBase*> product{nullptr};
    std::atomic<ProductEngine*> engine{nullptr};
    std::atomic<ProductSoundData*> soundData{nullptr};
    std::atomic<ProductIdentity*> identity{nullptr};
    std::atomic<ProductServer*> server{nullptr};
    std::atomic<ProductCapabilities*> capabilities{nullptr};
    std::atomic<ProductSoundLibrary*> soundLibrary{nullptr};
    std::atomic<ProductPerformances*> performances{nullptr};
    std::atomic<ProductMidi*> midi{nullptr};
    std::atomic<ProductMidiCi*> midiCi{nullptr};
};

} // namespace Calypter
