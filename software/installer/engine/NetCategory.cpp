#include "engine/NetCategory.h"

#include <string_view>

#include "system/WindowsCategory.h"

namespace {

std::string_view ReasonPhrase(int status) {
  switch (status) {
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Time-out";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      return {};
  }
}

}  // namespace

std::string net_category_t::message(int code) const {
  switch (code) {
    case net_errc::kSizeMismatch:
      return "Downloaded size does not match the online file size.";
    case net_errc::kUnknownSize:
      return "Unknown online file size.";
    case net_errc::kHashMismatch:
      return "Downloaded file hash does not match the release manifest.";
    case net_errc::kManifestSizeMismatch:
      return "Online file size does not match the release manifest.";
    case net_errc::kTooLarge:
      return "Online file is larger than the installer accepts.";
    case net_errc::kNoPackageHash:
      return "The release manifest gives no valid hash of the online file.";
    case net_errc::kOutOfMemory:
      return "Not enough memory to hold the download.";
    case net_errc::kInvalidUrl:
      return "Invalid download url.";
    default:
      break;
  }
  if (code >= 400 && code <= 511)
    return std::string(ReasonPhrase(code));
  if (code >= 12000 && code <= 12175) {
    std::string_view text = TransferErrorText(code);
    if (!text.empty())
      return std::string(text);
    return "Unknown WinInet error: " + std::to_string(code);
  }
  return "Unknown error: " + std::to_string(code);
}

const std::error_category& net_category() {
  static const net_category_t instance;
  return instance;
}
