// Encrypted fields against the real server: values written through commands whose parameters
// carry the encryptor, read back raw by psql (only the salted layout in hexadecimal reaches the
// server) and decrypted there, read through a record set that lists the fields (decrypted in
// the record, the state bit set; rows stored in the clear left as they are), a new value
// written back encrypted because its bit said so, and readers with the wrong password.
#include <gtest/gtest.h>

#include "pg/PgClasses.h"
#include "pg/PgProps.h"
#include "pg/PgSQLConnection.h"
#include "pg/PgSQLRecordSet.h"
#include "rowstore/Blob.h"
#include "rowstore/MemData.h"
#include "session/RkEncryptor.h"
#include "session/RkProps.h"
#include "session/RkRecordSet.h"
#include "support/Psql.h"
#include "support/TestServerEnv.h"

namespace qn {
namespace {

std::string Utf8(const String &S) { return StringToUtf8(S); }

const char16_t kPassword[] = u"field key \u00df\u20ac";
const char16_t kSecret[] = u"r\u00e9sum\u00e9 \u20ac 42 \U0001F511";
// The salted layout's tag in hexadecimal: every encrypted value starts with it.
const char kTagHex[] = "5155494C4C4F4E41522D454E432D5632";

std::unique_ptr<TRkEncryptor> MakeEncryptor(const String &Password = kPassword) {
  auto E = std::make_unique<TRkEncryptor>();
  E->SetEncryptionAlgorithm(TRkEncryptionAlgorithm::eaAES256);
  E->SetHashAlgorithm(TRkHashAlgorithm::haSHA2_256);
  E->SetKeyIterations(2000);
  E->SetPassword(Password);
  return E;
}

TBytes Utf16LE(StringView S) {
  TBytes B;
  for (char16_t C : S) {
    B.push_back(static_cast<uint8_t>(C & 0xFF));
    B.push_back(static_cast<uint8_t>(C >> 8));
  }
  return B;
}

TBytes FromHex(const std::string &Hex) {
  TBytes B;
  for (size_t I = 0; I + 1 < Hex.size(); I += 2) {
    B.push_back(static_cast<uint8_t>(std::stoi(Hex.substr(I, 2), nullptr, 16)));
  }
  return B;
}

class PgEncryptedFields : public test::TTestServerTest {
 protected:
  void SetUp() override {
    test::TTestServerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) {
      return;
    }
    Table = "enc_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name());
    Psql("DROP TABLE IF EXISTS " + Table + "; CREATE TABLE " + Table +
         " (id int, secret varchar(600), note text); GRANT ALL ON " + Table + " TO PUBLIC");
    C = std::make_unique<TPgSQLConnection>();
    C->SetServer(Utf8ToString(Server().Host));
    C->SetProp(prPort, static_cast<Integer>(Server().Port));
    C->SetProp(prDatabase, Utf8ToString(Server().Database));
    C->SetUsername(Utf8ToString(Server().Scram.User));
    C->SetPassword(Utf8ToString(Server().Scram.Password));
    C->SetProp(prConnectionTimeout, 15);
    C->SetProp(prRedshiftConnection, true);
    C->SetProp(prUseUnicode, true);
    C->SetProp(prCharset, u"UTF8");
    C->SetProp(prProtocolVersion, static_cast<Integer>(TProtocolVersion::pv30));
    C->SetProp(prAutoCommit, true);
    C->Connect(String());
  }
  void TearDown() override {
    if (C != nullptr) {
      C.reset();
      Psql("DROP TABLE IF EXISTS " + Table);
    }
  }

  std::string Psql(const std::string &SQL) const {
    const test::TPsqlResult R = test::RunPsql(Server(), Server().Scram, SQL);
    EXPECT_EQ(R.ExitCode, 0) << R.Err;
    return R.Out;
  }
  String T() const { return Utf8ToString(Table); }

  // Insert: a row written through a command; the secret and the note (a UTF-16 blob) are
  // encrypted on the way by the parameters' encryptor.
  void Insert(TRkEncryptor &Enc, Integer Id, const String &Secret, const String &Note) {
    auto Cmd = std::make_unique<TPgSQLCommand>();
    Cmd->SetConnection(C.get());
    Cmd->SetSQL(u"INSERT INTO " + T() + u" VALUES (:id, :secret, :note)");
    Cmd->Params().Items(0)->SetDataType(dtInt32);
    Cmd->Params().Items(0)->SetValue(Id);
    TParamDesc &S = *Cmd->Params().Items(1);
    S.SetDataType(dtWStr);
    S.SetEncryptor(TRkEncryptorUtils::Encryptor(Enc));
    S.SetValue(Secret);
    TParamDesc &N = *Cmd->Params().Items(2);
    N.SetDataType(dtWideMemo);
    N.SetEncryptor(TRkEncryptorUtils::Encryptor(Enc));
    auto *Blob = new TBlob(true);
    Blob->SetAsWideString(Note);
    N.SetObject(Blob);
    N.SetNull(false);  // an object value leaves the null flag to the caller
    Blob->Release();
    Cmd->Execute();
    EXPECT_EQ(Cmd->RowsAffected(), 1);
  }

  // Reader: a record set over the table in id order that decrypts the listed fields.
  std::unique_ptr<TPgSQLRecordSet> Reader(TRkEncryptor &Enc, bool FlatBuffers = true) {
    auto R = std::make_unique<TPgSQLRecordSet>();
    R->SetConnection(C.get());
    R->SetProp(prFetchAll, true);
    R->SetProp(prFlatBuffers, FlatBuffers);
    R->SetEncryptor(&Enc);
    R->SetProp(prEncryptedFields, String(u"secret, note"));
    R->SetSQL(u"SELECT id, secret, note FROM " + T() + u" ORDER BY id");
    return R;
  }

  static String Text(TPgSQLRecordSet &R, Integer Field) {
    Variant V;
    R.GetFieldAsVariant(*R.Fields()[Field], R.GetCurrentItem()->RecordData(), V);
    return V.AsString();
  }
  static bool Encrypted(TPgSQLRecordSet &R, Integer Field) {
    return R.GetEncrypted(*R.Fields()[Field], R.GetCurrentItem()->RecordData());
  }

  std::string Table;
  std::unique_ptr<TPgSQLConnection> C;
};

TEST_F(PgEncryptedFields, ValuesReachTheServerOnlyEncryptedAndComeBackDecrypted) {
  auto Enc = MakeEncryptor();
  String Note;
  for (int I = 0; I < 400; ++I) {
    Note += u"line " + IntToStr(I) + u" \u00e6\u00f8\u00e5\n";
  }
  Insert(*Enc, 1, kSecret, Note);
  Psql("INSERT INTO " + Table + " VALUES (2, 'plain secret', 'plain note')");

  // What the server holds: hexadecimal text of the salted layout, nothing of the plaintext;
  // another encryptor with the password opens it.
  const std::string Raw = Psql("SELECT secret FROM " + Table + " WHERE id = 1");
  const std::string RawNote = Psql("SELECT note FROM " + Table + " WHERE id = 1");
  EXPECT_EQ(Raw.rfind(kTagHex, 0), 0u) << Raw;
  EXPECT_EQ(RawNote.rfind(kTagHex, 0), 0u) << RawNote.substr(0, 80);
  EXPECT_EQ(RawNote.find("line"), std::string::npos);
  auto Other = MakeEncryptor();
  TBytes Stored = FromHex(Raw);
  Cardinal Length = static_cast<Cardinal>(Stored.size());
  TRkDecryptedDataType Status = TRkDecryptedDataType::ddtNonEncrypted;
  Other->DecryptValue(Stored.data(), dtBytes, Length, Status);
  EXPECT_EQ(Status, TRkDecryptedDataType::ddtDecrypted);
  Stored.resize(Length);
  EXPECT_EQ(Stored, Utf16LE(kSecret));

  // Through a record set that lists the fields, with the values in the record and on the
  // string heap.
  for (bool Flat : {true, false}) {
    SCOPED_TRACE(Flat ? "flat buffers" : "string heap");
    auto R = Reader(*Other, Flat);
    R->Open();
    EXPECT_EQ(R->Fields()[1]->DataType(), Flat ? dtWStr : dtExtWStr);
    EXPECT_EQ(R->Fields()[2]->DataType(), dtWideMemo);
    R->GetNextRecord(nullptr);
    ASSERT_FALSE(R->Eof());
    EXPECT_EQ(Utf8(Text(*R, 1)), Utf8(kSecret));
    EXPECT_TRUE(Text(*R, 2) == Note);
    EXPECT_TRUE(Encrypted(*R, 1));
    EXPECT_TRUE(Encrypted(*R, 2));
    R->GetNextRecord(nullptr);
    ASSERT_FALSE(R->Eof());
    EXPECT_EQ(Utf8(Text(*R, 1)), "plain secret");
    EXPECT_EQ(Utf8(Text(*R, 2)), "plain note");
    EXPECT_FALSE(Encrypted(*R, 1)) << "stored in the clear";
    EXPECT_FALSE(Encrypted(*R, 2));
  }
}

TEST_F(PgEncryptedFields, ANewValueIsWrittenBackEncryptedBecauseItsBitSaysSo) {
  auto Enc = MakeEncryptor();
  Psql("INSERT INTO " + Table + " VALUES (2, 'plain secret', 'plain note')");
  {
    auto R = Reader(*Enc);
    R->Open();
    R->GetNextRecord(nullptr);
    ASSERT_FALSE(R->Eof());
    TFieldDesc &Secret = *R->Fields()[1];
    void *Rec = R->GetCurrentItem()->RecordData();
    ASSERT_FALSE(R->GetEncrypted(Secret, Rec));
    R->PutFieldAsVariant(Secret, Rec, String(kSecret));
    ASSERT_TRUE(R->GetEncrypted(Secret, Rec));
    // The writing side: a value whose bit is set goes out through the field's encryptor.
    auto Cmd = std::make_unique<TPgSQLCommand>();
    Cmd->SetConnection(C.get());
    Cmd->SetSQL(u"UPDATE " + T() + u" SET secret = :secret WHERE id = 2");
    TParamDesc &P = *Cmd->Params().Items(0);
    P.SetDataType(dtWStr);
    if (R->GetEncrypted(Secret, Rec)) {
      P.SetEncryptor(static_cast<TRkFieldDesc &>(Secret).Encryptor());
    }
    Variant V;
    R->GetFieldAsVariant(Secret, Rec, V);
    P.SetValue(V);
    Cmd->Execute();
    EXPECT_EQ(Cmd->RowsAffected(), 1);
  }
  const std::string Raw = Psql("SELECT secret FROM " + Table + " WHERE id = 2");
  EXPECT_EQ(Raw.rfind(kTagHex, 0), 0u) << Raw;
  auto R = Reader(*Enc);
  R->Open();
  R->GetNextRecord(nullptr);
  ASSERT_FALSE(R->Eof());
  EXPECT_EQ(Utf8(Text(*R, 1)), Utf8(kSecret));
  EXPECT_TRUE(Encrypted(*R, 1));
  EXPECT_EQ(Utf8(Text(*R, 2)), "plain note");
}

TEST_F(PgEncryptedFields, AWrongPasswordIsDetected) {
  auto Enc = MakeEncryptor();
  Insert(*Enc, 1, kSecret, u"a note");
  Psql("INSERT INTO " + Table + " VALUES (2, 'plain secret', 'plain note')");
  auto Wrong = MakeEncryptor(u"not the password");
  {
    auto R = Reader(*Wrong);
    try {
      R->Open();
      ADD_FAILURE() << "opened with the wrong password";
    } catch (const EInvalidHash &E) {
      EXPECT_STREQ(E.what(), "Encrypted data is corrupt - Invalid hash");
    }
  }
  // Skipping what does not open: those values read as null, the rest as stored.
  Wrong->SetInvalidHashAction(TRkInvalidHashAction::ihSkipData);
  auto R = Reader(*Wrong);
  R->Open();
  R->GetNextRecord(nullptr);
  ASSERT_FALSE(R->Eof());
  EXPECT_TRUE(R->GetNull(*R->Fields()[1], R->GetCurrentItem()->RecordData()));
  EXPECT_TRUE(R->GetNull(*R->Fields()[2], R->GetCurrentItem()->RecordData()));
  R->GetNextRecord(nullptr);
  EXPECT_EQ(Utf8(Text(*R, 1)), "plain secret");
}

}  // namespace
}  // namespace qn
