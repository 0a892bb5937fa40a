// TRkRecordSet: data-type mapping of field values (rule choice, converters attached on
// demand, conversion on read and write) and the field-encryption state.
#include <algorithm>
#include <cstring>

#include "convert/ConverterManager.h"
#include "convert/DBTypeInfos.h"
#include "convert/MapRules.h"
#include "convert/RkDataTypeMap.h"
#include "rowstore/Marshal.h"
#include "runtime/FormatSettings.h"
#include "runtime/SysUtils.h"
#include "session/RkConnection.h"
#include "session/RkEncryptor.h"
#include "session/RkRecordSet.h"

namespace qn {

namespace {

// The test is one-way: a rule for dtAStr accepts a dtExtAStr field, but a rule for dtExtAStr does
// not accept a dtAStr field.
bool SameTextKind(Word RuleType, Word FieldType) noexcept {
  return RuleType == FieldType || (RuleType == dtAStr && FieldType == dtExtAStr) ||
         (RuleType == dtWStr && FieldType == dtExtWStr);
}

}  // namespace

// ---- Rules and converters --------------------------------------------------------------

TRkMapRule *TRkRecordSet::GetMapRule(StringView FieldName, Word DBType, Integer DBLength, Integer DBScale) const {
  TRkConnection *C = FCommand->GetConnection();
  // Field-name rules beat type rules, and within each kind the record set beats the connection. A
  // connection rule for a field name therefore wins over a type rule of the record set.
  if (TRkMapRule *R = FDataTypeMap->DetectFieldNameMapRule(FieldName, DBType, DBLength, DBScale)) {
    return R;
  }
  if (C != nullptr) {
    if (TRkMapRule *R = C->DataTypeMap().DetectFieldNameMapRule(FieldName, DBType, DBLength, DBScale)) {
      return R;
    }
  }
  if (TRkMapRule *R = FDataTypeMap->DetectDBTypeMapRule(DBType, DBLength, DBScale)) {
    return R;
  }
  return C != nullptr ? C->DataTypeMap().DetectDBTypeMapRule(DBType, DBLength, DBScale) : nullptr;
}

const TFetchConverter *TRkRecordSet::GetMapFetchConverter(StringView FieldName, Word DBType, Integer DBLength,
                                                          Integer DBScale) const {
  // Encrypted fields get no fetch converter even when a rule matches them.
  if (IsEncryptedField(FieldName)) {
    return nullptr;
  }
  TRkMapRule *Rule = GetMapRule(FieldName, DBType, DBLength, DBScale);
  if (Rule == nullptr) {
    return nullptr;
  }
  return FDataTypeMap->GetConverterManager().DetectFetchConverter(DBType, DBLength, DBScale, Rule->DataType());
}

const TOnDemandConverter *TRkRecordSet::GetMapOnDemandConverter(TRkFieldDesc &Field, TRkMapRule *&MapRule) {
  return GetMapOnDemandConverter(Field.Name(), Field.DataType(), Field.DBType(), Field.DBLength(), Field.DBScale(),
                                 MapRule);
}

const TOnDemandConverter *TRkRecordSet::GetMapOnDemandConverter(StringView FieldName, Word DataType, Word DBType,
                                                                Integer DBLength, Integer DBScale,
                                                                TRkMapRule *&MapRule) {
  // MapRule reports its own result: null means no mapping is needed, while a rule with a null
  // return means that one applies but no converter was found for it.
  MapRule = GetMapRule(FieldName, DBType, DBLength, DBScale);
  if (MapRule == nullptr) {
    return nullptr;
  }
  // The field already has the form the rule asks for, with -1 in the rule standing for any length
  // or scale. The rule is cleared so that the caller does not attach it.
  if (SameTextKind(MapRule->DataType(), DataType) &&
      (MapRule->FieldLength() == -1 || MapRule->FieldLength() == DBLength) &&
      (MapRule->FieldScale() == -1 || MapRule->FieldScale() == DBScale)) {
    MapRule = nullptr;
    return nullptr;
  }
  // The variable-length byte types share the converters of their fixed counterparts, so the lookup
  // uses those as the source type.
  Word Source = DataType;
  if (Source == dtVarBytes) {
    Source = dtBytes;
  } else if (Source == dtExtVarBytes) {
    Source = dtExtBytes;
  }
  return FDataTypeMap->GetConverterManager().DetectOnDemandConverter(Source, MapRule->DataType());
}

bool TRkRecordSet::IsEqualDataTypes(const TFieldDesc &Field, const TRkMapRule &MapRule) {
  if (Field.DataType() != MapRule.DataType()) {
    return false;
  }
  // Length matters only for text, byte and decimal types, and scale only for the decimals; for the
  // rest an equal type is enough.
  const bool LengthHolds = MapRule.FieldLength() == -1 || MapRule.FieldLength() == Field.Length();
  switch (Field.DataType()) {
    case dtAStr:
    case dtExtAStr:
    case dtWStr:
    case dtExtWStr:
    case dtBytes:
    case dtVarBytes:
    case dtExtVarBytes:
      return LengthHolds;
    case dtBCD:
    case dtFMTBCD:
      return LengthHolds && (MapRule.FieldScale() == -1 || MapRule.FieldScale() == Field.Scale());
    default:
      return true;
  }
}

void TRkRecordSet::InternalInitFieldDescs() {
  TMemData::InternalInitFieldDescs();
  // Encryption is set up before the early return below, so it works with data-type mapping
  // switched off or without rules.
  InitEncryptedFields();
  TRkConnection *C = FCommand->GetConnection();
  if (!FDataTypeMap->Enabled() || (FDataTypeMap->Count() == 0 && (C == nullptr || C->DataTypeMap().Count() == 0))) {
    return;
  }
  for (Integer I = 0; I < Fields().Count(); ++I) {
    auto *F = dynamic_cast<TRkFieldDesc *>(Fields()[I]);
    if (F == nullptr) {
      continue;
    }
    // Cleared first, because a field without a matching rule leaves the loop early and would
    // otherwise keep the mapping of an earlier setup.
    F->SetMapRule(nullptr);
    F->SetOnDemandConverter(nullptr);
    TRkMapRule *Rule = nullptr;
    const TOnDemandConverter *Conv = GetMapOnDemandConverter(*F, Rule);
    if (Rule == nullptr || IsEqualDataTypes(*F, *Rule)) {
      continue;
    }
    // The rule is kept even without a converter. GetFieldData and PutFieldData test the converter,
    // so such a field takes the unmapped path.
    F->SetMapRule(Rule);
    if (Conv == nullptr) {
      continue;
    }
    F->SetOnDemandConverter(Conv);
    const bool ValueLen = HasValueLen(Conv->DestDataType());
    F->SetMapHasValueLen(ValueLen);
    // The rule's own length wins, then the converter's calculation. Failing both, a type with a
    // value length gets 20 and another type keeps the field's length; scale below follows the same
    // order without a fixed number.
    if (Rule->FieldLength() >= 0) {
      F->SetMapLength(Rule->FieldLength());
    } else if (Conv->CalcLength() != nullptr) {
      F->SetMapLength(Conv->CalcLength()(F->Length()));
    } else {
      F->SetMapLength(ValueLen ? 20 : F->Length());
    }
    if (Rule->FieldScale() >= 0) {
      F->SetMapScale(Rule->FieldScale());
    } else if (Conv->CalcScale() != nullptr) {
      F->SetMapScale(Conv->CalcScale()(F->Scale()));
    } else {
      F->SetMapScale(F->Scale());
    }
  }
}

// ---- Conversion ------------------------------------------------------------------------

void *TRkRecordSet::GetBufForDataMappingConverter(void *Source, Word DataType, bool HasParent, bool NeedConvert) {
  // Converters work on dates in a plain form, unlike the record buffer, so date types get a
  // temporary block. Other types get Source itself back, and callers compare the pointers to learn
  // whether there is a block to free.
  TDateFormat Format{};
  size_t Size = 0;
  switch (DataType) {
    case dtDate:
      Format = TDateFormat::dfDate;
      Size = 4;
      break;
    case dtTime:
      Format = TDateFormat::dfTime;
      Size = 4;
      break;
    case dtDateTime:
      Format = TDateFormat::dfMSecs;
      Size = 8;
      break;
    default:
      return Source;
  }
  void *Buf = Marshal::AllocHGlobal(Size);
  std::memset(Buf, 0, Size);
  // Reading fills the block from the record. Writing passes false and gets a zeroed block for the
  // converter's output.
  if (NeedConvert) {
    try {
      GetDateFromBuf(Source, Buf, HasParent, Format);
    } catch (...) {
      // The caller has not received the pointer yet, so nobody else could free the block.
      Marshal::FreeHGlobal(Buf);
      throw;
    }
  }
  return Buf;
}

void TRkRecordSet::PutBufAfterDataMappingConverter(const void *Source, void *Dest, Word DataType, bool HasParent) {
  // Counterpart of GetBufForDataMappingConverter. Types outside the three date cases were
  // converted straight into the destination, so nothing remains to be copied.
  switch (DataType) {
    case dtDate:
      PutDateToBuf(Dest, Source, HasParent, TDateFormat::dfDate);
      break;
    case dtTime:
      PutDateToBuf(Dest, Source, HasParent, TDateFormat::dfTime);
      break;
    case dtDateTime:
      PutDateToBuf(Dest, Source, HasParent, TDateFormat::dfMSecs);
      break;
    default:
      break;
  }
}

void TRkRecordSet::RaiseMappingError(TRkFieldDesc &Field, TConvertStatus Status, const void *Value, Word Length,
                                     Word DataType) {
  String Text;
  // The value's text is extra detail for the message. If it cannot be made, Text stays empty and
  // the mapping error is still thrown; this method does not return.
  try {
    Variant V;
    GetDataAsVariant(const_cast<void *>(Value), Length, DataType, 0, false, false, V, false);
    Text = VarToStr(V);
  } catch (...) {  // NOLINT(bugprone-empty-catch): the mapping error is what matters
  }
  throw EDataMappingError(Field.Name(), Status, Text);
}

void TRkRecordSet::GetFieldData(TFieldDesc &Field, void *DataBuf, Word &DataLen, void *Dest, bool NeedConvert) {
  // Without a conversion asked for, the field's kind does not matter: no cast per value.
  auto *F = NeedConvert ? dynamic_cast<TRkFieldDesc *>(&Field) : nullptr;
  if (!NeedConvert || F == nullptr || F->OnDemandConverter() == nullptr) {
    TMemData::GetFieldData(Field, DataBuf, DataLen, Dest, NeedConvert);
    return;
  }
  const TOnDemandConverter &Conv = *F->OnDemandConverter();
  const TRkMapRule *Rule = F->MapRule();
  void *Src = GetBufForDataMappingConverter(DataBuf, F->DataType(), F->HasParent(), true);
  // Frees the temporary date block on each way out, including the throw from RaiseMappingError; a
  // Src equal to DataBuf belongs to the caller and is left alone.
  struct TFreeSrc {
    void *Buf;
    void *Keep;
    ~TFreeSrc() {
      if (Buf != Keep) {
        Marshal::FreeHGlobal(Buf);
      }
    }
  } Guard{Src, DataBuf};
  // One FConvertInfo serves reads and writes alike, so conversions on a record set must not
  // overlap. It is reset for each value so that nothing carries over from the last one.
  TConvertInfo &I = FConvertInfo;
  I = TConvertInfo{};
  I.StringHeap = FStringHeap;
  I.Source = Src;
  // A type without a stored length leaves DataLen without meaning, so the declared length is used.
  I.SourceLen = F->HasValueLen() ? DataLen : F->Length();
  I.SourceScale = F->Scale();
  I.Dest = Dest;
  I.DestLen = F->GetMapLength();
  I.DestScale = F->MapScale();
  I.IgnoreConvertErrors = Rule != nullptr && Rule->IgnoreErrors();
  if (Rule != nullptr) {
    I.Format = Rule->Format();
  }
  I.FormatSettingsPtr = &DefaultFormatSettings();
  const TConvertStatus Status = Conv.GetDataConverter()(I);
  if (Status != TConvertStatus::csSuccess && !I.IgnoreConvertErrors) {
    // The caller sees length 0 after a failure, but the error text still needs the real length, so
    // it is saved first.
    const Word Len = DataLen;
    DataLen = 0;
    RaiseMappingError(*F, Status, DataBuf, Len, F->DataType());
  }
  // DestLen went in as the capacity, and its value after the conversion is reported as the length.
  // Mapped types without a value length report 0.
  DataLen = HasValueLen(F->GetMapDataType()) ? static_cast<Word>(I.DestLen) : Word{0};
}

void TRkRecordSet::PutFieldData(TFieldDesc &Field, void *DataBuf, void *DataLenPtr, void *ValuePtr, Word ValueLen,
                                bool NeedConvert, bool IsDatabaseValue) {
  auto *F = dynamic_cast<TRkFieldDesc *>(&Field);
  if (!NeedConvert || F == nullptr || F->OnDemandConverter() == nullptr) {
    TMemData::PutFieldData(Field, DataBuf, DataLenPtr, ValuePtr, ValueLen, NeedConvert, IsDatabaseValue);
    return;
  }
  const TOnDemandConverter &Conv = *F->OnDemandConverter();
  const TRkMapRule *Rule = F->MapRule();
  // For date types the converter writes to a temporary block, so the record's date changes only at
  // the last step, after success or an ignored error.
  void *Dst = GetBufForDataMappingConverter(DataBuf, F->DataType(), F->HasParent(), false);
  struct TFreeDst {
    void *Buf;
    void *Keep;
    ~TFreeDst() {
      if (Buf != Keep) {
        Marshal::FreeHGlobal(Buf);
      }
    }
  } Guard{Dst, DataBuf};
  TConvertInfo &I = FConvertInfo;
  I = TConvertInfo{};
  I.StringHeap = FStringHeap;
  I.Source = ValuePtr;
  // Source and destination swap roles compared with GetFieldData: the mapped type describes the
  // incoming value and the field's own type the stored one.
  I.SourceLen = HasValueLen(F->GetMapDataType()) ? ValueLen : F->GetMapLength();
  I.SourceScale = F->MapScale();
  I.Dest = Dst;
  I.DestLen = F->Length();
  I.DestScale = F->Scale();
  I.IgnoreConvertErrors = Rule != nullptr && Rule->IgnoreErrors();
  if (Rule != nullptr) {
    I.Format = Rule->Format();
  }
  I.FormatSettingsPtr = &DefaultFormatSettings();
  const TConvertStatus Status = Conv.PutDataConverter()(I);
  if (Status != TConvertStatus::csSuccess && !I.IgnoreConvertErrors) {
    // The stored length is zeroed before the throw, so the record does not claim a value of the
    // old length over half-written data.
    if (F->HasValueLen() && DataLenPtr != nullptr) {
      const Word Zero = 0;
      std::memcpy(DataLenPtr, &Zero, sizeof(Zero));
    }
    RaiseMappingError(*F, Status, ValuePtr, ValueLen, F->GetMapDataType());
  }
  if (F->HasValueLen() && DataLenPtr != nullptr) {
    const auto Len = static_cast<Word>(I.DestLen);
    // The length sits at an untyped address in the record, and memcpy writes it without assuming
    // alignment.
    std::memcpy(DataLenPtr, &Len, sizeof(Len));
  }
  PutBufAfterDataMappingConverter(Dst, DataBuf, F->DataType(), F->HasParent());
}

void *TRkRecordSet::GetMappedDataBuf(TFieldDesc &Field, void *DataBuf, Word &DataLen, Word &DataType, bool &HasParent,
                                     bool &IsFixed, bool &NativeBuffer) {
  auto *F = dynamic_cast<TRkFieldDesc *>(&Field);
  if (F == nullptr || F->OnDemandConverter() == nullptr) {
    // The result is either DataBuf itself or a new block from Marshal. The caller must free it
    // exactly when it differs from DataBuf.
    return DataBuf;
  }
  DataType = F->GetMapDataType();
  const Integer Size = GetBufferSize(DataType, F->GetMapLength());
  // At least one byte is allocated, so a mapped size of 0 still gives a distinct block.
  void *Buffer = Marshal::AllocHGlobal(size_t(std::max<Integer>(Size, 1)));
  try {
    void *Src = GetBufForDataMappingConverter(Buffer, DataType, HasParent, false);
    try {
      // GetFieldData delivers dates in the converter's plain form, so they go through Src and are
      // then put into Buffer in record form. For other types Src is Buffer and the second call
      // does nothing.
      GetFieldData(Field, DataBuf, DataLen, Src, true);
      PutBufAfterDataMappingConverter(Src, Buffer, DataType, HasParent);
    } catch (...) {
      if (Src != Buffer) {
        Marshal::FreeHGlobal(Src);
      }
      throw;
    }
    if (Src != Buffer) {
      Marshal::FreeHGlobal(Src);
    }
  } catch (...) {
    // The inner handler frees only a separate Src and rethrows; Buffer is freed here, once, for
    // both cases.
    Marshal::FreeHGlobal(Buffer);
    throw;
  }
  HasParent = false;
  IsFixed = false;
  NativeBuffer = false;
  return Buffer;
}

// ---- Encryption state ------------------------------------------------------------------

bool TRkRecordSet::IsEncryptableDataType(Word DataType) {
  // Only text, variable-length bytes and large objects qualify. Fixed-size types, dtBytes among
  // them, do not, and InitEncryptedFields throws when one is listed.
  switch (DataType) {
    case dtAStr:
    case dtExtAStr:
    case dtWStr:
    case dtExtWStr:
    case dtVarBytes:
    case dtExtVarBytes:
    case dtBlob:
    case dtMemo:
    case dtWideMemo:
      return true;
    default:
      return false;
  }
}

bool TRkRecordSet::IsEncryptedField(StringView FieldName) const {
  if (FEncryptor == nullptr || FEncryptedFields.empty()) {
    return false;
  }
  // The name list is parsed again on each call, so this suits setup work; per-value checks use the
  // bits read by GetEncrypted.
  std::vector<String> Names;
  FCommand->GetSQLInfo().NamesToList(FEncryptedFields, Names, true);
  const String Name = FCommand->GetSQLInfo().NormalizeName(FieldName, false, false);
  for (const String &N : Names) {
    if (N == Name) {
      return true;
    }
  }
  return false;
}

void TRkRecordSet::InitEncryptedFields() {
  if (FEncryptor == nullptr || FEncryptedFields.empty()) {
    return;
  }
  std::vector<String> Names;
  FCommand->GetSQLInfo().NamesToList(FEncryptedFields, Names, true);
  auto Listed = [&](const String &Name) {
    const String N = FCommand->GetSQLInfo().NormalizeName(Name, false, false);
    return std::find(Names.begin(), Names.end(), N) != Names.end();
  };
  Integer K = 0;
  for (Integer I = 0; I < Fields().Count(); ++I) {
    auto *F = dynamic_cast<TRkFieldDesc *>(Fields()[I]);
    // A field may be listed by its name in the record set or by its actual column name; either is
    // enough.
    if (F == nullptr || (!Listed(F->Name()) && !Listed(F->ActualName()))) {
      continue;
    }
    const bool Calculated =
        F->FieldDescKind() == TFieldDescKind::fdkCalculated || F->FieldDescKind() == TFieldDescKind::fdkInternalCalc;
    if (Calculated || F->HasParent() || !IsEncryptableDataType(F->DataType())) {
      const TDBTypeInfo *Info = DBTypeInfos().FindTypeInfo(F->DBType());
      throw Exception(u"Data type can't be encrypted: " + (Info != nullptr ? Info->Name() : IntToStr(F->DataType())));
    }
    F->SetEncryptor(TRkEncryptorUtils::Encryptor(*FEncryptor));
    F->SetDecryptor(TRkEncryptorUtils::Decryptor(*FEncryptor));
    // Packs a byte offset and a bit mask into one number. The first field (K = 0) gets 1, the
    // eighth 128, and the tenth (K = 9) 1 * 256 + 2 = 258: byte 1, mask 2.
    F->SetEncryptState((K / 8) * 256 + (1 << (K % 8)));
    ++K;
  }
}

bool TRkRecordSet::GetEncrypted(TFieldDesc &Field, void *RecBuf) {
  if (FEncryptedFieldCount == 0) {
    return false;  // nothing to look up for any field (the usual case, asked per value)
  }
  auto *F = dynamic_cast<TRkFieldDesc *>(&Field);
  if (F == nullptr || F->EncryptState() < 0) {
    return false;
  }
  // Undoes the packing from InitEncryptedFields: 258 / 256 = 1 picks the byte and 258 % 256 = 2
  // the bit. A negative state means the field has no bit, so it must be ruled out first.
  const uint8_t B = static_cast<uint8_t *>(RecBuf)[FEncryptStateOffset + F->EncryptState() / 256];
  return (B & (F->EncryptState() % 256)) != 0;
}

void TRkRecordSet::SetEncrypted(TFieldDesc &Field, void *RecBuf, bool Value) {
  if (FEncryptedFieldCount == 0) {
    return;
  }
  auto *F = dynamic_cast<TRkFieldDesc *>(&Field);
  if (F == nullptr || F->EncryptState() < 0) {
    return;
  }
  uint8_t &B = static_cast<uint8_t *>(RecBuf)[FEncryptStateOffset + F->EncryptState() / 256];
  const auto Mask = static_cast<uint8_t>(F->EncryptState() % 256);
  // Eight fields share a byte, so only this field's bit may change.
  B = Value ? static_cast<uint8_t>(B | Mask) : static_cast<uint8_t>(B & ~Mask);
}

void TRkRecordSet::SetNull(TFieldDesc &Field, void *RecBuf, bool Value) {
  TMemData::SetNull(Field, RecBuf, Value);
  // The encrypted bit follows the null flag: a null value clears it and a non-null one sets it.
  // For fields without a bit SetEncrypted does nothing, so the call needs no test here.
  SetEncrypted(Field, RecBuf, !Value);
}

}  // namespace qn
