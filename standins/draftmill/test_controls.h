// The stand-in's test controls: environment variables, read once at start,
// that make it misbehave on purpose so tests can drive the gateway's error
// paths. The names and meanings are listed in main.cc and README.md.
#pragma once

#include <optional>
#include <string>

namespace standin {

struct testControls {
  bool testTools = false;                  // DRAFTMILL_STANDIN_TEST_TOOLS=1
  long initDelayMs = 0;                    // DRAFTMILL_STANDIN_INIT_DELAY_MS
  bool initFail = false;                   // DRAFTMILL_STANDIN_INIT_FAIL=1
  std::string catalog;                     // DRAFTMILL_STANDIN_CATALOG: "", "empty", "missing" or "null"
  bool stringIds = false;                  // DRAFTMILL_STANDIN_STRING_IDS=1
  bool duplicate = false;                  // DRAFTMILL_STANDIN_DUPLICATE=1
  bool noise = false;                      // DRAFTMILL_STANDIN_NOISE=1
  std::string exitOnCall;                  // DRAFTMILL_STANDIN_EXIT_ON_CALL
  bool noFinalLf = false;                  // DRAFTMILL_STANDIN_NO_FINAL_LF=1
  bool stderrNoise = false;                // DRAFTMILL_STANDIN_STDERR_NOISE=1
  std::optional<int> exitCode;             // DRAFTMILL_STANDIN_EXIT_CODE
  long sleepMs = 0;                        // DRAFTMILL_STANDIN_SLEEP_MS
  std::optional<long long> infoBytes;      // DRAFTMILL_STANDIN_INFO_BYTES
  std::optional<std::string> versionText;  // DRAFTMILL_STANDIN_VERSION_TEXT
};

// Reads the controls; a value that is not understood is ignored with a
// warning on standard error.
testControls readTestControls();

// Writes a few lines to standard error when the stderr noise control is on.
void writeStderrNoise(const testControls& tc, const std::string& when);

}  // namespace standin
