#include "system/WindowsCategory.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

namespace {

// Texts of the transfer error codes, as services that receive our reports know them.
constexpr std::pair<int, std::string_view> kTransferErrors[] = {
    {12001, "No more Internet handles can be allocated"},
    {12002, "The operation timed out"},
    {12003, "The server returned extended information"},
    {12004, "An internal error occurred in the Internet extensions"},
    {12005, "The URL is invalid"},
    {12006, "The URL does not use a recognized protocol"},
    {12007, "The server name or address could not be resolved"},
    {12008, "A protocol with the required capabilities was not found"},
    {12009, "The option is invalid"},
    {12010, "The length is incorrect for the option type"},
    {12011, "The option value cannot be set"},
    {12012, "Internet extension support has been shut down"},
    {12013, "The user name was not allowed"},
    {12014, "The password was not allowed"},
    {12015, "The login request was denied"},
    {12016, "The requested operation is invalid"},
    {12017, "The operation has been canceled"},
    {12018, "The supplied handle is the wrong type for the requested operation"},
    {12019, "The handle is in the wrong state for the requested operation"},
    {12020, "The request cannot be made on a Proxy session"},
    {12023, "Direct Internet access is not available"},
    {12026, "There are outstanding requests"},
    {12027, "The information format is incorrect"},
    {12028, "The requested item could not be found"},
    {12029, "A connection with the server could not be established"},
    {12030, "The connection with the server was terminated abnormally"},
    {12031, "The connection with the server was reset"},
    {12032, "The action must be retried"},
    {12033, "The proxy request is invalid"},
    {12034, "User interaction is required to complete the operation"},
    {12036, "The handle already exists"},
    {12037, "The date in the certificate is invalid or has expired"},
    {12038, "The host name in the certificate is invalid or does not match"},
    {12039, "A redirect request will change a non-secure to a secure connection"},
    {12040, "A redirect request will change a secure to a non-secure connection"},
    {12044, "A certificate is required to complete client authentication"},
    {12045, "The certificate authority is invalid or incorrect"},
    {12046, "Client authentication has not been correctly installed"},
    {12048, "The protocol scheme has changed during a redirect operation"},
    {12055, "The certificate contains errors"},
    {12057, "The certificate revocation check failed"},
    {12150, "The requested header was not found"},
    {12151, "The server does not support the requested protocol level"},
    {12152, "The server returned an invalid or unrecognized response"},
    {12153, "The supplied HTTP header is invalid"},
    {12154, "The request for a HTTP header is invalid"},
    {12155, "The HTTP header already exists"},
    {12156, "The HTTP redirect request failed"},
    {12157, "An error occurred in the secure channel support"},
    {12158, "The file could not be written to the cache"},
    {12159, "The TCP/IP protocol is not installed properly"},
    {12160, "The HTTP request was not redirected"},
    {12163, "The computer is disconnected from the network"},
    {12164, "The server is unreachable"},
    {12165, "The proxy server is unreachable"},
    {12166, "The proxy auto-configuration script is in error"},
    {12167, "A file could not be downloaded"},
    {12168, "The HTTP redirect request must be confirmed by the user"},
    {12169, "The certificate is invalid"},
    {12170, "The certificate was revoked"},
    {12171, "The function failed due to a security check"},
    {12172, "Initialization of the Internet extensions has not occurred"},
    {12175, "A security error occurred"},
};

}  // namespace

std::string_view TransferErrorText(int code) {
  for (const auto& [value, text] : kTransferErrors) {
    if (value == code)
      return text;
  }
  return {};
}

std::string windows_category_t::message(int code) const {
  if (code >= 12000 && code <= 12175)
    return std::string(TransferErrorText(code));
  // strerrordesc_np is null for values the C library has no text for (unlike strerror).
  const char* text = code > 0 ? strerrordesc_np(code) : nullptr;
  return text != nullptr ? text : "";
}

const std::error_category& windows_category() {
  static const windows_category_t instance;
  return instance;
}

std::error_code LastWindowsError() {
  return WindowsError(errno);
}
