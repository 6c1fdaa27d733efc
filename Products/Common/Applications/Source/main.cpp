#include "Platform/X11Libraries.h"
#include "SystemUpdaterApplication.h"

// The toolkit starts its GUI support, asks the factory for the application and
// runs its life cycle (single-instance check, initialise, message loop,
// shutdown).
int main(int argc, char* argv[])
{
    Calypter::Common::keepX11LibrariesLoaded();
    juce::JUCEApplicationBase::createInstance = &Calypter::Common::SystemUpdaterApplication::create;
    return juce::JUCEApplicationBase::main(argc, const_cast<const char**>(argv));
}
