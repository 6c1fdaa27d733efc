#pragma once

#include <string>

namespace Calypter
{

// Stored files name their payload by the message's full name
// ("ZarvProtocolMessage.Performance") or by the bare one ("Performance"),
// depending on who wrote them. Every place that maps a stored name to a type
// or class accepts both.

/** The name without the message package: "ZarvProtocolMessage.Performance"
    and "Performance" both give "Performance"; nested names keep their outer
    message ("ZarvProtocolMessage.Performance.Bus" gives "Performance.Bus"). */
std::string bareStorageTypeName(const std::string& name);

/** Both names spell the same stored type, with or without the package. */
bool sameStorageTypeName(const std::string& a, const std::string& b);

} // namespace Calypter
