/*
 * Keeps the list of known database types and judges mapping rules against it. Entries are found by
 * a linear scan, by code or by name, and Check builds on the lookup by code. Errors are handed
 * back as objects rather than thrown here.
 */
#include "convert/DBTypeInfos.h"

#include <string>

namespace qn {

void TDBTypeInfos::Add(Word DBType, StringView Name, bool Length, bool Scale) {
  // A repeated code is dropped silently, even when its name or flags differ.
  if (FindTypeInfo(DBType) == nullptr) {
    FTypeInfos.Add(std::make_unique<TDBTypeInfo>(DBType, String(Name), Length, Scale));
  }
}

void TDBTypeInfos::Delete(Integer Index) { FTypeInfos.Delete(Index); }

void TDBTypeInfos::Clear() { FTypeInfos.Clear(); }

const TDBTypeInfo *TDBTypeInfos::FindTypeInfo(Word DBType) const {
  for (Integer I = 0; I < FTypeInfos.Count(); ++I) {
    const TDBTypeInfo *Info = FTypeInfos.Items(I);
    if (Info->DBType() == DBType) {
      return Info;
    }
  }
  return nullptr;
}

const TDBTypeInfo *TDBTypeInfos::FindTypeInfo(StringView Name, Word DBProvider) const {
  const String Wanted = AnsiUpperCase(TrimView(Name));
  for (Integer I = 0; I < FTypeInfos.Count(); ++I) {
    const TDBTypeInfo *Info = FTypeInfos.Items(I);
    // Only the wanted name was trimmed, so an entry registered with outer blanks never matches.
    // DBProvider must be the rounded code: 500 finds type 513, while passing 513 finds nothing.
    if ((DBProvider == 0 || Info->DBProvider() == DBProvider) && AnsiUpperCase(Info->Name()) == Wanted) {
      return Info;
    }
  }
  return nullptr;
}

std::unique_ptr<EInvalidDBTypeMapping> TDBTypeInfos::Check(Word DBType, Integer LengthMin, Integer LengthMax,
                                                           Integer ScaleMin, Integer ScaleMax,
                                                           bool IsDBTypeRequired) const {
  // Code 0 means that the rule names no type; the ranges are then not examined.
  if (DBType == 0) {
    if (IsDBTypeRequired) {
      return std::make_unique<EInvalidDBTypeMapping>(u"Database type is not defined");
    }
    return nullptr;
  }
  const TDBTypeInfo *Info = FindTypeInfo(DBType);
  if (Info == nullptr) {
    return std::make_unique<EInvalidDBTypeMapping>(u"Unsupported database type: " +
                                                   AsciiToString(std::to_string(DBType)));
  }
  // -1 marks a bound as not given, so 0 counts as given: LengthMin 0 with LengthMax -1 fails for a
  // type without length.
  if (!Info->Length() && (LengthMin != -1 || LengthMax != -1)) {
    return std::make_unique<EInvalidDBTypeMapping>(u"Length can't be specified for the \"" + Info->Name() +
                                                   u"\" database type");
  }
  if (!Info->Scale() && (ScaleMin != -1 || ScaleMax != -1)) {
    return std::make_unique<EInvalidDBTypeMapping>(u"Scale can't be specified for the \"" + Info->Name() +
                                                   u"\" database type");
  }
  return nullptr;
}

TDBTypeInfos &DBTypeInfos() {
  // Initialisation of a local static runs once even when threads race; later changes to the list
  // take no lock here.
  static TDBTypeInfos Instance;
  return Instance;
}

}  // namespace qn
