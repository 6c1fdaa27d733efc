#pragma once

#include <string>

namespace Calypter
{

class StorableObjectBase;

/** Saves the object's stored file at path so that a failure at any moment
    leaves a readable copy: the current file is copied to path + ".bak", the
    object is written to path + ".tmp", forced to disk and renamed over path
    in one step (both through ReplacementFile). Never throws; problems are written as lines to the standard
    error stream:
    - "Cannot make backup (<reason>): <path>" (also for a first save);
    - "Cannot save temporary file: <path>" (the file at path is left as it was);
    - "Cannot save temporary file (<reason>):<path>";
    - "Cannot write back from temporary file (<reason>): <path>".
    Two saves of one path at the same time are not supported.
    @returns true when the file now holds the new contents (a missing
             backup, as at a first save, does not count as a failure). */
bool saveSafely(const StorableObjectBase& object, const std::string& path);

/** Reads the object from path; when that fails, writes "Restoring from backup
    file: <path>", moves path + ".bak" over path and reads again. A failed move
    writes "Cannot restore from backup file (<reason>)" and gives false. */
bool loadWithBackup(StorableObjectBase& object, const std::string& path);

} // namespace Calypter
