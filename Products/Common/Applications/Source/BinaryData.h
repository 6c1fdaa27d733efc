#pragma once

namespace Calypter::BinaryData
{

/** The application's embedded resources (fonts, images, the Japanese translation),
    looked up by identifier: the file name with every character that is not a
    letter or digit removed, except that the dot before the extension becomes "_"
    ("RobotoRegular_ttf", "jaJP_txt").

    Returns the resource's bytes and sets dataSizeInBytes, or returns nullptr and
    sets it to 0 when the identifier is null, empty or unknown. The bytes live as
    long as the program. Any thread may call. */
const char* getNamedResource(const char* resourceNameUTF8, int& dataSizeInBytes);

/** The original file name of a resource identifier, or nullptr when unknown. */
const char* getNamedResourceOriginalFilename(const char* resourceNameUTF8);

/** True when the table holds a resource of exactly this identifier. */
bool hasNamedResource(const char* resourceNameUTF8);

/** The identifiers of the table, in table order. */
int getNamedResourceCount();
const char* getNamedResourceIdentifier(int index);

} // namespace Calypter::BinaryData
