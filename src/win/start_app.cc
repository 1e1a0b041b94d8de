#include "win/start_app.h"

#include <string>
#include <vector>

#include "base/text.h"
#include "base/tool_result.h"
#include "platform/process.h"

namespace dw {

result<json> winStartApp(const config& cfg, const json& args) {
  std::string path;
  if (auto it = args.find("path"); it != args.end() && it->is_string()) {
    path = std::string(trimSpace(it->get_ref<const std::string&>()));
  }
  if (path.empty()) return failParam("path is required");

  std::vector<std::string> argv{path};
  if (auto it = args.find("args"); it != args.end() && it->is_array()) {
    for (const json& a : *it) {
      if (a.is_string()) argv.push_back(a.get<std::string>());
    }
  }

  auto pid = startDetached(argv, pathOf(cfg.WorkRoot));
  if (!pid) return std::unexpected(pid.error());

  json passed = nullptr;
  if (argv.size() > 1) passed = json(std::vector<std::string>(argv.begin() + 1, argv.end()));
  return toolJSON(json{{"args", std::move(passed)}, {"pid", *pid}, {"started", path}});
}

}  // namespace dw
