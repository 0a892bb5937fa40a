// Shared building blocks of the secure-communications library: streams, collections whose
// items read and write as one comma-separated text, value objects and their owning list,
// stream windows, a stream line reader and writer, text splitting, clock functions, a
// logger and byte conversion in host byte order.
#pragma once

#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "nvbase/NvConsts.h"
#include "platform/CodePages.h"
#include "runtime/SysUtils.h"

namespace qn {

// ---- Streams -------------------------------------------------------------------------

// TNvStream: a positioned byte stream.
class TNvStream {
 public:
  virtual ~TNvStream() = default;
  virtual Int64 Size() const = 0;
  virtual Int64 Position() const = 0;
  virtual void SetPosition(Int64 Value) = 0;
  // Read: up to Count bytes at the position into Buffer; answers the bytes read (0 at the end).
  virtual Integer Read(void *Buffer, Integer Count) = 0;
  // WriteBuffer: all Count bytes at the position (the stream grows as needed).
  virtual void WriteBuffer(const void *Buffer, Integer Count) = 0;
};

// TNvBytesStream: a stream over its own growable byte array.
class TNvBytesStream : public TNvStream {
 public:
  TNvBytesStream() = default;
  explicit TNvBytesStream(TBytes Data) : FData(std::move(Data)) {}
  explicit TNvBytesStream(AnsiStringView Text) : FData(Text.begin(), Text.end()) {}

  Int64 Size() const override { return static_cast<Int64>(FData.size()); }
  Int64 Position() const override { return FPosition; }
  void SetPosition(Int64 Value) override { FPosition = Value < 0 ? 0 : Value; }
  Integer Read(void *Buffer, Integer Count) override;
  void WriteBuffer(const void *Buffer, Integer Count) override;

  const TBytes &Bytes() const noexcept { return FData; }
  AnsiString Text() const { return AnsiString(FData.begin(), FData.end()); }

 private:
  TBytes FData;
  Int64 FPosition = 0;
};

// ---- Collections ---------------------------------------------------------------------

class TNvCollection;

// TNvCollectionItem: an item of a TNvCollection; AsString is the item's text form (an
// algorithm name in the descendants).
class TNvCollectionItem {
 public:
  virtual ~TNvCollectionItem() = default;
  virtual String GetAsString() const { return String(); }
  virtual void SetAsString(const String & /*Value*/) {}
  String AsString() const { return GetAsString(); }
};

// TNvCollection: an owned list of items of one item class, made by ItemFactory.
class TNvCollection {
 public:
  using TItemFactory = std::function<std::unique_ptr<TNvCollectionItem>()>;
  using TNotifyEvent = std::function<void(TNvCollection &Sender)>;

  TNvCollection(void *AOwner, TItemFactory ItemFactory) : FOwner(AOwner), FItemFactory(std::move(ItemFactory)) {}
  virtual ~TNvCollection() = default;
  TNvCollection(const TNvCollection &) = delete;
  TNvCollection &operator=(const TNvCollection &) = delete;

  void *Owner() const noexcept { return FOwner; }
  Integer Count() const noexcept { return static_cast<Integer>(FItems.size()); }
  TNvCollectionItem &Item(Integer Index) const { return *FItems.at(static_cast<size_t>(Index)); }
  // Add: a new item of the item class, appended.
  TNvCollectionItem &Add();
  void Delete(Integer Index);
  void Clear();
  // BeginUpdate / EndUpdate: changes in between give one notification at the last EndUpdate.
  void BeginUpdate() noexcept { ++FUpdateCount; }
  void EndUpdate();

  // AsString: the items' texts joined by ","; writing splits at "," (blanks trimmed, empty
  // pieces dropped) and rebuilds the items, unless the text equals the current one.
  String AsString() const;
  void SetAsString(const String &Value);

  void SetOnChanged(TNotifyEvent Handler) { FOnChanged = std::move(Handler); }

 protected:
  // Update: the change notification; calls OnChanged.
  virtual void Update();

 private:
  void Changed();

  void *FOwner;
  TItemFactory FItemFactory;
  std::vector<std::unique_ptr<TNvCollectionItem>> FItems;
  Integer FUpdateCount = 0;
  bool FChangedInUpdate = false;
  TNotifyEvent FOnChanged;
};

// ---- Value objects -------------------------------------------------------------------

// NvClassName: the unqualified class name of an object's dynamic type.
String NvClassName(const std::type_info &Type);

// TNvPersistent: an abstract value object with clone and assign.
class TNvPersistent {
 public:
  virtual ~TNvPersistent() = default;
  // Clone: a new object of the same class made equal through Assign; the caller owns it.
  virtual std::unique_ptr<TNvPersistent> Clone() const = 0;
  // Assign: copies Source; raises ENvError (seAssignError) for a source of the wrong class.
  virtual void Assign(const TNvPersistent *Source) = 0;

 protected:
  TNvPersistent() = default;
  TNvPersistent(const TNvPersistent &) = default;
  TNvPersistent &operator=(const TNvPersistent &) = default;
  // RaiseAssignError: "Cannot assign a <Source class or nil> to a <this class>".
  [[noreturn]] void RaiseAssignError(const TNvPersistent *Source) const;
};

// TNvPersistentObjectList: an owning list of value objects; items are never null.
class TNvPersistentObjectList {
 public:
  TNvPersistentObjectList() = default;
  virtual ~TNvPersistentObjectList() = default;
  TNvPersistentObjectList(const TNvPersistentObjectList &) = delete;
  TNvPersistentObjectList &operator=(const TNvPersistentObjectList &) = delete;

  Integer Count() const noexcept { return static_cast<Integer>(FList.size()); }
  TNvPersistent &Get(Integer Index) const;
  // Put: replaces (and frees) the item at Index. Add, Insert and Put take ownership after
  // the item check: ENvError (seInvalidObjectClass) for an item of another class.
  void Put(Integer Index, std::unique_ptr<TNvPersistent> Item);
  Integer Add(std::unique_ptr<TNvPersistent> Item);
  void Insert(Integer Index, std::unique_ptr<TNvPersistent> Item);
  void Delete(Integer Index);
  void Clear() noexcept { FList.clear(); }
  // Remove: frees the first occurrence; its former index or -1.
  Integer Remove(const TNvPersistent *Item);
  Integer IndexOf(const TNvPersistent *Item) const noexcept;
  // Assign: null raises ENvError (seInvalidInputArgs); itself does nothing; otherwise the
  // list becomes clones of Source's items.
  virtual void Assign(const TNvPersistentObjectList *Source);

 protected:
  // AcceptsItem / ItemClassName: the class items must belong to (derived classes count).
  virtual bool AcceptsItem(const TNvPersistent & /*Item*/) const { return true; }
  virtual String ItemClassName() const { return u"TNvPersistent"; }

 private:
  void CheckItem(const TNvPersistent *Item) const;

  std::vector<std::unique_ptr<TNvPersistent>> FList;
};

// TNvTypedPersistentList<T>: a list whose items must be T or derived from it.
template <typename T>
class TNvTypedPersistentList : public TNvPersistentObjectList {
 public:
  T &Item(Integer Index) const { return static_cast<T &>(Get(Index)); }

 protected:
  bool AcceptsItem(const TNvPersistent &Item) const override { return dynamic_cast<const T *>(&Item) != nullptr; }
  String ItemClassName() const override { return NvClassName(typeid(T)); }
};

// ---- Stream window -------------------------------------------------------------------

struct TNvStreamInfoRec {
  TNvStream *Stream = nullptr;
  Int64 Position = 0;
  Int64 Count = 0;
};

// TNvStreamInfo: a window (position and count) on a stream it does not own.
class TNvStreamInfo {
 public:
  TNvStreamInfo() = default;
  TNvStreamInfo(TNvStream *AStream, Int64 APosition, Int64 ACount) { Init(AStream, APosition, ACount); }
  void Init(TNvStream *AStream, Int64 APosition, Int64 ACount) noexcept;
  // Assign: null raises ENvError (seInvalidInputArgs).
  void Assign(const TNvStreamInfo *Source);
  void Assign(const TNvStreamInfoRec &Source) noexcept;

  TNvStream *Stream() const noexcept { return FStream; }
  Int64 Position() const noexcept { return FPosition; }
  Int64 Count() const noexcept { return FCount; }

 private:
  TNvStream *FStream = nullptr;
  Int64 FPosition = 0;
  Int64 FCount = 0;
};

// ---- Stream lines --------------------------------------------------------------------

// TStreamUtils: reads lines through a buffer kept for the next call; one object serves one
// thread at a time.
class TStreamUtils {
 public:
  static constexpr Integer ReadChunk = 16384;

  // ReadLine: the next line at the stream's position, without its terminator (LF, CR, or
  // CR LF within one read). The position ends behind the terminator. A negative
  // MaxLineLength means no limit; a longer line is cut there and the rest stays for the
  // next call. Answers false at the end of the stream and for an empty line (whose
  // terminator is consumed). The bytes are decoded with Encoding, or as UTF-8 without one.
  bool ReadLine(TNvStream &Stream, String &Line, Integer MaxLineLength = -1,
                const TCodePageConverter *Encoding = nullptr);
  // WriteLine: the UTF-8 bytes of Str, then one LF (no CR).
  static void WriteLine(TNvStream &Stream, StringView Str);

 private:
  TBytes FReadBuffer;
};

// ---- Text and clock ------------------------------------------------------------------

// SplitToStrings: List becomes the pieces of Value cut at every Delimiter, each trimmed of
// TAB, LF, CR and blanks when TrimBlanks; empty pieces are dropped. A null List raises
// ENvError (seInvalidInputArgs).
void SplitToStrings(std::vector<String> *List, StringView Value, WideChar Delimiter, bool TrimBlanks);

// GetUTCOffset: the local offset from UTC as a fraction of a day, positive east of
// Greenwich (daylight time included when in effect), from the time-zone provider.
TDateTime GetUTCOffset();

// GetUnixTime: whole seconds since 1970-01-01 00:00:00 UTC, in 32 bits.
Cardinal GetUnixTime();

// ---- Logger --------------------------------------------------------------------------

// TNvLogger: four levels of log events, serialised by one lock; an event's exception
// propagates.
class TNvLogger {
 public:
  using TLogEvent = std::function<void(TNvLogger &Sender, const String &Message)>;
  using TLogErrorEvent = std::function<void(TNvLogger &Sender, const String &Message, const std::exception *E)>;

  virtual ~TNvLogger() = default;
  virtual void LogDebug(const String &Message);
  virtual void LogInformation(const String &Message);
  virtual void LogWarning(const String &Message);
  virtual void LogError(const String &Message, const std::exception *E);

  void SetOnLogDebug(TLogEvent H);
  void SetOnLogInformation(TLogEvent H);
  void SetOnLogWarning(TLogEvent H);
  void SetOnLogError(TLogErrorEvent H);

 private:
  void Fire(const TLogEvent &Event, const String &Message);

  std::recursive_mutex FLogLock;
  TLogEvent FOnLogDebug;
  TLogEvent FOnLogInformation;
  TLogEvent FOnLogWarning;
  TLogErrorEvent FOnLogError;
};

// ---- Byte conversion (host byte order, little-endian) --------------------------------

struct BitConverter {
  static constexpr bool IsLittleEndian = true;

  template <typename T>
  static TBytes GetBytes(T Value) {
    static_assert(std::is_arithmetic_v<T>);
    TBytes R(sizeof(T));
    std::memcpy(R.data(), &Value, sizeof(T));
    return R;
  }
  static Int64 DoubleToInt64Bits(double V) noexcept { return Load<Int64>(&V, 0); }
  static double Int64BitsToDouble(Int64 V) noexcept { return Load<double>(&V, 0); }
  static double ToDouble(const TBytes &B, Integer I) noexcept { return Load<double>(B.data(), I); }
  static double ToDouble(const void *P, Integer I) noexcept { return Load<double>(P, I); }
  static float ToSingle(const TBytes &B, Integer I) noexcept { return Load<float>(B.data(), I); }
  static SmallInt ToInt16(const TBytes &B, Integer I) noexcept { return Load<SmallInt>(B.data(), I); }
  static Word ToUInt16(const TBytes &B, Integer I) noexcept { return Load<Word>(B.data(), I); }
  static Word ToUInt16(const void *P, Integer I) noexcept { return Load<Word>(P, I); }
  static Integer ToInt32(const TBytes &B, Integer I) noexcept { return Load<Integer>(B.data(), I); }
  static Integer ToInt32(const void *P, Integer I) noexcept { return Load<Integer>(P, I); }
  static Cardinal ToUInt32(const TBytes &B, Integer I) noexcept { return Load<Cardinal>(B.data(), I); }
  static Int64 ToInt64(const TBytes &B, Integer I) noexcept { return Load<Int64>(B.data(), I); }
  static Int64 ToInt64(const void *P, Integer I) noexcept { return Load<Int64>(P, I); }

 private:
  template <typename T>
  static T Load(const void *P, Integer I) noexcept {
    T V;
    std::memcpy(&V, static_cast<const Byte *>(P) + I, sizeof(T));
    return V;
  }
};

}  // namespace qn
