#pragma once

#include <Poco/UUID.h>

#include <string>

namespace google::protobuf
{
class Message;
}

namespace Calypter
{

// Older voice-model patches and effects named their built-in type by the
// number of the (now undeclared) field that carried their payload. These
// lookups read a message's unknown fields in stored order and take the first
// whose number is a legacy number of the kind. Callers use them only when the
// message's own type UUID is empty. Any thread; pure.

bool isLegacyVoiceModelFieldNumber(int number);
bool isLegacyEffectFieldNumber(int number);

/** The built-in voice-model UUID (storage type 7) of the first legacy field;
    index 0 when there is none. */
Poco::UUID getLegacyBuiltInVoiceModelUuid(const google::protobuf::Message& patch);
/** The built-in effect UUID (storage type 8) of the first legacy field;
    index 0 when there is none. */
Poco::UUID getLegacyBuiltInEffectUuid(const google::protobuf::Message& effect);

/** The bytes of the first legacy field; empty when there is none (or it is
    not length-delimited). */
std::string getLegacyVoiceModelPayload(const google::protobuf::Message& patch);
std::string getLegacyEffectPayload(const google::protobuf::Message& effect);

/** Replaces the bytes of the first legacy field; false (nothing changed) when
    there is none or it is not length-delimited. */
bool setLegacyVoiceModelPayload(google::protobuf::Message& patch, const std::string& payload);

} // namespace Calypter
