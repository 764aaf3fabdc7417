#pragma once

// libcurl's public header gives the types and constants only: its functions are called through
// the table below, filled from the system's libcurl at run time, so that the installer does not
// need one particular libcurl (or its TLS library) to start.
#ifndef CURL_DISABLE_TYPECHECK
#define CURL_DISABLE_TYPECHECK
#endif
#ifndef CURL_DISABLE_DEPRECATION
#define CURL_DISABLE_DEPRECATION
#endif
#include <curl/curl.h>

#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace platform::net {

// The libcurl functions this folder calls, all resolved from one loaded library.
struct CurlApi {
  decltype(&::curl_global_init) global_init = nullptr;
  decltype(&::curl_version_info) version_info = nullptr;
  decltype(&::curl_easy_init) easy_init = nullptr;
  decltype(&::curl_easy_setopt) easy_setopt = nullptr;
  decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&::curl_easy_strerror) easy_strerror = nullptr;
  decltype(&::curl_multi_init) multi_init = nullptr;
  decltype(&::curl_multi_add_handle) multi_add_handle = nullptr;
  decltype(&::curl_multi_remove_handle) multi_remove_handle = nullptr;
  decltype(&::curl_multi_perform) multi_perform = nullptr;
  decltype(&::curl_multi_poll) multi_poll = nullptr;
  decltype(&::curl_multi_wakeup) multi_wakeup = nullptr;
  decltype(&::curl_multi_info_read) multi_info_read = nullptr;
  decltype(&::curl_multi_cleanup) multi_cleanup = nullptr;
  decltype(&::curl_slist_append) slist_append = nullptr;
  decltype(&::curl_slist_free_all) slist_free_all = nullptr;
  decltype(&::curl_url) url = nullptr;
  decltype(&::curl_url_set) url_set = nullptr;
  decltype(&::curl_url_cleanup) url_cleanup = nullptr;

  // The library the table came from, as given to the loader.
  std::string library;
  // libcurl's TLS back end is GnuTLS: certificate results are GnuTLS status bits, not
  // OpenSSL's verify codes.
  bool gnutls = false;
};

// The libraries tried, in order: the two flavours desktops ship, with the same API.
inline constexpr std::string_view kCurlLibraries[] = {"libcurl.so.4", "libcurl-gnutls.so.4"};

// A testing knob, read from the environment by Curl() only: a colon-separated list of library
// names (no slashes) tried instead of kCurlLibraries.
inline constexpr const char* kCurlLibrariesKnob = "ZELVON_TESTING_CURL_LIBRARIES";

// Opens the first of `names` that loads and has every function of the table, and runs
// libcurl's global initialisation. nullptr when none does; `error` then says why, for each.
// The chosen library stays loaded for the life of the process.
std::unique_ptr<CurlApi> LoadCurl(std::span<const std::string> names, std::string& error);

// The process's table; nullptr when no libcurl could be loaded, and every transfer then fails
// before anything is sent. This is the one place where the network library is loaded and
// initialised: by the first thread that needs it (thread-safe, once; the others wait). That thread
// loads a library whose teardown would crash under it, so it must be one whose owner joins it
// before the process ends.
const CurlApi* Curl();
// Why Curl() returned nullptr; empty when it did not.
const std::string& CurlLoadError();

// Allows https only (and http too when `http`) for the request itself (`option`
// CURLOPT_PROTOCOLS_STR) or for the redirects it follows (CURLOPT_REDIR_PROTOCOLS_STR); on a
// libcurl older than 7.85 through the older bit masks. False when neither form took: the
// transfer must not go ahead.
[[nodiscard]] bool LimitSchemes(const CurlApi& curl, CURL* easy, CURLoption option, bool http);

}  // namespace platform::net
