/*
 * Implements byte streams, change-notifying collections, owning object lists, line reading, text
 * splitting, clock values and logging. Writing a collection's text splits it with SplitToStrings,
 * rebuilds the items through the item factory and gathers the changes into one notification.
 * Object lists check an item before taking ownership of it and copy one another by cloning. The
 * line reader keeps its buffer between calls and repositions the stream after each line it reads.
 * Collections and lists hold no lock; the logger serialises its handlers and their replacement
 * with one recursive lock.
 */
#include "nvbase/NvUtils.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>

#include "platform/TimeZone.h"

namespace qn {

// ---- Streams -------------------------------------------------------------------------

Integer TNvBytesStream::Read(void *Buffer, Integer Count) {
  const Int64 Size = static_cast<Int64>(FData.size());
  // SetPosition clamps only negative values, so the position may lie beyond the end; that reads as
  // end of stream.
  if (Count <= 0 || FPosition >= Size) {
    return 0;
  }
  // With 10 bytes, position 8 and Count 5, N is 2, and the position ends at 10.
  const auto N = static_cast<Integer>(std::min<Int64>(Count, Size - FPosition));
  std::memcpy(Buffer, FData.data() + FPosition, static_cast<size_t>(N));
  FPosition += N;
  return N;
}

void TNvBytesStream::WriteBuffer(const void *Buffer, Integer Count) {
  if (Count <= 0) {
    return;
  }
  // With 10 bytes, position 12 and Count 3, End is 15: the array grows to 15, and bytes 10 and 11
  // are a gap filled by the resize. A write that ends inside the data overwrites in place and
  // never shortens the array.
  const auto End = static_cast<size_t>(FPosition) + static_cast<size_t>(Count);
  if (End > FData.size()) {
    FData.resize(End);
  }
  std::memcpy(FData.data() + FPosition, Buffer, static_cast<size_t>(Count));
  FPosition += Count;
}

// ---- Collections ---------------------------------------------------------------------

TNvCollectionItem &TNvCollection::Add() {
  FItems.push_back(FItemFactory());
  // Notifies after the append, so a handler already sees the new item, though its text is still
  // the factory's default.
  Changed();
  return *FItems.back();
}

void TNvCollection::Delete(Integer Index) {
  FItems.erase(FItems.begin() + Index);
  Changed();
}

void TNvCollection::Clear() {
  // Clearing an empty collection changes nothing and therefore sends no notification.
  if (FItems.empty()) {
    return;
  }
  FItems.clear();
  Changed();
}

void TNvCollection::EndUpdate() {
  // Only the outermost EndUpdate notifies, and only if something changed: after two BeginUpdate
  // calls and three Adds, the count goes 2, 1, 0 and Update runs once. A surplus EndUpdate is
  // ignored. The flag is reset before Update, so a handler may open a new update block of its own.
  if (FUpdateCount > 0 && --FUpdateCount == 0 && FChangedInUpdate) {
    FChangedInUpdate = false;
    Update();
  }
}

void TNvCollection::Changed() {
  if (FUpdateCount > 0) {
    FChangedInUpdate = true;
    return;
  }
  Update();
}

void TNvCollection::Update() {
  if (FOnChanged) {
    FOnChanged(*this);
  }
}

String TNvCollection::AsString() const {
  String R;
  for (size_t I = 0; I < FItems.size(); ++I) {
    if (I > 0) {
      R += u',';
    }
    R += FItems[I]->GetAsString();
  }
  return R;
}

void TNvCollection::SetAsString(const String &Value) {
  if (Value == AsString()) {
    return;
  }
  // Without this block, Clear and each Add would notify separately and handlers would see
  // half-built lists.
  BeginUpdate();
  try {
    Clear();
    std::vector<String> Pieces;
    SplitToStrings(&Pieces, Value, u',', true);
    for (const String &P : Pieces) {
      Add().SetAsString(P);
    }
  } catch (...) {
    // Balances BeginUpdate; otherwise the count would stay raised and suppress every later
    // notification. Items added before the exception stay in the collection, including the one
    // whose text was refused.
    EndUpdate();
    throw;
  }
  EndUpdate();
}

// ---- Value objects -------------------------------------------------------------------

String NvClassName(const std::type_info &Type) {
  int Status = 0;
  char *Demangled = abi::__cxa_demangle(Type.name(), nullptr, nullptr, &Status);
  AnsiString Name = Status == 0 && Demangled != nullptr ? AnsiString(Demangled) : AnsiString(Type.name());
  // The demangler allocates its result with malloc, so it is released here once copied; free
  // accepts null after a failed call.
  std::free(Demangled);
  // Cuts through the last "::", so "qn::TNvStream" becomes "TNvStream".
  const size_t Colon = Name.rfind("::");
  if (Colon != AnsiString::npos) {
    Name.erase(0, Colon + 2);
  }
  return Utf8ToString(Name);
}

void TNvPersistent::RaiseAssignError(const TNvPersistent *Source) const {
  // The null test must come first, because typeid on a dereferenced null pointer throws
  // std::bad_typeid.
  const String SourceName = Source == nullptr ? String(u"nil") : NvClassName(typeid(*Source));
  throw ENvError::CreateFmt(NvErrorMessage(TNvErrorCode::seAssignError), {SourceName, NvClassName(typeid(*this))},
                            TNvErrorCode::seAssignError);
}

// Runs before the list is touched in Put, Add and Insert, so a refused item leaves the list
// unchanged and is freed with the caller's argument.
void TNvPersistentObjectList::CheckItem(const TNvPersistent *Item) const {
  if (Item == nullptr) {
    throw ENvError(TNvErrorCode::seInvalidInputArgs);
  }
  if (!AcceptsItem(*Item)) {
    throw ENvError::CreateFmt(NvErrorMessage(TNvErrorCode::seInvalidObjectClass),
                              {ItemClassName(), NvClassName(typeid(*Item))}, TNvErrorCode::seInvalidObjectClass);
  }
}

// A negative Index becomes a huge size_t, so at() rejects it with std::out_of_range, as it does
// any index past the end.
TNvPersistent &TNvPersistentObjectList::Get(Integer Index) const { return *FList.at(static_cast<size_t>(Index)); }

void TNvPersistentObjectList::Put(Integer Index, std::unique_ptr<TNvPersistent> Item) {
  CheckItem(Item.get());
  FList.at(static_cast<size_t>(Index)) = std::move(Item);
}

Integer TNvPersistentObjectList::Add(std::unique_ptr<TNvPersistent> Item) {
  CheckItem(Item.get());
  FList.push_back(std::move(Item));
  return Count() - 1;
}

void TNvPersistentObjectList::Insert(Integer Index, std::unique_ptr<TNvPersistent> Item) {
  CheckItem(Item.get());
  // Index equal to Count is allowed and appends.
  if (Index < 0 || Index > Count()) {
    throw ENvError(TNvErrorCode::seInvalidInputArg);
  }
  FList.insert(FList.begin() + Index, std::move(Item));
}

void TNvPersistentObjectList::Delete(Integer Index) {
  if (Index < 0 || Index >= Count()) {
    throw ENvError(TNvErrorCode::seInvalidInputArg);
  }
  FList.erase(FList.begin() + Index);
}

// Compares addresses, not values, so an equal clone is not found.
Integer TNvPersistentObjectList::IndexOf(const TNvPersistent *Item) const noexcept {
  for (size_t I = 0; I < FList.size(); ++I) {
    if (FList[I].get() == Item) {
      return static_cast<Integer>(I);
    }
  }
  return -1;
}

Integer TNvPersistentObjectList::Remove(const TNvPersistent *Item) {
  const Integer I = IndexOf(Item);
  if (I >= 0) {
    FList.erase(FList.begin() + I);
  }
  return I;
}

void TNvPersistentObjectList::Assign(const TNvPersistentObjectList *Source) {
  if (Source == nullptr) {
    throw ENvError(TNvErrorCode::seInvalidInputArgs);
  }
  if (Source == this) {
    return;
  }
  // Clones are gathered aside, so an exception from Clone leaves this list as it was; the old
  // items are freed only by the final move.
  std::vector<std::unique_ptr<TNvPersistent>> Copies;
  Copies.reserve(Source->FList.size());
  for (const auto &Item : Source->FList) {
    Copies.push_back(Item->Clone());
  }
  FList = std::move(Copies);
}

// ---- Stream window -------------------------------------------------------------------

void TNvStreamInfo::Init(TNvStream *AStream, Int64 APosition, Int64 ACount) noexcept {
  FStream = AStream;
  FPosition = APosition;
  FCount = ACount;
}

void TNvStreamInfo::Assign(const TNvStreamInfo *Source) {
  if (Source == nullptr) {
    throw ENvError(TNvErrorCode::seInvalidInputArgs);
  }
  // Both windows then refer to the same stream, which must outlive them.
  Init(Source->FStream, Source->FPosition, Source->FCount);
}

void TNvStreamInfo::Assign(const TNvStreamInfoRec &Source) noexcept {
  Init(Source.Stream, Source.Position, Source.Count);
}

// ---- Stream lines --------------------------------------------------------------------

bool TStreamUtils::ReadLine(TNvStream &Stream, String &Line, Integer MaxLineLength,
                            const TCodePageConverter *Encoding) {
  Line.clear();
  Int64 Remaining = MaxLineLength < 0 ? 0x7FFFFFFF : MaxLineLength;
  Int64 Position = Stream.Position();
  const Int64 Size = Stream.Size();
  if (Position >= Size) {
    return false;
  }
  size_t Gathered = 0;  // line bytes kept in FReadBuffer
  while (Position < Size && Remaining > 0) {
    // The buffer only grows, and resizing keeps the line bytes gathered by earlier passes.
    if (FReadBuffer.size() < Gathered + ReadChunk) {
      FReadBuffer.resize(Gathered + ReadChunk);
    }
    const auto Want = static_cast<Integer>(std::min<Int64>(Remaining, ReadChunk));
    const Integer Got = Stream.Read(FReadBuffer.data() + Gathered, Want);
    // Ends the loop when the stream delivers nothing although Size promised more; otherwise it
    // would spin forever.
    if (Got <= 0) {
      break;
    }
    const Byte *New = FReadBuffer.data() + Gathered;
    Integer LineBytes = Got;
    // Zero means this chunk holds no terminator, so all of it belongs to the line and reading goes
    // on.
    Integer Terminator = 0;
    for (Integer I = 0; I < Got; ++I) {
      if (New[I] == 10) {
        LineBytes = I;
        Terminator = 1;
        break;
      }
      if (New[I] == 13) {
        LineBytes = I;
        Terminator = I + 1 < Got && New[I + 1] == 10 ? 2 : 1;
        break;
      }
    }
    // For "ab", CR, LF, "cd" read at once, LineBytes is 2 and Terminator 2: Gathered grows by 2,
    // Position by 4, and "cd" is left for the next call. The terminator does not count against
    // Remaining.
    Gathered += static_cast<size_t>(LineBytes);
    Position += LineBytes + Terminator;
    Remaining -= LineBytes;
    if (Terminator > 0) {
      break;
    }
  }
  // Bytes read past the terminator go back to the stream.
  Stream.SetPosition(Position);
  if (Gathered == 0) {
    return false;
  }
  // Decoding waits until the whole line is gathered, so a multi-byte character split between two
  // reads is decoded intact.
  if (Encoding != nullptr) {
    Encoding->Decode(FReadBuffer.data(), Gathered, Line);
  } else {
    Line = Utf8ToString(AnsiStringView(reinterpret_cast<const char *>(FReadBuffer.data()), Gathered));
  }
  return true;
}

void TStreamUtils::WriteLine(TNvStream &Stream, StringView Str) {
  if (!Str.empty()) {
    const AnsiString Bytes = StringToUtf8(Str);
    Stream.WriteBuffer(Bytes.data(), static_cast<Integer>(Bytes.size()));
  }
  const Byte Lf = 10;
  Stream.WriteBuffer(&Lf, 1);
}

// ---- Text and clock ------------------------------------------------------------------

void SplitToStrings(std::vector<String> *List, StringView Value, WideChar Delimiter, bool TrimBlanks) {
  if (List == nullptr) {
    throw ENvError(TNvErrorCode::seInvalidInputArgs);
  }
  // The list is emptied before Value is read, so Value must not view a string held in List.
  List->clear();
  auto IsBlank = [](WideChar C) { return C == u'\t' || C == u'\n' || C == u'\r' || C == u' '; };
  size_t Start = 0;
  // Start may equal the size, as after the comma in "a,"; substr then gives an empty piece, which
  // is dropped. The last piece sets Start to size + 1 and ends the loop.
  while (Start <= Value.size()) {
    size_t End = Value.find(Delimiter, Start);
    if (End == StringView::npos) {
      End = Value.size();
    }
    StringView Piece = Value.substr(Start, End - Start);
    if (TrimBlanks) {
      while (!Piece.empty() && IsBlank(Piece.front())) {
        Piece.remove_prefix(1);
      }
      while (!Piece.empty() && IsBlank(Piece.back())) {
        Piece.remove_suffix(1);
      }
    }
    // Tested after trimming, so "a, ,b" gives "a" and "b" when TrimBlanks is set, but keeps the
    // blank piece otherwise.
    if (!Piece.empty()) {
      List->emplace_back(Piece);
    }
    Start = End + 1;
  }
}

TDateTime GetUTCOffset() {
  TTimeZoneInformation Info;
  const TTimeZoneId Id = GetTimeZoneProvider()->GetTimeZoneInformation(Info);
  // Bias counts minutes to add to local time to reach UTC, hence the sign flip at the end. Bias
  // -60 with an active DaylightBias of -60 gives -120, so 7200000 ms, or +1/12 day.
  Integer Bias = Info.Bias;
  if (Id == TTimeZoneId::Daylight) {
    Bias += Info.DaylightBias;
  }
  const Integer Minutes = Bias < 0 ? -Bias : Bias;
  const TDateTime Offset =
      static_cast<double>((Minutes / 60) * 3600000 + (Minutes % 60) * 60000) / static_cast<double>(MSecsPerDay);
  return Bias > 0 ? -Offset : Offset;
}

Cardinal GetUnixTime() {
  // Resumption ticket times are compared across hosts: seconds of UTC, never the local
  // wall clock.
  return static_cast<Cardinal>(static_cast<UInt64>(std::time(nullptr)));
}

// ---- Logger --------------------------------------------------------------------------

void TNvLogger::Fire(const TLogEvent &Event, const String &Message) {
  // Event refers to the handler field itself, so testing and calling it under the lock keeps
  // another thread from replacing it midway. The lock is recursive, so a handler may log again on
  // the same thread.
  std::lock_guard<std::recursive_mutex> Guard(FLogLock);
  if (Event) {
    Event(*this, Message);
  }
}

void TNvLogger::LogDebug(const String &Message) { Fire(FOnLogDebug, Message); }
void TNvLogger::LogInformation(const String &Message) { Fire(FOnLogInformation, Message); }
void TNvLogger::LogWarning(const String &Message) { Fire(FOnLogWarning, Message); }

void TNvLogger::LogError(const String &Message, const std::exception *E) {
  // Repeats Fire's locking because this handler also takes E, which is passed on as given, null
  // included.
  std::lock_guard<std::recursive_mutex> Guard(FLogLock);
  if (FOnLogError) {
    FOnLogError(*this, Message, E);
  }
}

void TNvLogger::SetOnLogDebug(TLogEvent H) {
  // Waits for a handler running on another thread, so once a setter returns, the old handler is no
  // longer called.
  std::lock_guard<std::recursive_mutex> Guard(FLogLock);
  FOnLogDebug = std::move(H);
}
void TNvLogger::SetOnLogInformation(TLogEvent H) {
  std::lock_guard<std::recursive_mutex> Guard(FLogLock);
  FOnLogInformation = std::move(H);
}
void TNvLogger::SetOnLogWarning(TLogEvent H) {
  std::lock_guard<std::recursive_mutex> Guard(FLogLock);
  FOnLogWarning = std::move(H);
}
void TNvLogger::SetOnLogError(TLogErrorEvent H) {
  std::lock_guard<std::recursive_mutex> Guard(FLogLock);
  FOnLogError = std::move(H);
}

}  // namespace qn
