// TPgType: a server data type described from the catalogue (by OID or by name), with
// the classes for domains, composite (row) types and the PostGIS geometry and geography
// types. Type detection caches them per connection.
#pragma once

#include "pg/PgTypesConnection.h"
#include "rowstore/ObjectType.h"

namespace qn {

// TPgTypeClass: the class of a type object, for creating and finding them.
enum class TPgTypeClass : Byte { ctType, ctDomain, ctRow, ctGisGeometry, ctGisGeography };

class TPgType : public TObjectType {
 public:
  explicit TPgType(Cardinal ATypeOID = 0) : FTypeOID(ATypeOID) {}

  // CreateType: a new, undescribed object of the class (reference count 1).
  static TPgType *CreateType(TPgTypeClass TypeClass, Cardinal TypeOID);

  Cardinal TypeOID() const noexcept { return FTypeOID; }
  Cardinal BaseTypeOID() const noexcept { return FBaseTypeOID; }
  Cardinal TableOID() const noexcept { return FTableOID; }
  // IsDescribed: the last description found the type.
  bool IsDescribed() const noexcept { return FIsDescribed; }

  virtual TPgTypeClass TypeClass() const noexcept { return TPgTypeClass::ctType; }
  // InheritsFrom: the object is of the class or derives from it.
  bool InheritsFrom(TPgTypeClass Class) const noexcept { return Class == TPgTypeClass::ctType || Class == TypeClass(); }

  // GetTypeRestriction: what follows "DATATYPE_TYPE=" in the catalogue restrictions.
  virtual String GetTypeRestriction() const { return String(); }
  // DescribeFromCatalog: fills the object from the first catalogue row for
  // Restrictions; false (and not described) when there is none.
  virtual bool DescribeFromCatalog(TPgTypesConnection &Connection, StringView Restrictions);
  // Describe: by name ("schema.name", or a name in the current schema) or by OID.
  virtual bool Describe(TPgTypesConnection &Connection, StringView TypeName);
  virtual bool Describe(TPgTypesConnection &Connection, Cardinal ATypeOID);

 protected:
  Cardinal FTypeOID = 0;
  Cardinal FBaseTypeOID = 0;
  Cardinal FTableOID = 0;
  bool FIsDescribed = false;
};

class TPgDomainType : public TPgType {
 public:
  using TPgType::TPgType;
  TPgTypeClass TypeClass() const noexcept override { return TPgTypeClass::ctDomain; }
  String GetTypeRestriction() const override { return u"d"; }
};

// TPgAttribute: an attribute of a row type, with its server type.
class TPgAttribute : public TAttribute {
 public:
  Cardinal TypeOID() const noexcept { return FTypeOID; }
  void SetTypeOID(Cardinal Value) noexcept { FTypeOID = Value; }

 private:
  Cardinal FTypeOID = 0;
};

class TPgRowType : public TPgType {
 public:
  using TPgType::TPgType;
  TPgTypeClass TypeClass() const noexcept override { return TPgTypeClass::ctRow; }
  String GetTypeRestriction() const override { return u"c"; }
  // DescribeFromCatalog: the type, then its attributes from the columns of its relation,
  // laid out one after another (none when the type is not found).
  bool DescribeFromCatalog(TPgTypesConnection &Connection, StringView Restrictions) override;
  // BufferSize: the attribute slots and one null byte per attribute.
  Integer BufferSize() const noexcept { return FBufferSize; }
  // LayOut: numbers the attributes in order, gives an attribute without a slot size the
  // size its kind and length take, lays the slots one after another and sizes the type
  // (kind dtObject). A UTF-16 text slot holds two code units per character, so that a
  // text of Length characters outside the Basic Multilingual Plane fits.
  void LayOut();
  // SlotSize: the bytes of the slot of an attribute of DataType and Length.
  static Integer SlotSize(Word DataType, Integer Length) noexcept;

 protected:
  Integer FBufferSize = 0;
};

class TPgGisGeometryType : public TPgType {
 public:
  using TPgType::TPgType;
  TPgTypeClass TypeClass() const noexcept override { return TPgTypeClass::ctGisGeometry; }
  String GetTypeRestriction() const override { return u"b \r\nDATATYPE_NAME=geometry"; }
};

class TPgGisGeographyType : public TPgType {
 public:
  using TPgType::TPgType;
  TPgTypeClass TypeClass() const noexcept override { return TPgTypeClass::ctGisGeography; }
  String GetTypeRestriction() const override { return u"b \r\nDATATYPE_NAME=geography"; }
};

}  // namespace qn
