// Message texts of the run time, used as they stand (callers Format them).
#pragma once

namespace qn::SysConst {

// Format fills the placeholders in order and checks each argument's kind, so a reworded text must
// keep their number, order and types. InvalidInteger passes the rejected input here.
inline constexpr const char16_t *SInvalidInteger = u"'%s' is not a valid integer value";
inline constexpr const char16_t *SInvalidFloat = u"'%s' is not a valid floating point value";
inline constexpr const char16_t *SInvalidDate = u"'%s' is not a valid date";
inline constexpr const char16_t *SInvalidTime = u"'%s' is not a valid time";
// DateTimeToSQLTimeStamp fills this with the number as text, since such a value has no calendar
// form to show.
inline constexpr const char16_t *SInvalidDateTime = u"'%s' is not a valid date and time";
inline constexpr const char16_t *SInvalidTimeStamp = u"'%d.%d' is not a valid timestamp";
// Thrown without Format, so a placeholder added here would appear literally.
inline constexpr const char16_t *SDateEncodeError = u"Invalid argument to date encode";
inline constexpr const char16_t *STimeEncodeError = u"Invalid argument to time encode";
// Takes the message, the file name and the line number, in that order.
inline constexpr const char16_t *SAssertionFailed = u"%s (%s, line %d)";
// Stands in for an empty assertion message and becomes the first argument of SAssertionFailed.
inline constexpr const char16_t *SAssertError = u"Assertion failed";
inline constexpr const char16_t *SAbstractError = u"Abstract Error";
inline constexpr const char16_t *SOutOfMemory = u"Out of memory";
inline constexpr const char16_t *SArgumentOutOfRange = u"Argument out of range";
inline constexpr const char16_t *SInvalidCast = u"Invalid class typecast";
// The error code comes first, then the system's message for it.
inline constexpr const char16_t *SOSError = u"System Error.  Code: %d.\n%s";
// Used for error code 0, where there is no system message worth quoting.
inline constexpr const char16_t *SUnkOSError = u"A call to an OS function failed";
// Receives the whole format string, not just the failing specifier.
inline constexpr const char16_t *SInvalidFormat = u"Format '%s' invalid or incompatible with argument";
inline constexpr const char16_t *SArgumentMissing = u"No argument for format '%s'";
inline constexpr const char16_t *SInvalidVarCast = u"Invalid variant type conversion";
inline constexpr const char16_t *SVarTypeCouldNotConvert = u"Could not convert variant of type (%s) into type (%s)";
inline constexpr const char16_t *SVarTypeConvertOverflow =
    u"Overflow while converting variant of type (%s) into type (%s)";
inline constexpr const char16_t *SVarArrayBounds = u"Variant or safe array index out of bounds";
inline constexpr const char16_t *SVarArrayCreate = u"Error creating variant or safe array";
inline constexpr const char16_t *SVarBadType = u"Invalid variant type";
inline constexpr const char16_t *SVarInvalid = u"Invalid argument";
inline constexpr const char16_t *SVarNotArray = u"Variant is not an array";

}  // namespace qn::SysConst
