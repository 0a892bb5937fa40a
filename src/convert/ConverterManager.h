// The converter registry: which converter reads a field of one kind as another, and
// which kind a server column is fetched as when a mapping rule asks for a kind.
//
// Both tables are open-addressing hash tables keyed by two 16-bit codes and kept at
// most half full, so a lookup is one hash and a short probe, without allocation.
#pragma once

#include <memory>
#include <vector>

#include "convert/RkDataTypeMap.h"
#include "rowstore/MemData.h"

namespace qn {

// ConverterKeyHash returns the stored hash code of the key (A, B); never 0, which
// marks an empty slot.
constexpr Integer ConverterKeyHash(Word A, Word B) {
  uint32_t H;
  if (A == 0 && B == 0) {
    H = 42;
  } else {
    const uint32_t X = A;
    const uint32_t Y = B;
    H = (X ^ Y) ^ (Y << 3) ^ (X << 6) ^ (Y << 9) ^ (X << 12);
  }
  return static_cast<Integer>(((H & 0x7FFFFFFFu) + 1) & 0x7FFFFFFFu);
}

// TFetchConverter: for a database type within length and scale ranges (-1: open
// bound) and the kind a mapping rule requires, the kind the row store fetches the
// column as, with optional size functions for the field's length and scale.
class TFetchConverter {
 public:
  TFetchConverter(Word DBType, Integer DBLengthMin, Integer DBLengthMax, Integer DBScaleMin, Integer DBScaleMax,
                  Word DestDataType, Word InternalDataType, TCalcSizeFunc CalcLength, TCalcSizeFunc CalcScale)
      : FDBType(DBType), FDBLengthMin(DBLengthMin), FDBLengthMax(DBLengthMax), FDBScaleMin(DBScaleMin),
        FDBScaleMax(DBScaleMax), FDestDataType(DestDataType), FInternalDataType(InternalDataType),
        FCalcLength(CalcLength), FCalcScale(CalcScale) {}

  Word DBType() const { return FDBType; }
  Integer DBLengthMin() const { return FDBLengthMin; }
  Integer DBLengthMax() const { return FDBLengthMax; }
  Integer DBScaleMin() const { return FDBScaleMin; }
  Integer DBScaleMax() const { return FDBScaleMax; }
  Word DestDataType() const { return FDestDataType; }
  Word InternalDataType() const { return FInternalDataType; }
  TCalcSizeFunc CalcLength() const { return FCalcLength; }
  TCalcSizeFunc CalcScale() const { return FCalcScale; }

 private:
  Word FDBType;
  Integer FDBLengthMin;
  Integer FDBLengthMax;
  Integer FDBScaleMin;
  Integer FDBScaleMax;
  Word FDestDataType;
  Word FInternalDataType;
  TCalcSizeFunc FCalcLength;
  TCalcSizeFunc FCalcScale;
};

// TOnDemandConverter: the get converter (SourceDataType to DestDataType, reading a
// field), the put converter (back, writing a field) and the size functions that
// derive the mapped field's length and scale.
class TOnDemandConverter {
 public:
  TOnDemandConverter(Word SourceDataType, Word DestDataType, TConvertProcedure GetDataConverter,
                     TConvertProcedure PutDataConverter, TCalcSizeFunc CalcLength, TCalcSizeFunc CalcScale)
      : FSourceDataType(SourceDataType), FDestDataType(DestDataType), FCalcLength(CalcLength), FCalcScale(CalcScale),
        FGetDataConverter(GetDataConverter), FPutDataConverter(PutDataConverter) {}

  // Clone returns a copy; the caller owns it.
  std::unique_ptr<TOnDemandConverter> Clone() const { return std::make_unique<TOnDemandConverter>(*this); }

  Word SourceDataType() const { return FSourceDataType; }
  Word DestDataType() const { return FDestDataType; }
  TCalcSizeFunc CalcLength() const { return FCalcLength; }
  TCalcSizeFunc CalcScale() const { return FCalcScale; }
  TConvertProcedure GetDataConverter() const { return FGetDataConverter; }
  TConvertProcedure PutDataConverter() const { return FPutDataConverter; }

  void SetSourceDataType(Word Value) { FSourceDataType = Value; }
  void SetDestDataType(Word Value) { FDestDataType = Value; }

 private:
  Word FSourceDataType;
  Word FDestDataType;
  TCalcSizeFunc FCalcLength;
  TCalcSizeFunc FCalcScale;
  TConvertProcedure FGetDataConverter;
  TConvertProcedure FPutDataConverter;
};

// TConverterDictionary: open-addressing table of owned converter objects. The
// capacity is 0 or a power of two (at least 4); the table grows to twice its size
// when an addition finds Count at GrowThreshold (half the capacity). Single entries
// are never removed, so there are no deleted-slot marks.
template <class TValue>
class TConverterDictionary {
 public:
  struct TConverterDictionaryItem {
    Integer HashCode = 0;  // 0: empty slot
    std::unique_ptr<TValue> Value;
  };

  TConverterDictionary() : TConverterDictionary(0) {}
  // Throws EDataTypeMappingError "List capacity out of bounds" for a negative Capacity.
  explicit TConverterDictionary(Integer Capacity) {
    if (Capacity < 0) {
      throw EDataTypeMappingError(u"List capacity out of bounds");
    }
    ApplyCapacity(Capacity);
  }
  virtual ~TConverterDictionary() = default;
  TConverterDictionary(const TConverterDictionary &) = delete;
  TConverterDictionary &operator=(const TConverterDictionary &) = delete;

  // Clear frees every converter and drops the slots (capacity 0).
  void Clear() {
    FItems.clear();
    FItems.shrink_to_fit();
    FCount = 0;
    FGrowThreshold = 0;
  }

  Integer Count() const { return FCount; }
  Integer Capacity() const { return static_cast<Integer>(FItems.size()); }
  Integer GrowThreshold() const { return FGrowThreshold; }
  const std::vector<TConverterDictionaryItem> &Items() const { return FItems; }

 protected:
  // Rebuild moves every entry, with its stored hash code, into a new zeroed array of
  // NewCapacity slots, in old slot order.
  virtual void Rebuild(Integer NewCapacity) {
    std::vector<TConverterDictionaryItem> NewItems(static_cast<size_t>(NewCapacity));
    FGrowThreshold = NewCapacity / 2;
    for (auto &Item : FItems) {
      if (Item.HashCode != 0) {
        auto &Slot = NewItems[static_cast<size_t>(FreeSlotFor(NewItems, Item.HashCode))];
        Slot.HashCode = Item.HashCode;
        Slot.Value = std::move(Item.Value);
      }
    }
    FItems = std::move(NewItems);
  }

  void ApplyCapacity(Integer N) {
    if (N == Capacity()) {
      return;
    }
    if (N < FCount) {
      throw EDataTypeMappingError(u"List capacity out of bounds");
    }
    if (N == 0) {
      Clear();
      return;
    }
    Integer C = 4;
    while (C < N) {
      C *= 2;
    }
    if (C / 2 + C / 4 < N) {
      C *= 2;
    }
    Rebuild(C);
  }

  void Enlarge() { Rebuild(Capacity() == 0 ? 4 : Capacity() * 2); }

  // FindSlot probes from the key's home slot: returns the slot of the first entry
  // that IsHit accepts, or the complement of the empty slot that ends the probe.
  // An empty table yields NotFound.
  template <class TPredicate>
  Integer FindSlot(Integer HashCode, TPredicate IsHit) const {
    const Integer Cap = Capacity();
    if (Cap == 0) {
      return NotFound;
    }
    const Integer Mask = Cap - 1;
    Integer Slot = HashCode & Mask;
    for (;;) {
      const auto &Item = FItems[static_cast<size_t>(Slot)];
      if (Item.HashCode == 0) {
        return ~Slot;
      }
      if (Item.HashCode == HashCode && IsHit(*Item.Value)) {
        return Slot;
      }
      Slot = (Slot + 1) & Mask;
    }
  }

  // AddItem stores Value under HashCode unless IsHit accepts an entry already there,
  // which throws "List does not allow duplicates" and leaves the table unchanged.
  template <class TPredicate>
  void AddItem(Integer HashCode, std::unique_ptr<TValue> Value, TPredicate IsHit) {
    if (FCount >= FGrowThreshold) {
      Enlarge();
    }
    const Integer Slot = FindSlot(HashCode, IsHit);
    if (Slot >= 0) {
      throw EDataTypeMappingError(u"List does not allow duplicates");
    }
    auto &Item = FItems[static_cast<size_t>(~Slot)];
    Item.HashCode = HashCode;
    Item.Value = std::move(Value);
    ++FCount;
  }

  static constexpr Integer NotFound = ~0x7FFFFFFF;

 private:
  static Integer FreeSlotFor(const std::vector<TConverterDictionaryItem> &Items, Integer HashCode) {
    const Integer Mask = static_cast<Integer>(Items.size()) - 1;
    Integer Slot = HashCode & Mask;
    while (Items[static_cast<size_t>(Slot)].HashCode != 0) {
      Slot = (Slot + 1) & Mask;
    }
    return Slot;
  }

  std::vector<TConverterDictionaryItem> FItems;
  Integer FCount = 0;
  Integer FGrowThreshold = 0;
};

// TFetchConverterDictionary: fetch converters keyed by DBType and DestDataType.
class TFetchConverterDictionary : public TConverterDictionary<TFetchConverter> {
 public:
  using TConverterDictionary::TConverterDictionary;

  // Add takes ownership; throws on an entry equal in DBType, DestDataType and all
  // four bounds.
  void Add(std::unique_ptr<TFetchConverter> Value);
  // FindItem returns the first converter on the probe sequence (the one added first)
  // whose ranges admit DBLength and DBScale (-1 admits any range), or null.
  const TFetchConverter *FindItem(Word DBType, Integer DBLength, Integer DBScale, Word DestDataType) const;
};

// TOnDemandConverterDictionary: on-demand converters keyed by SourceDataType and
// DestDataType.
class TOnDemandConverterDictionary : public TConverterDictionary<TOnDemandConverter> {
 public:
  using TConverterDictionary::TConverterDictionary;

  // Add takes ownership; throws on a duplicate key.
  void Add(std::unique_ptr<TOnDemandConverter> Value);
  const TOnDemandConverter *FindItem(Word SourceDataType, Word DestDataType) const;

  // CloneSourceConverter adds a copy of (S, D) with source N, if (S, D) exists.
  void CloneSourceConverter(Word SourceDataType, Word DestDataType, Word NewDataType);
  // CloneDestConverter adds a copy of (S, D) with destination N, if (S, D) exists.
  void CloneDestConverter(Word SourceDataType, Word DestDataType, Word NewDataType);
  // CloneConverters adds, for every converter with DataType on either side, a copy
  // with NewDataType in its place (the source side when both match). A duplicate
  // throws and stops the cloning; the copies added before it stay.
  void CloneConverters(Word DataType, Word NewDataType);
};

// TConverterManager: the converter registry. A new registry holds the common
// converter pairs; database layers derive from it and add their own converters.
// Built at start-up, afterwards only read (from any thread).
class TConverterManager {
 public:
  TConverterManager();
  virtual ~TConverterManager();
  TConverterManager(const TConverterManager &) = delete;
  TConverterManager &operator=(const TConverterManager &) = delete;

  // Formats a mapping rule gets when it is added without one; empty in the base.
  virtual String GetDefaultDateFormat() const { return String(); }
  virtual String GetDefaultTimeFormat() const { return String(); }
  virtual String GetDefaultDateTimeFormat() const { return String(); }
  // GetDBProvider: the provider code of the registry's database layer (0 here).
  virtual Word GetDBProvider() const { return 0; }

  void AddFetchConverter(std::unique_ptr<TFetchConverter> FetchConverter);
  // Any length and scale; DestDataType = InternalDataType = RequiredDataType.
  void AddFetchConverter(Word DBType, Word RequiredDataType);
  // Any length and scale; fetched as DestDataType.
  void AddFetchConverter(Word DBType, Word RequiredDataType, Word DestDataType, TCalcSizeFunc CalcLength,
                         TCalcSizeFunc CalcScale);
  // Ranged; DestDataType = InternalDataType = RequiredDataType.
  void AddFetchConverter(Word DBType, Integer DBLengthMin, Integer DBLengthMax, Integer DBScaleMin, Integer DBScaleMax,
                         Word RequiredDataType);
  void AddFetchConverter(Word DBType, Integer DBLengthMin, Integer DBLengthMax, Integer DBScaleMin, Integer DBScaleMax,
                         Word RequiredDataType, Word DestDataType, TCalcSizeFunc CalcLength, TCalcSizeFunc CalcScale);
  void ClearFetchMappers();

  void AddOnDemandConverter(std::unique_ptr<TOnDemandConverter> OnDemandConverter);
  void AddOnDemandConverter(Word SourceType, Word DestType, TConvertProcedure GetDataConverter,
                            TConvertProcedure PutDataConverter, TCalcSizeFunc CalcLength, TCalcSizeFunc CalcScale);
  void ClearOnDemandConverters();

  void CloneOnDemandSourceConverter(Word SourceDataType, Word DestDataType, Word NewDataType);
  void CloneOnDemandDestConverter(Word SourceDataType, Word DestDataType, Word NewDataType);
  void CloneOnDemandConverters(Word SourceDataType, Word NewDataType);

  // DetectFetchConverter returns the registry's converter or null; the registry
  // keeps ownership.
  const TFetchConverter *DetectFetchConverter(Word DBType, Integer DBLength, Integer DBScale, Word DestDataType) const {
    return FFetchConverters.FindItem(DBType, DBLength, DBScale, DestDataType);
  }
  // DetectOnDemandConverter returns the pair or null. The registry does not fold
  // kinds: callers pass dtBytes for dtVarBytes and dtExtBytes for dtExtVarBytes
  // as the source.
  const TOnDemandConverter *DetectOnDemandConverter(Word SourceDataType, Word DestDataType) const {
    return FOnDemandConverters.FindItem(SourceDataType, DestDataType);
  }

  const TFetchConverterDictionary &FetchConverters() const { return FFetchConverters; }
  const TOnDemandConverterDictionary &OnDemandConverters() const { return FOnDemandConverters; }

 private:
  TFetchConverterDictionary FFetchConverters{256};
  TOnDemandConverterDictionary FOnDemandConverters{2048};
};

}  // namespace qn
