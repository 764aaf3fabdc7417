#include <openssl/x509_vfy.h>

#include <cerrno>

#include "platform/net/CurlLibrary.h"
#include "platform/net/HttpDownload.h"

// libcurl's results as the transfer codes our error reports use.
namespace platform::net {
namespace {

// Transfer codes, as the services that receive our error reports know them.
constexpr int kInternalError = 12004;
constexpr int kTimeout = 12002;
constexpr int kInvalidUrl = 12005;
constexpr int kUnrecognizedScheme = 12006;
constexpr int kNameNotResolved = 12007;
constexpr int kLoginFailure = 12015;
constexpr int kCannotConnect = 12029;
constexpr int kConnectionAborted = 12030;
constexpr int kConnectionReset = 12031;
constexpr int kCertDateInvalid = 12037;
constexpr int kCertNameInvalid = 12038;
constexpr int kInvalidCa = 12045;
constexpr int kCertRevoked = 12170;
constexpr int kCertInvalid = 12169;
constexpr int kInvalidServerResponse = 12152;
constexpr int kRedirectFailed = 12156;
constexpr int kProxyUnreachable = 12165;
constexpr int kSecurityError = 12175;

}  // namespace

// GnuTLS's certificate status bits (gnutls_certificate_status_t), which a libcurl on GnuTLS
// reports, as the OpenSSL verify code that stands for the same fault; 0 stays 0. GnuTLS marks
// a self-signed certificate it does not trust as a signature failure.
long VerifyCodeFromGnuTls(long status) {
  constexpr long kRevoked = 1 << 5;
  constexpr long kSignerNotFound = 1 << 6;
  constexpr long kSignerNotCa = 1 << 7;
  constexpr long kNotActivated = 1 << 9;
  constexpr long kExpired = 1 << 10;
  constexpr long kSignatureFailure = 1 << 11;
  constexpr long kUnexpectedOwner = 1 << 14;
  if (status == 0)
    return X509_V_OK;
  if ((status & kRevoked) != 0)
    return X509_V_ERR_CERT_REVOKED;
  if ((status & (kSignerNotFound | kSignerNotCa | kSignatureFailure)) != 0)
    return X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY;
  if ((status & kExpired) != 0)
    return X509_V_ERR_CERT_HAS_EXPIRED;
  if ((status & kNotActivated) != 0)
    return X509_V_ERR_CERT_NOT_YET_VALID;
  if ((status & kUnexpectedOwner) != 0)
    return X509_V_ERR_HOSTNAME_MISMATCH;
  return X509_V_ERR_CERT_REJECTED;
}

int TransferErrorFromCurl(int curl_code, long os_errno, long verify_result) {
  switch (curl_code) {
    case CURLE_OK:
      return 0;
    case CURLE_OPERATION_TIMEDOUT:
      return kTimeout;
    case CURLE_COULDNT_RESOLVE_HOST:
      return kNameNotResolved;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_PROXY:
      return kProxyUnreachable;
    case CURLE_COULDNT_CONNECT:
      return kCannotConnect;
    case CURLE_URL_MALFORMAT:
      return kInvalidUrl;
    case CURLE_UNSUPPORTED_PROTOCOL:
      return kUnrecognizedScheme;
    case CURLE_TOO_MANY_REDIRECTS:
      return kRedirectFailed;
    case CURLE_LOGIN_DENIED:
    case CURLE_AUTH_ERROR:
      return kLoginFailure;
    case CURLE_OUT_OF_MEMORY:
      return kTransferNoHandles;
    case CURLE_GOT_NOTHING:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_BAD_CONTENT_ENCODING:
      return kInvalidServerResponse;
    case CURLE_PARTIAL_FILE:
      return kConnectionAborted;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
      return os_errno == ECONNRESET || os_errno == EPIPE ? kConnectionReset : kConnectionAborted;
    case CURLE_PEER_FAILED_VERIFICATION:
      switch (verify_result) {
        case X509_V_ERR_CERT_HAS_EXPIRED:
        case X509_V_ERR_CERT_NOT_YET_VALID:
          return kCertDateInvalid;
        case X509_V_ERR_HOSTNAME_MISMATCH:
        case X509_V_ERR_IP_ADDRESS_MISMATCH:
          return kCertNameInvalid;
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        case X509_V_ERR_CERT_UNTRUSTED:
          return kInvalidCa;
        case X509_V_ERR_CERT_REVOKED:
          return kCertRevoked;
        default:
          return verify_result != X509_V_OK ? kCertInvalid : kSecurityError;
      }
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED:
      return kSecurityError;
    default:
      return kInternalError;
  }
}

}  // namespace platform::net
