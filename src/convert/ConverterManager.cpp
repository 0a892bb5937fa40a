/*
 * Implements two converter tables and the registry that owns them. Additions through the registry
 * build a converter object and pass its ownership to a dictionary, which hashes two kind codes and
 * compares the whole key while probing. Fetch converters also carry length and scale ranges, so
 * several can share one pair of codes, whereas an on-demand pair is unique. Cloning registers an
 * existing on-demand converter under another kind by copying it, changing one side of the key and
 * adding the copy through the same duplicate check. Lookups return pointers that the tables still
 * own.
 */
#include "convert/ConverterManager.h"

#include "convert/CommonConverterPairs.h"

namespace qn {

namespace {

// Both bounds are inclusive and -1 leaves a side open: 10 lies in (1, -1) but not in (1, 9). A
// Value of -1 matches whatever the bounds are.
bool InRange(Integer Value, Integer Min, Integer Max) {
  if (Value == -1) {
    return true;
  }
  return (Min == -1 || Min <= Value) && (Max == -1 || Value <= Max);
}

}  // namespace

void TFetchConverterDictionary::Add(std::unique_ptr<TFetchConverter> Value) {
  // New refers to the converter object itself, not to the unique_ptr, so it stays valid for the
  // comparison after Value has been moved into AddItem.
  const TFetchConverter &New = *Value;
  const Integer Hash = ConverterKeyHash(New.DBType(), New.DestDataType());
  AddItem(Hash, std::move(Value), [&New](const TFetchConverter &Item) {
    // The ranges are compared for equality, not overlap: 1..10 and 5..20 can both be stored for
    // one pair of codes.
    return Item.DBType() == New.DBType() && Item.DestDataType() == New.DestDataType() &&
           Item.DBLengthMin() == New.DBLengthMin() && Item.DBLengthMax() == New.DBLengthMax() &&
           Item.DBScaleMin() == New.DBScaleMin() && Item.DBScaleMax() == New.DBScaleMax();
  });
}

const TFetchConverter *TFetchConverterDictionary::FindItem(Word DBType, Integer DBLength, Integer DBScale,
                                                           Word DestDataType) const {
  // The hash leaves the ranges out, so all candidates for the two codes share one hash code and
  // the predicate picks among them by range.
  const Integer Slot = FindSlot(ConverterKeyHash(DBType, DestDataType), [&](const TFetchConverter &Item) {
    return Item.DBType() == DBType && Item.DestDataType() == DestDataType &&
           InRange(DBLength, Item.DBLengthMin(), Item.DBLengthMax()) &&
           InRange(DBScale, Item.DBScaleMin(), Item.DBScaleMax());
  });
  // A miss is negative, being either the complement of an empty slot or NotFound for a table
  // without slots.
  return Slot >= 0 ? Items()[static_cast<size_t>(Slot)].Value.get() : nullptr;
}

void TOnDemandConverterDictionary::Add(std::unique_ptr<TOnDemandConverter> Value) {
  const Word Source = Value->SourceDataType();
  const Word Dest = Value->DestDataType();
  AddItem(ConverterKeyHash(Source, Dest), std::move(Value), [=](const TOnDemandConverter &Item) {
    return Item.SourceDataType() == Source && Item.DestDataType() == Dest;
  });
}

const TOnDemandConverter *TOnDemandConverterDictionary::FindItem(Word SourceDataType, Word DestDataType) const {
  const Integer Slot = FindSlot(ConverterKeyHash(SourceDataType, DestDataType), [=](const TOnDemandConverter &Item) {
    return Item.SourceDataType() == SourceDataType && Item.DestDataType() == DestDataType;
  });
  return Slot >= 0 ? Items()[static_cast<size_t>(Slot)].Value.get() : nullptr;
}

// Does nothing if the pair is missing. If the new key is already taken, as it is when NewDataType
// equals SourceDataType, Add throws and the copy is freed.
void TOnDemandConverterDictionary::CloneSourceConverter(Word SourceDataType, Word DestDataType, Word NewDataType) {
  if (const TOnDemandConverter *Found = FindItem(SourceDataType, DestDataType)) {
    auto Copy = Found->Clone();
    // The key may change only on the copy: a stored converter sits in the slot chosen by the hash
    // of its old key and would no longer be found.
    Copy->SetSourceDataType(NewDataType);
    Add(std::move(Copy));
  }
}

void TOnDemandConverterDictionary::CloneDestConverter(Word SourceDataType, Word DestDataType, Word NewDataType) {
  if (const TOnDemandConverter *Found = FindItem(SourceDataType, DestDataType)) {
    auto Copy = Found->Clone();
    Copy->SetDestDataType(NewDataType);
    Add(std::move(Copy));
  }
}

void TOnDemandConverterDictionary::CloneConverters(Word DataType, Word NewDataType) {
  // Copies first: an addition may rebuild the table under the walk.
  std::vector<std::unique_ptr<TOnDemandConverter>> Copies;
  for (const auto &Item : Items()) {
    // Empty slots hold a null Value, so they must be skipped before the dereference below.
    if (Item.HashCode == 0) {
      continue;
    }
    const TOnDemandConverter &Conv = *Item.Value;
    // With DataType 5 and NewDataType 9, (5, 7) yields (9, 7), (3, 5) yields (3, 9) and (5, 5)
    // yields only (9, 5).
    if (Conv.SourceDataType() == DataType) {
      Copies.push_back(Conv.Clone());
      Copies.back()->SetSourceDataType(NewDataType);
    } else if (Conv.DestDataType() == DataType) {
      Copies.push_back(Conv.Clone());
      Copies.back()->SetDestDataType(NewDataType);
    }
  }
  for (auto &Copy : Copies) {
    Add(std::move(Copy));
  }
}

TConverterManager::TConverterManager() {
  // The table is built for 2048 entries before this runs. ApplyCapacity makes that 4096 slots,
  // since 2048 / 2 + 2048 / 4 = 1536 is below 2048, so it first grows at the 2049th entry.
  for (const TCommonConverterPair &Pair : CommonConverterPairs()) {
    AddOnDemandConverter(Pair.SourceType, Pair.DestType, Pair.GetDataConverter, Pair.PutDataConverter, Pair.CalcLength,
                         Pair.CalcScale);
  }
}

TConverterManager::~TConverterManager() {
  ClearFetchMappers();
  ClearOnDemandConverters();
}

void TConverterManager::AddFetchConverter(std::unique_ptr<TFetchConverter> FetchConverter) {
  FFetchConverters.Add(std::move(FetchConverter));
}

void TConverterManager::AddFetchConverter(Word DBType, Word RequiredDataType) {
  AddFetchConverter(DBType, -1, -1, -1, -1, RequiredDataType, RequiredDataType, nullptr, nullptr);
}

void TConverterManager::AddFetchConverter(Word DBType, Word RequiredDataType, Word DestDataType,
                                          TCalcSizeFunc CalcLength, TCalcSizeFunc CalcScale) {
  AddFetchConverter(DBType, -1, -1, -1, -1, RequiredDataType, DestDataType, CalcLength, CalcScale);
}

void TConverterManager::AddFetchConverter(Word DBType, Integer DBLengthMin, Integer DBLengthMax, Integer DBScaleMin,
                                          Integer DBScaleMax, Word RequiredDataType) {
  AddFetchConverter(DBType, DBLengthMin, DBLengthMax, DBScaleMin, DBScaleMax, RequiredDataType, RequiredDataType,
                    nullptr, nullptr);
}

// The names shift here: RequiredDataType becomes the converter's DestDataType, which is the lookup
// key, and DestDataType becomes its InternalDataType, the kind the column is fetched as.
void TConverterManager::AddFetchConverter(Word DBType, Integer DBLengthMin, Integer DBLengthMax, Integer DBScaleMin,
                                          Integer DBScaleMax, Word RequiredDataType, Word DestDataType,
                                          TCalcSizeFunc CalcLength, TCalcSizeFunc CalcScale) {
  AddFetchConverter(std::make_unique<TFetchConverter>(DBType, DBLengthMin, DBLengthMax, DBScaleMin, DBScaleMax,
                                                      RequiredDataType, DestDataType, CalcLength, CalcScale));
}

void TConverterManager::ClearFetchMappers() { FFetchConverters.Clear(); }

void TConverterManager::AddOnDemandConverter(std::unique_ptr<TOnDemandConverter> OnDemandConverter) {
  FOnDemandConverters.Add(std::move(OnDemandConverter));
}

void TConverterManager::AddOnDemandConverter(Word SourceType, Word DestType, TConvertProcedure GetDataConverter,
                                             TConvertProcedure PutDataConverter, TCalcSizeFunc CalcLength,
                                             TCalcSizeFunc CalcScale) {
  AddOnDemandConverter(std::make_unique<TOnDemandConverter>(SourceType, DestType, GetDataConverter, PutDataConverter,
                                                            CalcLength, CalcScale));
}

// Also removes the common pairs added by the constructor, and invalidates pointers obtained from
// DetectOnDemandConverter. The reserved slots go too, so later additions start again from 4.
void TConverterManager::ClearOnDemandConverters() { FOnDemandConverters.Clear(); }

void TConverterManager::CloneOnDemandSourceConverter(Word SourceDataType, Word DestDataType, Word NewDataType) {
  FOnDemandConverters.CloneSourceConverter(SourceDataType, DestDataType, NewDataType);
}

void TConverterManager::CloneOnDemandDestConverter(Word SourceDataType, Word DestDataType, Word NewDataType) {
  FOnDemandConverters.CloneDestConverter(SourceDataType, DestDataType, NewDataType);
}

// SourceDataType is matched against both sides of each pair, not just the source.
void TConverterManager::CloneOnDemandConverters(Word SourceDataType, Word NewDataType) {
  FOnDemandConverters.CloneConverters(SourceDataType, NewDataType);
}

}  // namespace qn
