/*
 * Tests the item lists of a storage through two backends: TBytesStorage, defined here, which keeps
 * PKCS#8 bytes in a map and counts the calls it gets, and the library's memory storage, which has
 * nothing to load from. The tests add, find, rename, move and remove keys through Keys(), then
 * compare the lists with the backend's map and counters. That shows when a list reads, writes back
 * or refuses. The last tests cover the PEM and line-wrapping helpers and the copying of keys.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "keys/Key.h"
#include "keys/Storage.h"
#include "nvbase/NvConsts.h"
#include "runtime/SysUtils.h"

namespace qn {
namespace {

const char *kEdSeed = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";

TBytes Seed(uint8_t Fill) { return TBytes(32, Fill); }

// Keys with the same Fill are equal and keys with different Fill differ, which the Equals checks
// rely on. An empty Name leaves the key unnamed. The caller owns the result: tests pass release()
// when Add should succeed and get() when it should throw, so a refused key is still freed.
std::unique_ptr<TNvKey> NewKey(uint8_t Fill, const String &Name = String()) {
  auto K = std::make_unique<TNvKey>();
  K->Load25519(Seed(Fill), true, true);
  if (!Name.empty())
    K->SetKeyName(Name);
  return K;
}

// Turns the outcome of Fn into a value: a clone of the coded error it threw, or seSuccess when it
// returned. Exceptions of other types pass through and fail the test.
template <typename F>
ENvError Raised(F &&Fn) {
  try {
    Fn();
  } catch (const ENvError &E) {
    return E.Clone();
  }
  return ENvError(TNvErrorCode::seSuccess);
}

// A storage that keeps each key's PKCS#8 bytes by name, like a folder of key files, and
// counts what the lists ask of it.
class TBytesStorage : public TNvStorage {
 public:
  // Invalidate runs here, while Items and the overrides below still exist; in the base destructor
  // virtual calls would no longer reach this class.
  ~TBytesStorage() override { Invalidate(); }
  std::map<String, TBytes> Items;  // lower-case name -> PKCS#8
  // Names as they were spelled, in the order of their first save; Items alone would list them in
  // lower case and sorted.
  std::vector<String> Order;
  int Loads = 0, Saves = 0, Deletes = 0, Listings = 0;
  // Loading the item of this name fails with seBrokenKey, even though its bytes are in Items.
  String Unreadable;

 protected:
  static String Key(const String &Name) { return LowerCase(Name); }
  void InternalLoad(TNvStorageItem *Item) override {
    // Counted before the lookups, so failed loads count too.
    ++Loads;
    if (Key(Item->ItemName()) == Key(Unreadable))
      throw ENvError(TNvErrorCode::seBrokenKey);
    auto It = Items.find(Key(Item->ItemName()));
    if (It == Items.end())
      throw ENvError(TNvErrorCode::seObjectNotFound);
    static_cast<TNvKey *>(Item)->ImportPrivateKeyInfo(It->second);
  }
  void InternalSave(TNvStorageItem *Item) override {
    ++Saves;
    // Must come before the assignment below: operator[] inserts the name, after which it would
    // never count as new and would be missing from Order.
    if (!Items.contains(Key(Item->ItemName())))
      Order.push_back(Item->ItemName());
    Items[Key(Item->ItemName())] = static_cast<TNvKey *>(Item)->ExportPrivateKeyInfo();
  }
  void InternalDelete(TNvStorageItem *Item) override {
    ++Deletes;
    Items.erase(Key(Item->ItemName()));
    std::erase_if(Order, [&](const String &N) { return Key(N) == Key(Item->ItemName()); });
  }
  void InternalRename(TNvStorageItem *Item, const String &NewName, bool Stored) override {
    // An item that was not saved yet has no entry to move.
    if (!Stored)
      return;
    // Item still bears its old name during this call. Moving the map node changes the key and
    // leaves the stored bytes as they are.
    auto Node = Items.extract(Key(Item->ItemName()));
    Node.key() = Key(NewName);
    Items.insert(std::move(Node));
    for (auto &N : Order)
      if (Key(N) == Key(Item->ItemName()))
        N = NewName;
  }
  void InternalGetNames(const TNvStorageList &, std::vector<std::pair<String, TNvStorageItem *>> &Names) override {
    ++Listings;
    // A null object stands for an item that is listed but not loaded; the list asks InternalLoad
    // for it on the first lookup.
    for (const auto &N : Order)
      Names.emplace_back(N, nullptr);
  }
  void InternalDeleteStorage() override {
    Items.clear();
    Order.clear();
  }
};

TEST(StorageItems, LazyLoadingByCaseInsensitiveName) {
  TBytesStorage Source;
  Source.Keys().Add(NewKey(1, u"client").release(), true);
  Source.Keys().Add(NewKey(2, u"server").release(), true);
  ASSERT_EQ(Source.Items.size(), 2u);

  // A second storage over the same bytes starts with empty counters and no objects in memory, so
  // the loads seen below come from the lookups.
  TBytesStorage S;
  S.Items = Source.Items;
  S.Order = Source.Order;
  EXPECT_EQ(S.Keys().Count(), 2);  // listing the names reads no item
  EXPECT_EQ(S.Loads, 0);
  EXPECT_EQ(S.Listings, 1);
  TNvKey *K = S.Keys().FindKey(u"Client");
  ASSERT_NE(K, nullptr);
  EXPECT_EQ(S.Loads, 1);
  EXPECT_EQ(S.Keys().FindKey(u"CLIENT"), K);  // the same object, no second load
  EXPECT_EQ(S.Loads, 1);
  EXPECT_TRUE(K->Equals(*Source.Keys().FindKey(u"client")));
  EXPECT_FALSE(K->Equals(*S.Keys().KeyByName(u"server")));
  EXPECT_EQ(&S.Keys(), &S.Keys());  // later accesses keep the list
  EXPECT_EQ(S.Listings, 1);
  const auto E = Raised([&] { S.Keys().KeyByName(u"Nobody"); });
  EXPECT_EQ(E.ErrorCode(), TNvErrorCode::seObjectNotFound);
  EXPECT_EQ(StringToUtf8(E.Message()), "Key \"Nobody\" not found");
}

TEST(StorageItems, NamesChecksAndWriteBack) {
  TBytesStorage S;
  auto &Keys = S.Keys();
  // The list belongs to a storage, which needs a name to store the key under.
  EXPECT_EQ(Raised([&] { Keys.Add(NewKey(1).get(), true); }).ErrorCode(), TNvErrorCode::seObjNameMissing);
  Keys.Add(NewKey(1, u"a").release(), true);
  // Differs from the stored name in case alone, which is enough to clash.
  auto Dup = NewKey(2, u"A");
  EXPECT_EQ(Raised([&] { Keys.Add(Dup.get(), true); }).ErrorCode(), TNvErrorCode::seDuplicateObjName);
  // a list without storage accepts the empty name
  TNvKeyList Loose(nullptr);
  Loose.Add(NewKey(3).release(), true);
  EXPECT_EQ(Loose.Count(), 1);
  // a key that is not ready and has no list cannot be added
  auto Empty = std::make_unique<TNvKey>();
  Empty->SetKeyName(u"e");
  EXPECT_EQ(Raised([&] { Keys.Add(Empty.get(), true); }).ErrorCode(), TNvErrorCode::seStorageNoSet);

  // renaming a stored item renames it in the storage; changing its data writes it back
  TNvKey *A = Keys.FindKey(u"a");
  A->SetKeyName(u"b");
  EXPECT_EQ(S.Items.count(u"b"), 1u);
  EXPECT_EQ(S.Items.count(u"a"), 0u);
  EXPECT_EQ(Raised([&] { A->SetKeyName(u"B"); }).ErrorCode(), TNvErrorCode::seDuplicateObjName);
  // Taken after the rename, so the next check counts the write caused by the new key data and
  // nothing else.
  const int Saves = S.Saves;
  A->Load25519(Seed(9), true, true);
  EXPECT_EQ(S.Saves, Saves + 1);
  TNvKey Check;
  // Read from the backend's bytes and not from the list, which proves that the new data reached
  // the storage.
  Check.ImportPrivateKeyInfo(S.Items[u"b"]);
  EXPECT_TRUE(Check.Equals(*A));

  // an item made inside the list stands there unnamed until it gets a name
  auto *Fresh = new TNvKey(&Keys);
  EXPECT_EQ(Keys.Count(), 2);
  EXPECT_EQ(Keys.GetKeyNames()[1], u"");
  Fresh->Load25519(Seed(4), true, true);  // unnamed: kept in memory only
  EXPECT_EQ(S.Items.size(), 1u);
  Fresh->SetKeyName(u"fresh");
  EXPECT_EQ(S.Items.count(u"fresh"), 1u);
  EXPECT_EQ(Keys.GetKeyNames()[1], u"fresh");

  // Remove deletes the stored data and hands the object back
  Keys.Remove(Fresh);
  EXPECT_EQ(S.Items.count(u"fresh"), 0u);
  EXPECT_EQ(Fresh->StorageList(), nullptr);
  delete Fresh;
}

TEST(StorageItems, AddFromAnotherStorageLeavesACopy) {
  TBytesStorage One, Two;
  One.Keys().Add(NewKey(5, u"shared").release(), true);
  TNvKey *K = One.Keys().FindKey(u"shared");
  // K is still in the first list. Add moves this very object to the second list and puts an equal
  // copy in its old place, so pointers to K stay valid but now lead to the other storage.
  Two.Keys().Add(K, true);
  EXPECT_EQ(K->StorageList(), &Two.Keys());
  TNvKey *Copy = One.Keys().FindKey(u"shared");
  ASSERT_NE(Copy, nullptr);
  EXPECT_NE(Copy, K);
  EXPECT_TRUE(Copy->Equals(*K));
  EXPECT_EQ(One.Items.size(), 1u);
  EXPECT_EQ(Two.Items.size(), 1u);
}

TEST(StorageItems, ClearStopsAtAnUnreadableItem) {
  TBytesStorage Source;
  for (int I = 0; I < 4; ++I)
    Source.Keys().Add(NewKey(static_cast<uint8_t>(I + 1), u"k" + Utf8ToString(std::to_string(I))).release(), true);
  TBytesStorage S;
  S.Items = Source.Items;
  S.Order = Source.Order;
  S.Unreadable = u"k1";
  // Clear works from the end: k3 and k2 are deleted, k1 fails to load and stops it, and k0 is not
  // reached. The item that failed stays in the list.
  EXPECT_EQ(Raised([&] { S.Keys().Clear(); }).ErrorCode(), TNvErrorCode::seBrokenKey);
  EXPECT_EQ(S.Keys().GetKeyNames(), (std::vector<String>{u"k0", u"k1"}));
  EXPECT_EQ(S.Items.size(), 2u);  // k2 and k3 are gone from the storage as well
}

TEST(MemoryStorage, ItemsLiveInTheListsOnly) {
  TNvMemoryStorage S;
  S.Keys().Add(NewKey(1, u"client").release(), true);
  TNvKey *K = S.Keys().FindKey(u"CLIENT");
  ASSERT_NE(K, nullptr);
  S.Keys().Refresh();  // nothing to re-read: the item survives
  EXPECT_EQ(S.Keys().FindKey(u"client"), K);
  // destroying the object leaves the name; the memory storage cannot load it again
  delete K;
  EXPECT_EQ(S.Keys().Count(), 1);
  // The name is still listed, so the lookup tries to load it and fails with an error, where a
  // deleted key would have left no name.
  const auto E = Raised([&] { S.Keys().FindKey(u"client"); });
  EXPECT_EQ(E.ErrorCode(), TNvErrorCode::seObjectNotFound);
  EXPECT_EQ(StringToUtf8(E.Message()), "Key \"client\" not found");
}

TEST(MemoryStorage, ReadOnlyRules) {
  TNvMemoryStorage S;
  S.Keys().Add(NewKey(1, u"one").release(), true);
  TNvKeyList *Before = &S.Keys();
  S.SetReadOnly(false);  // unchanged: the lists stay
  EXPECT_EQ(&S.Keys(), Before);
  EXPECT_EQ(S.Keys().Count(), 1);
  S.SetReadOnly(true);  // changed: the lists and their items are discarded
  EXPECT_EQ(S.Keys().Count(), 0);
  // The three operations must be refused with the same code and text. The new key is passed with
  // get(), since Add throws and the temporary has to free it.
  for (auto Op : std::initializer_list<std::function<void()>>{[&] { S.Keys().Add(NewKey(2, u"two").get(), true); },
                                                              [&] { S.DeleteStorage(); }, [&] { S.Flush(); }}) {
    const auto E = Raised(Op);
    EXPECT_EQ(E.ErrorCode(), TNvErrorCode::seChangingReadOnlyStorage);
    EXPECT_EQ(StringToUtf8(E.Message()), "Cannot change read-only storage");
  }
  S.SetReadOnly(false);
  S.Keys().Add(NewKey(3, u"three").release(), true);
  S.Keys().Add(NewKey(4, u"four").release(), true);
  S.DeleteStorage();
  EXPECT_EQ(S.Keys().Count(), 0);
}

TEST(MemoryStorage, ReadOnlyStorageStillLoads) {
  TBytesStorage S;
  S.Keys().Add(NewKey(1, u"one").release(), true);
  S.SetReadOnly(true);
  // Unlike the memory storage, this one holds the bytes in Items, so the key is still found after
  // the switch. Loading is allowed; the rename below is a change and is not.
  TNvKey *K = S.Keys().FindKey(u"one");
  ASSERT_NE(K, nullptr);
  EXPECT_TRUE(K->Ready());
  EXPECT_EQ(Raised([&] { K->SetKeyName(u"uno"); }).ErrorCode(), TNvErrorCode::seChangingReadOnlyStorage);
}

TEST(StorageItems, PemBodyAndWrappedLines) {
  // The text mixes leading junk, CR LF, indentation, an empty line and a trailer; the body comes
  // back as its two lines joined by a bare line feed. A label that does not occur gives an empty
  // result, while a block without its end line is an error.
  const AnsiString Text = "junk\n-----BEGIN CERTIFICATE-----\r\n  TUlJ\nQk9E\n\n-----END CERTIFICATE-----\ntrailer";
  EXPECT_EQ(TNvStorageItem::ExtractPEMBody(Text, "CERTIFICATE"), "TUlJ\nQk9E");
  EXPECT_EQ(TNvStorageItem::ExtractPEMBody(Text, "X509 CRL"), "");
  const auto E = Raised([] { TNvStorageItem::ExtractPEMBody("-----BEGIN X509 CRL-----\nAAAA\n", "X509 CRL"); });
  EXPECT_EQ(E.ErrorCode(), TNvErrorCode::seUnexpectedEndStorageContent);
  EXPECT_EQ(StringToUtf8(E.Message()), "Unexpected end of storage item content");

  // 130 bytes at width 64 give lines of 64, 64 and 2. With the last argument true, the
  // continuation backslash takes the 64th column, so the split is 63, 63 and 4.
  const TBytes Data(130, 'x');
  TBytes Out;
  TNvStorageItem::WriteWrappedLines(Out, Data, 64, false);
  EXPECT_EQ(AnsiString(Out.begin(), Out.end()), std::string(64, 'x') + "\n" + std::string(64, 'x') + "\nxx\n");
  Out.clear();
  TNvStorageItem::WriteWrappedLines(Out, Data, 64, true);
  EXPECT_EQ(AnsiString(Out.begin(), Out.end()), std::string(63, 'x') + "\\\n" + std::string(63, 'x') + "\\\nxxxx\n");
}

TEST(StorageItems, AssignAndCloneCopyTheKey) {
  auto A = NewKey(7, u"a");
  TNvKey B;
  B.Assign(*A);
  EXPECT_TRUE(B.Ready());
  EXPECT_TRUE(B.Equals(*A));
  auto C = A->Clone();
  EXPECT_EQ(C->ItemName(), u"a");
  EXPECT_TRUE(C->Equals(*A));
  // The clone keeps the name but belongs to no list, so it cannot clash with the original.
  EXPECT_EQ(C->StorageList(), nullptr);
  (void)kEdSeed;
}

}  // namespace
}  // namespace qn
