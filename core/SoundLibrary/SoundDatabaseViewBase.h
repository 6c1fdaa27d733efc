#pragma once

namespace Calypter
{

/** A view over the sound table: the records matching a search condition in
    the order of a sort condition. Made by SoundLibraryBase::createView and
    owned by the caller. */
class SoundDatabaseViewBase
{
public:
    virtual ~SoundDatabaseViewBase() = default;
};

} // namespace Calypter
