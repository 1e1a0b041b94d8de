// How a tool behaves, as a client reads it from the "annotations" of the tool's definition: whether it changes
// anything, whether a change can destroy work, whether a repeated call with the same arguments changes nothing
// more, and whether it reaches beyond the job folders and the workstation's own facts. Plain values; any thread.
#pragma once

#include "base/json.h"

namespace dw {

struct toolHints {
  bool readOnly;
  bool destructive;
  bool idempotent;
  bool openWorld;
};

// The kinds of behaviour the tools have. A tool that only looks: destructive and idempotent mean nothing for
// it, and are written false and true so that every definition carries all four.
inline constexpr toolHints kReadOnlyHints{true, false, true, false};
// Each call adds something new (a link, a manifest) and destroys nothing.
inline constexpr toolHints kAddsHints{false, false, false, false};
// Writes, destroys nothing, and the same call again leaves things as the first left them.
inline constexpr toolHints kSettlesHints{false, false, true, false};
// Can throw work away; the same call again throws away nothing more.
inline constexpr toolHints kDiscardsHints{false, true, true, false};
// Changes a drawing and can erase what is in it; each call again changes it further.
inline constexpr toolHints kEditsHints{false, true, false, false};
// Can do anything the desktop user can, on the workstation and beyond it.
inline constexpr toolHints kOpenWorldHints{false, true, false, true};

// {"destructiveHint": b, "idempotentHint": b, "openWorldHint": b, "readOnlyHint": b}
json annotationsJSON(const toolHints& h);

}  // namespace dw
