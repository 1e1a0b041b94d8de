// The Windows half's one hook for tests: process starts that fail on cue, so that the retry of a failed start
// can be seen without waiting for the rare failure it is for. Declared only for the Windows build.
#pragma once

namespace dw {

// The next count starts of child::spawn and startDetached fail with the system error code, each attempt as if
// CreateProcessW had returned it; count 0 ends that.
void failNextProcessStarts(int count, unsigned long code);

}  // namespace dw
