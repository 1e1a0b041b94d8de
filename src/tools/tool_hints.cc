#include "tools/tool_hints.h"

namespace dw {

json annotationsJSON(const toolHints& h) {
  return json{{"readOnlyHint", h.readOnly},
              {"destructiveHint", h.destructive},
              {"idempotentHint", h.idempotent},
              {"openWorldHint", h.openWorld}};
}

}  // namespace dw
