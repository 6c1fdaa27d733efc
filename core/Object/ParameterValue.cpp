/*
 * Stores one value of several kinds in a fixed-size record and converts between the kinds, their
 * texts and the protobuf message. The kind byte says which member of the payload union is live,
 * and also whether the payload owns a heap block, so payload and kind have to change together. The
 * setters first free an owned block, then write the payload, then the kind. Construction, copying
 * and reading from protobuf go through these setters, while moves take the payload over as it is.
 * The conversions leave the stored value alone and answer zero, null or a placeholder text where a
 * kind has no sensible counterpart.
 */
#include "Object/ParameterValue.h"

#include "Parameter/Value.pb.h"
#include "Utility/ObjectUuid.h"

#include <Poco/NumberParser.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>

namespace Calypter
{
namespace
{

// Truncates toward 0; NaN gives 0 and values out of range saturate.
template <typename Integer>
Integer truncateFloat(double value) noexcept
{
    // NaN fails both range comparisons below and would reach the cast, whose result is undefined
    // for it.
    if (std::isnan(value))
        return 0;
    if (value <= static_cast<double>(std::numeric_limits<Integer>::min()))
        return std::numeric_limits<Integer>::min();
    // The int64_t maximum rounds up to 2^63 as a double, so the comparison has to include
    // equality: 2^63 itself does not fit the type. For int32_t, 3e9 gives 2147483647.
    if (value >= static_cast<double>(std::numeric_limits<Integer>::max()))
        return std::numeric_limits<Integer>::max();
    return static_cast<Integer>(value);
}

// Number texts are formatted into a 32-byte buffer, as the stored form has always been.
template <typename... Args>
std::string formatNumber(const char* format, Args... args)
{
    char buffer[32];
    // snprintf writes at most 31 characters and a terminating zero. The largest float needs 46
    // characters with "%f", so its end is cut off.
    std::snprintf(buffer, sizeof buffer, format, args...);
    return buffer;
}

} // namespace

// The other constructors, except the move constructor, delegate here first, because the setters
// read the kind to decide whether there is a block to free.
ParameterValue::ParameterValue() noexcept : kind(Null)
{
    std::memset(&payload, 0, sizeof payload);
}

ParameterValue::ParameterValue(int32_t value) noexcept : ParameterValue()
{
    setInt(value);
}

ParameterValue::ParameterValue(int64_t value) noexcept : ParameterValue()
{
    setInt64(value);
}

ParameterValue::ParameterValue(float value) noexcept : ParameterValue()
{
    setFloat(value);
}

ParameterValue::ParameterValue(const char* text) : ParameterValue()
{
    setText(text);
}

ParameterValue::ParameterValue(const std::string& text) : ParameterValue()
{
    setText(text);
}

ParameterValue::ParameterValue(const Poco::UUID& uuid) noexcept : ParameterValue()
{
    setUuid(uuid);
}

ParameterValue::ParameterValue(const ParameterValue& other) : ParameterValue()
{
    assign(other);
}

ParameterValue::ParameterValue(ParameterValue&& other) noexcept : payload(other.payload), kind(other.kind)
{
    // The block now belongs to the new value. The source becomes null so that the block is freed
    // once; sources of other kinds own nothing and keep their value.
    if (other.kind == LongText)
    {
        other.payload.heapText = nullptr;
        other.kind = Null;
    }
}

ParameterValue& ParameterValue::operator=(const ParameterValue& other)
{
    if (this != &other)
        assign(other);
    return *this;
}

ParameterValue& ParameterValue::operator=(ParameterValue&& other) noexcept
{
    if (this != &other)
    {
        // Has to come before the payload is overwritten, or the pointer to the own block would be
        // lost.
        releaseText();
        payload = other.payload;
        kind = other.kind;
        if (other.kind == LongText)
        {
            other.payload.heapText = nullptr;
            other.kind = Null;
        }
    }
    return *this;
}

ParameterValue::~ParameterValue()
{
    clear();
}

// The pointer is nulled after the delete, so a second call, or the destructor after an explicit
// clear, deletes a null pointer, which does nothing.
void ParameterValue::clear() noexcept
{
    if (kind == LongText)
    {
        delete[] payload.heapText;
        payload.heapText = nullptr;
    }
}

// Leaves the old kind in place, so the caller has to set payload and kind right afterwards.
void ParameterValue::releaseText() noexcept
{
    clear();
}

void ParameterValue::setNull() noexcept
{
    releaseText();
    std::memset(&payload, 0, sizeof payload);
    kind = Null;
}

void ParameterValue::setInt(int32_t value) noexcept
{
    releaseText();
    // The payload is cleared as a whole, so no bytes of an earlier, longer value stay behind the
    // four written here.
    std::memset(&payload, 0, sizeof payload);
    payload.intValue = value;
    kind = Int;
}

void ParameterValue::setInt64(int64_t value) noexcept
{
    releaseText();
    std::memset(&payload, 0, sizeof payload);
    payload.int64Value = value;
    kind = Int64;
}

void ParameterValue::setFloat(float value) noexcept
{
    releaseText();
    std::memset(&payload, 0, sizeof payload);
    payload.floatValue = value;
    kind = Float;
}

// The length decides the storage: 55 bytes still fit inline with their terminating zero, 56 bytes
// go to a heap block of 57.
void ParameterValue::setText(const char* text)
{
    if (text == nullptr)
        text = "";
    const size_t length = std::strlen(text);

    // Copy first: the text may live inside this value.
    if (length <= static_cast<size_t>(maxInlineTextLength))
    {
        char copy[payloadSize];
        std::memcpy(copy, text, length + 1);
        releaseText();
        std::memset(&payload, 0, sizeof payload);
        std::memcpy(payload.text, copy, length + 1);
        kind = ShortText;
    }
    else
    {
        // Allocated before the old text is released: if new throws, the value still holds what it
        // held before.
        char* block = new char[length + 1];
        std::memcpy(block, text, length + 1);
        releaseText();
        payload.heapText = block;
        kind = LongText;
    }
}

void ParameterValue::setUuid(const Poco::UUID& uuid) noexcept
{
    unsigned char bytes[16];
    uuid.copyTo(reinterpret_cast<char*>(bytes));
    setUuidBytes(bytes);
}

void ParameterValue::setUuidBytes(const unsigned char bytes[16]) noexcept
{
    // The bytes may come from getUuidBytes of this same value, and clearing the payload would wipe
    // them before they are read.
    unsigned char copy[16];
    std::memcpy(copy, bytes, 16);
    releaseText();
    std::memset(&payload, 0, sizeof payload);
    std::memcpy(payload.uuid, copy, 16);
    kind = Uuid;
}

void ParameterValue::assign(const ParameterValue& other)
{
    if (this == &other)
        return;
    switch (other.kind)
    {
    case Int: setInt(other.payload.intValue); break;
    case Int64: setInt64(other.payload.int64Value); break;
    case Float: setFloat(other.payload.floatValue); break;
    case ShortText:
    // Copies through setText, so a long text gets a block of its own. A long text that was cleared
    // reads as empty and therefore arrives as a ShortText.
    case LongText: setText(other.getTextPointer()); break;
    case Uuid: setUuidBytes(other.payload.uuid); break;
    default: setNull(); break;
    }
}

// The pointer leads into this value or its heap block, so it holds only until the value is
// changed, cleared or destroyed.
const char* ParameterValue::getTextPointer() const noexcept
{
    if (kind == ShortText)
        return payload.text;
    if (kind == LongText)
        return payload.heapText != nullptr ? payload.heapText : "";
    return nullptr;
}

bool ParameterValue::toBool() const noexcept
{
    switch (kind)
    {
    case Int: return payload.intValue != 0;
    case Int64: return payload.int64Value != 0;
    // NaN fails both comparisons and counts as false, as do 0.0 and -0.0.
    case Float: return payload.floatValue < 0.0f || payload.floatValue > 0.0f;
    case ShortText:
    // Tests for a non-empty text, not for a number: the text "0" is true.
    case LongText: return getTextPointer()[0] != '\0';
    case Uuid: return !getUuid().isNull();
    default: return false;
    }
}

int32_t ParameterValue::toInt() const
{
    switch (kind)
    {
    case Int: return payload.intValue;
    // Keeps the low 32 bits instead of saturating as the float case does: 4294967301 (2^32 + 5)
    // gives 5.
    case Int64: return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(payload.int64Value)));
    case Float: return truncateFloat<int32_t>(payload.floatValue);
    case ShortText:
    case LongText:
    {
        int result = 0;
        // The comma is accepted as thousands separator, so "1,000" gives 1000; a text that does
        // not parse gives 0.
        return Poco::NumberParser::tryParse(getTextPointer(), result, ',') ? result : 0;
    }
    default: return 0;
    }
}

int64_t ParameterValue::toInt64() const
{
    switch (kind)
    {
    case Int: return payload.intValue;
    case Int64: return payload.int64Value;
    // Rounds towards zero: 2.9 gives 2 and -2.9 gives -2.
    case Float: return truncateFloat<int64_t>(payload.floatValue);
    case ShortText:
    case LongText:
    {
        Poco::Int64 result = 0;
        return Poco::NumberParser::tryParse64(getTextPointer(), result, ',') ? result : 0;
    }
    default: return 0;
    }
}

float ParameterValue::toFloat() const
{
    switch (kind)
    {
    case Int: return static_cast<float>(payload.intValue);
    case Int64: return static_cast<float>(payload.int64Value);
    case Float: return payload.floatValue;
    case ShortText:
    case LongText:
    {
        // Parsed as a double and narrowed afterwards, with '.' as decimal point and ',' between
        // thousands: "1,234.5" gives 1234.5.
        double result = 0.0;
        return Poco::NumberParser::tryParseFloat(getTextPointer(), result, '.', ',') ? static_cast<float>(result)
                                                                                      : 0.0f;
    }
    default: return 0.0f;
    }
}

std::string ParameterValue::toString() const
{
    switch (kind)
    {
    case Int: return formatNumber("%d", payload.intValue);
    case Int64: return formatNumber("%lld", static_cast<long long>(payload.int64Value));
    case Float: return formatNumber("%f", static_cast<double>(payload.floatValue));
    case ShortText:
    case LongText: return getTextPointer();
    case Uuid: return getUuid().toString();
    default: return "<null>";
    }
}

Poco::UUID ParameterValue::toUuid() const
{
    if (kind == Uuid)
        return getUuid();
    if (isText())
    {
        Poco::UUID uuid;
        // A text that is no UUID falls through to the null UUID, so the caller cannot tell it from
        // a stored null UUID.
        if (uuid.tryParse(getTextPointer()))
            return uuid;
    }
    return Poco::UUID::null();
}

Poco::UUID ParameterValue::getUuid() const
{
    Poco::UUID uuid;
    if (kind == Uuid)
        uuid.copyFrom(reinterpret_cast<const char*>(payload.uuid));
    return uuid;
}

// Nothing is converted before comparing: the int 5 and the float 5.0 are different values.
bool ParameterValue::operator==(const ParameterValue& other) const noexcept
{
    if (kind != other.kind)
        return false;
    switch (kind)
    {
    case Null: return true;
    case Int: return payload.intValue == other.payload.intValue;
    case Int64: return payload.int64Value == other.payload.int64Value;
    // Comparing bits makes a NaN equal to the same NaN, so storing it again counts as no change,
    // while 0.0 and -0.0 differ.
    case Float: return std::memcmp(&payload.floatValue, &other.payload.floatValue, sizeof(float)) == 0;
    case ShortText:
    case LongText: return std::strcmp(getTextPointer(), other.getTextPointer()) == 0;
    case Uuid: return std::memcmp(payload.uuid, other.payload.uuid, 16) == 0;
    default: return false;
    }
}

// Both text kinds go to the same string field; how the text was stored here does not show in the
// message.
void ParameterValue::toProtobuf(const ParameterValue& value, ZarvProtocolMessage::Value& message)
{
    switch (value.kind)
    {
    case Int: message.set_int_value(value.payload.intValue); break;
    case Int64: message.set_int_64_value(value.payload.int64Value); break;
    case Float: message.set_float_value(value.payload.floatValue); break;
    case ShortText:
    case LongText: message.set_string_value(value.getTextPointer()); break;
    case Uuid: uuidToBytes(value.getUuid(), *message.mutable_uuid_value()); break;
    default: message.set_null_value(0); break;
    }
}

ParameterValue ParameterValue::fromProtobuf(const ZarvProtocolMessage::Value& message)
{
    ParameterValue value;
    fromProtobuf(value, message);
    return value;
}

// The field that is set in the message decides the kind; a message with none set gives null.
void ParameterValue::fromProtobuf(ParameterValue& value, const ZarvProtocolMessage::Value& message)
{
    switch (message.value_type_case())
    {
    case ZarvProtocolMessage::Value::kIntValue: value.setInt(message.int_value()); break;
    case ZarvProtocolMessage::Value::kInt64Value: value.setInt64(message.int_64_value()); break;
    case ZarvProtocolMessage::Value::kFloatValue: value.setFloat(message.float_value()); break;
    case ZarvProtocolMessage::Value::kStringValue: value.setText(message.string_value().c_str()); break;
    case ZarvProtocolMessage::Value::kUuidValue:
    {
        Poco::UUID uuid;
        uuidFromBytes(message.uuid_value(), uuid);
        value.setUuid(uuid);
        break;
    }
    default: value.setNull(); break;
    }
}

// Converts by the same rules as the toInt family: a message holding the text "12" read as Int
// gives 12, a float 2.9 gives 2. For text, the length and not the wanted kind decides between
// ShortText and LongText, and a wanted Null gives null.
ParameterValue ParameterValue::fromProtobufTyped(const ZarvProtocolMessage::Value& message, Kind wanted)
{
    ParameterValue read;
    fromProtobuf(read, message);

    ParameterValue result;
    switch (wanted)
    {
    case Int: result.setInt(read.toInt()); break;
    case Int64: result.setInt64(read.toInt64()); break;
    case Float: result.setFloat(read.toFloat()); break;
    case ShortText:
    case LongText: result.setText(read.toString()); break;
    case Uuid: result.setUuid(read.toUuid()); break;
    default: break;
    }
    return result;
}

} // namespace Calypter
