// Hash function base classes: the streaming digest interface, keyed hashes and the MAC
// transform interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "runtime/SysUtils.h"
#include "runtime/System.h"

namespace qn {

class THashAlgorithm;

// THashAlgorithmClassRec: what a hash class tells without an instance. A THashAlgorithmClass
// is a pointer to one static record per class (compare pointers to compare classes).
struct THashAlgorithmClassRec {
  const char *ClassName;
  Integer HashSize;
  std::unique_ptr<THashAlgorithm> (*Create)();
};
using THashAlgorithmClass = const THashAlgorithmClassRec *;

// THashAlgorithm: base of the hash functions. Bytes are absorbed with TransformBlock and the
// digest is finished with TransformFinalBlock, which stores it in Hash and leaves the object
// initialised for the next digest. Descendants fill HashCore (absorb) and HashFinal (finish);
// a MAC overrides these two. Buffer forms taking a TBytes check the range and throw
// EArgumentOutOfRangeException; pointer forms trust the caller.
class THashAlgorithm {
 public:
  THashAlgorithm() = default;
  THashAlgorithm(const THashAlgorithm &) = delete;
  THashAlgorithm &operator=(const THashAlgorithm &) = delete;
  virtual ~THashAlgorithm() = default;

  // Initialize: discards absorbed bytes and starts a new digest.
  virtual void Initialize() = 0;
  // HashSize: digest length in bytes.
  virtual Integer HashSize() const = 0;

  // ComputeHash: the digest of the bytes (bytes absorbed before are discarded); also stored in
  // Hash. The object stays initialised for reuse.
  TBytes ComputeHash(const TBytes &Buffer);
  TBytes ComputeHash(const TBytes &Buffer, size_t Offset, size_t Count);
  TBytes ComputeHash(const uint8_t *Buffer, size_t Offset, size_t Count);

  // TransformBlock: absorbs InputCount bytes from Input[InputOffset]; when Output is another
  // place, the bytes are also copied to Output[OutputOffset] (Output may be null). Returns
  // InputCount.
  size_t TransformBlock(const uint8_t *Input, size_t InputOffset, size_t InputCount, uint8_t *Output,
                        size_t OutputOffset);
  size_t TransformBlock(const TBytes &Input, size_t InputOffset, size_t InputCount, TBytes &Output,
                        size_t OutputOffset);
  // TransformBlock: absorbs Count bytes from Data[Offset].
  void TransformBlock(const TBytes &Data, size_t Offset, size_t Count);
  void TransformBlock(const uint8_t *Data, size_t Offset, size_t Count);

  // TransformFinalBlock: absorbs the last bytes (none allowed), stores the digest in Hash and
  // initialises the object again.
  void TransformFinalBlock(const TBytes &Input, size_t InputCount);
  void TransformFinalBlock(const TBytes &Data, size_t Offset, size_t Count);
  void TransformFinalBlock(const uint8_t *Data, size_t Offset, size_t Count);

  // Hash: the last finished digest (empty before the first).
  const TBytes &Hash() const { return FHash; }

 protected:
  // HashCore: absorbs Count bytes.
  virtual void HashCore(const uint8_t *Data, size_t Count) = 0;
  // HashFinal: finishes the digest and returns it; Initialize follows.
  virtual TBytes HashFinal() = 0;

 private:
  void Absorb(const uint8_t *Data, size_t Count);
  TBytes Finish();

  TBytes FHash;
  bool FStarted = false;
};

// TKeyedHashAlgorithm: a hash with a key value (base of the MACs). The key is wiped when the
// object goes.
class TKeyedHashAlgorithm : public THashAlgorithm {
 public:
  ~TKeyedHashAlgorithm() override;

  const TBytes &Key() const { return FKeyValue; }
  // SetKey: replaces the key; MACs rebuild their keyed state and start a new value.
  virtual void SetKey(const TBytes &Value);

 protected:
  TBytes FKeyValue;
};

// IHashTransform: a keyed MAC as a one-shot transform.
class IHashTransform {
 public:
  virtual ~IHashTransform() = default;
  // ComputeHash: the MAC of Count bytes from Data[Offset].
  virtual TBytes ComputeHash(const TBytes &Data, size_t Offset, size_t Count) = 0;
  // HashSize: MAC length in bytes.
  virtual Integer HashSize() const = 0;
};

}  // namespace qn
