// The large-object blob against the real server (plain role: Redshift has no large
// objects): cached writes and reads in pieces checked with psql, a shorter rewrite that
// leaves no old bytes behind, uncached reads and writes at positions, unlinking, and the
// refusal of every server step outside a transaction.
#include <gtest/gtest.h>

#include "pg/PgLargeObject.h"
#include "pg/PgProps.h"
#include "pg/PgSQLConnection.h"
#include "session/RkProps.h"
#include "support/Psql.h"
#include "support/TestServerEnv.h"

namespace qn {
namespace {

struct TReleaser {
  void operator()(TBlob *B) const { B->Release(); }
};
using TObjectRef = std::unique_ptr<TPgSQLLargeObject, TReleaser>;

class PgLargeObject : public test::TTestServerTest {
 protected:
  void SetUp() override {
    test::TTestServerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) {
      return;
    }
    C = std::make_unique<TPgSQLConnection>();
    C->SetServer(Utf8ToString(Server().Host));
    C->SetProp(prPort, static_cast<Integer>(Server().Port));
    C->SetProp(prDatabase, Utf8ToString(Server().Database));
    C->SetUsername(Utf8ToString(Server().Plain.User));
    C->SetPassword(Utf8ToString(Server().Plain.Password));
    C->SetProp(prUseUnicode, true);
    C->Connect(String());
  }

  std::string Psql(const std::string &SQL) {
    const test::TPsqlResult R = test::RunPsql(Server(), Server().Plain, SQL);
    EXPECT_EQ(R.ExitCode, 0) << R.Err;
    return R.Out;
  }

  // ServerHex: the content of large object Oid as hex, read by psql.
  std::string ServerHex(Integer Oid) {
    return Psql("SELECT encode(lo_get(" + std::to_string(static_cast<uint32_t>(Oid)) + "), 'hex')");
  }

  static TBytes Pattern(size_t Size, uint8_t Seed) {
    TBytes B(Size);
    for (size_t I = 0; I < Size; ++I) {
      B[I] = static_cast<uint8_t>(Seed + I * 7 + I / 251);
    }
    return B;
  }

  static std::string Hex(const TBytes &B) {
    static const char *Digits = "0123456789abcdef";
    std::string S;
    for (uint8_t V : B) {
      S += Digits[V >> 4];
      S += Digits[V & 15];
    }
    return S;
  }

  static std::vector<Integer> PieceSizes(TBlob &B) {
    std::vector<Integer> Sizes;
    for (PPieceHeader P = B.FirstPiece(); P != nullptr; P = P->Next()) {
      Sizes.push_back(P->Used());
      Sizes.push_back(P->Size());
    }
    return Sizes;
  }

  void Begin() { C->GetInternalTransaction().StartTransaction(); }
  void Commit() { C->GetInternalTransaction().Commit(); }

  std::unique_ptr<TPgSQLConnection> C;
};

TEST_F(PgLargeObject, CachedWriteAndReadInPiecesAndAShorterRewrite) {
  TObjectRef Obj(new TPgSQLLargeObject(C.get()));
  Obj->SetPieceSize(1000);
  Begin();
  const TBytes Long = Pattern(2400, 1);
  Obj->SetAsBytes(Long);
  Obj->WriteBlob();
  EXPECT_FALSE(Obj->IsOpened()) << "closed after the write";
  const Integer Oid = Obj->OID();
  ASSERT_NE(Oid, 0);
  Commit();
  EXPECT_EQ(ServerHex(Oid), Hex(Long));

  // A shorter content replaces the longer one whole, also when nothing cleared the object
  // on the server first.
  Begin();
  const TBytes Short = Pattern(700, 9);
  TObjectRef Again(new TPgSQLLargeObject(C.get()));
  Again->SetOID(Oid);
  Again->Write(0, static_cast<Cardinal>(Short.size()), Short.data());
  Again->WriteBlob();
  Commit();
  EXPECT_EQ(ServerHex(Oid), Hex(Short)) << "no bytes of the old content remain";

  // Read back in pieces of the piece size: 2.4 pieces give two full and one shrunk piece;
  // exactly one piece size needs a second, empty read whose piece is freed.
  struct TCase {
    size_t Size;
    std::vector<Integer> Pieces;  // used and capacity of each piece
  };
  const TCase Cases[] = {
      {2400, {1000, 1000, 1000, 1000, 400, 400}},
      {2500, {1000, 1000, 1000, 1000, 500, 1000}},
      {1000, {1000, 1000}},
      {0, {}},
  };
  for (const TCase &K : Cases) {
    SCOPED_TRACE(K.Size);
    const TBytes Content = Pattern(K.Size, 3);
    const std::string Made = Psql("SELECT lo_from_bytea(0, decode('" + Hex(Content) + "', 'hex'))");
    const Integer MadeOid = static_cast<Integer>(std::stoul(Made));
    TObjectRef R(new TPgSQLLargeObject(C.get()));
    R->SetPieceSize(1000);
    R->SetOID(MadeOid);
    Begin();
    EXPECT_EQ(R->GetSize(), K.Size);
    Commit();
    EXPECT_EQ(PieceSizes(*R), K.Pieces);
    EXPECT_EQ(R->AsBytes(), Content);
    EXPECT_FALSE(R->IsOpened());
    Psql("SELECT lo_unlink(" + Made + ")");
  }
}

TEST_F(PgLargeObject, UncachedReadsAndWritesGoToTheServer) {
  TObjectRef Obj(new TPgSQLLargeObject(C.get()));
  Obj->SetCached(false);
  Begin();
  Obj->Write(0, 10, "0123456789");
  Obj->Write(4, 3, "abc");
  char Buf[32] = {};
  EXPECT_EQ(Obj->Read(2, 100, Buf), 8u) << "only the bytes that remain";
  EXPECT_EQ(std::string(Buf, 8), "23abc789");
  EXPECT_EQ(Obj->GetSize(), 10u);
  EXPECT_THROW(Obj->WriteBlob(), EAssertionFailed) << "whole writes are for cached objects";
  const Integer Oid = Obj->OID();
  Commit();
  EXPECT_EQ(Psql("SELECT encode(lo_get(" + std::to_string(static_cast<uint32_t>(Oid)) + "), 'escape')"), "0123abc789");
  Begin();
  Obj->UnlinkObject();
  EXPECT_EQ(Obj->OID(), 0);
  EXPECT_EQ(Obj->OldOID(), 0) << "unlinking leaves the old OID alone";
  Commit();
  EXPECT_EQ(
      Psql("SELECT count(*) FROM pg_largeobject_metadata WHERE oid = " + std::to_string(static_cast<uint32_t>(Oid))),
      "0");
  Obj->SetOID(Oid);
  EXPECT_EQ(Obj->OldOID(), 0);
  Obj->SetOID(Oid + 1);
  EXPECT_EQ(Obj->OldOID(), Oid);
  Obj->Commit();
  EXPECT_EQ(Obj->OldOID(), Oid + 1);
}

TEST_F(PgLargeObject, ServerStepsOutsideATransactionAreRefused) {
  const std::string Made = Psql("SELECT lo_from_bytea(0, 'abc')");
  TObjectRef Obj(new TPgSQLLargeObject(C.get()));
  Obj->SetOID(static_cast<Integer>(std::stoul(Made)));
  Obj->SetCached(false);
  char Buf[4];
  const std::function<void()> Steps[] = {
      [&] { Obj->OpenObject(); },    [&] { Obj->ReadBlob(); },       [&] { Obj->WriteBlob(); },
      [&] { Obj->Read(0, 3, Buf); }, [&] { Obj->Write(0, 1, "x"); }, [&] { Obj->UnlinkObject(); },
      [&] { Obj->Truncate(1); },     [&] { Obj->CreateObject(); },
  };
  for (size_t I = 0; I < std::size(Steps); ++I) {
    SCOPED_TRACE(I);
    Obj->SetCached(I == 1 || I == 2);  // whole reads and writes cached, the others uncached
    try {
      Steps[I]();
      ADD_FAILURE() << "no error";
    } catch (const Exception &E) {
      EXPECT_EQ(E.Message(), u"Active transaction is required for operations with large objects");
    }
  }
  TObjectRef Loose(new TPgSQLLargeObject(nullptr));
  try {
    Loose->CreateObject();
    ADD_FAILURE() << "no error";
  } catch (const Exception &E) {
    EXPECT_EQ(E.Message(), u"Connection is not defined");
  }
  EXPECT_EQ(Psql("SELECT encode(lo_get(" + Made + "), 'escape')"), "abc") << "nothing reached the server";
  Psql("SELECT lo_unlink(" + Made + ")");
}

}  // namespace
}  // namespace qn
