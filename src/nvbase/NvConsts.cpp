/*
 * Maps numeric error codes to message texts, and rebuilds exceptions as new objects that keep
 * their concrete type where a recreator for it is registered. A code serves as an index into a
 * table of String objects, made on first use from the constant texts; placeholders in a text are
 * filled by ENvError::CreateFmt, which also attaches the code. An exception_ptr is rethrown to
 * find out what it holds, then looked up in a registry from type to recreator, with a plain
 * Exception as the fallback. Threads share the registry under a mutex, while the message table is
 * read-only once built and needs none.
 */
#include "nvbase/NvConsts.h"

#include <mutex>
#include <unordered_map>

namespace qn {

namespace {

// The texts are constant; String objects are built once, on first use.
const char16_t *const MessageTexts[NvErrorCodeCount] = {
    u"",                                                                     // seSuccess
    u"Internal Error",                                                       // seInternalError
    u"Invalid input arguments",                                              // seInvalidInputArgs
    u"Invalid input argument: %s",                                           // seInvalidInputArg
    u"Method must be overridden in the inherited class",                     // seNotOverriddenMethod
    u"Invalid object class: %s expected instead of %s",                      // seInvalidObjectClass
    u"Cannot assign a %s to a %s",                                           // seAssignError
    u"Encrypted data is corrupt",                                            // seInvalidEncData
    u"Changing an option is not allowed when the client is open",            // seClientOpened
    u"Changing an option is not allowed when the server is open",            // seServerOpened
    u"Changing an option is not allowed when the client is closed",          // seClientClosed
    u"Changing an option is not allowed when the server is closed",          // seServerClosed
    u"Invalid cipher algorithm",                                             // seInvalidCipherAlgorithm
    u"Invalid hash algorithm",                                               // seInvalidHashAlgorithm
    u"Invalid compression algorithm",                                        // seInvalidCompressionAlgorithm
    u"Invalid public key algorithm",                                         // seInvalidPublicKeyAlgorithm
    u"Invalid key exchange algorithm",                                       // seInvalidKeyExchangeAlgorithm
    u"Invalid signature algorithm",                                          // seInvalidSignatureAlgorithm
    u"Unknown hash algorithm",                                               // seUnknownHashAlgorithm
    u"Unknown signature algorithm",                                          // seUnknownSignatureAlgorithm
    u"Compression is not supported by server",                               // seCompressionNotSupported
    u"Compressor is not assigned",                                           // seCompressorNotAssigned
    u"Error on accepting of incoming connection attempt: Accept timed out",  // seAcceptTimedOut
    u"Connection is not secure",                                             // seConnectionNotSecure
    u"Source connection is not secure",                                      // seSourceConnectionNotSecure
    u"Reply code is invalid: %s",                                            // seInvalidReplyCode
    u"The %s event handler is not defined",                                  // seEventHandlerNotDefined
    u"Connection is not defined",                                            // seConnectionNotDefined
    u"SSH channel is not defined",                                           // seChannelNotDefined
    u"Connection timeout expired",                                           // seConnectionTimeout
    u"Cannot send data to server",                                           // seCannotSendData
    u"Cannot send data to client",                                           // seCannotSendClientData
    u"Cannot listen forwarded port",                                         // seCannotListenPF
    u"Host keys not found",                                                  // seHostKeysNotFound
    u"Host key not verified",                                                // seHostKeyNotVerifed
    u"Unexpected end of data packet",                                        // seUnexpectedEOP
    u"Cannot authenticate - no packet received",                             // seNoPacketReceived
    u"Authentication failed ",                                               // seAuthenticationFailed
    u"Timeout expired, session has not responded",                           // seTimeoutSession
    u"The negotiation of key exchange algorithm is failed",                  // seVerifyKeyExAlgFailed
    u"The negotiation of host key algorithm is failed",                      // seVerifyHostKeyFailed
    u"The negotiation of encryption algorithm is failed",                    // seVerifyEncAlgFailed
    u"The negotiation of compression algorithm is failed",                   // seVerifyCompressAlgFailed
    u"The negotiation of mac algorithm is failed",                           // seVerifyMacAlgFailed
    u"Format of server version is invalid (%s)",                             // seInvalidServerVersion
    u"The protocol version of server is not compatible for SSH%d",           // seNotCompatibleServerVersion
    u"Packet size %d is invalid",                                            // seInvalidPacketSize
    u"Padding length %d is invalid",                                         // seInvalidPaddingSize
    u"User name is not set",                                                 // seEmptyUsername
    u"Client not defined",                                                   // seClientNotDefined
    u"Open Channel Error",                                                   // seOpenChannelError
    u"Algorithm of key %s is not %s",                                        // seBadKeyAlgorithm
    u"Direct mode must be set",                                              // seNotDirectChannel
    u"Private key not found",                                                // sePrivateKeyNotFound
    u"There is no enough data to read",                                      // seNotEnoughData
    u"Unsupported session type: %s",                                         // seUnsupportedSessionType
    u"Unsupported request type: %s",                                         // seUnsupportedRequestType
    u"SSH server does not support shell",                                    // seServerNotSupportShell
    u"Client kex \"e\" is out of range",                                     // seClientE_OutOfRange
    u"Server kex \"f\" is out of range",                                     // seServerF_OutOfRange
    u"Remote must be False when Direct is set",                              // seRemoteAndDirectSet
    u"Dynamic must be False when Direct is set",                             // seDynamicAndDirectSet
    u"Remote must be False when Dynamic is set",                             // seRemoteAndDynamicSet
    u"Opening channel is administratively prohibited",                      // seChannelFailedAdministrativelyProhibited
    u"Unknown reply extension type: %s",                                    // seUnknownReplyExtensionType
    u"Unknown file type: %d",                                               // seUnknownFileType
    u"Unknown text hint value: %d",                                         // seUnknownTextHintValue
    u"Unsupported file attribute: %s",                                      // seUnsupportedAttribute
    u"Unsupported block mode",                                              // seUnsupportedBlockMode
    u"Unsupported extension name: %s",                                      // seUnsupportedExtensionName
    u"Unsupported file attribute data",                                     // seUnsupportedFileAttrData
    u"SSH server does not support SFTP",                                    // seServerNotSupportSFTP
    u"Unsupported SFTP operation",                                          // seUnsupportedSFTPOperation
    u"Unknown SFTP client version: %d",                                     // seUnknownSFTPClientVersion
    u"Unknown SFTP server version: %d",                                     // seUnknownSFTPServerVersion
    u"Changing an option is not allowed when the SFTP client is active",    // seSFTPClientActive
    u"Invalid file handle",                                                 // seInvalidFileHandle
    u"Cannot read data from the stream",                                    // seStreamReadError
    u"SFTP server error: %s",                                               // seSFTPServerError
    u"Access to the path is not allowed: %s",                               // sePathNotAllowed
    u"Logon of the impersonated user failed",                               // seImpersonationLogonUserFail
    u"Impersonation of the user failed",                                    // seImpersonateUserFail
    u"SFTP initialization failed",                                          // seSFTPInitializationFail
    u"The operation is not allowed in non-blocking mode",                   // seOperationNotAllowedWhenNonBlocking
    u"File download was interrupted",                                       // seFileDownloadInterrupted
    u"File upload was interrupted",                                         // seFileUploadInterrupted
    u"Protocol error: unexpected packet type",                              // seUnexpectedPacketType
    u"Protocol error: unknown message type",                                // seUnknownMessageType
    u"Protocol error: unexpected packet",                                   // seUnexpectedPacket
    u"Protocol error: message is invalid",                                  // seInvalidMessage
    u"Protocol error: message length is invalid",                           // seInvalidMessageLength
    u"Protocol error: message is corrupt",                                  // seCorruptMessage
    u"Socket closed. Cannot receive data",                                  // seSocketClosed
    u"Connection is closed",                                                // seConnectionClosed
    u"Connection was closed by the other side with message: \r\n%s",        // seConnectionClosedWithMessage
    u"Wrong host name",                                                     // seWrongHostname
    u"Wrong port number",                                                   // seWrongPort
    u"The computed hash verification does not correspond to the recieved",  // seHashVerificationNotCorrespond
    u"Cannot write data to socket",                                         // seCannotWriteSocketData
    u"Socket not connected",                                                // seSocketNotConnected
    u"Invalid Elliptic Curve name",                                         // seInvalidEllipticCurveName
    u"Unknown protocol version",                                            // seUnknownProtocolVersion
    u"Illegal random parameter was received in the ServerHello message",    // seIllegalRandomParameter
    u"Illegal session ID parameter was received in the ServerHello message",         // seIllegalSessionIDParameter
    u"Illegal Key Share parameters were received in the ServerHello message",        // seIllegalKeyShareParameters
    u"The ServerKeyExchange message should not be sent for non-exportable ciphers",  // seErrorServerKeyExchangeNonExportable
    u"The server public key from the ServerKeyExchange message is of non-exportable length",  // seErrorServerKeyExchangePublicKey
    u"The peer certificate for authentication was not received from the other side",  // sePeerCertificateNotReceived
    u"The server certificate for authentication was not received from server",        // seServerCertificateNotReceived
    u"Elliptic Curve domain type is not supported",                                   // seECurveDomainTypeNotSupported
    u"The handshake procedure was not completed successfully before application data was received",  // seErrorHandshakeProcedure
    u"The pulic key length should be at least 1024 bits",                           // seErrorPublicKeyLength
    u"The Diffie-Helman key length should be at least 1024 bits",                   // seErrorDiffieHelmanKeyLength
    u"The other side has sent a failure alert: [%d]",                               // seFailureAlert
    u"The client and server could not agree on the protocol version to use",        // seNotAgreeOnProtocol
    u"Required extension is missing",                                               // seMissingExtension
    u"Only changing from a normal connection to a secure connection is supported",  // seNormalConnectionIsNotSupported
    u"The server certificate is not specified",                                     // seServerCertificateNotSpecified
    u"If a certificate is specified, it must have a private key",                   // seCertificateMustBePrivate
    u"The SSL3 pseudo random function can only output 416 bytes",                   // seSsl3PseudoRandomError
    u"Invalid operation",                                                           // seInvalidOperation
    u"Wrong extension data",                                                        // seWrongExtensionData
    u"Invalid renegotiation info",                                                  // seInvalidRenegotiationInfo
    u"Renegotiation is denied",                                                     // seRenegotiationDenied
    u"Unknown extension class type: %s",                                            // seUnknownExtensionClass
    u"Unsupported extension: %s",                                                   // seUnsupportedExtension
    u"Received extension is duplicated: %s",                                        // seReceivedExtensionDuplicated
    u"Invalid SSL server behaviour - data was sent after the shutdown alert",       // seDataSentAfterShutdown
    u"Session Ticket extension is denied",                                          // seSessionTicketDenied
    u"Source client does not have Session ticket",                                  // seSourceSessionTicketAbsent
    u"Extension class is duplicated: %s",                                           // seExtensionClassDuplicated
    u"The certificate does not correspond to the received Certificate Request",  // seCertificateNotCorrespondToCertificateRequest
    u"The certificate does not correspond to the required signature algorithms",  // seCertificateNotCorrespondToRequiredSignatureAlgorithms
    u"Invalid Signature Scheme algorithm",                                        // seInvalidSignatureSchemeAlgorithm
    u"Client must not use cookies in its initial ClientHello",          // seCookiesInInitialClientHello
    u"SSL negotiation command is failed",                               // seSSLNegotiationCommandFailed
    u"The Extended Master Secret mode is required",                     // seExtendedMasterSecretModeRequired
    u"KEx named group is duplicated",                                   // seDuplicateKExNamedGroup
    u"Sesion ticket time expired",                                      // seSesionTicketTimeExpired
    u"TNvCryptoAPIStorage does not support the Users list",             // seCryptoAPIStorageNotSupportUsers
    u"TNvCryptoAPIStorage does not support the CRLs list",              // seCryptoAPIStorageNotSupportCRLs
    u"%s is not ready",                                                 // seObjNotReady
    u"Key is not ready",                                                // seKeyNotReady
    u"Key is broken",                                                   // seBrokenKey
    u"Storage is no set",                                               // seStorageNoSet
    u"Invalid PKCS1 padding, data is corrupt",                          // seIPCorruptData
    u"Hash key cannot be changed after the first write to the stream",  // seHashChangedAfterWrite
    u"Value positive overflow",                                         // sePositiveOverflow
    u"Value negative underflow",                                        // seNegativeUnderflow
    u"The BigInteger value has no inverse",                             // seValueHasNoInverse
    u"Radix must be in following range: [2..36]",                       // seInvalidBigIntegerRadix
    u"BitCount must be divisible 128",                                  // seBitCountMultiple
    u"Use the GenerateEC method to generate ECC key",                   // seUseGenerateECMethod
    u"Only positive exponent is allowed",                               // seNotPositiveExponents
    u"CryptoServiceProvider Error",                                     // seCSPError
    u"KeyFormat is not compatible with the PublicKeyOnly mode",         // seNotCompatibleFormatWithPublicKeyOnly
    u"Key format is not compatible with the Elliptic Curve key",        // seNotCompatibleFormatWithECKey
    u"KeyFormat does not support Passphrase",                           // seNotCompatibleFormatWithPassphrase
    u"KeyFormat does not support Comments",                             // seNotCompatibleFormatWithComment
    u"Name cannot be empty",                                            // seNullName
    u"The data can not be signed by a non private key",                 // seCannotSignData
    u"The data can not be decrypted by a non private key",              // seCannotDecryptData
    u"The data can not be encrypted by a DSA key",                      // seDSACannotEncrypt
    u"The data can not be encrypted by a EC key",                       // seECCannotEncrypt
    u"This cipher algorithm is not supported",                          // seCipherNotSupported
    u"Public key authentication is not permitted for this user",        // seKeyAuthNotSupported
    u"Wrong data format",                                               // seWrongDataFormat
    u"Object not found",                                                // seObjectNotFound
    u"KeyPath not found",                                               // seKeyPathNotFound
    u"An object named %s already exists",                               // seObjectAlreadyExists
    u"Key not private",                                                 // seKeyNotPrivate
    u"Object name missing",                                             // seObjNameMissing
    u"Object name is duplicated",                                       // seDuplicateObjName
    u"User name missing",                                               // seUserNameMissing
    u"User name is duplicated",                                         // seDuplicateUserName
    u"Certificate name missing",                                        // seCertificateNameMissing
    u"Certificate name is duplicated",                                  // seDuplicateCertificateName
    u"Certificate not exists",                                          // seCertificateNotExists
    u"Certificate is not ready",                                        // seCertificateNotReady
    u"CRL is not ready",                                                // seCRLNotReady
    u"Exponent length is too large",                                    // seLargeExpLength
    u"The certificate is not valid",                                    // seCertificateNotValid
    u"The certificate is not within its validity period",               // seCertNotValidityPeriod
    u"The basic constraints of the certificate are not valid, or they are missing",  // seCertCANotValid
    u"The certificate key usage extension is not valid",                             // seCertKeyUsageNotValid
    u"The certificate issuer is not equal to the parent certificate subject",        // seIssuerNotEqualSubject
    u"The certificate subject name is not complies the server DNS name",             // seInvalidSubjectName
    u"The certificate is not trusted by the trust provider",                         // seCertNotTrusted
    u"The certificate signature is not valid",                                       // seCertSignatureNotValid
    u"The certificate has insecure signature",                                       // seInsecureSignature
    u"The certificate has forbidden signature",                                      // seForbiddenSignature
    u"The certificate policies extension is not valid",                              // seInvalidPolicies
    u"The certificate contains unknown critical extension",                          // seUnknownCriticalExtension
    u"The CRL is not found",                                                         // seCRLNotFound
    u"The CRL is not valid",                                                         // seCRLIsNotValid
    u"The certificate is revoked",                                                   // seCertificateIsRevoked
    u"Data does not contain a certificate",                                          // seNonCertificate
    u"The storage name cannot be empty",                                             // seEmptyStorageName
    u"An error occurred when requesting the issuer name",                            // seErrorRequestingIssuer
    u"An error occurred when requesting the subject name",                           // seErrorRequestingSubject
    u"The certificate could not be found in the storage",                            // seCannotFindCertificate
    u"Could not import key from the data: %s",                                       // seBadKeyData
    u"An error occurred when signing data: %s",                                      // seErrorSigningData
    u"An error occurred when verifying data: %s",                                    // seErrorVerifyingData
    u"An error occurred when encrypting data: %s",                                   // seErrorEncryptingData
    u"Unable to find the certificate chain",                                         // seUnableFindCertChain
    u"Unable to verify the certificate: %s",                                         // seUnableVerifyCert
    u"Distinguished name %s not found",                                              // seDistinguishedNameNotFound
    u"Ceritificate's storage cannot be changed",                                     // seCertStorageCannotBeChanged
    u"Wrong certificate context",                                                    // seWrongCertContext
    u"Wrong CRL context",                                                            // seWrongCRLContext
    u"Certificate key cannot be changed",                                            // seCertKeyCannotBeChanged
    u"Cannot access a registry key",                                                 // seCannotOpenRegistry
    u"Cannot find specified provider name",                                          // seCannotFindProviderName
    u"Cannot change read-only storage",                                              // seChangingReadOnlyStorage
    u"Unknown algorithm %s",                                                         // seUnknownAlgorithm
    u"Unknown mask generation function identifier",                                  // seUnknownMGFId
    u"Padding mode is improper",                                                     // seImproperPaddingMode
    u"Object is read-only and cannot be changed",                                    // seChangingReadOnlyObject
    u"Error on Non-Adjacent Form comptuting",                                        // sewNAFError
    u"Point is Infinitive",                                                          // sePointInfinitive
    u"Unknown EC parameters format",                                                 // seUnknownECParametersFormat
    u"Unsupported EC parameters",                                                    // seUnsupportedECParameters
    u"Unknown Elliptic Curve identifier",                                            // seUnknownEllipticCurveId
    u"ECCryptography is not initialized",                                            // seECCryptographyNotInitialized
    u"Wrong Elliptic Curve point format",                                            // seWrongECPointFormat
    u"Wrong Elliptic Curves parameters",                                             // seWrongEllipticCurvesParameters
    u"This PreHash type is not supported",                                           // sePreHashTypeNotSupported
    u"Wrong PKCS #12 format",                                                        // seWrongPKCS12Context
    u"PKCS #12 data is broken",                                                      // sePKCS12DataBroken
    u"CertificateSign is not set",                                                   // seCertificateSignNotSet
    u"CertificateEnc is not set",                                                    // seCertificateEncNotSet
    u"Password not specified",                                                       // sePasswordNotSpecified
    u"Unsupported key encryption",                                                   // seUnsupportedKeyEncryption
    u"Unsupported BCrypt parameters",                                                // seUnsupportedBCryptParameters
    u"Unexpected end of storage item content",                                       // seUnexpectedEndStorageContent
    u"Value cannot be converted to specified data type",                             // seCannotConvert
    u"Choice lexem is not defined",                                                  // seChoiceLexemNotDefined
    u"Data type is already set",                                                     // seDataTypeIsSet
    u"Lexem '%s' not found",                                                         // seLexemNotFound
    u"The certificate does not correspond to the recipient identifier",  // seCertificateNotCorrespondToRecipient
    u"The subject key identifier cannot be empty",                       // seNullSubjectKeyIdentifier
    u"Neither storage nor certificate is specified",                     // seStorageAndCertNoSet
    u"The certificate is not defined",                                   // seCertificateNotDefined
    u"Unknown certificate format",                                       // seUnknownCertFormat
    u"Content data not found",                                           // seContentDataNotFound
    u"Signature not found",                                              // seSignatureNotFound
    u"Invalid identifier type",                                          // seInvalidIdentifierType
    u"Invalid recipient info type",                                      // seInvalidRecipientInfo
    u"The recipient info type is not supported",                         // seRecipientInfoNotSupported
    u"Encryption algorithm can be changed only by the Init method",      // seEncryptionAlgorithmReadOnly
    u"Data must be encrypted before encoding",                           // seDataNotEncrypted
    u"Data must be signed before encoding",                              // seDataNotSigned
    u"The message should not be encrypted because the certificate key length should be at least 1024 bits",  // seSmallCertificateKeyLength
    u"Recipient Info matching the specified certificate not found in the Recipient Infos list",  // seRecipientInfoNotFound
    u"The signature is corrupt or invalid",                                                      // seInvalidSignature
    u"The signer information does not contain the stored message digest",  // seMessageDigestNotExists
    u"Data integrity of the message signer information is not verified",   // seInvalidMessageDigest
    u"The %s attribute cannot be included manually",                       // seAttributeCannotBeIncluded
    u"Data type is not signed data type",                                  // seNotSignedData
    u"Data type is not enveloped data type",                               // seNotEnvelopedData
    u"Changing an option is not allowed when the FTP client is active",    // seFTPClientActive
    u"FTP client is not connected",                                        // seFTPClientNotConnected
    u"FTP server error: %s",                                               // seFTPServerError
    u"Invalid format of the FTP port reply",                               // seFTPInvalidPortFormat
    u"FTP operation was cancelled",                                        // seFTPOperationCancelled
    u"Passive mode is required when NAT fast connection is used",  // seFTPSetNoPassiveModeWithUseNATFastConnection
    u"Extended data address is required with IPv6",                // seFTPSetUseExtendedDataAddressWithIPv6
    u"Extended data address cannot be used with NAT fast connection",  // seFTPSetUseExtendedDataAddressWithUseNATFastConnection
    u"Clearing the control channel requires TLS",                      // seFTPSetUseClearingControlChannelWithNoTLS
    u"Encrypting the data channel requires TLS",                       // seFTPSetEncryptDataChannelWithNoTLS
    u"The data channel cannot be encrypted after the control channel was cleared",  // seFTPSetEncryptDataChannelAfterCCC
    u"FTP encryption settings are not compatible",                                  // seFTPEncryptionNoCompatibility
    u"Site-to-site transfer is not allowed with NAT fast connection",     // seFTPSiteToSiteWhenNATFastConnection
    u"The IP versions of the FTP clients are different",                  // seFTPIPVersionsDifferent
    u"The transfer modes of the FTP clients are different",               // seFTPTransferModesDifferent
    u"The data protection of the FTP clients is different",               // seFTPDataProtectionDifferent
    u"The FTP server does not support the SSCN command",                  // seFTPSSCNNotSupported
    u"Start position is greater than the size",                           // seStartPositionMoreSize
    u"Start position is greater than the end position",                   // seStartPositionMoreEnd
    u"Start position is greater than the position",                       // seStartPositionMorePosition
    u"Position is greater than the size",                                 // sePositionMoreSize
    u"Consumed position is less than the position",                       // seConsumedPositionLessPosition
    u"Examined position is less than the consumed position",              // seExaminedPositionLessConsumed
    u"Position was changed",                                              // sePositionChanged
    u"Size cannot be changed",                                            // seSizeCanNotBeChanged
    u"SMTP server error: %s",                                             // seSMTPServerError
    u"Changing an option is not allowed when the SMTP client is active",  // seSMTPClientActive
    u"SMTP client is not connected",                                      // seSMTPClientNotConnected
    u"An attachment cannot be encoded when the transfer encoding is set",  // seAttachCannotBeEncodedWhenTransferEncodingSet
    u"SASL is not ready",                                                  // seSASLNotReady
    u"SASL is not supported by server",                                    // seSASLNotSupported
    u"SASL mechanism is required",                                         // seSASLMechanismRequired
    u"Unknown one-time password method",                                   // seUnknownOTPMethod
    u"Client identifier is not defined",                                   // seClientIdNotDefined
    u"Client secret is not defined",                                       // seClientSecretNotDefined
    u"Authorization response is malformed",                                // seMalformedAuthResponse
    u"OAuth 2.0 authorization error: %s",                                  // seOAUTH2AuthorizationError
    u"Timeout expired without receiving a message",                        // seTimeoutWithoutReceivingMessage
};

// Copies the constant texts into String objects and returns the first of NvErrorCodeCount entries.
// The entry at index N answers to the code whose numeric value is N: "Internal Error" stands
// second in MessageTexts, so it belongs to code 1. A text inserted in the middle moves all the
// texts behind it to other codes, so the list and the enumeration must change together and in the
// same order.
const String *MessageTable() {
  // A function-local static is initialized once, even when several threads make the first call
  // together; the others wait until the lambda has returned. No caller can see a half-filled
  // table, which is why reading it later needs no lock.
  static const auto *Table = [] {
    // The static holds only a pointer and the array is not deleted, so no destructor runs for
    // these strings at program exit. References handed out by NvErrorMessage therefore stay valid
    // even for code that runs during static destruction.
    auto *T = new String[NvErrorCodeCount];
    // The counter is a Word, so NvErrorCodeCount must be representable in that type; with a larger
    // count the loop could not reach its bound. NvErrorMessage casts codes to the same type before
    // it compares them.
    for (Word I = 0; I < NvErrorCodeCount; ++I) {
      // Each slot needs a text of its own. The size of MessageTexts is fixed by NvErrorCodeCount,
      // so if the count grew without a new line in the list, the language would fill the tail with
      // null pointers and this assignment would get one as its source. One text too many, by
      // contrast, does not compile.
      T[I] = MessageTexts[I];
    }
    return T;
  }();
  return Table;
}

// The registry of functions that can each rebuild one concrete exception type. Lock and Map live
// in one object, so whoever reaches the map also has the mutex that must be held for a lookup or a
// change. The one access without the mutex is the seeding in Recreators, which happens before
// another caller can see the object.
struct TRecreators {
  std::mutex Lock;
  // The key is the exact type of the exception, not a family of types. A class derived from a
  // registered one does not find the entry of its base, so a class that must come back with its
  // own type needs its own entry.
  std::unordered_map<std::type_index, TExceptionRecreator> Map;
};

// Returns the single registry and creates it on the first call. Because it is created on demand,
// RegisterExceptionRecreator can be called from the initializer of a static object in another
// unit, whatever order the units are initialized in.
TRecreators &Recreators() {
  // If an allocation throws inside the lambda, the static still counts as uninitialized and the
  // next call runs the lambda again. The registry is not destroyed at exit, so its mutex and map
  // remain usable for exceptions that are handled late in the shutdown.
  static auto *R = [] {
    auto *N = new TRecreators;
    // This entry is in place before the registry is returned for the first time, so ENvError is
    // found without a registration call. No lock is taken because the new object is still known
    // only to this lambda. A later registration for ENvError replaces the entry.
    N->Map.emplace(std::type_index(typeid(ENvError)), [](const Exception &E) {
      // The downcast is not checked at run time. It holds because RecreateException selects the
      // function by the typeid of the very object it then passes in, so E is an ENvError here. The
      // clone is needed for its static type: make_exception_ptr stores its argument by that type,
      // so passing E itself would store only the Exception part and lose the error code.
      return std::make_exception_ptr(static_cast<const ENvError &>(E).Clone());
    });
    return N;
  }();
  return *R;
}

}  // namespace

// Returns a reference into the shared table, so no String is built per call. The text is raw and
// its placeholders are not filled: seInvalidPacketSize gives "Packet size %d is invalid", which
// still has to go through Format or ENvError::CreateFmt with a number. The function is noexcept,
// so running out of memory while the table is built on the first call ends in std::terminate
// rather than in an exception.
const String &NvErrorMessage(TNvErrorCode Code) noexcept {
  const auto I = static_cast<Word>(Code);
  const String *Table = MessageTable();
  // Valid indexes run from 0 to NvErrorCodeCount - 1, so a value equal to the count already takes
  // the second branch. A number outside the enumeration that was cast to TNvErrorCode thus gets
  // entry 0, the text of seSuccess, instead of a read past the end of the array.
  return I < NvErrorCodeCount ? Table[I] : Table[0];
}

// Builds the exception and returns it by value; throwing it is left to the caller. The text is not
// looked up from Code, so the caller passes both and must keep them in step. For example, "Unknown
// file type: %d" with the argument 7 and the code seUnknownFileType gives the message "Unknown
// file type: 7" together with that code.
ENvError ENvError::CreateFmt(StringView Msg, std::initializer_list<TFormatArg> Args, TNvErrorCode Code) {
  // Placeholders are resolved here, before the exception exists, so it carries finished text and
  // not the arguments. Args must suit the placeholders of Msg in number, order and kind: "Invalid
  // object class: %s expected instead of %s" takes two texts, the expected class first.
  ENvError E(Format(Msg, Args));
  // The constructor above receives only the text, so the code has to be set as a second step.
  // Without this line the exception would not carry the code that the caller passed, and Clone
  // would hand on the wrong one.
  E.FErrorCode = Code;
  return E;
}

// Makes a second ENvError with the same text and code, for the recreator registered in Recreators.
// The result is an ENvError by value even when the method is called on an object of a derived
// class, and fields added by such a class are not carried over. A derived class that must keep
// them needs its own copying function and its own entry in the registry.
ENvError ENvError::Clone() const {
  // The message is already finished text, so it is passed on without another Format call. A
  // percent sign that came in through an argument, as in a path named "50%d", is therefore not
  // taken for a placeholder the second time.
  ENvError E(Message());
  // A field added to ENvError has to be copied here as well, or it will be lost whenever an
  // exception passes through RecreateException.
  E.FErrorCode = FErrorCode;
  return E;
}

// Adds the function that rebuilds exceptions of exactly the given type, or replaces the one
// registered before. The recreator will be called with a reference to Exception that refers to an
// object of Type, so it may cast down to that class, and it should return an exception_ptr made
// from the concrete class. It can run on whichever thread calls RecreateException, and several
// calls may run at once because the registry lock is not held around them.
void RegisterExceptionRecreator(std::type_index Type, TExceptionRecreator Recreator) {
  TRecreators &R = Recreators();
  // The registry must be fetched before this line because the mutex is part of it. An insertion
  // can rehash the map, which must not happen while another thread is searching it.
  std::lock_guard<std::mutex> Guard(R.Lock);
  // The last registration for a type wins; emplace would have kept the first and ignored the new
  // one without notice. A call to RecreateException that has already copied the old function out
  // still finishes with that one.
  R.Map.insert_or_assign(Type, std::move(Recreator));
}

// Builds a new exception object from E and returns it without throwing it. The type is kept only
// if a recreator is registered for the exact type of *E; otherwise the result is a plain Exception
// with the same message. So a class derived from ENvError but not registered itself comes back as
// Exception, without its error code, although ENvError has an entry. E is only read, and it stays
// with the caller.
std::exception_ptr RecreateException(const Exception *E) {
  if (E == nullptr) {
    // No exception in gives no exception out, and the test must come before typeid(*E) and
    // E->Message(), which both need an object. A caller has to test the result before rethrowing
    // it, since std::rethrow_exception requires a non-null pointer.
    return nullptr;
  }
  // Declared outside the inner block so that the copy outlives the lock. It stays empty when the
  // type is not found, and the test after the block relies on that.
  TExceptionRecreator Recreator;
  {
    TRecreators &R = Recreators();
    // Held only for the search and the copy; the inner block ends before the recreator runs.
    // std::mutex is not recursive, so a recreator that itself called RecreateException, say for a
    // nested exception, or registered another type would otherwise lock the same mutex twice on
    // one thread.
    std::lock_guard<std::mutex> Guard(R.Lock);
    // Uses find rather than the index operator, which would add an empty entry for each unknown
    // type and so change the map during a mere lookup.
    auto It = R.Map.find(std::type_index(typeid(*E)));
    if (It != R.Map.end()) {
      // The function is copied, not referenced. Once the lock is released, another thread may
      // replace the entry through RegisterExceptionRecreator, and a reference into the map would
      // then refer to a function being overwritten during the call.
      Recreator = It->second;
    }
  }
  // Tests the function itself and not whether an entry was found, so an empty recreator registered
  // for a type has the same effect as no entry: the plain Exception below is used. An exception
  // thrown by the recreator passes through to the caller.
  if (Recreator) {
    return Recreator(*E);
  }
  // The fallback keeps the text and drops the rest: a handler written for the original class will
  // not catch the result, only one for Exception or a base of it.
  return std::make_exception_ptr(Exception(E->Message()));
}

// The same service for an exception held in an exception_ptr. The pointer does not reveal its
// type, so the exception is rethrown and the handlers sort it. An ENvError, for instance, lands in
// the Exception handler, is passed on by address, finds its entry in the registry and comes back
// as a new ENvError with the same text and code.
std::exception_ptr RecreateException(const std::exception_ptr &E) {
  // An empty pointer must be turned away here, because calling std::rethrow_exception with one is
  // undefined behaviour. The empty result matches what the other overload gives for a null
  // pointer.
  if (!E) {
    return nullptr;
  }
  try {
    // Handlers are tried from top to bottom, so the order goes from the specific to the general.
    // With the std::exception handler first, an Exception that also derives from that class would
    // be caught there and never reach the registry.
    std::rethrow_exception(E);
  } catch (const Exception &Ex) {
    // Taking the address is enough because the object stays alive while this handler runs, and the
    // new exception is complete before the handler is left. Should a recreator throw at this
    // point, the handlers below do not catch it, since they cover only the try block; it goes to
    // the caller.
    return RecreateException(&Ex);
  } catch (const std::exception &Ex) {
    // Exceptions from the standard library do not go through the registry, so their class is lost
    // and only the text survives: a std::runtime_error with "disk full" becomes an Exception with
    // "disk full". The bytes of what() are read as UTF-8.
    return std::make_exception_ptr(Exception(Utf8ToString(Ex.what())));
  } catch (...) {
    // Reached by thrown values that belong to neither family, such as an int from "throw 42". They
    // offer no common way to get at a text, so a fixed one is used. Because of this handler, a
    // non-empty pointer still yields an exception when its type is unknown.
    return std::make_exception_ptr(Exception("Unknown exception"));
  }
}

}  // namespace qn
