#pragma once

namespace Calypter
{

class NameStringParameterDescriptor;

/** The framework's shared, named descriptor instances that the model classes
    point their parameters at. Each is made on first use, enters the
    descriptor map then, and lives until the program ends. Any thread. */
namespace NamedDescriptors
{

/** Maximum text length of "Name String", in bytes. */
constexpr int nameStringMaxLength = 256;

/** "Name String": names and other free texts of at most 256 bytes. */
NameStringParameterDescriptor& nameString();

} // namespace NamedDescriptors
} // namespace Calypter
