#include "tools/tool_schemas.h"

namespace dw {

const json& jobProperty() {
  static const json schema = {
      {"type", "string"},
      {"description", "Job id, e.g. \"plate-2026-11-25-01\" (letters, digits, '.', '_', '-')."},
  };
  return schema;
}

}  // namespace dw
