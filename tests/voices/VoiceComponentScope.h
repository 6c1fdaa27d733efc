#pragma once

#include "ParameterTestSupport.h"

#include "Parameter/Modulation/ModulationMatrix.h"

namespace VoiceTest
{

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
