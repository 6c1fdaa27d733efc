#pragma once

#include "ParameterTestSupport.h"

#include "Parameter/Modulation/ModulationMatrix.h"

namespace VoiceTest
{

/** A source of one filter category (EG, LFO, key track) with fixed values. */
class CategorySource : public ParameterTest::FixedSource
{
public:
    CategorySource(int32_t sourceCategory, float value)
        : FixedSource(Calypter::fourFloats(value)), category(sourceCategory)
    {
    }
    int32_t getCategory() const override { return category; }
    int32_t category;
};

/** A modulation scope that shows its matrix as a child, as patches do, and
    owns the components a test appends (deleted after the matrix is cleared). */
class ComponentScope : public ParameterTest::ScopeNode
{
public:
    ComponentScope() { appendChild(&getModulationMatrix()); }
    ~ComponentScope() override
    {
        clearModulationMatrix();
        removeChildren(0, 1, false);
        deleteChildren(0, getNumChildren(), Calypter::Object::ChangedInternallyDirect);
    }

    /** Takes ownership of the component and appends it. */
    template <typename T>
    T& add(T* component)
    {
        appendChild(component);
        return *component;
    }
};

} // namespace VoiceTest
