#pragma once

#include "Database/SoundLibraryBase.h"
#include "Parameter/ServerParameterDescriptor.h"

#include <cstdint>

namespace Calypter
{

class SoundDatabase;

/** The common base of the descriptors of parameters that pick an entry of the
    sound library (a performance, a scale, a sound-list item): a server
    descriptor with the data types it chooses from and whether its changes
    are recorded for undo.

    It joins the process's sound library as a listener when it is built and
    leaves it when it is destroyed. When sounds are added, removed or changed
    its listeners hear parameterDescriptorChanged (and, once published, the
    clients too), on the thread that changed the library. */
class DatabaseSelectorParameterDescriptorBase : public ServerParameterDescriptor, public SoundLibraryBase::Listener
{
public:
    /** name and associatedDataTypes (a list ended by 0; only the 0 for none)
        are not copied: both must outlive the descriptor. */
    DatabaseSelectorParameterDescriptorBase(const char* name, const int32_t* associatedDataTypes, bool allowUndo);
    /** Leaves the sound library when it still exists (never creates it). */
    ~DatabaseSelectorParameterDescriptorBase() override;

    bool allowsUndo() const override { return allowUndo; }
    const int32_t* getAssociatedDatabaseTypes() const override { return associatedDataTypes; }

    /** One row of the selector table from which both registries build their
        descriptor of a data type. */
    struct SelectorKind
    {
        const char* name;
        /** The one data type of the row, ended by 0 (only the 0 for row 0). */
        const int32_t* associatedDataTypes;
        bool allowUndo;
    };
    /** Rows 0 to 19, by DataType code. */
    static constexpr int32_t numSelectorKinds = 20;
    /** The row of a data type; index must lie in 0..19. */
    static const SelectorKind& selectorKind(int32_t index);

    void soundsAdded(SoundLibraryBase& library, const SoundLibraryBase::RowIds& rows) override;
    void soundsRemoved(SoundLibraryBase& library, const SoundLibraryBase::RowIds& rows) override;
    void soundsChanged(SoundLibraryBase& library, const SoundLibraryBase::RowIds& rows) override;

protected:
    /** The sound table of the process's library; null while the library has
        none (before it is initialised). */
    static SoundDatabase* soundDatabase();

private:
    const int32_t* associatedDataTypes;
    const bool allowUndo;
};

} // namespace Calypter
