// The converter pairs every registry starts with: the conversions between the
// common kinds that each database layer inherits.
#pragma once

#include <span>

#include "convert/RkDataTypeMap.h"
#include "rowstore/MemData.h"

namespace qn {

// TCommonConverterPair: one registration of the common list. A converter that is
// not built yet is null.
struct TCommonConverterPair {
  Word SourceType;
  Word DestType;
  TConvertProcedure GetDataConverter;  // SourceType to DestType
  TConvertProcedure PutDataConverter;  // DestType to SourceType
  TCalcSizeFunc CalcLength;
  TCalcSizeFunc CalcScale;
};

constexpr size_t CommonConverterPairCount = 752;

// CommonConverterPairs: the pairs in registration order (by source, then by
// destination); no pair occurs twice.
std::span<const TCommonConverterPair> CommonConverterPairs();

}  // namespace qn
