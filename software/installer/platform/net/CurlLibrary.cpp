#include "platform/net/CurlLibrary.h"

#include <dlfcn.h>

#include <cstdlib>
#include <mutex>
#include <vector>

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

// Plain dlsym, never a versioned lookup: Debian's libcurl versions its symbols, other
// distributions' do not.
template <typename Function>
bool Resolve(void* library, const char* name, Function& function, std::string& missing) {
  function = reinterpret_cast<Function>(dlsym(library, name));
  if (function == nullptr && missing.empty())
    missing = name;
  return function != nullptr;
}

// Fills `api` from `library`; the name of the first function missing, or empty.
std::string ResolveAll(void* library, CurlApi& api) {
  std::string missing;
  Resolve(library, "curl_global_init", api.global_init, missing);
  Resolve(library, "curl_version_info", api.version_info, missing);
  Resolve(library, "curl_easy_init", api.easy_init, missing);
  Resolve(library, "curl_easy_setopt", api.easy_setopt, missing);
  Resolve(library, "curl_easy_getinfo", api.easy_getinfo, missing);
  Resolve(library, "curl_easy_cleanup", api.easy_cleanup, missing);
  Resolve(library, "curl_easy_strerror", api.easy_strerror, missing);
  Resolve(library, "curl_multi_init", api.multi_init, missing);
  Resolve(library, "curl_multi_add_handle", api.multi_add_handle, missing);
  Resolve(library, "curl_multi_remove_handle", api.multi_remove_handle, missing);
  Resolve(library, "curl_multi_perform", api.multi_perform, missing);
  Resolve(library, "curl_multi_poll", api.multi_poll, missing);
  Resolve(library, "curl_multi_wakeup", api.multi_wakeup, missing);
  Resolve(library, "curl_multi_info_read", api.multi_info_read, missing);
  Resolve(library, "curl_multi_cleanup", api.multi_cleanup, missing);
  Resolve(library, "curl_slist_append", api.slist_append, missing);
  Resolve(library, "curl_slist_free_all", api.slist_free_all, missing);
  Resolve(library, "curl_url", api.url, missing);
  Resolve(library, "curl_url_set", api.url_set, missing);
  Resolve(library, "curl_url_cleanup", api.url_cleanup, missing);
  return missing;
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
    if (!error.empty())
      error += "; ";
    void* library = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      const char* reason = dlerror();
      error += reason != nullptr ? reason : name + ": cannot be opened";
      continue;
    }
    auto api = std::make_unique<CurlApi>();
    if (const std::string missing = ResolveAll(library, *api); !missing.empty()) {
      error += name + ": no " + missing + " (libcurl 7.68 or later is needed)";
      dlclose(library);
      continue;
    }
    if (api->global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      error += name + ": global initialisation failed";
      dlclose(library);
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
