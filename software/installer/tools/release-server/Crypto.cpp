#include "Crypto.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <vector>

namespace release_server {
namespace {

namespace fs = std::filesystem;

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct X509Free {
  void operator()(X509* p) const { X509_free(p); }
};
struct FileClose {
  void operator()(FILE* p) const { std::fclose(p); }
};

bool AddExtension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr)
    return false;
  const bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

std::unique_ptr<X509, X509Free> MakeCertificate(EVP_PKEY* key) {
  std::unique_ptr<X509, X509Free> cert(X509_new());
  if (!cert)
    return nullptr;
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), static_cast<long>(time(nullptr)));
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -24L * 3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3650L * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Zelvon test"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(cert.get(), name);
  const bool extensions_ok =
      AddExtension(cert.get(), NID_basic_constraints, "critical,CA:TRUE") &&
      AddExtension(cert.get(), NID_key_usage, "critical,digitalSignature,keyCertSign") &&
      AddExtension(cert.get(), NID_ext_key_usage, "serverAuth") &&
      AddExtension(cert.get(), NID_subject_key_identifier, "hash") &&
      AddExtension(cert.get(), NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  if (!extensions_ok || X509_sign(cert.get(), key, EVP_sha256()) == 0)
    return nullptr;
  return cert;
}

// Writes through a temporary name and renames, so a reader never sees half a file.
template <typename WriteFn>
bool WritePem(const fs::path& path, mode_t mode, WriteFn write) {
  const fs::path temp = path.string() + ".tmp";
  std::unique_ptr<FILE, FileClose> file(std::fopen(temp.c_str(), "wb"));
  if (!file)
    return false;
  ::chmod(temp.c_str(), mode);
  const bool ok = write(file.get()) == 1;
  if (std::fflush(file.get()) != 0 || !ok)
    return false;
  file.reset();
  std::error_code ec;
  fs::rename(temp, path, ec);
  return !ec;
}

}  // namespace

bool EnsureCertificate(const fs::path& cert, const fs::path& key, std::string& error) {
  std::error_code ec;
  if (fs::exists(cert, ec) && fs::exists(key, ec))
    return true;
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(EVP_EC_gen("P-256"));
  if (!pkey) {
    error = "cannot make a key";
    return false;
  }
  auto x509 = MakeCertificate(pkey.get());
  if (!x509) {
    error = "cannot make a certificate";
    return false;
  }
  const bool written =
      WritePem(key, 0600,
               [&](FILE* f) {
                 return PEM_write_PrivateKey(f, pkey.get(), nullptr, nullptr, 0, nullptr, nullptr);
               }) &&
      WritePem(cert, 0644, [&](FILE* f) { return PEM_write_X509(f, x509.get()); });
  if (!written)
    error = "cannot write " + cert.string() + " or " + key.string();
  return written;
}

std::string FileSha512Base64(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in)
    return {};
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha512(), nullptr) != 1)
    return {};
  std::vector<char> block(1 << 20);
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    if (in.gcount() > 0)
      EVP_DigestUpdate(ctx.get(), block.data(), static_cast<size_t>(in.gcount()));
  }
  if (in.bad())
    return {};
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &length);
  std::string encoded(4 * ((length + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()), digest,
                                static_cast<int>(length));
  encoded.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return encoded;
}

}  // namespace release_server
