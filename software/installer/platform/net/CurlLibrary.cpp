#include "platform/net/CurlLibrary.h"

#include <dlfcn.h>

#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/libs/LateLibrary.h"

namespace platform::net {
namespace {

struct Loaded {
  std::unique_ptr<CurlApi> api;
  std::string error;
};

// Never destroyed: transfers may still run from exit handlers.
Loaded& Process() {
  static Loaded* const loaded = new Loaded;
  return *loaded;
}

// The table's functions; libcurl 7.68 or later has them all.
std::vector<libs::LateFunction> Functions(CurlApi& api) {
  using libs::Late;
  return {
      Late("curl_global_init", api.global_init),
      Late("curl_version_info", api.version_info),
      Late("curl_easy_init", api.easy_init),
      Late("curl_easy_setopt", api.easy_setopt),
      Late("curl_easy_getinfo", api.easy_getinfo),
      Late("curl_easy_cleanup", api.easy_cleanup),
      Late("curl_easy_strerror", api.easy_strerror),
      Late("curl_multi_init", api.multi_init),
      Late("curl_multi_add_handle", api.multi_add_handle),
      Late("curl_multi_remove_handle", api.multi_remove_handle),
      Late("curl_multi_perform", api.multi_perform),
      Late("curl_multi_poll", api.multi_poll),
      Late("curl_multi_wakeup", api.multi_wakeup),
      Late("curl_multi_info_read", api.multi_info_read),
      Late("curl_multi_cleanup", api.multi_cleanup),
      Late("curl_slist_append", api.slist_append),
      Late("curl_slist_free_all", api.slist_free_all),
      Late("curl_url", api.url),
      Late("curl_url_set", api.url_set),
      Late("curl_url_cleanup", api.url_cleanup),
  };
}

bool UsesGnuTls(const CurlApi& api) {
  const curl_version_info_data* info = api.version_info(CURLVERSION_NOW);
  return info != nullptr && info->ssl_version != nullptr &&
         std::string_view(info->ssl_version).starts_with("GnuTLS");
}

// The names the knob lists, or kCurlLibraries.
std::vector<std::string> LibraryNames() {
  std::vector<std::string> names;
  if (const char* knob = std::getenv(kCurlLibrariesKnob); knob != nullptr) {
    std::string_view rest(knob);
    while (!rest.empty()) {
      const std::size_t colon = rest.find(':');
      const std::string_view name = rest.substr(0, colon);
      if (!name.empty() && name.find('/') == std::string_view::npos)
        names.emplace_back(name);
      rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
    return names;
  }
  for (std::string_view name : kCurlLibraries)
    names.emplace_back(name);
  return names;
}

}  // namespace

std::unique_ptr<CurlApi> LoadCurl(std::span<const std::string> names, std::string& error) {
  error.clear();
  for (const std::string& name : names) {
    auto api = std::make_unique<CurlApi>();
    const std::vector<libs::LateFunction> functions = Functions(*api);
    const char* soname = name.c_str();
    std::string why;
    void* library = libs::LoadLate(std::span(&soname, 1), functions, why);
    if (library != nullptr && api->global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      why = name + ": global initialisation failed";
      dlclose(library);
      library = nullptr;
    }
    if (library == nullptr) {
      if (why.find(": no function ") != std::string::npos)  // FindLate's words for it
        why += " (libcurl 7.68 or later is needed)";
      error += (error.empty() ? "" : "; ") + why;
      continue;
    }
    api->library = name;
    api->gnutls = UsesGnuTls(*api);
    error.clear();
    return api;
  }
  if (error.empty())
    error = "no libcurl to try";
  return nullptr;
}

const CurlApi* Curl() {
  static std::once_flag once;
  std::call_once(once, [] {
    const std::vector<std::string> names = LibraryNames();
    Process().api = LoadCurl(names, Process().error);
  });
  return Process().api.get();
}

const std::string& CurlLoadError() {
  Curl();
  return Process().error;
}

bool LimitSchemes(const CurlApi& curl, CURL* easy, CURLoption option, bool http) {
  if (curl.easy_setopt(easy, option, http ? "http,https" : "https") == CURLE_OK)
    return true;
  const CURLoption mask_option =
      option == CURLOPT_REDIR_PROTOCOLS_STR ? CURLOPT_REDIR_PROTOCOLS : CURLOPT_PROTOCOLS;
  const long mask = CURLPROTO_HTTPS | (http ? CURLPROTO_HTTP : 0L);
  return curl.easy_setopt(easy, mask_option, mask) == CURLE_OK;
}

}  // namespace platform::net
