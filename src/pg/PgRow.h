// TPgRow: a value of a composite (row) type: a buffer with one slot per attribute of its
// row type, read and written by attribute name (also along paths into nested rows), and
// converted to and from the server's row text, a parenthesised, comma-separated list of
// attribute values. Record sets keep one per record in their composite fields.
//
// Buffer layout (the row type's BufferSize bytes): the slot of each attribute at its
// Offset, Size bytes long, in the row store's form of its kind, except that dates and
// times hold a date-time number. Texts kept in the slot (dtAStr, dtWStr) are a 16-bit
// length and the characters with a zero after them; texts kept aside (dtExtAStr,
// dtExtWStr) a 16-bit length and the address of a heap block (length + 1 bytes, or
// length + 1 UTF-16 units). Lengths count bytes for 8-bit text and UTF-16 units for
// UTF-16 text, as everywhere in the row store. The value-object kinds (blobs, nested
// rows, cursors, numerics, dates, times, intervals, geometric values) hold the reference
// of their object, made with the buffer. After the slots one null byte per attribute:
// 255 null, 0 not null.
#pragma once

#include <vector>

#include "pg/PgType.h"
#include "rowstore/DBObject.h"

namespace qn {

class TPgDate;
class TPgTime;
class TPgTimeStamp;
class TPgInterval;
class TPgSQLLargeObject;
class TPgPoint;
class TPgLSeg;
class TPgBox;
class TPgPath;
class TPgPolygon;
class TPgCircle;
class TPgLine;
class TPgCursor;
class TPgGisGeometry;

class TPgRow : public TDBObject {
 public:
  // TPgRow: holds one reference of RowType (none: set one before use) and, with a type,
  // makes the buffer with the value objects of its attributes.
  explicit TPgRow(TPgRowType *RowType = nullptr);
  ~TPgRow() override;

  TPgRowType *RowType() const noexcept { return static_cast<TPgRowType *>(FObjectType); }
  // SetRowType: another type drops the buffer with every value; it is made again on
  // first use.
  void SetRowType(TPgRowType *Value);
  // SetObjectType: only row types (an assertion failure otherwise).
  void SetObjectType(TObjectType *Value) override;
  // Buffer: the attribute storage, made first when there is none (null without a type).
  void *Buffer() const;
  bool HasBuffer() const noexcept { return FBuffer != nullptr; }

  // IsNull: no row type or buffer, or every attribute null.
  bool GetIsNull() const override;
  // Assign: a copy of Source's values; both must have the same row type (an assertion
  // failure otherwise). A source without buffer frees this row's buffer.
  void Assign(const TPgRow &Source);

  // The row store's access to attribute fields. GetAttributeValue: IsBlank for a null
  // attribute; ValuePtr at the characters of a text (ValueLen its length) or at the slot
  // (ValueLen its size); no buffer: IsBlank and a null pointer. PutAttributeValue: a null
  // ValuePtr makes the attribute null (a blob only when its object is empty); texts take
  // ValueLen characters, cut to the attribute's length; dates a day number of the time
  // stamp form, times milliseconds of the day, date-times milliseconds since 0001-01-01;
  // other kinds their slot's bytes.
  void GetAttributeValue(const String &Path, void *&ValuePtr, Word &ValueLen, bool &IsBlank,
                         bool &NativeBuffer) override;
  void PutAttributeValue(const String &Path, const void *ValuePtr, Word ValueLen) override;
  bool GetAttributeIsNull(const String &Path) override { return GetAttrIsNull(Path); }

  bool GetAttrIsNull(StringView Name) const;
  // SetAttrIsNull: nothing without a buffer; a blob set null is emptied.
  void SetAttrIsNull(StringView Name, bool Value);
  // AttrValueEx: a Null variant for a null attribute; scalars by their kind; with
  // AllowObject the value object of an object kind as a by-reference variant (no
  // reference is added: the row keeps it), otherwise its text (a nested row its row text,
  // a cursor its name, a blob its text). "Cannot convert type" for other kinds.
  Variant AttrValueEx(StringView Name, bool AllowObject) const;
  // GetAttrValue: the plain value, AttrValueEx(Name, false).
  Variant GetAttrValue(StringView Name) const { return AttrValueEx(Name, false); }
  // SetAttrValue: Null or Empty makes the attribute null; a text is read as the server
  // writes a value of the attribute's kind (texts cut to the attribute's length); other
  // variants are converted by the kind; value objects take their text form.
  void SetAttrValue(StringView Name, const Variant &Value);

  // Texts of attributes: empty for a null attribute.
  String GetAttrAsString(StringView Name) const;
  void SetAttrAsString(StringView Name, StringView Value) { SetAttrValue(Name, Variant(String(Value))); }
  AnsiString GetAsAnsiString(StringView Name) const;
  void SetAsAnsiString(StringView Name, AnsiStringView Value) { SetAttrValue(Name, Variant(AnsiString(Value))); }
  String GetAsWideString(StringView Name) const { return GetAttrAsString(Name); }
  void SetAsWideString(StringView Name, StringView Value) { SetAttrAsString(Name, Value); }

  // The value objects of attributes. A getter needs the attribute to be of the kind of
  // its class ("Cannot convert type" otherwise) and answers the object the row keeps. A
  // setter makes the row keep Value instead of its own object (one reference added) and
  // the attribute not null; a null Value makes the attribute null.
  TPgDate *GetAsPgDate(StringView Name) const;
  void SetAsPgDate(StringView Name, TPgDate *Value);
  TPgTime *GetAsPgTime(StringView Name) const;
  void SetAsPgTime(StringView Name, TPgTime *Value);
  TPgTimeStamp *GetAsPgTimeStamp(StringView Name) const;
  void SetAsPgTimeStamp(StringView Name, TPgTimeStamp *Value);
  TPgInterval *GetAsPgInterval(StringView Name) const;
  void SetAsPgInterval(StringView Name, TPgInterval *Value);
  TPgSQLLargeObject *GetAsPgLargeObject(StringView Name) const;
  void SetAsPgLargeObject(StringView Name, TPgSQLLargeObject *Value);
  TPgPoint *GetAsPgPoint(StringView Name) const;
  void SetAsPgPoint(StringView Name, TPgPoint *Value);
  TPgLSeg *GetAsPgLSeg(StringView Name) const;
  void SetAsPgLSeg(StringView Name, TPgLSeg *Value);
  TPgBox *GetAsPgBox(StringView Name) const;
  void SetAsPgBox(StringView Name, TPgBox *Value);
  TPgPath *GetAsPgPath(StringView Name) const;
  void SetAsPgPath(StringView Name, TPgPath *Value);
  TPgPolygon *GetAsPgPolygon(StringView Name) const;
  void SetAsPgPolygon(StringView Name, TPgPolygon *Value);
  TPgCircle *GetAsPgCircle(StringView Name) const;
  void SetAsPgCircle(StringView Name, TPgCircle *Value);
  TPgLine *GetAsPgLine(StringView Name) const;
  void SetAsPgLine(StringView Name, TPgLine *Value);
  TPgCursor *GetAsPgCursor(StringView Name) const;
  void SetAsPgCursor(StringView Name, TPgCursor *Value);
  TPgRow *GetAsPgRow(StringView Name) const;
  void SetAsPgRow(StringView Name, TPgRow *Value);
  TPgGisGeometry *GetAsPgGis(StringView Name) const;
  void SetAsPgGis(StringView Name, TPgGisGeometry *Value);

  // AsString: the row text; empty without a row type.
  String AsString() const;
  // SetAsString: reads a row text ("Invalid ROW string" when malformed; the fields before
  // the fault keep their values). Attributes without a field become null.
  void SetAsString(StringView Text);

  // TAttrRef: an attribute and the row whose buffer holds it.
  struct TAttrRef {
    TPgRow *Row;
    TAttribute *Attr;
  };
  // Locate: the attribute a path names and the row it lies in; "Row type not set", or
  // "Attribute %s not found" for a path that names none. Parents (when given) receives
  // the composite attributes the path passes through.
  TAttrRef Locate(StringView Name, std::vector<TAttrRef> *Parents = nullptr) const;
  // SlotOf / the null byte of an attribute of this row's own type.
  uint8_t *SlotOf(const TAttribute &Attr) const;
  bool IsNullAt(const TAttribute &Attr) const;
  void MarkNull(const TAttribute &Attr, bool Null) const;
  // StoreText: Count characters (UTF-16 units) into the text slot of Attr, cut to its
  // length; Wide says what the characters are.
  void StoreText(const TAttribute &Attr, const void *Chars, size_t Count, bool Wide) const;
  // SetNullAt: the attribute null; a blob emptied, a nested row without values.
  void SetNullAt(const TAttribute &Attr);

 private:
  void RequireRowType() const;
  void FreeBuffer() noexcept;
  // MarkPathSet: a value set through a path makes the rows on the way not null.
  static void MarkPathSet(const std::vector<TAttrRef> &Parents);
  template <class T>
  T *ObjectAt(StringView Name, Word Kind) const;
  void PutObjectAt(StringView Name, Word Kind, TSharedObject *Value);
  Variant ValueAt(const TAttribute &Attr, bool AllowObject) const;
  void SetValueAt(const TAttribute &Attr, const Variant &Value);
  void SetTextAt(const TAttribute &Attr, const String &Text);

  mutable uint8_t *FBuffer = nullptr;
};

}  // namespace qn
