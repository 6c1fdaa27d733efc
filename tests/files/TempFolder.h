#pragma once

#include "../support/TempFolder.h"

// A fresh folder under the system's temporary folder, removed with its contents.
class TempFolder : public TestSupport::TempFolder
{
public:
    TempFolder() : TestSupport::TempFolder("zarv-files") {}
};

using TestSupport::readWholeFile;
