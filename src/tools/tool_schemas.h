// The property schema shared by every tool that takes a job. It is built on the first call, from whichever thread
// makes it (the language makes that safe), and never changed afterwards, so any number of readers may use it at
// once.
#pragma once

#include "base/json.h"

namespace dw {

// {"type": "string", "description": "Job id, e.g. \"plate-2026-11-25-01\" (letters, digits, '.', '_', '-')."}:
// the "job" of every static tool that takes a job and of every CAD tool definition.
const json& jobProperty();

}  // namespace dw
