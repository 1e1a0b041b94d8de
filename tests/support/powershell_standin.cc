#include "support/powershell_standin.h"

#include "base/text.h"

namespace dw::test {
namespace {

// The stand-in's folder, absolute; empty without one.
std::filesystem::path standinDir() {
#ifdef DW_STANDIN_PS_DIR
  return std::filesystem::absolute(pathOf(DW_STANDIN_PS_DIR));
#else
  return {};
#endif
}

}  // namespace

std::filesystem::path powerShellStandin() {
  std::filesystem::path dir = standinDir();
  // An empty folder is returned as it is, since joining would give a non-empty relative
  // "powershell.exe".
  return dir.empty() ? dir : dir / "powershell.exe";
}

powerShellOnPath::powerShellOnPath() {
  std::filesystem::path dir = standinDir();
  if (!dir.empty()) path_.emplace("PATH", pathWith(utf8Of(dir)));
}

}  // namespace dw::test
