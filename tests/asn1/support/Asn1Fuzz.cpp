/*
 * Feeds arbitrary bytes to the DER reader, the ASN.1 compiler and the X.509 value decoders, and
 * returns the first broken rule as text. CheckDer drives it in three stages: a raw element walk, a
 * compile under each built-in description, and direct decoding of the same bytes. Trees that
 * compile go to Walk, which calls the getters, and then to CheckNames, which tests names by round
 * trip. An ENvError is a normal refusal where a nearby try expects it; one that gets past those is
 * reported as a failure. SeedCertificate supplies a well-formed input to start from.
 */
#include "asn1/support/Asn1Fuzz.h"

#include <functional>

#include "asn1/Asn1Compiler.h"
#include "asn1/X509Extensions.h"
#include "nvbase/NvConsts.h"

namespace qn::test {

namespace {

// Reads every value of a lexeme tree through each getter.
void Walk(const TNvLexemInfo &L, size_t &Count) {
  // Counted before any getter runs, so a tree with a root gives at least 1; CheckDer relies on
  // that when it treats 0 as a failure.
  ++Count;
  (void)L.AsBytes();
  (void)L.AsString();
  (void)L.EncodedData();
  // Each typed getter has its own try: a value that is no integer raises ENvError, and the OID and
  // time getters must still be exercised.
  try {
    (void)L.AsInteger();
  } catch (const ENvError &) {
  }
  try {
    (void)L.AsOID();
  } catch (const ENvError &) {
  }
  try {
    (void)L.AsUtcDateTime();
  } catch (const ENvError &) {
  }
  for (size_t I = 0; I < L.ValueCount(); ++I) {
    Walk(L.GetValue(I), Count);
  }
}

// Returns empty when both names are absent, null or intact. An ENvError from Parse passes through
// to CheckDer, which accepts it.
std::string CheckNames(const TNvASN1Compiler &C) {
  for (const char *Label : {"Issuer", "Subject"}) {
    const TNvLexemInfo *L = C.GetValueByName(Label);
    if (L == nullptr || L->IsNull()) {
      continue;
    }
    TNvDistinguishedName Name;
    TNvASNUtils::Parse(*L, Name);
    (void)Name.ToString();
    TNvDistinguishedName Again;
    // Compared byte for byte with the source, so a decoder that quietly normalised a name would be
    // caught here.
    if (Name.Encode() != L->EncodedData()) {
      return std::string("a decoded name does not encode back: ") + Label;
    }
    // Equals is tested against a second object decoded from the name's own encoding, so both sides
    // come from separate decodes.
    if (!Again.TryDecode(Name.Encode()) || !Again.Equals(Name)) {
      return std::string("a name is not equal to its own copy: ") + Label;
    }
  }
  return {};
}

}  // namespace

std::string CheckDer(const uint8_t *Data, size_t Size) {
  std::span<const uint8_t> Bytes(Data, Size);
  try {
    // The raw element walk: every accepted header stays inside the data.
    std::function<void(std::span<const uint8_t>, int)> Elements = [&](std::span<const uint8_t> B, int Depth) {
      // Each level gets its own reader over the parent's contents, so the bounds test below
      // measures against the direct parent and not the whole input.
      TDerReader R(B);
      TDerElement E;
      while (R.Element(E)) {
        if (E.Contents.data() < B.data() || E.Contents.data() + E.Contents.size() > B.data() + B.size()) {
          throw std::runtime_error("an element reaches outside its parent");
        }
        // Bounds the recursion on hostile nesting: the input is depth 0 and the deepest level read
        // is depth 64. Elements nested further are checked as elements but not opened.
        if (E.Tag.Constructed && Depth < 64) {
          Elements(E.Contents, Depth + 1);
        }
      }
    };
    Elements(Bytes, 0);

    // Pointers are kept so that the loop can recognise the extensions description by address
    // further down.
    const TNvASN1Desc *Descs[] = {&asn1_CERTIFICATE_DESC(),
                                  &asn1_CERTIFICATE_LIST_DESC(),
                                  &asn1_PARTIAL_CERTIFICATE_LIST_DESC(),
                                  &asn1_EXTENSIONS_DESC(),
                                  &asn1_PFX_DESC(),
                                  &asn1_AUTH_SAFE_DESC_EX(),
                                  &asn1_ENCRYPTED_DATA_DESC(),
                                  &asn1_SAFE_CONTENTS_DESC_EX(),
                                  &asn1_SAFE_BAG_VALUE_DESC(),
                                  &asn1_CMS_SIGNED_DATA_DESC(),
                                  &asn1_CMS_ENVELOPED_DATA_DESC()};
    for (const TNvASN1Desc *D : Descs) {
      // A new compiler for each description, so no tree is carried over from the one before.
      TNvASN1Compiler C;
      if (!C.Parse(*D, Bytes)) {
        continue;
      }
      size_t Count = 0;
      Walk(C.Root(), Count);
      if (Count == 0) {
        return "a compiled tree without a root";
      }
      try {
        // A mismatch comes back as text, not as an exception, so the handler below cannot swallow
        // it; only a refusal to parse is ignored.
        std::string Broken = CheckNames(C);
        if (!Broken.empty()) {
          return Broken;
        }
      } catch (const ENvError &) {
      }
      for (const char *Label : {"Extensions", "CrlExtensions"}) {
        if (const TNvLexemInfo *L = C.GetValueByName(Label)) {
          TNvExtensions X;
          try {
            TNvASNUtils::Parse(*L, X);
          } catch (const ENvError &) {
          }
        }
      }
      // Under this description the root itself is the extension list, so it is parsed directly
      // instead of being looked up by label.
      if (D == &asn1_EXTENSIONS_DESC()) {
        TNvExtensions X;
        try {
          TNvASNUtils::Parse(C.Root(), X);
        } catch (const ENvError &) {
        }
      }
      for (const char *Label : {"Signature", "SignatureAlgorithm"}) {
        if (const TNvLexemInfo *L = C.GetValueByName(Label)) {
          TNvSignatureAlgorithmIdentifier A;
          try {
            TNvASNUtils::Parse(*L, A);
          } catch (const ENvError &) {
          }
        }
      }
    }
    // The value decoders on the bytes as they are.
    TNvExtensions X;
    try {
      X.Decode(Bytes);
    } catch (const ENvError &) {
    }
    TNvDistinguishedName N;
    // No try stands here: an ENvError from TryDecode reaches the outer handler and counts as a
    // broken rule, whereas Decode above and below may raise one.
    if (N.TryDecode(Bytes) && N.Encode() != std::vector<uint8_t>(Bytes.begin(), Bytes.end())) {
      return "a decoded name does not encode back";
    }
    TNvSignatureAlgorithmIdentifier A;
    try {
      A.Decode(Bytes);
    } catch (const ENvError &) {
    }
  } catch (const ENvError &) {
    // Reached by coded errors from calls without their own try, such as the raw walk, Parse on the
    // compiler, or AsBytes in Walk.
    return "an ENvError escaped a check that catches its own";
  } catch (const std::exception &E) {
    return std::string("unexpected exception: ") + E.what();
  }
  return {};
}

std::vector<uint8_t> SeedCertificate() {
  static const char *const Hex =
      "308201fe308201a5a003020102020300c1a2300a06082a8648ce3d040302303d310b3009060355040613024445311730"
      "15060355040a0c0e5175696c6c6f6e617220546573743115301306035504030c0c736565642e6578616d706c65301e17"
      "0d3236313232373231303035315a170d3336313232343231303035315a303d310b300906035504061302444531173015"
      "060355040a0c0e5175696c6c6f6e617220546573743115301306035504030c0c736565642e6578616d706c6530593013"
      "06072a8648ce3d020106082a8648ce3d03010703420004f9a868ada79faca420a013cbe1520b7ad9cc0ef3b7e2007fa7"
      "42e6304fd35dba3e7a7ac04c0f0457d2a650fddf2b59b8adccb858417e69d1f0e3713071b30c91a38193308190301d06"
      "03551d0e041604143771d1ef84d19912700a46910a0859dbd7125760301f0603551d230418301680143771d1ef84d199"
      "12700a46910a0859dbd7125760302a0603551d1104233021820c736565642e6578616d706c6587047f000001810b6140"
      "622e6578616d706c6530120603551d130101ff040830060101ff020101300e0603551d0f0101ff040403020186300a06"
      "082a8648ce3d0403020347003044022020adfced4487e37d44bc3864dc6ac8e2034c04accb13376e7e7482e13a665663"
      "022002afb0fb3896640dd9871f53622a2b41034897d81616a8a1849ebfeb60b4067f";
  std::vector<uint8_t> Out;
  std::string H(Hex);
  for (size_t I = 0; I + 1 < H.size(); I += 2) {
    // Two hex digits make one byte: "30" becomes 0x30. The I + 1 bound keeps substr on whole
    // pairs.
    Out.push_back(static_cast<uint8_t>(std::stoi(H.substr(I, 2), nullptr, 16)));
  }
  return Out;
}

}  // namespace qn::test
