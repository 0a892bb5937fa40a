/*
 * Exercises the piece-list storage behind BLOB values, the blob object that adds text views,
 * rollback and sharing on top of it, and the reference counting beneath both. Storage tests
 * typically lay out pieces with chosen boundaries, run one operation and compare the joined bytes,
 * often the piece list as well, whose links and tags are checked while it is collected. Objects
 * start with one reference, which a small holder releases when the test ends. The last tests cover
 * files and object handles carried in variants.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "rowstore/Blob.h"
#include "runtime/SysUtils.h"

namespace qn {
namespace {

// Owns one reference of a shared object for the length of a test.
template <class T>
struct TRef {
  // Takes over the reference that the object was created or cloned with and adds none of its own.
  explicit TRef(T *Obj) : P(Obj) {}
  ~TRef() { ReleaseObject(P); }
  // A copy would release the same single reference twice.
  TRef(const TRef &) = delete;
  TRef &operator=(const TRef &) = delete;
  T *operator->() const { return P; }
  T &operator*() const { return *P; }
  T *P;
};

// Lays Parts out as one piece each (capacity = length + Spare).
void SetPieces(TRkBlobData &Data, const std::vector<std::string> &Parts, Integer Spare = 0) {
  Data.Clear();
  for (const auto &Part : Parts) {
    PPieceHeader P = nullptr;
    // AllocPiece refuses a size of 0, so an empty part still gets a capacity of one byte and a
    // used length of 0.
    TRkBlobData::AllocPiece(P, std::max(static_cast<Integer>(Part.size()) + Spare, Integer{1}));
    std::memcpy(P->Data(), Part.data(), Part.size());
    P->SetUsed(static_cast<Integer>(Part.size()));
    Data.AppendPiece(P);
  }
  Data.Write(Data.GetSize(), 0, nullptr);  // non-null
}

// Collects the used bytes of each piece and checks the list on the way: the owner's tag, used
// within capacity, and back links that match the forward ones. Tests also call it for these checks
// alone.
std::vector<std::string> Pieces(const TRkBlobData &Data) {
  std::vector<std::string> Result;
  for (PPieceHeader P = Data.FirstPiece(); P != nullptr; P = P->Next()) {
    EXPECT_EQ(P->Blob(), Data.Tag());
    EXPECT_LE(P->Used(), P->Size());
    if (P->Next() != nullptr) {
      EXPECT_EQ(P->Next()->Prev(), P);
    }
    Result.emplace_back(reinterpret_cast<const char *>(P->Data()), static_cast<size_t>(P->Used()));
  }
  return Result;
}

std::string Content(TRkBlobData &Data) {
  std::string S(Data.GetSize(), '\0');
  // A count of 0 reads up to the end. Cutting the string to the returned length makes a short read
  // show up as a mismatch.
  S.resize(Data.Read(0, 0, S.data()));
  return S;
}

// Gives the UTF-16 units as raw bytes in host order, two per unit, with zero bytes kept because
// the length is explicit.
std::string Bytes16(StringView S) { return std::string(reinterpret_cast<const char *>(S.data()), S.size() * 2); }

using Parts = std::vector<std::string>;

TEST(BlobDataTest, PieceLayoutAndTags) {
  // The 30 bytes are the piece header, so a default piece with its header fills exactly 64 KB.
  EXPECT_EQ(DefaultPieceSize + 30, 65536);
  TRef<TRkBlobData> A(new TRkBlobData), B(new TRkBlobData);
  EXPECT_NE(A->Tag(), 0);
  EXPECT_NE(A->Tag(), B->Tag());
  PPieceHeader P = nullptr;
  TRkBlobData::AllocPiece(P, 4);
  EXPECT_EQ(PieceData(P), reinterpret_cast<uint8_t *>(P) + 30);
  EXPECT_EQ(PieceData(nullptr), nullptr);
  EXPECT_EQ(P->Blob(), 0);
  A->AppendPiece(P);
  EXPECT_THROW(B->DeletePiece(P), EAssertionFailed);  // foreign tag
  // DeletePiece only unlinks the piece and resets its tag to 0. The memory stays valid, which the
  // next check relies on, until FreePiece.
  A->DeletePiece(P);
  EXPECT_EQ(P->Blob(), 0);
  EXPECT_EQ(A->FirstPiece(), nullptr);
  A->FreePiece(P);
  EXPECT_THROW(TRkBlobData::AllocPiece(P, 0), EAssertionFailed);
  EXPECT_THROW(TRkBlobData::AllocPiece(P, -1), EAssertionFailed);
}

TEST(BlobDataTest, WriteFillsPiecesAndAppendsPastTheEnd) {
  struct Case {
    const char *Name;
    Parts Start;
    // Extra capacity per piece. With "abc" and 2 spare bytes, writing "12345" at 1 replaces "bc",
    // fills the spare room to "a1234" and puts "5" in a new piece.
    Integer Spare;
    Cardinal Position;
    std::string Bytes;
    std::string Expected;
  };
  static const Case Cases[] = {
      {"into empty", {}, 0, 0, "hello", "hello"},
      {"beyond the end appends", {"abc"}, 0, 99, "XY", "abcXY"},
      {"overwrite across pieces", {"abcde", "fghij"}, 0, 3, "1234", "abc1234hij"},
      {"spare room then new piece", {"abc"}, 2, 1, "12345", "a12345"},
      {"at the end", {"ab", "cd"}, 0, 4, "e", "abcde"},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Name);
    TRef<TRkBlobData> D(new TRkBlobData);
    SetPieces(*D, C.Start, C.Spare);
    D->Write(C.Position, static_cast<Cardinal>(C.Bytes.size()), C.Bytes.data());
    EXPECT_EQ(Content(*D), C.Expected);
    EXPECT_EQ(D->GetSize(), C.Expected.size());
    EXPECT_FALSE(D->IsNull());
  }
  // New pieces take min(Count, the larger piece size).
  TRef<TRkBlobData> D(new TRkBlobData);
  // The larger of the two sizes is 4 here, so ten bytes split into 4, 4 and 2.
  D->SetPieceSize(4);
  D->SetLargePieceSize(3);
  D->Write(0, 10, "0123456789");
  EXPECT_EQ(Pieces(*D), (Parts{"0123", "4567", "89"}));
}

TEST(BlobDataTest, ReadClampsToTheEnd) {
  TRef<TRkBlobData> D(new TRkBlobData);
  char Buf[16] = {};
  EXPECT_EQ(D->Read(0, 0, Buf), 0u);
  SetPieces(*D, {"abcd", "ef", "ghij"});
  struct Case {
    // Position 8 with count 100 yields only the 2 bytes left of 10. A position at or past the end
    // yields none, and a count of 0 means the rest of the value.
    Cardinal Position, Count;
    std::string Expected;
  };
  static const Case Cases[] = {{0, 0, "abcdefghij"}, {3, 0, "defghij"}, {3, 4, "defg"}, {8, 100, "ij"},
                               {10, 0, ""},          {11, 1, ""},       {4, 2, "ef"}};
  for (const auto &C : Cases) {
    SCOPED_TRACE(std::to_string(C.Position) + "/" + std::to_string(C.Count));
    std::memset(Buf, 0, sizeof Buf);
    Cardinal N = D->Read(C.Position, C.Count, Buf);
    EXPECT_EQ(std::string(Buf, N), C.Expected);
  }
}

TEST(BlobDataTest, TruncateCompressAndSize) {
  TRef<TRkBlobData> D(new TRkBlobData);
  SetPieces(*D, {"abcde", "fghij"});
  // Truncation leaves the second piece in the list with no used bytes. Compress then drops it and
  // trims the first from capacity 5 to 3.
  D->Truncate(3);
  EXPECT_EQ(Pieces(*D), (Parts{"abc", ""}));
  EXPECT_EQ(D->GetSize(), 3u);
  D->Compress();
  EXPECT_EQ(Pieces(*D), (Parts{"abc"}));
  EXPECT_EQ(D->FirstPiece()->Size(), 3);
  D->Truncate(0);
  EXPECT_EQ(D->FirstPiece(), nullptr);
  EXPECT_FALSE(D->IsNull());  // truncation keeps a written value non-null
  D->Clear();
  EXPECT_TRUE(D->IsNull());
}

TEST(BlobDataTest, SetSizeGrowsWithZerosRightAfterTheData) {
  // A cut piece with spare room and empty pieces behind it: the zeros must follow the
  // data directly, or a later write inside the value would grow it.
  TRef<TRkBlobData> D(new TRkBlobData);
  SetPieces(*D, {"abcde", "fghij"});
  D->Truncate(3);
  D->SetSize(6);
  // The explicit length is needed because the literal contains zero bytes.
  EXPECT_EQ(Content(*D), std::string("abc\0\0\0", 6));
  // Bytes 1 to 4 lie inside the value, so the size stays 6 and the zero at 5 survives.
  D->Write(1, 4, "WXYZ");
  EXPECT_EQ(Content(*D), std::string("aWXYZ\0", 6));
  D->SetSize(9);
  EXPECT_EQ(D->GetSize(), 9u);
  // Starts one byte after the old end at 6, so the zero that SetSize put there must remain in
  // front of the new bytes.
  D->Write(7, 2, "!!");
  EXPECT_EQ(Content(*D), std::string("aWXYZ\0\0!!", 9));
  D->SetSize(2);
  EXPECT_EQ(Content(*D), "aW");
}

TEST(BlobDataTest, DefragJoinsPieces) {
  struct Case {
    // 0 joins everything into one piece. With 4, eleven bytes become 4, 4 and 3. A piece already
    // larger than the minimum stays whole: with 3, "abcd" is kept and the four bytes after it
    // become "efg" and "h". Empty pieces vanish.
    Cardinal MinPieceSize;
    Parts Start;
    Parts Expected;
  };
  static const Case Cases[] = {
      {0, {"ab", "", "cde", "f", "ghij"}, {"abcdefghij"}},
      {4, {"ab", "cde", "f", "ghij", "k"}, {"abcd", "efgh", "ijk"}},
      {3, {"abcd", "e", "fgh"}, {"abcd", "efg", "h"}},
      {100, {"a", "b"}, {"ab"}},
      {0, {"", ""}, {}},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.MinPieceSize);
    TRef<TRkBlobData> D(new TRkBlobData);
    SetPieces(*D, C.Start);
    std::string Before = Content(*D);
    D->Defrag(C.MinPieceSize);
    EXPECT_EQ(Pieces(*D), C.Expected);
    EXPECT_EQ(Content(*D), Before);
  }
}

// The destination receives the very pieces of the source, while the source keeps the same value in
// a new single piece. The destination's old content is replaced, and a null source makes it null.
TEST(BlobDataTest, CopyToHandsOverThePieces) {
  TRef<TRkBlobData> D(new TRkBlobData), Dest(new TRkBlobData);
  SetPieces(*D, {"abc", "def"});
  SetPieces(*Dest, {"old"});
  // Remembered before the copy, since the source has a different first piece afterwards.
  PPieceHeader OldFirst = D->FirstPiece();
  D->CopyTo(Dest.P);
  EXPECT_EQ(Dest->FirstPiece(), OldFirst);
  EXPECT_EQ(Pieces(*Dest), (Parts{"abc", "def"}));  // retagged: checked by Pieces
  EXPECT_EQ(Pieces(*D), (Parts{"abcdef"}));
  EXPECT_FALSE(Dest->IsNull());
  TRef<TRkBlobData> Null(new TRkBlobData);
  Null->CopyTo(Dest.P);
  EXPECT_TRUE(Dest->IsNull());
}

// A CR and its LF may sit in different pieces and must still count as one pair. When adding, a CR
// that ends the whole value is completed with an LF, while a lone CR inside it stays. Removing
// drops only a CR directly followed by an LF, so "\r\n\r\n\r\r\n" becomes "\n\n\r\n".
TEST(BlobDataTest, LineEndsAcrossPieceBoundaries) {
  struct Case {
    const char *Name;
    bool Add;
    Parts Start;
    std::string Expected;
  };
  static const Case Cases[] = {
      {"lone LF", true, {"a\nb"}, "a\r\nb"},
      {"LF ends a piece", true, {"ab\n", "cd"}, "ab\r\ncd"},
      {"CR LF split", true, {"ab\r", "\ncd"}, "ab\r\ncd"},
      {"pair kept", true, {"x\r\ny\n"}, "x\r\ny\r\n"},
      {"final CR", true, {"ab\r"}, "ab\r\n"},
      {"inner lone CR stays", true, {"a\rb"}, "a\rb"},
      {"remove pair", false, {"a\r\nb"}, "a\nb"},
      {"remove split pair", false, {"a\r", "\nb"}, "a\nb"},
      {"other CR stays", false, {"a\rb\r"}, "a\rb\r"},
      {"remove many", false, {"\r\n\r", "\n\r\r\n"}, "\n\n\r\n"},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Name);
    TRef<TRkBlobData> D(new TRkBlobData);
    SetPieces(*D, C.Start);
    C.Add ? D->AddCRString() : D->RemoveCRString();
    EXPECT_EQ(Content(*D), C.Expected);
    // Run for its link and tag checks; the returned list is not needed.
    Pieces(*D);
  }
  // Many pieces: capacity rules never lose bytes.
  TRef<TRkBlobData> D(new TRkBlobData);
  D->SetPieceSize(8);
  Parts Many;
  std::string Expected;
  for (int I = 0; I < 50; ++I) {
    Many.push_back("l" + std::to_string(I) + "\n");
    Expected += "l" + std::to_string(I) + "\r\n";
  }
  SetPieces(*D, Many);
  D->AddCRString();
  EXPECT_EQ(Content(*D), Expected);
  for (const auto &P : Pieces(*D)) {
    // Twice the configured piece size of 8 is the bound for a piece after the insertions.
    EXPECT_LE(P.size(), 16u);
  }
  // Each CR in the text was inserted by the call before, so removal must give back the original
  // lines.
  D->RemoveCRString();
  std::string Back;
  for (const auto &P : Many) {
    Back += P;
  }
  EXPECT_EQ(Content(*D), Back);
}

TEST(BlobDataTest, UnicodeLineEnds) {
  struct Case {
    bool Add;
    std::vector<String> Start;
    String Expected;
  };
  static const Case Cases[] = {
      {true, {u"a\nb"}, u"a\r\nb"},
      {true, {u"a\r", u"\nb"}, u"a\r\nb"},
      {true, {u"a\r"}, u"a\r"},  // a final CR stays lone in UTF-16 text
      {false, {u"\u4e2d\r", u"\n\u6587"}, u"\u4e2d\n\u6587"},
      {false, {u"\r\r\n"}, u"\r\n"},
  };
  for (const auto &C : Cases) {
    TRef<TRkBlobData> D(new TRkBlobData);
    Parts Raw;
    for (const auto &S : C.Start) {
      Raw.push_back(Bytes16(S));
    }
    SetPieces(*D, Raw);
    C.Add ? D->AddCRUnicode() : D->RemoveCRUnicode();
    EXPECT_EQ(Content(*D), Bytes16(C.Expected));
  }
  // A character split between two pieces is still one character.
  TRef<TRkBlobData> D(new TRkBlobData);
  std::string Text = Bytes16(u"x\ny");
  // The text is 6 bytes long, and cutting at 3 splits the two bytes of the LF.
  SetPieces(*D, {Text.substr(0, 3), Text.substr(3)});
  D->AddCRUnicode();
  EXPECT_EQ(Content(*D), Bytes16(u"x\r\ny"));
}

TEST(BlobDataTest, SizesAndPositionsBetweenTextWidths) {
  // UTF-16 content: a (1 UTF-8 byte), é (2), 中 (3), U+1F600 as a pair split across
  // pieces (4), b (1).
  String Wide = u"a\u00e9\u4e2d\U0001F600b";
  std::string W = Bytes16(Wide);
  TRef<TRkBlobData> D(new TRkBlobData);
  // The first three characters and the high surrogate take 8 bytes, so the low surrogate begins
  // the second piece.
  SetPieces(*D, {W.substr(0, 8), W.substr(8)});
  // Measures the value as if converted to UTF-8: 1 + 2 + 3 + 4 + 1.
  EXPECT_EQ(D->GetSizeAnsi(), 11u);
  struct Case {
    Cardinal Ansi, Uni;
  };
  // Pairs of byte offsets at character starts. After the surrogate pair, UTF-8 stands at 6 + 4 =
  // 10 and UTF-16 at 6 + 4 = 10 as well.
  static const Case Pos[] = {{0, 0}, {1, 2}, {3, 4}, {6, 6}, {10, 10}, {11, 12}};
  for (const auto &C : Pos) {
    SCOPED_TRACE(C.Ansi);
    EXPECT_EQ(D->TranslatePositionToAnsi(C.Ansi), C.Uni);
  }
  // 2, 4 and 7 fall inside a multi-byte character, and 12 lies past the end at 11. Neither kind is
  // rounded to a neighbour.
  for (Cardinal Bad : {2u, 4u, 7u, 12u}) {
    SCOPED_TRACE(Bad);
    try {
      D->TranslatePositionToAnsi(Bad);
      ADD_FAILURE() << "no error";
    } catch (const Exception &E) {
      EXPECT_STREQ(E.what(), "Invalid BLOB position");
    }
  }
  // 8-bit content: the same text in UTF-8, split inside the 3-byte character, with one
  // stray continuation byte (one U+FFFD) at the end.
  std::string A = StringToUtf8(Wide) + "\x80";
  SetPieces(*D, {A.substr(0, 4), A.substr(4)});
  // The valid text takes 12 bytes in UTF-16, and the replacement character for the stray byte adds
  // 2.
  EXPECT_EQ(D->GetSizeUni(), 14u);
  static const Case UniPos[] = {{0, 0}, {1, 2}, {3, 4}, {6, 6}, {10, 10}, {11, 12}, {12, 14}};
  for (const auto &C : UniPos) {
    SCOPED_TRACE(C.Uni);
    // The table columns swap roles here: the UTF-16 offset goes in and the UTF-8 offset is
    // expected.
    EXPECT_EQ(D->TranslatePositionToUni(C.Uni), C.Ansi);
  }
  // 8 lies between the two surrogates at 6 and 8, and 16 is beyond the end at 14.
  EXPECT_THROW(D->TranslatePositionToUni(8), Exception);
  EXPECT_THROW(D->TranslatePositionToUni(16), Exception);
}

// ---- TBlob ----

TEST(BlobTest, RollbackCommitAndCancel) {
  TRef<TBlob> B(new TBlob);
  B->SetAsAnsiString("old");
  try {
    B->SaveToRollback();
    ADD_FAILURE() << "no error";
  } catch (const Exception &E) {
    EXPECT_STREQ(E.what(), "Blob must be in cached mode");
  }
  B->EnableRollback();
  EXPECT_TRUE(B->RollbackEnabled());
  // The first change after EnableRollback saves the old value before it writes.
  B->Write(3, 4, "-new");
  EXPECT_TRUE(B->CanRollback());
  EXPECT_EQ(B->AsAnsiString(), "old-new");
  // Switches the reading side to the saved copy. The current value is untouched and returns when
  // the switch is turned off.
  B->SetUseRollback(true);
  EXPECT_EQ(B->AsAnsiString(), "old");
  B->SetUseRollback(false);
  B->Cancel();
  EXPECT_EQ(B->AsAnsiString(), "old");
  EXPECT_FALSE(B->CanRollback());

  B->Truncate(1);
  // Commit gives up the saved copy, so the Cancel after it has nothing to restore and "o" stays.
  B->Commit();
  B->Cancel();
  EXPECT_EQ(B->AsAnsiString(), "o");

  // Each change path saves the copy first.
  B->Clear();
  EXPECT_TRUE(B->IsNull());
  B->Cancel();
  EXPECT_EQ(B->AsAnsiString(), "o");
  B->SetSize(3);
  B->Cancel();
  EXPECT_EQ(B->Size(), 1u);
  B->SetAsAnsiString("a\nb");
  // Makes the LF text the new base, so the Cancel below undoes only AddCR.
  B->Commit();
  B->AddCR();
  EXPECT_EQ(B->AsAnsiString(), "a\r\nb");
  B->Cancel();
  EXPECT_EQ(B->AsAnsiString(), "a\nb");
}

TEST(BlobTest, ClonesShareData) {
  TRef<TBlob> B(new TBlob(true));
  B->SetAsWideString(u"first");
  B->EnableRollback();
  B->SetAsWideString(u"second");
  {
    TRef<TBlob> Shared(B->Clone());
    EXPECT_TRUE(Shared->IsUnicode());
    EXPECT_EQ(Shared->GetData(), B->GetData());
    EXPECT_EQ(Shared->AsWideString(), u"second");
    // A first argument of true clones the saved value instead of the current one.
    TRef<TBlob> Old(B->Clone(true));
    EXPECT_EQ(Old->AsWideString(), u"first");
    // With the second argument false the clone shares no data and starts out null.
    TRef<TBlob> Empty(B->Clone(false, false));
    EXPECT_TRUE(Empty->IsNull());
    // Counts B and Shared only, since Old holds the rollback data and Empty its own.
    EXPECT_EQ(B->GetData()->RefCount(), 2);
  }
  EXPECT_EQ(B->GetData()->RefCount(), 1);
  TRef<TRkBlobData> Other(new TRkBlobData);
  B->SetUseRollback(true);
  // The data object can't be exchanged while the rollback copy is in view, nor replaced by null.
  EXPECT_THROW(B->SetData(Other.P), EAssertionFailed);
  B->SetUseRollback(false);
  EXPECT_THROW(B->SetData(nullptr), EAssertionFailed);
  B->SetData(Other.P);
  // One reference is held by this test and one by the blob, so each side can release its own.
  EXPECT_EQ(Other->RefCount(), 2);
  EXPECT_TRUE(B->IsNull());
}

TEST(BlobTest, TextViews) {
  TRef<TBlob> A(new TBlob(false));
  A->SetAsAnsiString("abc");
  // Changing the flag converts the stored text: three bytes become three UTF-16 units. Going back
  // below yields UTF-8 again.
  A->SetIsUnicode(true);
  EXPECT_EQ(A->Size(), 6u);
  EXPECT_EQ(A->AsWideString(), u"abc");
  EXPECT_EQ(A->GetSizeAnsi(), 3u);
  // Size and position translation is offered only towards the other width, so asking a Unicode
  // blob for its Unicode size is an error.
  EXPECT_THROW(A->GetSizeUni(), EAssertionFailed);
  EXPECT_THROW(A->TranslatePositionToUni(0), EAssertionFailed);

  A->SetAsString(u"\u00e9t\u00e9");
  EXPECT_EQ(A->AsAnsiString(), "\xc3\xa9t\xc3\xa9");
  A->SetIsUnicode(false);
  EXPECT_EQ(A->AsBytes(), (TBytes{0xc3, 0xa9, 't', 0xc3, 0xa9}));
  EXPECT_EQ(A->AsWideString(), u"\u00e9t\u00e9");
  EXPECT_EQ(A->GetSizeUni(), 6u);
  EXPECT_THROW(A->GetSizeAnsi(), EAssertionFailed);

  A->SetAsBytes(TBytes{1, 2, 3});
  A->SetIsUnicode(true);  // reinterpreted as text: bytes 01 02 03 decode to three characters
  EXPECT_EQ(A->AsWideString(), String(u"\u0001\u0002\u0003"));

  TRef<TBlob> Odd(new TBlob(true));
  Odd->Write(0, 3, "a\0b");
  EXPECT_EQ(Odd->AsWideString(), (String{u'a', u'b'}));  // the last odd byte is the low half

  TRef<TBlob> E(new TBlob);
  // Setting an empty string still counts as a value: empty, but not null.
  E->SetAsAnsiString("");
  EXPECT_FALSE(E->IsNull());
  EXPECT_TRUE(E->IsEmpty());
  EXPECT_EQ(E->AsAnsiString(), "");
}

TEST(BlobTest, AssignCopiesInChunks) {
  TRef<TBlob> Src(new TBlob(true));
  // Larger than three default pieces together, which hold 196518 bytes.
  std::string Big(200000, 'x');
  for (size_t I = 0; I < Big.size(); ++I) {
    // The pattern repeats only after 256 bytes, so a lost, doubled or swapped chunk is likely to
    // show.
    Big[I] = static_cast<char>(I * 31);
  }
  Src->Write(0, static_cast<Cardinal>(Big.size()), Big.data());
  TRef<TBlob> Dst(new TBlob(false));
  Dst->SetAsAnsiString("previous");
  Dst->Assign(*Src);
  EXPECT_TRUE(Dst->IsUnicode());
  TBytes Got = Dst->AsBytes();
  EXPECT_EQ(std::string(Got.begin(), Got.end()), Big);
  // Self-assignment must not clear the destination before its source is read.
  Dst->Assign(*Dst);
  EXPECT_EQ(Dst->Size(), Big.size());
}

TEST(BlobTest, FilesRoundTrip) {
  // A writable array, because mkstemp replaces the X characters in place.
  char Name[] = "/tmp/qn_blob_XXXXXX";
  int Fd = mkstemp(Name);
  ASSERT_GE(Fd, 0);
  close(Fd);
  String File = Utf8ToString(Name);
  TRef<TBlob> B(new TBlob);
  B->SetPieceSize(7);
  B->SetAsAnsiString("some bytes spread over pieces");
  B->SaveToFile(File);
  TRef<TBlob> C(new TBlob);
  // A piece size other than the writer's shows that the file holds plain bytes without piece
  // boundaries.
  C->SetPieceSize(5);
  C->LoadFromFile(File);
  EXPECT_EQ(C->AsAnsiString(), "some bytes spread over pieces");
  std::remove(Name);
  try {
    C->LoadFromFile(File);
    ADD_FAILURE() << "no error";
  } catch (const Exception &E) {
    // A match at position 0 tests the prefix; the text after it is left open.
    EXPECT_EQ(std::string(E.what()).rfind("Cannot open file \"" + std::string(Name) + "\".", 0), 0u) << E.what();
  }
  // A file that can't be opened leaves the earlier value in place.
  EXPECT_EQ(C->AsAnsiString(), "some bytes spread over pieces");
}

TEST(SharedObjectTest, ReferenceCounting) {
  auto *B = new TBlob;
  EXPECT_EQ(B->RefCount(), 1);
  // The handle is the address of the TSharedObject base, hence the cast before comparing.
  EXPECT_EQ(B->GCHandle(), static_cast<void *>(static_cast<TSharedObject *>(B)));
  B->AddRef();
  B->Release();
  EXPECT_EQ(B->RefCount(), 1);
  B->CheckValid();
  EXPECT_EQ(B->ClassName(), u"TBlob");
  B->Release();  // destroyed (ASan reports a leak otherwise)
  ReleaseObject(nullptr);
}

}  // namespace
}  // namespace qn

namespace qn {
namespace {

TEST(SharedObjectTest, VariantHandles) {
  TRef<TBlob> B(new TBlob);
  Variant V = B->ToVariant();
  EXPECT_EQ(V.VarType(), varByRef);
  EXPECT_EQ(V.AsPointer(), B->GCHandle());
  EXPECT_EQ(B->RefCount(), 1);  // no reference added
  EXPECT_EQ(TSharedObject::FromVariant(V), static_cast<TSharedObject *>(B.P));
  EXPECT_EQ(TSharedObject::FromVariant(Variant()), nullptr);
  EXPECT_EQ(TSharedObject::FromVariant(Variant::Null()), nullptr);
  EXPECT_EQ(TSharedObject::FromVariant(Variant::FromPointer(nullptr)), nullptr);
  EXPECT_THROW(TSharedObject::FromVariant(Variant(42)), EAssertionFailed);
  // Zeroed memory, big enough for a blob and properly aligned, stands in for a handle that points
  // at no live object.
  alignas(TSharedObject) uint8_t NotAnObject[sizeof(TBlob)] = {};
  try {
    TSharedObject::FromVariant(Variant::FromPointer(NotAnObject));
    ADD_FAILURE() << "no error";
  } catch (const EAssertionFailed &) {
    ADD_FAILURE() << "wrong class";
  } catch (const Exception &E) {
    EXPECT_STREQ(E.what(), "Invalid SharedObject");
  }
}

TEST(SharedObjectTest, VariantObjectHoldsAValue) {
  TRef<TVariantObject> O(new TVariantObject);
  EXPECT_TRUE(O->Value().IsEmpty());
  O->SetValue(Variant(u"text"));
  EXPECT_EQ(O->Value().AsString(), u"text");
  O->SetValue(Variant(7));
  EXPECT_EQ(O->Value().AsInteger(), 7);
  EXPECT_EQ(O->ClassName(), u"TVariantObject");
}

}  // namespace
}  // namespace qn
