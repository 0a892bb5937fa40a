// TData: the abstract row store. It owns the field descriptors of a result, lays out
// record buffers (values, length words, null flags), manages the values a record keeps
// outside itself (string-heap texts, blobs, variant objects, composite values), reads,
// writes and compares single field values, and fixes the life of a data object: prepare,
// open, close, clones and events.
//
// The layers above plug in by overriding: the row store adds the rows, the database
// record set fills them and widens value access, layout and comparison for its own kinds.
// Records are raw buffers that every layer reads in place; nothing here copies a record
// except the record operations that say so. The class-level predicates (buffer sizes,
// blob and complex kinds, date forms) live in the traits object that DataClass returns,
// so a field descriptor can classify its type without a data object.
//
// Constructors and destructors run the base operations only: a derived class whose
// CreateDataObjects adds objects creates them in its own constructor as well, and one whose
// Close, FreeData or FreeDataObjects add work calls Close from its own destructor.
#pragma once

#include <bitset>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "base/EnumSet.h"
#include "base/RkObjectList.h"
#include "rowstore/DataClass.h"
#include "rowstore/FieldDesc.h"
#include "rowstore/ItemHeader.h"
#include "rowstore/MemData.h"
#include "rowstore/SortColumn.h"
#include "runtime/System.h"
#include "runtime/Variants.h"

namespace qn {

class TBlob;
class TSharedObject;
class TStringHeap;
class TCondition;
class TConstraint;
class TFieldConstraint;
class TObjectType;

// Cached-update status of a row.
enum class TItemStatus : Byte { isUnmodified = 0, isUpdated = 1, isAppended = 2, isDeleted = 3 };
using TItemTypes = TEnumSet<TItemStatus>;
// Result of applying a row's cached change.
enum class TUpdateRecAction : Byte {
  urFail = 0,
  urAbort = 1,
  urSkip = 2,
  urRetry = 3,
  urApplied = 4,
  urNone = 5,
  urSuspended = 6,
};
// Cached outcome of the omit rule of a row.
enum class TItemFilterState : Byte { fsNotChecked = 0, fsNotOmitted = 1, fsOmitted = 2 };
enum class TUpdateRecKind : Byte { ukUpdate = 0, ukInsert = 1, ukDelete = 2 };
using TUpdateRecKinds = TEnumSet<TUpdateRecKind>;

// TRecBookmark: a row's place; Order is its record number, -1 when there was no row.
struct TRecBookmark {
  Integer RefreshIteration = 0;
  PItemHeader Item = nullptr;
  Integer Order = -1;
};
static_assert(sizeof(TRecBookmark) == 24);
using PRecBookmark = TRecBookmark *;

// TFieldTypeSet: a set of data-type codes up to 255.
using TFieldTypeSet = std::bitset<256>;

using TOnModifyRecord = std::function<void()>;
using TOnApplyRecord = std::function<void(TUpdateRecKind UpdateKind, TUpdateRecAction &Action, bool LastItem)>;
using TOnFieldsChanged = std::function<void()>;
using TOnGetCachedFields = std::function<void()>;
using TOnGetCachedBuffer = std::function<void(void *Buffer, void *Source)>;
using TFilterFunc = std::function<bool(void *RecBuf)>;

class TData {
 public:
  TData();
  virtual ~TData();
  TData(const TData &) = delete;
  TData &operator=(const TData &) = delete;

  // ---- Class-level operations ----------------------------------------------------------
  // DataClass: the traits of this row-store class; a layer with its own kinds returns its
  // own. Field descriptors created by this data carry it.
  virtual const TDataClass &DataClass() const noexcept { return TDataClass::Instance(); }
  Integer GetBufferSize(Word DataType, Integer DataLen) const { return DataClass().GetBufferSize(DataType, DataLen); }
  bool IsBlobDataType(Word DataType) const { return DataClass().IsBlobDataType(DataType); }
  bool IsObjectDataType(Word DataType) const { return DataClass().IsObjectDataType(DataType); }
  bool IsSharedObjectDataType(Word DataType) const { return DataClass().IsSharedObjectDataType(DataType); }
  bool IsComplexDataType(Word DataType) const { return DataClass().IsComplexDataType(DataType); }
  bool HasValueLen(Word DataType) const { return DataClass().HasValueLen(DataType); }
  void GetDateFromBuf(const void *Buf, void *Date, bool HasParent, TDateFormat Format) const {
    DataClass().GetDateFromBuf(Buf, Date, HasParent, Format);
  }
  void PutDateToBuf(void *Buf, const void *Date, bool HasParent, TDateFormat Format) const {
    DataClass().PutDateToBuf(Buf, Date, HasParent, Format);
  }

  // ---- Lifecycle -----------------------------------------------------------------------
  // Open: nothing when active. Otherwise InitData, InternalOpen and the parse of a non-empty
  // filter text; a failure frees the data and the filter expression and passes on.
  void Open();
  // Close: closes the clones, then unbinds (a clone) or InternalClose; the cleanup (not
  // active, FreeData, fields cleared unless prepared or not automatic, filter expression
  // freed) runs in every case.
  void Close();
  virtual void Prepare();
  virtual void UnPrepare();
  virtual bool IsFullReopen() { return true; }
  virtual void Reopen();
  virtual bool FieldListDependsOnParams() { return false; }

  // ---- Fields --------------------------------------------------------------------------
  // CreateFieldDesc: a new descriptor of this data's descriptor class, carrying DataClass.
  virtual std::unique_ptr<TFieldDesc> CreateFieldDesc() const;
  virtual void InitFields();
  virtual void ExplicitInitFields();
  virtual void ClearFields();
  // InitObjectFields: appends the child descriptors of a composite or array field (depth
  // first, ParentField nullptr at the top).
  void InitObjectFields(TObjectType *ObjectType, TFieldDesc *ParentField);
  virtual String GetChildFieldName(Integer Index) const;
  TFieldDesc *FindField(StringView Name) const;
  TFieldDesc *FieldByName(StringView Name) const;
  // HasFields: some descriptor's DataType (when at most 255) is in FieldTypes.
  bool HasFields(const TFieldTypeSet &FieldTypes) const;
  // IsEqualDataType: the same DataType (for dtBytes also the same Length), Field1 no blob.
  bool IsEqualDataType(const TFieldDesc &Field1, const TFieldDesc &Field2) const;
  bool CheckHasBlobFields();
  bool CheckHasComplexFields();

  // ---- Record layout -------------------------------------------------------------------
  // InitRecordSize: offsets of the data fields, DataSize and RecordSize.
  virtual void InitRecordSize();
  // InitCalcDataSize: offsets of the calculated fields, CalcDataSize and CalcRecordSize.
  void InitCalcDataSize();
  virtual Integer GetNullFlagSize() const { return 1; }
  virtual Integer GetNullFlagsSize() const;
  // AllocRecBuf: RecordSize bytes, not initialised; release with FreeRecBuf.
  void *AllocRecBuf() const;
  static void FreeRecBuf(void *RecBuf) noexcept;
  // InitRecord: every outside reference nil (when there are complex fields) and every
  // top-level data field NULL.
  virtual void InitRecord(void *RecBuf);

  // ---- Null flags and changed flags ----------------------------------------------------
  virtual bool GetNull(TFieldDesc &Field, void *RecBuf);
  // NullFlagDecides: whether Field's null flag alone says what GetNull says, so a reader of
  // many values may look at the flag at NullFlagOffset instead; not for a child field or a
  // blob, nor for the kinds a record set keeps in objects.
  virtual bool NullFlagDecides(const TFieldDesc &Field) const;
  // NullFlagOffset: where a top-level field's null flag sits in a record.
  Integer NullFlagOffset(const TFieldDesc &Field) const noexcept {
    return Field.FieldDescKind() == TFieldDescKind::fdkCalculated
               ? FRecordSize + FCalcDataSize + Field.ActualFieldNo() - 1
               : FDataSize + Field.FieldNo() - 1;
  }
  virtual void SetNull(TFieldDesc &Field, void *RecBuf, bool Value);
  virtual bool GetChanged(TFieldDesc &Field, void *RecBuf);
  virtual void SetChanged(TFieldDesc &Field, void *RecBuf, bool Value);

  // ---- Complex values ------------------------------------------------------------------
  virtual void CreateComplexField(void *RecBuf, TFieldDesc &Field);
  void CreateComplexFields(void *RecBuf, bool WithBlob);
  virtual void FreeComplexField(void *RecBuf, TFieldDesc &Field);
  void FreeComplexFields(void *RecBuf, bool WithBlob);
  virtual void AddRefComplexFields(void *RecBuf, bool CreateBlob);
  virtual void CopyComplexField(void *SourceRecBuf, void *DestRecBuf, TFieldDesc &Field);
  void CopyComplexFields(void *SourceRecBuf, void *DestRecBuf, bool WithBlob);
  virtual void AddRef(void *RecBuf);
  virtual void ReleaseRef(void *RecBuf, bool IsResync, bool WithBlob);

  // ---- Child fields --------------------------------------------------------------------
  // GetChildField: the value of a child field from its top-level ancestor's object value.
  // A value returned with NativeBuffer false is the caller's (Marshal::FreeHGlobal).
  virtual void GetChildField(TFieldDesc &Field, void *RecBuf, void *&ValuePtr, Word &ValueLen, bool &IsBlank,
                             bool &NativeBuffer);
  virtual bool GetChildFieldIsNull(TFieldDesc &Field, void *RecBuf);
  void PutChildField(TFieldDesc &Field, void *RecBuf, const void *ValuePtr, Word ValueLen);
  // GetChildFieldPath: the attribute path of a child field below its top-level ancestor
  // (A[2].B) and that ancestor.
  static String GetChildFieldPath(const TFieldDesc &Field, TFieldDesc *&TopField);

  // ---- Blobs ---------------------------------------------------------------------------
  static TSharedObject *GetBlobFromBuf(const void *Buf) noexcept;
  // GetBlob: the blob of a blob field; Exception "Field is not BLOB" for other fields, an
  // assertion failure when the record holds no blob object.
  TBlob *GetBlob(TFieldDesc &Field, void *RecBuf);
  void SetBlob(TFieldDesc &Field, void *RecBuf, TBlob *Blob);
  // Blob access in the caller's encoding (TrueUnicode: UTF-16 bytes, else 8-bit bytes).
  Cardinal ReadBlob(TBlob &Blob, Cardinal Position, Cardinal Count, void *Dest, bool FromRollback, bool TrueUnicode);
  void WriteBlob(TBlob &Blob, Cardinal Position, Cardinal Count, const void *Source, bool TrueUnicode);
  Cardinal TruncateBlob(TBlob &Blob, Cardinal Size, bool TrueUnicode);
  Cardinal GetBlobSize(TBlob &Blob, bool FromRollback, bool TrueUnicode);
  void SetBlobSize(TBlob &Blob, Cardinal NewSize, bool FromRollback, bool TrueUnicode);
  Cardinal ReadBlob(TFieldDesc &Field, void *RecBuf, Cardinal Position, Cardinal Count, void *Dest, bool FromRollback,
                    bool TrueUnicode);
  void WriteBlob(TFieldDesc &Field, void *RecBuf, Cardinal Position, Cardinal Count, const void *Source,
                 bool TrueUnicode);
  Cardinal TruncateBlob(TFieldDesc &Field, void *RecBuf, Cardinal Size, bool TrueUnicode);
  Cardinal GetBlobSize(TFieldDesc &Field, void *RecBuf, bool FromRollback, bool TrueUnicode);
  void SetBlobSize(TFieldDesc &Field, void *RecBuf, Cardinal NewSize, bool FromRollback, bool TrueUnicode);

  // ---- Field values --------------------------------------------------------------------
  // GetDataBuf: the field's value in RecBuf; DataLenPtr the address of its length word
  // (nullptr without one). Length words may sit at odd addresses: read them with Marshal.
  static void *GetDataBuf(void *RecBuf, const TFieldDesc &Field, void *&DataLenPtr) noexcept;
  void *GetFieldBuf(void *RecBuf, TFieldDesc &Field, Word &DataLen, bool &IsBlank, bool &NativeBuffer);
  virtual void *GetMappedDataBuf(TFieldDesc &Field, void *DataBuf, Word &DataLen, Word &DataType, bool &HasParent,
                                 bool &IsFixed, bool &NativeBuffer);
  void *GetMappedFieldBuf(void *RecBuf, TFieldDesc &Field, Word &DataLen, Word &DataType, bool &HasParent,
                          bool &IsFixed, bool &IsBlank, bool &NativeBuffer);
  // GetField: copies the field's value into Dest (GetFieldData), trims text as the
  // trimming options say; a NULL field leaves Dest alone, except that a blob or object
  // field still delivers its reference.
  virtual void GetField(TFieldDesc &Field, void *RecBuf, void *Dest, Word &DestLen, bool NeedConvert, bool &IsBlank);
  virtual void GetFieldData(TFieldDesc &Field, void *DataBuf, Word &DataLen, void *Dest, bool NeedConvert);
  // PutField: stores a value (nullptr: NULL) and marks the field changed.
  virtual void PutField(TFieldDesc &Field, void *RecBuf, void *ValuePtr, Word ValueLen, bool NeedConvert,
                        bool IsDatabaseValue = false);
  virtual void PutFieldData(TFieldDesc &Field, void *DataBuf, void *DataLenPtr, void *ValuePtr, Word ValueLen,
                            bool NeedConvert, bool IsDatabaseValue = false);
  // NeedConvertEOL: lone line feeds become CR LF when text is read.
  virtual bool NeedConvertEOL() { return false; }

  virtual void GetFieldAsVariant(TFieldDesc &Field, void *RecBuf, Variant &Value, bool UseRollback = false);
  // GetDataAsVariant: the value in DataBuf as a Variant; EConvertError "Cannot convert type
  // <code>" for a kind without a Variant form.
  virtual void GetDataAsVariant(void *DataBuf, Word DataLen, Word DataType, Word SubDataType, bool HasParent,
                                bool IsFixed, Variant &Value, bool UseRollback);
  virtual void GetMappedFieldAsVariant(TFieldDesc &Field, void *RecBuf, Variant &Value, bool UseRollback = false,
                                       bool FlatRecBuf = false);
  virtual void GetMappedDataAsVariant(TFieldDesc &Field, void *DataBuf, Word DataLen, Variant &Value,
                                      bool UseRollback = false, bool FlatRecBuf = false);
  virtual void PutFieldAsVariant(TFieldDesc &Field, void *RecBuf, const Variant &Value, bool IsDatabaseValue = false);
  // PutDataAsVariant: stores Value in DataBuf; EConvertError "Cannot convert type" for a
  // Variant kind the data type does not take.
  virtual void PutDataAsVariant(void *DataBuf, void *DataLenPtr, Word DataType, Word Len, Word Scale, bool HasParent,
                                const Variant &Value, bool IsDatabaseValue);

  // ---- Comparison ----------------------------------------------------------------------
  // The sign says how the first operand (the value, or the field of RecBuf1) orders
  // against the second.
  Integer CompareFields(void *RecBuf1, void *RecBuf2, TFieldDesc &Field, TCompareOptions Options, bool Mapped);
  Integer CompareFieldValue(const void *ValuePtr, Word ValueLen, Word ValueType, TFieldDesc &Field, void *RecBuf,
                            TCompareOptions Options, bool Mapped);
  virtual Integer CompareValueWithData(const void *ValuePtr, Word ValueLen, Word ValueType, const void *DataBuf,
                                       Word DataLen, Word DataType, bool HasParent, bool IsFixed,
                                       TCompareOptions Options);
  virtual TCompareOptions GetSortOptions(const TSortColumn &SortColumn) const;

  // ---- Clones --------------------------------------------------------------------------
  virtual void BindData(TData *Source);
  virtual void UnbindData();
  // MoveData: Dest takes over this data's objects; this data gets fresh ones.
  void MoveData(TData &Dest);
  void UpdateClonedData();
  void NotifyClonedData();
  void CloseClonedData();
  // AcquireCloneSection: nullptr without clones; otherwise the clone lock, entered.
  std::recursive_mutex *AcquireCloneSection();
  virtual void RefreshFromSourceData();
  virtual void NotifyFromSourceData();

  // ---- Record hooks --------------------------------------------------------------------
  virtual void EnsureRecordData(void *RecBuf, bool Flag);
  virtual void GetRecord(void *RecBuf);
  virtual void GetNextRecord(void *RecBuf);
  virtual void GetPriorRecord(void *RecBuf);
  virtual void PutRecord(void *RecBuf);
  virtual void AppendRecord(void *RecBuf);
  virtual void InsertRecord(void *RecBuf);
  virtual void UpdateRecord(void *RecBuf);
  virtual void DeleteRecord();
  void AppendBlankRecord();
  virtual void EditRecord(void *RecBuf);
  virtual void PostRecord(void *RecBuf);
  virtual void CancelRecord(void *RecBuf);

  // ---- Navigation and bookmarks --------------------------------------------------------
  virtual bool GetEof() { return FEOF; }
  virtual bool GetBof() { return FBOF; }
  virtual Integer GetRecordCount() { return FRecordCount; }
  virtual Integer GetRecordNo() { return -1; }
  virtual void SetRecordNo(Integer) {}
  virtual void SetToBegin();
  virtual void SetToEnd();
  virtual void GetBookmark(TRecBookmark &Bookmark);
  virtual void SetToBookmark(const TRecBookmark *Bookmark);
  virtual bool BookmarkValid(const TRecBookmark *Bookmark);
  virtual Integer CompareBookmarks(const TRecBookmark *Bookmark1, const TRecBookmark *Bookmark2);
  virtual bool NeedGetRecordAfterGotoBookmark() { return false; }
  void StartSearch() noexcept { FRecordSearch = true; }
  void EndSearch() noexcept { FRecordSearch = false; }

  // ---- Cached updates ------------------------------------------------------------------
  void SetCachedUpdates(bool Value);
  virtual bool GetUpdatesPending() { return false; }
  virtual TItemStatus GetUpdateStatus() { return TItemStatus::isUnmodified; }
  virtual TUpdateRecAction GetUpdateResult() { return TUpdateRecAction::urNone; }
  virtual bool HasUpdatedOrDeletedRecords() { return false; }
  virtual void SetCacheRecBuf(void *, void *) {}
  virtual void ApplyUpdates(TUpdateRecKinds) {}
  virtual void CommitUpdates() {}
  virtual void CancelUpdates() {}
  virtual void RestoreUpdates() {}
  virtual void RevertRecord() {}
  virtual void ApplyRecord(TUpdateRecKind UpdateKind, TUpdateRecAction &Action, bool LastItem);
  virtual void GetOldRecord(void *) {}
  virtual void FilterUpdated() {}
  virtual void SetFilterItemTypes(TItemTypes Value) { FFilterItemTypes = Value; }
  virtual void SetExpressionRecBuf(void *) {}
  // IsFiltered: cached-update mode, a filter function, a parsed filter expression or a
  // master-detail filter function.
  bool IsFiltered() const noexcept;

  // ---- Events --------------------------------------------------------------------------
  virtual void DoAppend();
  virtual void DoDelete();
  virtual void DoUpdate();
  virtual void DoCacheChanged();
  virtual void DoCacheApplied();
  virtual void DoCacheCanceled();
  void DoAfterApplyUpdates();

  // ---- Properties ----------------------------------------------------------------------
  bool Active() const noexcept { return FActive; }
  // MarkActive: rows built in memory, without a query, count as an open result.
  void MarkActive() noexcept { FActive = true; }
  bool Prepared() const noexcept { return FPrepared; }
  bool Cloned() const noexcept { return FSourceData != nullptr; }
  TData *SourceData() const noexcept { return FSourceData; }
  bool CachedUpdates() const noexcept { return FCachedUpdates; }
  bool LocalUpdate() const noexcept { return FLocalUpdate; }
  void SetLocalUpdate(bool Value) noexcept { FLocalUpdate = Value; }
  bool InCacheProcessing() const noexcept { return FInCacheProcessing; }
  void *NewCacheRecBuf() const noexcept { return FNewCacheRecBuf; }
  void *OldCacheRecBuf() const noexcept { return FOldCacheRecBuf; }
  bool UpdatesPending() { return GetUpdatesPending(); }
  bool Bof() { return GetBof(); }
  bool Eof() { return GetEof(); }
  Integer RecordCount() { return GetRecordCount(); }
  Integer RecordNo() { return GetRecordNo(); }
  TFieldDescs &Fields() const noexcept { return *FFields; }
  Integer RecordSize() const noexcept { return FRecordSize; }
  Integer DataSize() const noexcept { return FDataSize; }
  Integer CalcDataSize() const noexcept { return FCalcDataSize; }
  Integer CalcRecordSize() const noexcept { return FCalcRecordSize; }
  TStringHeap &StringHeap() const noexcept { return *FStringHeap; }
  bool HasBlobFields() const noexcept { return FHasBlobFields; }
  bool HasComplexFields() const noexcept { return FHasComplexFields; }
  bool SparseArrays() const noexcept { return FSparseArrays; }
  void SetSparseArrays(bool Value) noexcept { FSparseArrays = Value; }
  bool TrimFixedChar() const noexcept { return FTrimFixedChar; }
  virtual void SetTrimFixedChar(bool Value) { FTrimFixedChar = Value; }
  bool TrimVarChar() const noexcept { return FTrimVarChar; }
  virtual void SetTrimVarChar(bool Value) { FTrimVarChar = Value; }
  bool SetEmptyStrToNull() const noexcept { return FSetEmptyStrToNull; }
  void SetSetEmptyStrToNull(bool Value) noexcept { FSetEmptyStrToNull = Value; }
  bool RequireEmptyStrToNull() const noexcept { return FRequireEmptyStrToNull; }
  bool AutoInitFields() const noexcept { return FAutoInitFields; }
  void SetAutoInitFields(bool Value) noexcept { FAutoInitFields = Value; }
  bool FilterCaseInsensitive() const noexcept { return FFilterCaseInsensitive; }
  void SetFilterCaseInsensitive(bool Value) noexcept { FFilterCaseInsensitive = Value; }
  bool FilterNoPartialCompare() const noexcept { return FFilterNoPartialCompare; }
  void SetFilterNoPartialCompare(bool Value) noexcept { FFilterNoPartialCompare = Value; }
  TItemTypes FilterItemTypes() const noexcept { return FFilterItemTypes; }
  TCondition *FilterCondition() const noexcept { return FFilterCondition; }
  TRkObjectList<TConstraint> &Constraints() const noexcept { return *FConstraints; }
  TRkObjectList<TFieldConstraint> &FieldConstraints() const noexcept { return *FFieldConstraints; }
  void *ExpressionRecBuf() const noexcept { return FExpressionRecBuf; }

  const TFilterFunc &FilterFunc() const noexcept { return FFilterFunc; }
  void SetFilterFunc(TFilterFunc Value) { FFilterFunc = std::move(Value); }
  const TFilterFunc &FilterMDFunc() const noexcept { return FFilterMDFunc; }
  void SetFilterMDFunc(TFilterFunc Value) { FFilterMDFunc = std::move(Value); }
  const TFilterFunc &FilterRangeFunc() const noexcept { return FFilterRangeFunc; }
  void SetFilterRangeFunc(TFilterFunc Value) { FFilterRangeFunc = std::move(Value); }

  const TOnModifyRecord &OnClose() const noexcept { return FOnClose; }
  void SetOnClose(TOnModifyRecord Value) { FOnClose = std::move(Value); }
  void SetOnAppend(TOnModifyRecord Value) { FOnAppend = std::move(Value); }
  void SetOnDelete(TOnModifyRecord Value) { FOnDelete = std::move(Value); }
  void SetOnUpdate(TOnModifyRecord Value) { FOnUpdate = std::move(Value); }
  void SetOnApplyRecord(TOnApplyRecord Value) { FOnApplyRecord = std::move(Value); }
  void SetOnCacheChanged(TOnModifyRecord Value) { FOnCacheChanged = std::move(Value); }
  void SetOnCacheApplied(TOnModifyRecord Value) { FOnCacheApplied = std::move(Value); }
  void SetOnCacheCanceled(TOnModifyRecord Value) { FOnCacheCanceled = std::move(Value); }
  void SetAfterApplyUpdates(TOnModifyRecord Value) { FAfterApplyUpdates = std::move(Value); }
  void SetOnFieldsChanged(TOnFieldsChanged Value) { FOnFieldsChanged = std::move(Value); }
  void SetOnGetCachedFields(TOnGetCachedFields Value) { FOnGetCachedFields = std::move(Value); }
  const TOnGetCachedBuffer &OnGetCachedBuffer() const noexcept { return FOnGetCachedBuffer; }
  void SetOnGetCachedBuffer(TOnGetCachedBuffer Value) { FOnGetCachedBuffer = std::move(Value); }

 protected:
  virtual void InternalPrepare() {}
  virtual void InternalUnPrepare() {}
  virtual void InternalOpen(bool DisableInitFields);
  virtual void InternalClose() {}
  virtual void InitData();
  virtual void FreeData();
  virtual void CreateDataObjects();
  virtual void FreeDataObjects();
  // CreateFieldDescs: one descriptor per source column; none here.
  virtual void CreateFieldDescs() {}
  virtual void InternalInitFieldDescs();
  // FreeFilterExpression: the parsed filter expression goes, the text stays.
  void FreeFilterExpression();
  // TrimOptionFor: the trimming option that applies to a fixed or variable text.
  bool TrimOptionFor(bool IsFixed) const noexcept { return IsFixed ? FTrimFixedChar : FTrimVarChar; }

  bool FActive = false;
  bool FPrepared = false;
  bool FCachedUpdates = false;
  bool FLocalUpdate = false;
  bool FInCacheProcessing = false;
  void *FNewCacheRecBuf = nullptr;
  void *FOldCacheRecBuf = nullptr;
  TOnModifyRecord FOnClose;
  TOnModifyRecord FOnAppend;
  TOnModifyRecord FOnDelete;
  TOnModifyRecord FOnUpdate;
  TOnApplyRecord FOnApplyRecord;
  TOnModifyRecord FOnCacheChanged;
  TOnModifyRecord FOnCacheApplied;
  TOnModifyRecord FOnCacheCanceled;
  TOnModifyRecord FAfterApplyUpdates;
  bool FAutoInitFields = true;
  bool FTrimFixedChar = false;
  bool FTrimVarChar = false;
  TOnFieldsChanged FOnFieldsChanged;
  TFilterFunc FFilterFunc;
  TFilterFunc FFilterMDFunc;
  TFilterFunc FFilterRangeFunc;
  bool FFilterCaseInsensitive = false;
  bool FFilterNoPartialCompare = false;
  TItemTypes FFilterItemTypes;
  bool FFilterUseRollBack = false;
  bool FRecordSearch = false;
  TCondition *FFilterCondition = nullptr;
  TRkObjectList<TConstraint> *FConstraints = nullptr;
  TRkObjectList<TFieldConstraint> *FFieldConstraints = nullptr;
  bool FHasBlobFields = false;
  bool FHasComplexFields = false;
  bool FSparseArrays = false;
  TOnGetCachedFields FOnGetCachedFields;
  TOnGetCachedBuffer FOnGetCachedBuffer;
  Integer FDataSize = 0;
  Integer FRecordSize = 0;
  Integer FCalcDataSize = 0;
  Integer FCalcRecordSize = 0;
  void *FExpressionRecBuf = nullptr;
  TStringHeap *FStringHeap = nullptr;
  bool FSetEmptyStrToNull = false;
  bool FRequireEmptyStrToNull = false;
  Integer FRecordNoOffset = 0;
  Integer FRecordCount = 0;
  bool FBOF = true;
  bool FEOF = true;
  TFieldDescs *FFields = nullptr;
  TData *FSourceData = nullptr;
  std::unique_ptr<std::vector<TData *>> FClonedDataList;
  std::unique_ptr<std::recursive_mutex> FCloneSection;

 private:
  // ForEachBlob: Visit(TBlob &) for every blob object of the top-level blob fields of RecBuf.
  template <class TVisit>
  void ForEachBlob(void *RecBuf, TVisit Visit);
  // The text comparisons of a value (ValueLen below 1: zero-terminated) with a field's
  // data of any type.
  Integer CompareAnsiValue(const AnsiChar *ValuePtr, Integer ValueLen, const void *DataBuf, Word DataLen, Word DataType,
                           bool Trim, TCompareOptions Options);
  Integer CompareWideValue(const WideChar *ValuePtr, Integer ValueLen, const void *DataBuf, Word DataLen, Word DataType,
                           bool Trim, TCompareOptions Options);
};

}  // namespace qn
