// Basic run-time types shared by every area.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qn {

// UTF-16 text: the run time's string type. Never wchar_t (4 bytes on Linux).
using String = std::u16string;
using StringView = std::u16string_view;
using WideChar = char16_t;
// 8-bit text; the process "ANSI code page" is UTF-8.
using AnsiString = std::string;
using AnsiStringView = std::string_view;
using AnsiChar = char;

using TBytes = std::vector<uint8_t>;

using Byte = uint8_t;
using ShortInt = int8_t;
using Word = uint16_t;
using SmallInt = int16_t;
using Cardinal = uint32_t;
using LongWord = uint32_t;
using Integer = int32_t;
using Int64 = int64_t;
using UInt64 = uint64_t;
using NativeInt = intptr_t;
using NativeUInt = uintptr_t;

// Days since 1899-12-30; the fraction is the time of day.
using TDateTime = double;

// Number of days between 0001-01-01 (day 1) and 1899-12-30.
constexpr Integer DateDelta = 693594;
constexpr Integer HoursPerDay = 24;
constexpr Integer MinsPerDay = 24 * 60;
constexpr Integer SecsPerDay = MinsPerDay * 60;
constexpr Integer MSecsPerDay = SecsPerDay * 1000;

}  // namespace qn
