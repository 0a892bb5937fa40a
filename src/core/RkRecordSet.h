// The record set as the connection base uses it: a query that is opened, read and closed.
#pragma once

#include <memory>

#include "runtime/System.h"
#include "runtime/Variants.h"

namespace qn {

class TRkConnection;

// TRkRecordSet: executes its SQL through a command and holds the rows it fetched. A
// database layer derives the working class.
class TRkRecordSet {
 public:
  virtual ~TRkRecordSet() = default;
  TRkRecordSet(const TRkRecordSet &) = delete;
  TRkRecordSet &operator=(const TRkRecordSet &) = delete;

  virtual void SetConnection(TRkConnection *Value) = 0;
  // SetSQL: hands the statement text to the record set and its command.
  virtual void SetSQL(const String &Value) = 0;
  // Open: executes and fetches as far as the fetch settings say.
  virtual void Open() = 0;
  virtual void Close() = 0;
  // GetRecordCount: the rows held after opening.
  virtual Integer GetRecordCount() = 0;
  virtual bool SetProp(Integer Prop, const Variant &Value) = 0;
  virtual bool GetProp(Integer Prop, Variant &Value) = 0;

 protected:
  TRkRecordSet() = default;
};

// TRkRecordSetClass: the class reference through which a connection creates record sets.
using TRkRecordSetClass = std::unique_ptr<TRkRecordSet> (*)();

template <class T>
TRkRecordSetClass RkRecordSetClass() {
  return []() -> std::unique_ptr<TRkRecordSet> { return std::make_unique<T>(); };
}

}  // namespace qn
