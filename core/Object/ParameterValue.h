#pragma once

#include <Poco/UUID.h>

#include <cstdint>
#include <string>

namespace ZarvProtocolMessage
{
class Value;
}

namespace Calypter
{

/** The small value variant in which objects hand their values around.

    A fixed-size record: a 56-byte payload and a one-byte kind. Texts shorter
    than 56 bytes are kept inline (kind ShortText), longer ones in an owned heap
    block (kind LongText). Texts are C texts: they end at the first zero byte.
    UUIDs are kept as their 16 bytes in network byte order (the order of the
    text form).

    Values copy deeply and free their heap block when destroyed.
*/
class ParameterValue
{
public:
    enum Kind : uint8_t
    {
        Null = 0,
        Int = 1,
        Int64 = 2,
        Float = 3,
        ShortText = 4,
        LongText = 5,
        Uuid = 6
    };

    static constexpr int payloadSize = 56;
    /** Longest text kept inline, in bytes (without the terminating zero). */
    static constexpr int maxInlineTextLength = payloadSize - 1;

    ParameterValue() noexcept;
    explicit ParameterValue(int32_t value) noexcept;
    explicit ParameterValue(int64_t value) noexcept;
    explicit ParameterValue(float value) noexcept;
    explicit ParameterValue(const char* text);
    explicit ParameterValue(const std::string& text);
    explicit ParameterValue(const Poco::UUID& uuid) noexcept;

    ParameterValue(const ParameterValue& other);
    ParameterValue(ParameterValue&& other) noexcept;
    ParameterValue& operator=(const ParameterValue& other);
    ParameterValue& operator=(ParameterValue&& other) noexcept;
    ~ParameterValue();

    static ParameterValue fromInt(int32_t value) { return ParameterValue(value); }
    static ParameterValue fromInt64(int64_t value) { return ParameterValue(value); }
    static ParameterValue fromFloat(float value) { return ParameterValue(value); }
    static ParameterValue fromText(const std::string& text) { return ParameterValue(text); }
    static ParameterValue fromUuid(const Poco::UUID& uuid) { return ParameterValue(uuid); }

    Kind getKind() const noexcept { return kind; }
    bool isNull() const noexcept { return kind == Null; }
    bool isInt() const noexcept { return kind == Int; }
    bool isInt64() const noexcept { return kind == Int64; }
    bool isFloat() const noexcept { return kind == Float; }
    bool isText() const noexcept { return kind == ShortText || kind == LongText; }
    bool isUuid() const noexcept { return kind == Uuid; }

    // Setters; each releases a heap text first.
    void setNull() noexcept;
    void setInt(int32_t value) noexcept;
    void setInt64(int64_t value) noexcept;
    void setFloat(float value) noexcept;
    /** Stores the text up to its first zero byte; a null pointer stores the empty text. */
    void setText(const char* text);
    void setText(const std::string& text) { setText(text.c_str()); }
    void setUuid(const Poco::UUID& uuid) noexcept;
    /** Sets the UUID from its 16 bytes in network byte order. */
    void setUuidBytes(const unsigned char bytes[16]) noexcept;
    /** Deep copy of another value; an unknown kind becomes null. */
    void assign(const ParameterValue& other);

    /** Frees the heap block of a long text; the kind is kept, and a freed
        long text reads as the empty text. The destructor runs it. */
    void clear() noexcept;

    bool toBool() const noexcept;
    int32_t toInt() const;
    int64_t toInt64() const;
    float toFloat() const;
    /** "<null>", "%d", "%lld", "%f" (cut to 31 characters), the text or the UUID text. */
    std::string toString() const;
    /** The UUID, or a text parsed as one; the null UUID otherwise. */
    Poco::UUID toUuid() const;
    /** The UUID of a UUID value; the null UUID for every other kind. */
    Poco::UUID getUuid() const;

    /** The text of a text value (not converted); null for other kinds. */
    const char* getTextPointer() const noexcept;
    /** The 16 UUID bytes in network byte order; meaningful for kind Uuid only. */
    const unsigned char* getUuidBytes() const noexcept { return payload.uuid; }

    /** Same kind and same content (same float bits, same text, same bytes). */
    bool operator==(const ParameterValue& other) const noexcept;
    bool operator!=(const ParameterValue& other) const noexcept { return !(*this == other); }

    static void toProtobuf(const ParameterValue& value, ZarvProtocolMessage::Value& message);
    static void fromProtobuf(ParameterValue& value, const ZarvProtocolMessage::Value& message);
    static ParameterValue fromProtobuf(const ZarvProtocolMessage::Value& message);
    /** Reads the message as fromProtobuf does, then converts it to the wanted kind. */
    static ParameterValue fromProtobufTyped(const ZarvProtocolMessage::Value& message, Kind wanted);

private:
    void releaseText() noexcept;

    union Payload
    {
        int32_t intValue;
        int64_t int64Value;
        float floatValue;
        char text[payloadSize];
        char* heapText;
        unsigned char uuid[16];
    } payload;
    Kind kind;
};

} // namespace Calypter
