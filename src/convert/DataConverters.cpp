/*
 * Moves fixed-width values bit for bit, so signed, unsigned and floating-point values of one width
 * can share a routine. memcpy lets both addresses be unaligned, but they must be valid and must
 * not overlap.
 */
#include "convert/DataConverters.h"

#include <cstring>

namespace qn {

TConvertStatus TDataConverters::CopyByte(TConvertInfo &ConvertInfo) {
  std::memcpy(ConvertInfo.Dest, ConvertInfo.Source, 1);
  return TConvertStatus::csSuccess;
}

TConvertStatus TDataConverters::CopyInt16(TConvertInfo &ConvertInfo) {
  std::memcpy(ConvertInfo.Dest, ConvertInfo.Source, 2);
  return TConvertStatus::csSuccess;
}

TConvertStatus TDataConverters::CopyInt32(TConvertInfo &ConvertInfo) {
  std::memcpy(ConvertInfo.Dest, ConvertInfo.Source, 4);
  return TConvertStatus::csSuccess;
}

TConvertStatus TDataConverters::CopyInt64(TConvertInfo &ConvertInfo) {
  std::memcpy(ConvertInfo.Dest, ConvertInfo.Source, 8);
  return TConvertStatus::csSuccess;
}

// The width follows the platform's pointer, which fills an 8-byte slot only in a 64-bit build.
TConvertStatus TDataConverters::CopyPtr(TConvertInfo &ConvertInfo) {
  std::memcpy(ConvertInfo.Dest, ConvertInfo.Source, sizeof(void *));
  return TConvertStatus::csSuccess;
}

}  // namespace qn
