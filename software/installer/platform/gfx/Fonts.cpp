#include "platform/gfx/Fonts.h"

#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/fs/PrivateFiles.h"

namespace platform::gfx {
namespace {

// A second family name that the embedded faces carry besides their own and that no installed
// face has: rules ask for it to reach exactly these faces.
constexpr std::string_view kPrivateFamily = "zelvon embedded faces";

constexpr std::string_view kRulesBegin =
    "<?xml version=\"1.0\"?>\n"
    "<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
    "<fontconfig>\n";
constexpr std::string_view kRulesEnd = "</fontconfig>\n";

void Complain(const std::string& what) {
  std::fprintf(stderr, "fonts: %s\n", what.c_str());
}

std::string XmlText(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// A memory file holding `bytes`, sealed so that nobody can change it, closed on exec; invalid
// (with a complaint) when it cannot be made. Fontconfig, FreeType and HarfBuzz open font files
// by path: /proc/self/fd/N reaches it without a name in any file system.
fs::UniqueFd SealedCopy(FontFile bytes) {
  fs::UniqueFd fd(::memfd_create("zelvon-font", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!fd) {
    Complain(std::string("no memory file: ") + std::strerror(errno));
    return {};
  }
  std::error_code error;
  if (!fs::WriteAll(fd.get(), std::as_bytes(bytes), error)) {
    Complain("cannot fill a memory file: " + error.message());
    return {};
  }
  if (::fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) !=
      0) {
    Complain(std::string("cannot seal a memory file: ") + std::strerror(errno));
    return {};
  }
  return fd;
}

std::string PathOf(const fs::UniqueFd& fd) {
  return "/proc/self/fd/" + std::to_string(fd.get());
}

bool LoadRules(FcConfig* config, const std::string& rules) {
  const std::string document = std::string(kRulesBegin) + rules + std::string(kRulesEnd);
  if (FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(document.c_str()),
                                     FcTrue)) {
    return true;
  }
  Complain("fontconfig refused the rules for the embedded faces");
  return false;
}

// While the faces are scanned, each one gets the private family after its own names, so that
// the name a face reports stays its own.
std::string ScanRules(const std::vector<std::string>& paths) {
  std::string rules;
  for (const std::string& path : paths) {
    rules += "<match target=\"scan\"><test name=\"file\"><string>" + XmlText(path) +
             "</string></test><edit name=\"family\" mode=\"append_last\"><string>" +
             XmlText(kPrivateFamily) + "</string></edit></match>\n";
  }
  return rules;
}

// An upright `family` asks for the embedded faces ahead of everything else. A slanted one asks
// for the faces' own family right after itself: an installed italic of that family is drawn
// where there is one, and the upright embedded faces, nearly as wide, where there is none.
std::string MatchRules(std::string_view family, std::string_view own_family) {
  const std::string test = "<test name=\"family\"><string>" + XmlText(family) + "</string></test>";
  return "<match target=\"pattern\">" + test +
         "<test name=\"slant\"><const>roman</const></test>"
         "<edit name=\"family\" mode=\"prepend\" binding=\"same\"><string>" +
         XmlText(kPrivateFamily) + "</string></edit></match>\n<match target=\"pattern\">" + test +
         "<test name=\"slant\" compare=\"not_eq\"><const>roman</const></test>"
         "<edit name=\"family\" mode=\"append\" binding=\"same\"><string>" +
         XmlText(own_family) + "</string></edit></match>\n";
}

int ApplicationFontCount(FcConfig* config) {
  const FcFontSet* set = FcConfigGetFonts(config, FcSetApplication);
  return set ? set->nfont : 0;
}

// The family name of the last face added.
std::string LastFamily(FcConfig* config) {
  const FcFontSet* set = FcConfigGetFonts(config, FcSetApplication);
  FcChar8* name = nullptr;
  if (set == nullptr || set->nfont == 0 ||
      FcPatternGetString(set->fonts[set->nfont - 1], FC_FAMILY, 0, &name) != FcResultMatch) {
    return {};
  }
  return reinterpret_cast<const char*>(name);
}

bool AddFaces(std::string_view family, std::span<const FontFile> faces) {
  if (faces.empty()) {
    Complain("no faces to add");
    return false;
  }
  std::vector<fs::UniqueFd> files;
  std::vector<std::string> paths;
  for (const FontFile face : faces) {
    fs::UniqueFd fd = SealedCopy(face);
    if (!fd)
      return false;
    paths.push_back(PathOf(fd));
    files.push_back(std::move(fd));
  }
  FcConfig* config = FcConfigGetCurrent();  // loads the system's configuration and fonts once
  if (config == nullptr || !LoadRules(config, ScanRules(paths)))
    return false;
  bool added = true;
  for (const std::string& path : paths) {
    const int before = ApplicationFontCount(config);
    if (!FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8*>(path.c_str())) ||
        ApplicationFontCount(config) <= before) {
      Complain("fontconfig cannot read the embedded face " + path);
      added = false;
      break;
    }
  }
  const std::string own_family = added ? LastFamily(config) : "";
  if (own_family.empty() || !LoadRules(config, MatchRules(family, own_family))) {
    // All or nothing: no face of a damaged set stays, so no face points at a closed file.
    FcConfigAppFontClear(config);
    return false;
  }
  // A rescan would replace the configuration with one that has neither the faces nor the rules.
  FcConfigSetRescanInterval(config, 0);
  // Fontconfig, FreeType and HarfBuzz open a face by its path whenever they need it: the files
  // stay open until exit.
  for (fs::UniqueFd& fd : files)
    static_cast<void>(fd.Release());
  return true;
}

}  // namespace

bool UseEmbeddedFonts(std::string_view family, std::span<const FontFile> faces) {
  static std::once_flag once;
  static bool added = false;
  std::call_once(once, [&] { added = AddFaces(family, faces); });
  return added;
}

}  // namespace platform::gfx
