#pragma once

#include <filesystem>
#include <string>

namespace release_server {

// Makes sure `cert` and `key` hold a self-signed certificate for 127.0.0.1 and localhost and
// its private key. An existing pair is kept; a missing or lone file makes a new pair. False with
// `error` set when the files cannot be made.
bool EnsureCertificate(const std::filesystem::path& cert,
                       const std::filesystem::path& key,
                       std::string& error);

// SHA-512 of a file's bytes in base64; empty when the file cannot be read.
std::string FileSha512Base64(const std::filesystem::path& file);

}  // namespace release_server
