#pragma once

#include "Object/ServerObject.h"

#include <memory>

namespace Calypter
{

class ReadOnlyStringParameter;

/** The "Version" object of the system preferences: the read-only texts
    "Version" ("unknown") and "Builder" ("unknown@unknown"), fixed at
    construction and not stored. */
class VersionInformation : public ServerObject
{
public:
    static constexpr const char* unknownText = "unknown";

    VersionInformation();
    ~VersionInformation() override;

    ReadOnlyStringParameter& getVersion() const { return *version; }
    ReadOnlyStringParameter& getBuilder() const { return *builder; }

private:
    std::unique_ptr<ReadOnlyStringParameter> version;
    std::unique_ptr<ReadOnlyStringParameter> builder;
};

} // namespace Calypter
