#pragma once

#include <Poco/UUID.h>

#include <map>
#include <string>

namespace Calypter
{

/** Multisample UUID -> the UUID that replaces it, in ascending UUID order. */
using UuidRemapTable = std::map<Poco::UUID, Poco::UUID>;

/** Multisample UUID -> its name, in ascending UUID order. */
using UuidNameMap = std::map<Poco::UUID, std::string>;

} // namespace Calypter
