// TDataConverters: the value converters between the internal kinds and the helpers
// they share. Every converter is a static function with the TConvertProcedure
// signature; it reports trouble through its status and never raises for it.
//
// The common converter table picks converters up by name (SourceToDest), so the
// converters must stay public static members named after their two kinds.
#pragma once

#include "convert/RkDataTypeMap.h"
#include "rowstore/MemData.h"
#include "runtime/DateUtils.h"
#include "runtime/FMTBcd.h"
#include "runtime/SqlTimSt.h"

namespace qn {

class Variant;

class TDataConverters {
 public:
  // Plain copies of 1, 2, 4, 8 and 8 bytes from Source to Dest; no other field is
  // read or changed. CopyPtr copies a blob reference without touching its count.
  static TConvertStatus CopyByte(TConvertInfo &ConvertInfo);
  static TConvertStatus CopyInt16(TConvertInfo &ConvertInfo);
  static TConvertStatus CopyInt32(TConvertInfo &ConvertInfo);
  static TConvertStatus CopyInt64(TConvertInfo &ConvertInfo);
  static TConvertStatus CopyPtr(TConvertInfo &ConvertInfo);

  // ---- Converters from integers ----------------------------------------------------
  // Integer targets check the range (csValueOutOfRange, the bound on the value's side
  // stored only with IgnoreConvertErrors); float targets round to nearest; dtBCD and
  // dtFMTBCD targets apply the destination's precision (DestLen) and scale (DestScale);
  // text targets write the decimal text (csValueOverflow when it does not fit); byte
  // targets the value's own little-endian bytes; dtVariant the integer of its kind.
  static TConvertStatus Int8ToUInt8(TConvertInfo &ConvertInfo);
  static TConvertStatus Int8ToInt16(TConvertInfo &ConvertInfo);
  static TConvertStatus Int8ToUInt16(TConvertInfo &ConvertInfo);
  static TConvertStatus Int8ToInt32(TConvertInfo &ConvertInfo);
  static TConvertStatus Int8ToUInt32(TConvertInfo &ConvertInfo);
  static TConvertStatus Int8ToInt64(TConvertInfo &ConvertInfo);
  static TConvertStatus Int8ToUInt64(TConvertInfo &ConvertInfo);
  static TConvertStatus Int8ToSingle(TConvertInfo &ConvertInfo);
  static TConvertStatus Int8ToFloat(TConvertInfo &ConvertInfo);
  static TConvertStatus Int8ToExtended(TConvertInfo &ConvertInfo);
  static TConvertStatus Int8ToBCD(TConvertInfo &ConvertInfo);
  static TConvertStatus Int8ToFMTBCD(TConvertInfo &ConvertInfo);
  static TConvertStatus Int8ToBool(TConvertInfo &ConvertInfo);
  static TConvertStatus Int8ToAStr(TConvertInfo &ConvertInfo);
  static TConvertStatus Int8ToWStr(TConvertInfo &ConvertInfo);
  static TConvertStatus Int8ToExtAStr(TConvertInfo &ConvertInfo);
  static TConvertStatus Int8ToExtWStr(TConvertInfo &ConvertInfo);
  static TConvertStatus Int8ToMemo(TConvertInfo &ConvertInfo);
  static TConvertStatus Int8ToWideMemo(TConvertInfo &ConvertInfo);
  static TConvertStatus Int8ToBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus Int8ToVarBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus Int8ToExtBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus Int8ToExtVarBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus Int8ToVariant(TConvertInfo &ConvertInfo);
  static TConvertStatus Int8ToBlob(TConvertInfo &ConvertInfo);
  static TConvertStatus UInt8ToInt8(TConvertInfo &ConvertInfo);
  static TConvertStatus UInt8ToInt16(TConvertInfo &ConvertInfo);
  static TConvertStatus UInt8ToUInt16(TConvertInfo &ConvertInfo);
  static TConvertStatus UInt8ToInt32(TConvertInfo &ConvertInfo);
  static TConvertStatus UInt8ToUInt32(TConvertInfo &ConvertInfo);
  static TConvertStatus UInt8ToInt64(TConvertInfo &ConvertInfo);
  static TConvertStatus UInt8ToUInt64(TConvertInfo &ConvertInfo);
  static TConvertStatus UInt8ToSingle(TConvertInfo &ConvertInfo);
  static TConvertStatus UInt8ToFloat(TConvertInfo &ConvertInfo);
  static TConvertStatus UInt8ToExtended(TConvertInfo &ConvertInfo);
  static TConvertStatus UInt8ToBCD(TConvertInfo &ConvertInfo);
  static TConvertStatus UInt8ToFMTBCD(TConvertInfo &ConvertInfo);
  static TConvertStatus UInt8ToBool(TConvertInfo &ConvertInfo);
  static TConvertStatus UInt8ToAStr(TConvertInfo &ConvertInfo);
  static TConvertStatus UInt8ToWStr(TConvertInfo &ConvertInfo);
  static TConvertStatus UInt8ToExtAStr(TConvertInfo &ConvertInfo);
  static TConvertStatus UInt8ToExtWStr(TConvertInfo &ConvertInfo);
  static TConvertStatus UInt8ToMemo(TConvertInfo &ConvertInfo);
  static TConvertStatus UInt8ToWideMemo(TConvertInfo &ConvertInfo);
  static TConvertStatus UInt8ToBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus UInt8ToVarBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus UInt8ToExtBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus UInt8ToExtVarBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus UInt8ToVariant(TConvertInfo &ConvertInfo);
  static TConvertStatus UInt8ToBlob(TConvertInfo &ConvertInfo);
  static TConvertStatus Int16ToInt8(TConvertInfo &ConvertInfo);
  static TConvertStatus Int16ToUInt8(TConvertInfo &ConvertInfo);
  static TConvertStatus Int16ToUInt16(TConvertInfo &ConvertInfo);
  static TConvertStatus Int16ToInt32(TConvertInfo &ConvertInfo);
  static TConvertStatus Int16ToUInt32(TConvertInfo &ConvertInfo);
  static TConvertStatus Int16ToInt64(TConvertInfo &ConvertInfo);
  static TConvertStatus Int16ToUInt64(TConvertInfo &ConvertInfo);
  static TConvertStatus Int16ToSingle(TConvertInfo &ConvertInfo);
  static TConvertStatus Int16ToFloat(TConvertInfo &ConvertInfo);
  static TConvertStatus Int16ToExtended(TConvertInfo &ConvertInfo);
  static TConvertStatus Int16ToBCD(TConvertInfo &ConvertInfo);
  static TConvertStatus Int16ToFMTBCD(TConvertInfo &ConvertInfo);
  static TConvertStatus Int16ToBool(TConvertInfo &ConvertInfo);
  static TConvertStatus Int16ToAStr(TConvertInfo &ConvertInfo);
  static TConvertStatus Int16ToWStr(TConvertInfo &ConvertInfo);
  static TConvertStatus Int16ToExtAStr(TConvertInfo &ConvertInfo);
  static TConvertStatus Int16ToExtWStr(TConvertInfo &ConvertInfo);
  static TConvertStatus Int16ToMemo(TConvertInfo &ConvertInfo);
  static TConvertStatus Int16ToWideMemo(TConvertInfo &ConvertInfo);
  static TConvertStatus Int16ToBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus Int16ToVarBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus Int16ToExtBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus Int16ToExtVarBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus Int16ToVariant(TConvertInfo &ConvertInfo);
  static TConvertStatus Int16ToBlob(TConvertInfo &ConvertInfo);
  static TConvertStatus UInt16ToInt8(TConvertInfo &ConvertInfo);
  static TConvertStatus UInt16ToUInt8(TConvertInfo &ConvertInfo);
  static TConvertStatus UInt16ToInt16(TConvertInfo &ConvertInfo);
  static TConvertStatus UInt16ToInt32(TConvertInfo &ConvertInfo);
  static TConvertStatus UInt16ToUInt32(TConvertInfo &ConvertInfo);
  static TConvertStatus UInt16ToInt64(TConvertInfo &ConvertInfo);
  static TConvertStatus UInt16ToUInt64(TConvertInfo &ConvertInfo);
  static TConvertStatus UInt16ToSingle(TConvertInfo &ConvertInfo);
  static TConvertStatus UInt16ToFloat(TConvertInfo &ConvertInfo);
  static TConvertStatus UInt16ToExtended(TConvertInfo &ConvertInfo);
  static TConvertStatus UInt16ToBCD(TConvertInfo &ConvertInfo);
  static TConvertStatus UInt16ToFMTBCD(TConvertInfo &ConvertInfo);
  static TConvertStatus UInt16ToBool(TConvertInfo &ConvertInfo);
  static TConvertStatus UInt16ToAStr(TConvertInfo &ConvertInfo);
  static TConvertStatus UInt16ToWStr(TConvertInfo &ConvertInfo);
  static TConvertStatus UInt16ToExtAStr(TConvertInfo &ConvertInfo);
  static TConvertStatus UInt16ToExtWStr(TConvertInfo &ConvertInfo);
  static TConvertStatus UInt16ToMemo(TConvertInfo &ConvertInfo);
  static TConvertStatus UInt16ToWideMemo(TConvertInfo &ConvertInfo);
  static TConvertStatus UInt16ToBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus UInt16ToVarBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus UInt16ToExtBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus UInt16ToExtVarBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus UInt16ToVariant(TConvertInfo &ConvertInfo);
  static TConvertStatus UInt16ToBlob(TConvertInfo &ConvertInfo);
  static TConvertStatus Int32ToInt8(TConvertInfo &ConvertInfo);
  static TConvertStatus Int32ToUInt8(TConvertInfo &ConvertInfo);
  static TConvertStatus Int32ToInt16(TConvertInfo &ConvertInfo);
  static TConvertStatus Int32ToUInt16(TConvertInfo &ConvertInfo);
  static TConvertStatus Int32ToUInt32(TConvertInfo &ConvertInfo);
  static TConvertStatus Int32ToInt64(TConvertInfo &ConvertInfo);
  static TConvertStatus Int32ToUInt64(TConvertInfo &ConvertInfo);
  static TConvertStatus Int32ToSingle(TConvertInfo &ConvertInfo);
  static TConvertStatus Int32ToFloat(TConvertInfo &ConvertInfo);
  static TConvertStatus Int32ToExtended(TConvertInfo &ConvertInfo);
  static TConvertStatus Int32ToBCD(TConvertInfo &ConvertInfo);
  static TConvertStatus Int32ToFMTBCD(TConvertInfo &ConvertInfo);
  static TConvertStatus Int32ToBool(TConvertInfo &ConvertInfo);
  static TConvertStatus Int32ToAStr(TConvertInfo &ConvertInfo);
  static TConvertStatus Int32ToWStr(TConvertInfo &ConvertInfo);
  static TConvertStatus Int32ToExtAStr(TConvertInfo &ConvertInfo);
  static TConvertStatus Int32ToExtWStr(TConvertInfo &ConvertInfo);
  static TConvertStatus Int32ToMemo(TConvertInfo &ConvertInfo);
  static TConvertStatus Int32ToWideMemo(TConvertInfo &ConvertInfo);
  static TConvertStatus Int32ToBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus Int32ToVarBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus Int32ToExtBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus Int32ToExtVarBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus Int32ToVariant(TConvertInfo &ConvertInfo);
  static TConvertStatus Int32ToBlob(TConvertInfo &ConvertInfo);
  static TConvertStatus UInt32ToInt8(TConvertInfo &ConvertInfo);
  static TConvertStatus UInt32ToUInt8(TConvertInfo &ConvertInfo);
  static TConvertStatus UInt32ToInt16(TConvertInfo &ConvertInfo);
  static TConvertStatus UInt32ToUInt16(TConvertInfo &ConvertInfo);
  static TConvertStatus UInt32ToInt32(TConvertInfo &ConvertInfo);
  static TConvertStatus UInt32ToInt64(TConvertInfo &ConvertInfo);
  static TConvertStatus UInt32ToUInt64(TConvertInfo &ConvertInfo);
  static TConvertStatus UInt32ToSingle(TConvertInfo &ConvertInfo);
  static TConvertStatus UInt32ToFloat(TConvertInfo &ConvertInfo);
  static TConvertStatus UInt32ToExtended(TConvertInfo &ConvertInfo);
  static TConvertStatus UInt32ToBCD(TConvertInfo &ConvertInfo);
  static TConvertStatus UInt32ToFMTBCD(TConvertInfo &ConvertInfo);
  static TConvertStatus UInt32ToBool(TConvertInfo &ConvertInfo);
  static TConvertStatus UInt32ToAStr(TConvertInfo &ConvertInfo);
  static TConvertStatus UInt32ToWStr(TConvertInfo &ConvertInfo);
  static TConvertStatus UInt32ToExtAStr(TConvertInfo &ConvertInfo);
  static TConvertStatus UInt32ToExtWStr(TConvertInfo &ConvertInfo);
  static TConvertStatus UInt32ToMemo(TConvertInfo &ConvertInfo);
  static TConvertStatus UInt32ToWideMemo(TConvertInfo &ConvertInfo);
  static TConvertStatus UInt32ToBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus UInt32ToVarBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus UInt32ToExtBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus UInt32ToExtVarBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus UInt32ToVariant(TConvertInfo &ConvertInfo);
  static TConvertStatus UInt32ToBlob(TConvertInfo &ConvertInfo);
  static TConvertStatus Int64ToInt8(TConvertInfo &ConvertInfo);
  static TConvertStatus Int64ToUInt8(TConvertInfo &ConvertInfo);
  static TConvertStatus Int64ToInt16(TConvertInfo &ConvertInfo);
  static TConvertStatus Int64ToUInt16(TConvertInfo &ConvertInfo);
  static TConvertStatus Int64ToInt32(TConvertInfo &ConvertInfo);
  static TConvertStatus Int64ToUInt32(TConvertInfo &ConvertInfo);
  static TConvertStatus Int64ToUInt64(TConvertInfo &ConvertInfo);
  static TConvertStatus Int64ToSingle(TConvertInfo &ConvertInfo);
  static TConvertStatus Int64ToFloat(TConvertInfo &ConvertInfo);
  static TConvertStatus Int64ToExtended(TConvertInfo &ConvertInfo);
  static TConvertStatus Int64ToBCD(TConvertInfo &ConvertInfo);
  static TConvertStatus Int64ToFMTBCD(TConvertInfo &ConvertInfo);
  static TConvertStatus Int64ToBool(TConvertInfo &ConvertInfo);
  static TConvertStatus Int64ToAStr(TConvertInfo &ConvertInfo);
  static TConvertStatus Int64ToWStr(TConvertInfo &ConvertInfo);
  static TConvertStatus Int64ToExtAStr(TConvertInfo &ConvertInfo);
  static TConvertStatus Int64ToExtWStr(TConvertInfo &ConvertInfo);
  static TConvertStatus Int64ToMemo(TConvertInfo &ConvertInfo);
  static TConvertStatus Int64ToWideMemo(TConvertInfo &ConvertInfo);
  static TConvertStatus Int64ToBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus Int64ToVarBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus Int64ToExtBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus Int64ToExtVarBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus Int64ToVariant(TConvertInfo &ConvertInfo);
  static TConvertStatus Int64ToBlob(TConvertInfo &ConvertInfo);
  static TConvertStatus UInt64ToInt8(TConvertInfo &ConvertInfo);
  static TConvertStatus UInt64ToUInt8(TConvertInfo &ConvertInfo);
  static TConvertStatus UInt64ToInt16(TConvertInfo &ConvertInfo);
  static TConvertStatus UInt64ToUInt16(TConvertInfo &ConvertInfo);
  static TConvertStatus UInt64ToInt32(TConvertInfo &ConvertInfo);
  static TConvertStatus UInt64ToUInt32(TConvertInfo &ConvertInfo);
  static TConvertStatus UInt64ToInt64(TConvertInfo &ConvertInfo);
  static TConvertStatus UInt64ToSingle(TConvertInfo &ConvertInfo);
  static TConvertStatus UInt64ToFloat(TConvertInfo &ConvertInfo);
  static TConvertStatus UInt64ToExtended(TConvertInfo &ConvertInfo);
  static TConvertStatus UInt64ToBCD(TConvertInfo &ConvertInfo);
  static TConvertStatus UInt64ToFMTBCD(TConvertInfo &ConvertInfo);
  static TConvertStatus UInt64ToBool(TConvertInfo &ConvertInfo);
  static TConvertStatus UInt64ToAStr(TConvertInfo &ConvertInfo);
  static TConvertStatus UInt64ToWStr(TConvertInfo &ConvertInfo);
  static TConvertStatus UInt64ToExtAStr(TConvertInfo &ConvertInfo);
  static TConvertStatus UInt64ToExtWStr(TConvertInfo &ConvertInfo);
  static TConvertStatus UInt64ToMemo(TConvertInfo &ConvertInfo);
  static TConvertStatus UInt64ToWideMemo(TConvertInfo &ConvertInfo);
  static TConvertStatus UInt64ToBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus UInt64ToVarBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus UInt64ToExtBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus UInt64ToExtVarBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus UInt64ToVariant(TConvertInfo &ConvertInfo);
  static TConvertStatus UInt64ToBlob(TConvertInfo &ConvertInfo);

  // ---- Converters from floating-point values ---------------------------------------
  // dtSingle sources work on the value widened to a double; dtCurrency uses the Float
  // converters but for CurrencyToBCD. Integer targets cut the fraction
  // (csFractionTruncated) and check the range before any cast (NaN and infinities are
  // out of range); text targets write the 15-digit general form.
  static TConvertStatus SingleToInt8(TConvertInfo &ConvertInfo);
  static TConvertStatus SingleToUInt8(TConvertInfo &ConvertInfo);
  static TConvertStatus SingleToInt16(TConvertInfo &ConvertInfo);
  static TConvertStatus SingleToUInt16(TConvertInfo &ConvertInfo);
  static TConvertStatus SingleToInt32(TConvertInfo &ConvertInfo);
  static TConvertStatus SingleToUInt32(TConvertInfo &ConvertInfo);
  static TConvertStatus SingleToInt64(TConvertInfo &ConvertInfo);
  static TConvertStatus SingleToUInt64(TConvertInfo &ConvertInfo);
  static TConvertStatus SingleToFloat(TConvertInfo &ConvertInfo);
  static TConvertStatus SingleToExtended(TConvertInfo &ConvertInfo);
  static TConvertStatus SingleToBCD(TConvertInfo &ConvertInfo);
  static TConvertStatus SingleToFMTBCD(TConvertInfo &ConvertInfo);
  static TConvertStatus SingleToBool(TConvertInfo &ConvertInfo);
  static TConvertStatus SingleToAStr(TConvertInfo &ConvertInfo);
  static TConvertStatus SingleToWStr(TConvertInfo &ConvertInfo);
  static TConvertStatus SingleToExtAStr(TConvertInfo &ConvertInfo);
  static TConvertStatus SingleToExtWStr(TConvertInfo &ConvertInfo);
  static TConvertStatus SingleToMemo(TConvertInfo &ConvertInfo);
  static TConvertStatus SingleToWideMemo(TConvertInfo &ConvertInfo);
  static TConvertStatus SingleToBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus SingleToVarBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus SingleToExtBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus SingleToExtVarBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus SingleToVariant(TConvertInfo &ConvertInfo);
  static TConvertStatus SingleToBlob(TConvertInfo &ConvertInfo);
  static TConvertStatus FloatToInt8(TConvertInfo &ConvertInfo);
  static TConvertStatus FloatToUInt8(TConvertInfo &ConvertInfo);
  static TConvertStatus FloatToInt16(TConvertInfo &ConvertInfo);
  static TConvertStatus FloatToUInt16(TConvertInfo &ConvertInfo);
  static TConvertStatus FloatToInt32(TConvertInfo &ConvertInfo);
  static TConvertStatus FloatToUInt32(TConvertInfo &ConvertInfo);
  static TConvertStatus FloatToInt64(TConvertInfo &ConvertInfo);
  static TConvertStatus FloatToUInt64(TConvertInfo &ConvertInfo);
  static TConvertStatus FloatToSingle(TConvertInfo &ConvertInfo);
  static TConvertStatus FloatToExtended(TConvertInfo &ConvertInfo);
  static TConvertStatus FloatToBCD(TConvertInfo &ConvertInfo);
  static TConvertStatus FloatToFMTBCD(TConvertInfo &ConvertInfo);
  static TConvertStatus FloatToBool(TConvertInfo &ConvertInfo);
  static TConvertStatus FloatToAStr(TConvertInfo &ConvertInfo);
  static TConvertStatus FloatToWStr(TConvertInfo &ConvertInfo);
  static TConvertStatus FloatToExtAStr(TConvertInfo &ConvertInfo);
  static TConvertStatus FloatToExtWStr(TConvertInfo &ConvertInfo);
  static TConvertStatus FloatToMemo(TConvertInfo &ConvertInfo);
  static TConvertStatus FloatToWideMemo(TConvertInfo &ConvertInfo);
  static TConvertStatus FloatToBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus FloatToVarBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus FloatToExtBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus FloatToExtVarBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus FloatToVariant(TConvertInfo &ConvertInfo);
  static TConvertStatus FloatToBlob(TConvertInfo &ConvertInfo);
  static TConvertStatus CurrencyToBCD(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtendedToInt8(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtendedToUInt8(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtendedToInt16(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtendedToUInt16(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtendedToInt32(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtendedToUInt32(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtendedToInt64(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtendedToUInt64(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtendedToSingle(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtendedToFloat(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtendedToBCD(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtendedToFMTBCD(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtendedToBool(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtendedToAStr(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtendedToWStr(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtendedToExtAStr(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtendedToExtWStr(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtendedToMemo(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtendedToWideMemo(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtendedToBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtendedToVarBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtendedToExtBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtendedToExtVarBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtendedToVariant(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtendedToBlob(TConvertInfo &ConvertInfo);

  // ---- Converters from dtBCD and dtFMTBCD ------------------------------------------
  // Integer and Boolean targets report a lost fraction (csFractionTruncated); text
  // targets show at least SourceScale decimals.
  static TConvertStatus BCDToInt8(TConvertInfo &ConvertInfo);
  static TConvertStatus BCDToUInt8(TConvertInfo &ConvertInfo);
  static TConvertStatus BCDToInt16(TConvertInfo &ConvertInfo);
  static TConvertStatus BCDToUInt16(TConvertInfo &ConvertInfo);
  static TConvertStatus BCDToInt32(TConvertInfo &ConvertInfo);
  static TConvertStatus BCDToUInt32(TConvertInfo &ConvertInfo);
  static TConvertStatus BCDToInt64(TConvertInfo &ConvertInfo);
  static TConvertStatus BCDToUInt64(TConvertInfo &ConvertInfo);
  static TConvertStatus BCDToSingle(TConvertInfo &ConvertInfo);
  static TConvertStatus BCDToFloat(TConvertInfo &ConvertInfo);
  static TConvertStatus BCDToExtended(TConvertInfo &ConvertInfo);
  static TConvertStatus BCDToBCD(TConvertInfo &ConvertInfo);
  static TConvertStatus BCDToFMTBCD(TConvertInfo &ConvertInfo);
  static TConvertStatus BCDToBool(TConvertInfo &ConvertInfo);
  static TConvertStatus BCDToAStr(TConvertInfo &ConvertInfo);
  static TConvertStatus BCDToWStr(TConvertInfo &ConvertInfo);
  static TConvertStatus BCDToExtAStr(TConvertInfo &ConvertInfo);
  static TConvertStatus BCDToExtWStr(TConvertInfo &ConvertInfo);
  static TConvertStatus BCDToMemo(TConvertInfo &ConvertInfo);
  static TConvertStatus BCDToWideMemo(TConvertInfo &ConvertInfo);
  static TConvertStatus BCDToBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus BCDToVarBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus BCDToExtBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus BCDToExtVarBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus BCDToBlob(TConvertInfo &ConvertInfo);
  static TConvertStatus BCDToVariant(TConvertInfo &ConvertInfo);
  static TConvertStatus FMTBCDToInt8(TConvertInfo &ConvertInfo);
  static TConvertStatus FMTBCDToUInt8(TConvertInfo &ConvertInfo);
  static TConvertStatus FMTBCDToInt16(TConvertInfo &ConvertInfo);
  static TConvertStatus FMTBCDToUInt16(TConvertInfo &ConvertInfo);
  static TConvertStatus FMTBCDToInt32(TConvertInfo &ConvertInfo);
  static TConvertStatus FMTBCDToUInt32(TConvertInfo &ConvertInfo);
  static TConvertStatus FMTBCDToInt64(TConvertInfo &ConvertInfo);
  static TConvertStatus FMTBCDToUInt64(TConvertInfo &ConvertInfo);
  static TConvertStatus FMTBCDToSingle(TConvertInfo &ConvertInfo);
  static TConvertStatus FMTBCDToFloat(TConvertInfo &ConvertInfo);
  static TConvertStatus FMTBCDToExtended(TConvertInfo &ConvertInfo);
  static TConvertStatus FMTBCDToBCD(TConvertInfo &ConvertInfo);
  static TConvertStatus FMTBCDToFMTBCD(TConvertInfo &ConvertInfo);
  static TConvertStatus FMTBCDToBool(TConvertInfo &ConvertInfo);
  static TConvertStatus FMTBCDToAStr(TConvertInfo &ConvertInfo);
  static TConvertStatus FMTBCDToWStr(TConvertInfo &ConvertInfo);
  static TConvertStatus FMTBCDToExtAStr(TConvertInfo &ConvertInfo);
  static TConvertStatus FMTBCDToExtWStr(TConvertInfo &ConvertInfo);
  static TConvertStatus FMTBCDToMemo(TConvertInfo &ConvertInfo);
  static TConvertStatus FMTBCDToWideMemo(TConvertInfo &ConvertInfo);
  static TConvertStatus FMTBCDToBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus FMTBCDToVarBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus FMTBCDToExtBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus FMTBCDToExtVarBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus FMTBCDToBlob(TConvertInfo &ConvertInfo);
  static TConvertStatus FMTBCDToVariant(TConvertInfo &ConvertInfo);

  // ---- Converters from dtBool ------------------------------------------------------
  // True becomes 1 (1.0, "1", the word 1 in bytes), false 0; dtVariant gets a variant
  // Boolean (-1 or 0).
  static TConvertStatus BoolToInt8(TConvertInfo &ConvertInfo);
  static TConvertStatus BoolToUInt8(TConvertInfo &ConvertInfo);
  static TConvertStatus BoolToInt16(TConvertInfo &ConvertInfo);
  static TConvertStatus BoolToUInt16(TConvertInfo &ConvertInfo);
  static TConvertStatus BoolToInt32(TConvertInfo &ConvertInfo);
  static TConvertStatus BoolToUInt32(TConvertInfo &ConvertInfo);
  static TConvertStatus BoolToInt64(TConvertInfo &ConvertInfo);
  static TConvertStatus BoolToUInt64(TConvertInfo &ConvertInfo);
  static TConvertStatus BoolToSingle(TConvertInfo &ConvertInfo);
  static TConvertStatus BoolToFloat(TConvertInfo &ConvertInfo);
  static TConvertStatus BoolToExtended(TConvertInfo &ConvertInfo);
  static TConvertStatus BoolToBCD(TConvertInfo &ConvertInfo);
  static TConvertStatus BoolToFMTBCD(TConvertInfo &ConvertInfo);
  static TConvertStatus BoolToAStr(TConvertInfo &ConvertInfo);
  static TConvertStatus BoolToWStr(TConvertInfo &ConvertInfo);
  static TConvertStatus BoolToExtAStr(TConvertInfo &ConvertInfo);
  static TConvertStatus BoolToExtWStr(TConvertInfo &ConvertInfo);
  static TConvertStatus BoolToMemo(TConvertInfo &ConvertInfo);
  static TConvertStatus BoolToWideMemo(TConvertInfo &ConvertInfo);
  static TConvertStatus BoolToBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus BoolToVarBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus BoolToExtBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus BoolToExtVarBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus BoolToBlob(TConvertInfo &ConvertInfo);
  static TConvertStatus BoolToVariant(TConvertInfo &ConvertInfo);

 protected:
  // Checked narrowing: store Value when it fits the target, else return
  // csValueOutOfRange and store the clamped value only with Ignore.
  static TConvertStatus CheckedInt64ToInt8(Int64 Value, void *Dest, bool Ignore);
  static TConvertStatus CheckedInt64ToUInt8(Int64 Value, void *Dest, bool Ignore);
  static TConvertStatus CheckedInt64ToInt16(Int64 Value, void *Dest, bool Ignore);
  static TConvertStatus CheckedInt64ToUInt16(Int64 Value, void *Dest, bool Ignore);
  static TConvertStatus CheckedInt64ToInt32(Int64 Value, void *Dest, bool Ignore);
  static TConvertStatus CheckedInt64ToUInt32(Int64 Value, void *Dest, bool Ignore);

  // CheckedInt64ToBCD stores a dtBCD value (number x 10^4). When Precision or Scale
  // is positive and Scale is 0 to 3, a value with more decimals than Scale gives
  // csInvalidValueScale, storing the value cut toward zero only with Ignore.
  static TConvertStatus CheckedInt64ToBCD(Int64 Value, void *Dest, Integer Precision, Integer Scale, bool Ignore);

  // GuidTextToBytes reads SourceLen bytes of GUID text (braces and hyphens optional)
  // into 16 bytes in text order, stopping at the first pair that is not hexadecimal
  // (the rest stay zero). A DestLen below 16 gives csBinaryTruncated, or with Ignore
  // DestLen zero bytes and csSuccess.
  static TConvertStatus GuidTextToBytes(const void *Source, Integer SourceLen, void *Dest, Integer DestLen,
                                        bool Ignore);

  // CheckedFMTBCDToBCD stores Source as a dtBCD value (Int64, the number x 10^4) at
  // Dest. More than four significant decimals give csFractionTruncated (returned at
  // once without Ignore, else cut); a value beyond 64 bits gives csValueOutOfRange and
  // is clamped either way; then the scale check of CheckedInt64ToBCD applies.
  static TConvertStatus CheckedFMTBCDToBCD(const TBcd &Source, void *Dest, Integer Precision, Integer Scale,
                                           bool Ignore);
  // CheckedFMTBCDToFMTBCD stores Source at Dest (a TBcd) when Precision or Scale is
  // positive and it fits: more significant decimals than Scale give
  // csInvalidValueScale (cut with Ignore), more significant digits than Precision
  // csValueOutOfRange (with Ignore the largest value of that precision and scale, or
  // zero for Precision 0). Without Ignore a failure writes nothing.
  static TConvertStatus CheckedFMTBCDToFMTBCD(const TBcd &Source, void *Dest, Integer Precision, Integer Scale,
                                              bool Ignore);

  // The buffer writers copy SourceLen - SourceOffset bytes from Source + SourceOffset
  // behind DestOffset. A value longer than the room (DestLen - DestOffset) gives a
  // truncation status: without Ignore nothing is written and SourceLen/DestLen are
  // left as the remaining length and the room; with Ignore the part that fits is
  // written. On return DestLen is DestOffset plus the bytes written.
  static TConvertStatus BufferToBytes(const void *Source, Integer SourceOffset, Integer &SourceLen, void *Dest,
                                      Integer DestOffset, Integer &DestLen, bool Ignore);
  // The destination starts with a 16-bit length word (DestOffset + written).
  static TConvertStatus BufferToVarBytes(const void *Source, Integer SourceOffset, Integer &SourceLen, void *Dest,
                                         Integer DestOffset, Integer &DestLen, bool Ignore);
  // Dest is a slot holding a string-heap buffer (or null). Each write replaces the
  // buffer: a new one of DestOffset + N + 1 bytes keeps the old one's first
  // DestOffset bytes; the old one is disposed. StringHeap owns both.
  static TConvertStatus BufferToExtBytes(TStringHeap &StringHeap, const void *Source, Integer SourceOffset,
                                         Integer &SourceLen, void *Dest, Integer DestOffset, Integer &DestLen,
                                         bool Ignore);
  // As BufferToExtBytes with a 16-bit length word in front of the data (a buffer of
  // DestOffset + N + 2 bytes).
  static TConvertStatus BufferToExtVarBytes(TStringHeap &StringHeap, const void *Source, Integer SourceOffset,
                                            Integer &SourceLen, void *Dest, Integer DestOffset, Integer &DestLen,
                                            bool Ignore);
  // 8-bit text with a zero byte behind it (beyond DestLen); a negative SourceLen
  // measures the text from Source up to its zero byte.
  static TConvertStatus BufferToAStr(const void *Source, Integer SourceOffset, Integer &SourceLen, void *Dest,
                                     Integer DestOffset, Integer &DestLen, bool Ignore);

  // Date and time text. An empty Format parses Text, trimmed, under the process's
  // default settings. Otherwise a copy of the start-up parse settings gets Format as its
  // date pattern (TryParseDate), time pattern (TryParseTime) or both split at the
  // first blank (TryParseDateTime), "-" as date separator when Format holds one (else
  // "."), and "." as decimal separator; the other pattern keeps its start-up value.
  // Value is a date-time number; the Try forms never throw.
  static bool TryParseDate(StringView Text, StringView Format, TDateTime &Value);
  static bool TryParseTime(StringView Text, StringView Format, TDateTime &Value);
  static bool TryParseDateTime(StringView Text, StringView Format, TDateTime &Value);
  // TryParseSQLTimeStamp reads a time stamp with nanosecond fractions. With a Format
  // the settings are those of TryParseDateTime, the text is not trimmed, and a fraction
  // is split off at the last "." that has a blank somewhere before it (and no blank or
  // time separator after it). False, with Value all zero, for text that does not read;
  // with a Format, Fractions still holds the fraction then.
  static bool TryParseSQLTimeStamp(StringView Text, StringView Format, TSQLTimeStamp &Value);
  // ParseDateValue writes the Int32 day number of the parsed value to Dest:
  // csDataTruncated when it had a time of day; csInvalidDateTimeValue for unreadable
  // text, returned at once without Ignore, else with day 693594 (1899-12-30) written.
  static TConvertStatus ParseDateValue(StringView Text, StringView Format, void *Dest, bool Ignore);
  // ParseTimeValue writes the Int32 milliseconds since midnight; a date part is dropped
  // without a status. Unreadable text as in ParseDateValue (0 written with Ignore).
  static TConvertStatus ParseTimeValue(StringView Text, StringView Format, void *Dest, bool Ignore);

  // CheckedDateTimeToTimeStamp splits a dtDateTime value (milliseconds as a double,
  // rounded half to even) into day number and milliseconds of the day. A negative day
  // becomes 693594 and a negative time 0, each with csInvalidDateTimeValue; so does a
  // value whose day number does not fit 32 bits. Dest is written in every case.
  static TConvertStatus CheckedDateTimeToTimeStamp(double Source, TTimeStamp &Dest);

  // ValidateSQLTimeStamp copies Source to Dest and checks it: an all-zero date or time
  // part is accepted, otherwise the date must be a calendar date and the time a clock
  // time (Fractions is not checked). A failure replaces Dest by 1899-12-30 00:00:00 and
  // gives csInvalidSQLTimeStampValue.
  static TConvertStatus ValidateSQLTimeStamp(const TSQLTimeStamp &Source, TSQLTimeStamp &Dest);
  // ValidateSQLTimeStampOffset: the same on the first seven fields (the zone is kept);
  // a zone minute outside 0..59 becomes 0 with csInvalidSQLTimeStampValue.
  static TConvertStatus ValidateSQLTimeStampOffset(const TSQLTimeStampOffset &Source, TSQLTimeStampOffset &Dest);

  // GetVariantBuffer points Buffer at the payload of Value and gives its size in bytes:
  // the value itself for the numeric, date and Boolean kinds (a Boolean counts one
  // byte), the characters with their terminator for text, the bytes of a byte array
  // (Size: the element count of its first dimension). Empty and Null give null and 0;
  // any other kind csInvalidDataMapping with null and 0. Value keeps the payload.
  static TConvertStatus GetVariantBuffer(const Variant &Value, const void *&Buffer, Integer &Size);

  // SQLTimeStampToLocalOffset copies the seven fields and takes the local offset from
  // UTC now as the zone (hours toward zero, minutes never negative: -330 minutes give
  // -5 and 30). The fields are not shifted.
  static void SQLTimeStampToLocalOffset(const TSQLTimeStamp &Source, TSQLTimeStampOffset &Dest);

  // ParseGuidValue trims Text, adds missing braces and writes the 38-character GUID
  // text with a zero byte at Dest (letter case kept); SourceLen and DestLen become 38.
  // Invalid text gives csInvalidGUIDValue: nothing written without Ignore, the zero
  // GUID text with it.
  static TConvertStatus ParseGuidValue(StringView Text, Integer &SourceLen, void *Dest, Integer &DestLen, bool Ignore);

  // BufferToBlob writes SourceLen - SourceOffset bytes into the blob in the slot at
  // Dest, at DestOffset (a blob written at 0 is cleared first). A DestLen of 0 or below,
  // or no room left after DestOffset, sets no limit. The blob keeps a rollback copy.
  static TConvertStatus BufferToBlob(const void *Source, Integer SourceOffset, Integer &SourceLen, void *Dest,
                                     Integer DestOffset, Integer &DestLen, bool Ignore);

  // The range readers take the text of the blob in the slot at Source from
  // SourceOffset on: at most DestLen - DestOffset units (-1: no limit), else the cut
  // text and csStringTruncated. SourceLen becomes what remains from SourceOffset (in
  // characters for the UTF-16 reader), SourceOffset 0. ReadBlobAnsiRange needs an 8-bit
  // blob; ReadBlobWideRange a UTF-16 one when MustBeUnicode.
  static TConvertStatus ReadBlobAnsiRange(const void *Source, Integer &SourceOffset, Integer &SourceLen,
                                          Integer DestOffset, Integer DestLen, AnsiString &Value);
  static TConvertStatus ReadBlobWideRange(const void *Source, Integer &SourceOffset, Integer &SourceLen,
                                          Integer DestOffset, Integer DestLen, String &Value, bool MustBeUnicode);
  // The whole-text readers take the blob's whole text in the wanted width (converted
  // when the blob holds the other one); SourceLen becomes its length. Whole must be true.
  static TConvertStatus ReadBlobAsAnsiString(const void *Source, Integer SourceOffset, Integer &SourceLen,
                                             Integer DestOffset, Integer DestLen, AnsiString &Value, bool Whole);
  static TConvertStatus ReadBlobAsWideString(const void *Source, Integer SourceOffset, Integer &SourceLen,
                                             Integer DestOffset, Integer DestLen, String &Value, bool Whole);

  // ChangeDecimalSeparator replaces the first "," or "." of Num by
  // NewDecimalSeparator (by default the process's decimal separator); later ones stay.
  static void ChangeDecimalSeparator(String &Num);
  static void ChangeDecimalSeparator(String &Num, WideChar NewDecimalSeparator);

 public:
  // ---- Converters from dates, times, time stamps, text and GUID text -------------------
  // SourceToDest, each the get converter of the pair (Source, Dest) and the put converter
  // of (Dest, Source). Unreadable text and invalid values give their status; the
  // substitute (1899-12-30 00:00:00, zero, the zero GUID) or the cut value is written only
  // with IgnoreConvertErrors. 8-bit text is UTF-8: a cut 8-bit result ends on a whole
  // character, so a caller that reads a long value in pieces, advancing SourceOffset by
  // what the previous call wrote (DestLen - DestOffset), never splits one.

  // Day numbers (dtDate), milliseconds of the day (dtTime) and dtDateTime milliseconds.
  // Text targets print the Format pattern (fitted to DestLen) under the default
  // settings, or the kind's default pattern of FormatSettingsPtr; too little room gives
  // csValueOverflow for the four text kinds and csStringTruncated for the text blobs.
  // A dtDateTime of day 0 has no calendar date: its time-stamp, text and variant targets
  // raise EConvertError.
  static TConvertStatus DateToDateTime(TConvertInfo &ConvertInfo);
  static TConvertStatus DateToSQLTimeStamp(TConvertInfo &ConvertInfo);
  static TConvertStatus DateToSQLTimeStampOffset(TConvertInfo &ConvertInfo);
  static TConvertStatus DateToAStr(TConvertInfo &ConvertInfo);
  static TConvertStatus DateToWStr(TConvertInfo &ConvertInfo);
  static TConvertStatus DateToExtAStr(TConvertInfo &ConvertInfo);
  static TConvertStatus DateToExtWStr(TConvertInfo &ConvertInfo);
  static TConvertStatus DateToMemo(TConvertInfo &ConvertInfo);
  static TConvertStatus DateToWideMemo(TConvertInfo &ConvertInfo);
  static TConvertStatus DateToBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus DateToVarBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus DateToExtBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus DateToExtVarBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus DateToVariant(TConvertInfo &ConvertInfo);
  static TConvertStatus DateToBlob(TConvertInfo &ConvertInfo);

  static TConvertStatus TimeToDateTime(TConvertInfo &ConvertInfo);
  static TConvertStatus TimeToSQLTimeStamp(TConvertInfo &ConvertInfo);
  static TConvertStatus TimeToSQLTimeStampOffset(TConvertInfo &ConvertInfo);
  static TConvertStatus TimeToAStr(TConvertInfo &ConvertInfo);
  static TConvertStatus TimeToWStr(TConvertInfo &ConvertInfo);
  static TConvertStatus TimeToExtAStr(TConvertInfo &ConvertInfo);
  static TConvertStatus TimeToExtWStr(TConvertInfo &ConvertInfo);
  static TConvertStatus TimeToMemo(TConvertInfo &ConvertInfo);
  static TConvertStatus TimeToWideMemo(TConvertInfo &ConvertInfo);
  static TConvertStatus TimeToBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus TimeToVarBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus TimeToExtBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus TimeToExtVarBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus TimeToVariant(TConvertInfo &ConvertInfo);
  static TConvertStatus TimeToBlob(TConvertInfo &ConvertInfo);

  static TConvertStatus DateTimeToDate(TConvertInfo &ConvertInfo);
  static TConvertStatus DateTimeToTime(TConvertInfo &ConvertInfo);
  static TConvertStatus DateTimeToSQLTimeStamp(TConvertInfo &ConvertInfo);
  static TConvertStatus DateTimeToSQLTimeStampOffset(TConvertInfo &ConvertInfo);
  static TConvertStatus DateTimeToAStr(TConvertInfo &ConvertInfo);
  static TConvertStatus DateTimeToWStr(TConvertInfo &ConvertInfo);
  static TConvertStatus DateTimeToExtAStr(TConvertInfo &ConvertInfo);
  static TConvertStatus DateTimeToExtWStr(TConvertInfo &ConvertInfo);
  static TConvertStatus DateTimeToMemo(TConvertInfo &ConvertInfo);
  static TConvertStatus DateTimeToWideMemo(TConvertInfo &ConvertInfo);
  static TConvertStatus DateTimeToBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus DateTimeToVarBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus DateTimeToExtBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus DateTimeToExtVarBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus DateTimeToVariant(TConvertInfo &ConvertInfo);
  static TConvertStatus DateTimeToBlob(TConvertInfo &ConvertInfo);

  // dtSQLTimeStamp is local time; dtSQLTimeStampOffset moves to local time (the UTC
  // offset now) for the kinds without a zone and keeps its zone as text. Text as for the
  // dates, printed field by field. A stamp that passes the checks but lies outside
  // 0001-01-01 .. 9999-12-31 raises EConvertError on its way to a date or time kind.
  static TConvertStatus SQLTimeStampToDate(TConvertInfo &ConvertInfo);
  static TConvertStatus SQLTimeStampToTime(TConvertInfo &ConvertInfo);
  static TConvertStatus SQLTimeStampToDateTime(TConvertInfo &ConvertInfo);
  static TConvertStatus SQLTimeStampToSQLTimeStampOffset(TConvertInfo &ConvertInfo);
  static TConvertStatus SQLTimeStampToAStr(TConvertInfo &ConvertInfo);
  static TConvertStatus SQLTimeStampToWStr(TConvertInfo &ConvertInfo);
  static TConvertStatus SQLTimeStampToExtAStr(TConvertInfo &ConvertInfo);
  static TConvertStatus SQLTimeStampToExtWStr(TConvertInfo &ConvertInfo);
  static TConvertStatus SQLTimeStampToMemo(TConvertInfo &ConvertInfo);
  static TConvertStatus SQLTimeStampToWideMemo(TConvertInfo &ConvertInfo);
  static TConvertStatus SQLTimeStampToBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus SQLTimeStampToVarBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus SQLTimeStampToExtBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus SQLTimeStampToExtVarBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus SQLTimeStampToVariant(TConvertInfo &ConvertInfo);
  static TConvertStatus SQLTimeStampToBlob(TConvertInfo &ConvertInfo);

  static TConvertStatus SQLTimeStampOffsetToDate(TConvertInfo &ConvertInfo);
  static TConvertStatus SQLTimeStampOffsetToTime(TConvertInfo &ConvertInfo);
  static TConvertStatus SQLTimeStampOffsetToDateTime(TConvertInfo &ConvertInfo);
  static TConvertStatus SQLTimeStampOffsetToSQLTimeStamp(TConvertInfo &ConvertInfo);
  static TConvertStatus SQLTimeStampOffsetToAStr(TConvertInfo &ConvertInfo);
  static TConvertStatus SQLTimeStampOffsetToWStr(TConvertInfo &ConvertInfo);
  static TConvertStatus SQLTimeStampOffsetToExtAStr(TConvertInfo &ConvertInfo);
  static TConvertStatus SQLTimeStampOffsetToExtWStr(TConvertInfo &ConvertInfo);
  static TConvertStatus SQLTimeStampOffsetToMemo(TConvertInfo &ConvertInfo);
  static TConvertStatus SQLTimeStampOffsetToWideMemo(TConvertInfo &ConvertInfo);
  static TConvertStatus SQLTimeStampOffsetToBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus SQLTimeStampOffsetToVarBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus SQLTimeStampOffsetToExtBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus SQLTimeStampOffsetToExtVarBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus SQLTimeStampOffsetToVariant(TConvertInfo &ConvertInfo);
  static TConvertStatus SQLTimeStampOffsetToBlob(TConvertInfo &ConvertInfo);

  // Text: numbers are read with the default settings (either "," or "." as the
  // decimal separator for the floating-point and decimal kinds), dates by the patterns of
  // FormatSettingsPtr. The text, byte and blob targets copy from SourceOffset to
  // DestOffset (csStringTruncated / csBinaryTruncated when it does not fit) and report
  // the remaining source length in SourceLen.
  static TConvertStatus AStrToInt8(TConvertInfo &ConvertInfo);
  static TConvertStatus AStrToUInt8(TConvertInfo &ConvertInfo);
  static TConvertStatus AStrToInt16(TConvertInfo &ConvertInfo);
  static TConvertStatus AStrToUInt16(TConvertInfo &ConvertInfo);
  static TConvertStatus AStrToInt32(TConvertInfo &ConvertInfo);
  static TConvertStatus AStrToUInt32(TConvertInfo &ConvertInfo);
  static TConvertStatus AStrToInt64(TConvertInfo &ConvertInfo);
  static TConvertStatus AStrToUInt64(TConvertInfo &ConvertInfo);
  static TConvertStatus AStrToSingle(TConvertInfo &ConvertInfo);
  static TConvertStatus AStrToFloat(TConvertInfo &ConvertInfo);
  static TConvertStatus AStrToExtended(TConvertInfo &ConvertInfo);
  static TConvertStatus AStrToBCD(TConvertInfo &ConvertInfo);
  static TConvertStatus AStrToFMTBCD(TConvertInfo &ConvertInfo);
  static TConvertStatus AStrToBool(TConvertInfo &ConvertInfo);
  static TConvertStatus AStrToDate(TConvertInfo &ConvertInfo);
  static TConvertStatus AStrToTime(TConvertInfo &ConvertInfo);
  static TConvertStatus AStrToDateTime(TConvertInfo &ConvertInfo);
  static TConvertStatus AStrToSQLTimeStamp(TConvertInfo &ConvertInfo);
  static TConvertStatus AStrToSQLTimeStampOffset(TConvertInfo &ConvertInfo);
  static TConvertStatus AStrToAStr(TConvertInfo &ConvertInfo);
  static TConvertStatus AStrToExtAStr(TConvertInfo &ConvertInfo);
  static TConvertStatus AStrToWStr(TConvertInfo &ConvertInfo);
  static TConvertStatus AStrToExtWStr(TConvertInfo &ConvertInfo);
  static TConvertStatus AStrToMemo(TConvertInfo &ConvertInfo);
  static TConvertStatus AStrToWideMemo(TConvertInfo &ConvertInfo);
  static TConvertStatus AStrToBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus AStrToVarBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus AStrToExtBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus AStrToExtVarBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus AStrToVariant(TConvertInfo &ConvertInfo);
  static TConvertStatus AStrToGuid(TConvertInfo &ConvertInfo);

  static TConvertStatus ExtAStrToInt8(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtAStrToUInt8(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtAStrToInt16(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtAStrToUInt16(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtAStrToInt32(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtAStrToUInt32(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtAStrToInt64(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtAStrToUInt64(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtAStrToSingle(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtAStrToFloat(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtAStrToExtended(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtAStrToBCD(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtAStrToFMTBCD(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtAStrToBool(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtAStrToDate(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtAStrToTime(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtAStrToDateTime(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtAStrToSQLTimeStamp(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtAStrToSQLTimeStampOffset(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtAStrToAStr(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtAStrToExtAStr(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtAStrToWStr(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtAStrToExtWStr(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtAStrToMemo(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtAStrToWideMemo(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtAStrToBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtAStrToVarBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtAStrToExtBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtAStrToExtVarBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtAStrToVariant(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtAStrToGuid(TConvertInfo &ConvertInfo);

  static TConvertStatus WStrToInt8(TConvertInfo &ConvertInfo);
  static TConvertStatus WStrToUInt8(TConvertInfo &ConvertInfo);
  static TConvertStatus WStrToInt16(TConvertInfo &ConvertInfo);
  static TConvertStatus WStrToUInt16(TConvertInfo &ConvertInfo);
  static TConvertStatus WStrToInt32(TConvertInfo &ConvertInfo);
  static TConvertStatus WStrToUInt32(TConvertInfo &ConvertInfo);
  static TConvertStatus WStrToInt64(TConvertInfo &ConvertInfo);
  static TConvertStatus WStrToUInt64(TConvertInfo &ConvertInfo);
  static TConvertStatus WStrToSingle(TConvertInfo &ConvertInfo);
  static TConvertStatus WStrToFloat(TConvertInfo &ConvertInfo);
  static TConvertStatus WStrToExtended(TConvertInfo &ConvertInfo);
  static TConvertStatus WStrToBCD(TConvertInfo &ConvertInfo);
  static TConvertStatus WStrToFMTBCD(TConvertInfo &ConvertInfo);
  static TConvertStatus WStrToBool(TConvertInfo &ConvertInfo);
  static TConvertStatus WStrToDate(TConvertInfo &ConvertInfo);
  static TConvertStatus WStrToTime(TConvertInfo &ConvertInfo);
  static TConvertStatus WStrToDateTime(TConvertInfo &ConvertInfo);
  static TConvertStatus WStrToSQLTimeStamp(TConvertInfo &ConvertInfo);
  static TConvertStatus WStrToSQLTimeStampOffset(TConvertInfo &ConvertInfo);
  static TConvertStatus WStrToAStr(TConvertInfo &ConvertInfo);
  static TConvertStatus WStrToExtAStr(TConvertInfo &ConvertInfo);
  static TConvertStatus WStrToWStr(TConvertInfo &ConvertInfo);
  static TConvertStatus WStrToExtWStr(TConvertInfo &ConvertInfo);
  static TConvertStatus WStrToBlob(TConvertInfo &ConvertInfo);
  static TConvertStatus WStrToMemo(TConvertInfo &ConvertInfo);
  static TConvertStatus WStrToWideMemo(TConvertInfo &ConvertInfo);
  static TConvertStatus WStrToBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus WStrToVarBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus WStrToExtBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus WStrToExtVarBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus WStrToVariant(TConvertInfo &ConvertInfo);
  static TConvertStatus WStrToGuid(TConvertInfo &ConvertInfo);

  static TConvertStatus ExtWStrToInt8(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtWStrToUInt8(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtWStrToInt16(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtWStrToUInt16(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtWStrToInt32(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtWStrToUInt32(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtWStrToInt64(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtWStrToUInt64(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtWStrToSingle(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtWStrToFloat(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtWStrToExtended(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtWStrToBCD(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtWStrToFMTBCD(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtWStrToBool(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtWStrToDate(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtWStrToTime(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtWStrToDateTime(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtWStrToSQLTimeStamp(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtWStrToSQLTimeStampOffset(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtWStrToAStr(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtWStrToExtAStr(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtWStrToWStr(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtWStrToExtWStr(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtWStrToBlob(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtWStrToMemo(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtWStrToWideMemo(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtWStrToBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtWStrToVarBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtWStrToExtBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtWStrToExtVarBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtWStrToVariant(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtWStrToGuid(TConvertInfo &ConvertInfo);

  // GUID text ("{8-4-4-4-12}") copied as text or decoded to its 16 bytes in text order.
  static TConvertStatus GuidToAStr(TConvertInfo &ConvertInfo);
  static TConvertStatus GuidToExtAStr(TConvertInfo &ConvertInfo);
  static TConvertStatus GuidToWStr(TConvertInfo &ConvertInfo);
  static TConvertStatus GuidToExtWStr(TConvertInfo &ConvertInfo);
  static TConvertStatus GuidToBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus GuidToVarBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus GuidToExtBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus GuidToExtVarBytes(TConvertInfo &ConvertInfo);

  // ---- Converters from large objects, byte arrays and variants -----------------------
  // dtBlob to a fixed-size kind: the blob's bytes are the value's memory image and must
  // have its size (csInvalidBlobValue; an empty blob reads as zero). Text blobs are read
  // as text from SourceOffset and parsed as 8-bit or UTF-16 text sources are; the 8-bit
  // and UTF-16 targets of a blob of that width read only the part that fits, so a long
  // value fetched in pieces is read once. SourceLen reports what remains from
  // SourceOffset. The byte targets copy the raw bytes of any blob.
  static TConvertStatus BlobToInt8(TConvertInfo &ConvertInfo);
  static TConvertStatus BlobToUInt8(TConvertInfo &ConvertInfo);
  static TConvertStatus BlobToInt16(TConvertInfo &ConvertInfo);
  static TConvertStatus BlobToUInt16(TConvertInfo &ConvertInfo);
  static TConvertStatus BlobToInt32(TConvertInfo &ConvertInfo);
  static TConvertStatus BlobToUInt32(TConvertInfo &ConvertInfo);
  static TConvertStatus BlobToInt64(TConvertInfo &ConvertInfo);
  static TConvertStatus BlobToUInt64(TConvertInfo &ConvertInfo);
  static TConvertStatus BlobToSingle(TConvertInfo &ConvertInfo);
  static TConvertStatus BlobToFloat(TConvertInfo &ConvertInfo);
  static TConvertStatus BlobToExtended(TConvertInfo &ConvertInfo);
  static TConvertStatus BlobToBCD(TConvertInfo &ConvertInfo);
  static TConvertStatus BlobToFMTBCD(TConvertInfo &ConvertInfo);
  static TConvertStatus BlobToBool(TConvertInfo &ConvertInfo);
  static TConvertStatus BlobToDate(TConvertInfo &ConvertInfo);
  static TConvertStatus BlobToTime(TConvertInfo &ConvertInfo);
  static TConvertStatus BlobToDateTime(TConvertInfo &ConvertInfo);
  static TConvertStatus BlobToSQLTimeStamp(TConvertInfo &ConvertInfo);
  static TConvertStatus BlobToSQLTimeStampOffset(TConvertInfo &ConvertInfo);
  static TConvertStatus BlobToWStr(TConvertInfo &ConvertInfo);
  static TConvertStatus BlobToExtWStr(TConvertInfo &ConvertInfo);
  static TConvertStatus BlobToBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus BlobToVarBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus BlobToExtBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus BlobToExtVarBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus BlobToVariant(TConvertInfo &ConvertInfo);

  static TConvertStatus MemoToInt8(TConvertInfo &ConvertInfo);
  static TConvertStatus MemoToUInt8(TConvertInfo &ConvertInfo);
  static TConvertStatus MemoToInt16(TConvertInfo &ConvertInfo);
  static TConvertStatus MemoToUInt16(TConvertInfo &ConvertInfo);
  static TConvertStatus MemoToInt32(TConvertInfo &ConvertInfo);
  static TConvertStatus MemoToUInt32(TConvertInfo &ConvertInfo);
  static TConvertStatus MemoToInt64(TConvertInfo &ConvertInfo);
  static TConvertStatus MemoToUInt64(TConvertInfo &ConvertInfo);
  static TConvertStatus MemoToSingle(TConvertInfo &ConvertInfo);
  static TConvertStatus MemoToFloat(TConvertInfo &ConvertInfo);
  static TConvertStatus MemoToExtended(TConvertInfo &ConvertInfo);
  static TConvertStatus MemoToBCD(TConvertInfo &ConvertInfo);
  static TConvertStatus MemoToFMTBCD(TConvertInfo &ConvertInfo);
  static TConvertStatus MemoToBool(TConvertInfo &ConvertInfo);
  static TConvertStatus MemoToDate(TConvertInfo &ConvertInfo);
  static TConvertStatus MemoToTime(TConvertInfo &ConvertInfo);
  static TConvertStatus MemoToDateTime(TConvertInfo &ConvertInfo);
  static TConvertStatus MemoToSQLTimeStamp(TConvertInfo &ConvertInfo);
  static TConvertStatus MemoToSQLTimeStampOffset(TConvertInfo &ConvertInfo);
  static TConvertStatus MemoToAStr(TConvertInfo &ConvertInfo);
  static TConvertStatus MemoToExtAStr(TConvertInfo &ConvertInfo);
  static TConvertStatus MemoToWStr(TConvertInfo &ConvertInfo);
  static TConvertStatus MemoToExtWStr(TConvertInfo &ConvertInfo);
  static TConvertStatus MemoToVariant(TConvertInfo &ConvertInfo);

  static TConvertStatus WideMemoToInt8(TConvertInfo &ConvertInfo);
  static TConvertStatus WideMemoToUInt8(TConvertInfo &ConvertInfo);
  static TConvertStatus WideMemoToInt16(TConvertInfo &ConvertInfo);
  static TConvertStatus WideMemoToUInt16(TConvertInfo &ConvertInfo);
  static TConvertStatus WideMemoToInt32(TConvertInfo &ConvertInfo);
  static TConvertStatus WideMemoToUInt32(TConvertInfo &ConvertInfo);
  static TConvertStatus WideMemoToInt64(TConvertInfo &ConvertInfo);
  static TConvertStatus WideMemoToUInt64(TConvertInfo &ConvertInfo);
  static TConvertStatus WideMemoToSingle(TConvertInfo &ConvertInfo);
  static TConvertStatus WideMemoToFloat(TConvertInfo &ConvertInfo);
  static TConvertStatus WideMemoToExtended(TConvertInfo &ConvertInfo);
  static TConvertStatus WideMemoToBCD(TConvertInfo &ConvertInfo);
  static TConvertStatus WideMemoToFMTBCD(TConvertInfo &ConvertInfo);
  static TConvertStatus WideMemoToBool(TConvertInfo &ConvertInfo);
  static TConvertStatus WideMemoToDate(TConvertInfo &ConvertInfo);
  static TConvertStatus WideMemoToTime(TConvertInfo &ConvertInfo);
  static TConvertStatus WideMemoToDateTime(TConvertInfo &ConvertInfo);
  static TConvertStatus WideMemoToSQLTimeStamp(TConvertInfo &ConvertInfo);
  static TConvertStatus WideMemoToSQLTimeStampOffset(TConvertInfo &ConvertInfo);
  static TConvertStatus WideMemoToAStr(TConvertInfo &ConvertInfo);
  static TConvertStatus WideMemoToExtAStr(TConvertInfo &ConvertInfo);
  static TConvertStatus WideMemoToWStr(TConvertInfo &ConvertInfo);
  static TConvertStatus WideMemoToExtWStr(TConvertInfo &ConvertInfo);
  static TConvertStatus WideMemoToVariant(TConvertInfo &ConvertInfo);

  // Byte arrays: a fixed-size kind takes the bytes as its stored form when the count is
  // its size (csInvalidBinaryValue otherwise); text kinds take the bytes as characters
  // (dtBytes and dtExtBytes drop trailing zeros); dtGuid needs 16 bytes. The variable
  // kinds take their count from the length word. The Ext sources to date and time-stamp
  // kinds leave the buffer address in Source.
  static TConvertStatus BytesToInt8(TConvertInfo &ConvertInfo);
  static TConvertStatus BytesToUInt8(TConvertInfo &ConvertInfo);
  static TConvertStatus BytesToInt16(TConvertInfo &ConvertInfo);
  static TConvertStatus BytesToUInt16(TConvertInfo &ConvertInfo);
  static TConvertStatus BytesToInt32(TConvertInfo &ConvertInfo);
  static TConvertStatus BytesToUInt32(TConvertInfo &ConvertInfo);
  static TConvertStatus BytesToInt64(TConvertInfo &ConvertInfo);
  static TConvertStatus BytesToUInt64(TConvertInfo &ConvertInfo);
  static TConvertStatus BytesToSingle(TConvertInfo &ConvertInfo);
  static TConvertStatus BytesToFloat(TConvertInfo &ConvertInfo);
  static TConvertStatus BytesToExtended(TConvertInfo &ConvertInfo);
  static TConvertStatus BytesToBCD(TConvertInfo &ConvertInfo);
  static TConvertStatus BytesToFMTBCD(TConvertInfo &ConvertInfo);
  static TConvertStatus BytesToBool(TConvertInfo &ConvertInfo);
  static TConvertStatus BytesToDate(TConvertInfo &ConvertInfo);
  static TConvertStatus BytesToTime(TConvertInfo &ConvertInfo);
  static TConvertStatus BytesToDateTime(TConvertInfo &ConvertInfo);
  static TConvertStatus BytesToSQLTimeStamp(TConvertInfo &ConvertInfo);
  static TConvertStatus BytesToSQLTimeStampOffset(TConvertInfo &ConvertInfo);
  static TConvertStatus BytesToAStr(TConvertInfo &ConvertInfo);
  static TConvertStatus BytesToExtAStr(TConvertInfo &ConvertInfo);
  static TConvertStatus BytesToWStr(TConvertInfo &ConvertInfo);
  static TConvertStatus BytesToExtWStr(TConvertInfo &ConvertInfo);
  static TConvertStatus BytesToBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus BytesToVarBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus BytesToExtBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus BytesToExtVarBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus BytesToVariant(TConvertInfo &ConvertInfo);
  static TConvertStatus BytesToBlob(TConvertInfo &ConvertInfo);
  static TConvertStatus BytesToGuid(TConvertInfo &ConvertInfo);

  static TConvertStatus VarBytesToInt8(TConvertInfo &ConvertInfo);
  static TConvertStatus VarBytesToUInt8(TConvertInfo &ConvertInfo);
  static TConvertStatus VarBytesToInt16(TConvertInfo &ConvertInfo);
  static TConvertStatus VarBytesToUInt16(TConvertInfo &ConvertInfo);
  static TConvertStatus VarBytesToInt32(TConvertInfo &ConvertInfo);
  static TConvertStatus VarBytesToUInt32(TConvertInfo &ConvertInfo);
  static TConvertStatus VarBytesToInt64(TConvertInfo &ConvertInfo);
  static TConvertStatus VarBytesToUInt64(TConvertInfo &ConvertInfo);
  static TConvertStatus VarBytesToSingle(TConvertInfo &ConvertInfo);
  static TConvertStatus VarBytesToFloat(TConvertInfo &ConvertInfo);
  static TConvertStatus VarBytesToExtended(TConvertInfo &ConvertInfo);
  static TConvertStatus VarBytesToBCD(TConvertInfo &ConvertInfo);
  static TConvertStatus VarBytesToFMTBCD(TConvertInfo &ConvertInfo);
  static TConvertStatus VarBytesToBool(TConvertInfo &ConvertInfo);
  static TConvertStatus VarBytesToDate(TConvertInfo &ConvertInfo);
  static TConvertStatus VarBytesToTime(TConvertInfo &ConvertInfo);
  static TConvertStatus VarBytesToDateTime(TConvertInfo &ConvertInfo);
  static TConvertStatus VarBytesToSQLTimeStamp(TConvertInfo &ConvertInfo);
  static TConvertStatus VarBytesToSQLTimeStampOffset(TConvertInfo &ConvertInfo);
  static TConvertStatus VarBytesToAStr(TConvertInfo &ConvertInfo);
  static TConvertStatus VarBytesToExtAStr(TConvertInfo &ConvertInfo);
  static TConvertStatus VarBytesToWStr(TConvertInfo &ConvertInfo);
  static TConvertStatus VarBytesToExtWStr(TConvertInfo &ConvertInfo);
  static TConvertStatus VarBytesToBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus VarBytesToVarBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus VarBytesToExtBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus VarBytesToExtVarBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus VarBytesToVariant(TConvertInfo &ConvertInfo);
  static TConvertStatus VarBytesToBlob(TConvertInfo &ConvertInfo);
  static TConvertStatus VarBytesToGuid(TConvertInfo &ConvertInfo);

  static TConvertStatus ExtBytesToInt8(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtBytesToUInt8(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtBytesToInt16(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtBytesToUInt16(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtBytesToInt32(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtBytesToUInt32(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtBytesToInt64(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtBytesToUInt64(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtBytesToSingle(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtBytesToFloat(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtBytesToExtended(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtBytesToBCD(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtBytesToFMTBCD(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtBytesToBool(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtBytesToDate(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtBytesToTime(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtBytesToDateTime(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtBytesToSQLTimeStamp(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtBytesToSQLTimeStampOffset(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtBytesToAStr(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtBytesToExtAStr(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtBytesToWStr(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtBytesToExtWStr(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtBytesToBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtBytesToVarBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtBytesToExtBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtBytesToExtVarBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtBytesToVariant(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtBytesToBlob(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtBytesToGuid(TConvertInfo &ConvertInfo);

  static TConvertStatus ExtVarBytesToInt8(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtVarBytesToUInt8(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtVarBytesToInt16(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtVarBytesToUInt16(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtVarBytesToInt32(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtVarBytesToUInt32(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtVarBytesToInt64(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtVarBytesToUInt64(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtVarBytesToSingle(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtVarBytesToFloat(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtVarBytesToExtended(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtVarBytesToBCD(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtVarBytesToFMTBCD(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtVarBytesToBool(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtVarBytesToDate(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtVarBytesToTime(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtVarBytesToDateTime(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtVarBytesToSQLTimeStamp(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtVarBytesToSQLTimeStampOffset(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtVarBytesToAStr(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtVarBytesToExtAStr(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtVarBytesToWStr(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtVarBytesToExtWStr(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtVarBytesToBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtVarBytesToVarBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtVarBytesToExtBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtVarBytesToExtVarBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtVarBytesToVariant(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtVarBytesToBlob(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtVarBytesToGuid(TConvertInfo &ConvertInfo);

  // Variants are read by the variant's own readers; whatever a reader raises becomes the
  // target's failure status (the substitute written only with IgnoreConvertErrors). The
  // byte and blob targets copy the variant's payload.
  static TConvertStatus VariantToInt8(TConvertInfo &ConvertInfo);
  static TConvertStatus VariantToUInt8(TConvertInfo &ConvertInfo);
  static TConvertStatus VariantToInt16(TConvertInfo &ConvertInfo);
  static TConvertStatus VariantToUInt16(TConvertInfo &ConvertInfo);
  static TConvertStatus VariantToInt32(TConvertInfo &ConvertInfo);
  static TConvertStatus VariantToUInt32(TConvertInfo &ConvertInfo);
  static TConvertStatus VariantToInt64(TConvertInfo &ConvertInfo);
  static TConvertStatus VariantToUInt64(TConvertInfo &ConvertInfo);
  static TConvertStatus VariantToSingle(TConvertInfo &ConvertInfo);
  static TConvertStatus VariantToFloat(TConvertInfo &ConvertInfo);
  static TConvertStatus VariantToExtended(TConvertInfo &ConvertInfo);
  static TConvertStatus VariantToBCD(TConvertInfo &ConvertInfo);
  static TConvertStatus VariantToFMTBCD(TConvertInfo &ConvertInfo);
  static TConvertStatus VariantToBool(TConvertInfo &ConvertInfo);
  static TConvertStatus VariantToDate(TConvertInfo &ConvertInfo);
  static TConvertStatus VariantToTime(TConvertInfo &ConvertInfo);
  static TConvertStatus VariantToDateTime(TConvertInfo &ConvertInfo);
  static TConvertStatus VariantToSQLTimeStamp(TConvertInfo &ConvertInfo);
  static TConvertStatus VariantToSQLTimeStampOffset(TConvertInfo &ConvertInfo);
  static TConvertStatus VariantToAStr(TConvertInfo &ConvertInfo);
  static TConvertStatus VariantToExtAStr(TConvertInfo &ConvertInfo);
  static TConvertStatus VariantToWStr(TConvertInfo &ConvertInfo);
  static TConvertStatus VariantToExtWStr(TConvertInfo &ConvertInfo);
  static TConvertStatus VariantToBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus VariantToVarBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus VariantToExtBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus VariantToExtVarBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus VariantToBlob(TConvertInfo &ConvertInfo);
};

}  // namespace qn
