// draftmill-standin: a stand-in of the Draftmill command-line tool, for tests
// and demos. It is not the CAD application; it answers the four invocations
// the gateway uses with a small 2D drawing of its own:
//
//   draftmill-standin mcp                      MCP server on standard input and output
//   draftmill-standin info <drawing>           text report on a DXF file
//   draftmill-standin convert <drawing> <png>  PNG rendering of a DXF file
//   draftmill-standin --version                "Draftmill 0.20.1 (stand-in)"
//
// TEST CONTROLS. Environment variables, read once at start, that make the
// stand-in misbehave on purpose so tests can reach the gateway's error paths.
// Unset (or "0" for the on/off ones) means normal behaviour.
//
//   DRAFTMILL_STANDIN_TEST_TOOLS=1      list and answer the test-only tools sleep {seconds}, echo,
//                                       big {bytes}, null_result, no_result, not_object
//   DRAFTMILL_STANDIN_INIT_DELAY_MS=N   sleep N ms before answering "initialize"
//   DRAFTMILL_STANDIN_INIT_FAIL=1       answer "initialize" with the JSON-RPC error
//                                       {"code":-32000,"message":"init refused"}
//   DRAFTMILL_STANDIN_CATALOG=empty|missing|null
//                                       "tools/list" answers {"tools":[]}, {} or {"tools":null}
//   DRAFTMILL_STANDIN_STRING_IDS=1      every answer carries its id as a JSON string ("7")
//   DRAFTMILL_STANDIN_DUPLICATE=1       every answer is written twice
//   DRAFTMILL_STANDIN_NOISE=1           before each answer write a plain-text line, the line [1,2]
//                                       and a request of the stand-in's own with the same id:
//                                       {"jsonrpc":"2.0","id":<id>,"method":"sampling/createMessage","params":{}}
//   DRAFTMILL_STANDIN_EXIT_ON_CALL=name exit(3) without answering when tools/call names that tool
//   DRAFTMILL_STANDIN_NO_FINAL_LF=1     answer the first tools/call without its final LF, then exit(0)
//   DRAFTMILL_STANDIN_STDERR_NOISE=1    write three lines to standard error at start and on each
//                                       request (in every invocation)
//   DRAFTMILL_STANDIN_EXIT_CODE=N       info, convert and --version print their normal output, then
//                                       exit with status N (convert writes no PNG when N != 0)
//   DRAFTMILL_STANDIN_SLEEP_MS=N        info, convert and --version first print the line "working..."
//                                       to standard output (flushed), then sleep N ms, then work
//   DRAFTMILL_STANDIN_INFO_BYTES=N      info writes exactly N bytes of report to standard output (the
//                                       report cut, or padded with numbered filler lines) and exits 0,
//                                       also when the drawing cannot be read (then the report is the
//                                       error message); a "working..." line comes in addition
//   DRAFTMILL_STANDIN_VERSION_TEXT=s    --version prints s exactly, with no newline added

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "dxf.h"
#include "file_io.h"
#include "mcp_server.h"
#include "platform.h"
#include "png.h"
#include "render.h"
#include "report.h"
#include "test_controls.h"

namespace standin {
namespace {

constexpr const char* kVersion = "Draftmill 0.20.1 (stand-in)\n";
constexpr int kConvertWidth = 800;

constexpr const char* kUsage =
    "usage: draftmill-standin mcp\n"
    "       draftmill-standin info <drawing.dxf>\n"
    "       draftmill-standin convert <drawing.dxf> <out.png>\n"
    "       draftmill-standin --version\n"
    "A stand-in of the Draftmill command-line tool for tests and demos.\n";

void writeOut(const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), stdout);
  std::fflush(stdout);
}

void writeErr(const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), stderr);
  std::fflush(stderr);
}

void slowStart(const testControls& tc) {
  if (tc.sleepMs <= 0) return;
  writeOut("working...\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(tc.sleepMs));
}

int status(const testControls& tc, int normal) { return tc.exitCode.value_or(normal); }

// The report cut or padded to exactly n bytes; numbered filler lines let a
// test tell which part of the output it got.
std::string sized(std::string text, size_t n) {
  for (size_t line = 1; text.size() < n; ++line) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "filler %08zu: padding for the DRAFTMILL_STANDIN_INFO_BYTES test control\n", line);
    text += buf;
  }
  text.resize(n);
  return text;
}

int info(const testControls& tc, const std::string& path) {
  slowStart(tc);
  auto d = loadDxfFile(path);
  if (tc.infoBytes) {
    writeOut(sized(d ? reportText(*d, path) : "draftmill-standin info: " + d.error() + "\n",
                   static_cast<size_t>(*tc.infoBytes)));
    return 0;
  }
  if (!d) {
    writeErr("draftmill-standin info: " + d.error() + "\n");
    return status(tc, 1);
  }
  writeOut(reportText(*d, path));
  return status(tc, 0);
}

int convert(const testControls& tc, const std::string& from, const std::string& to) {
  slowStart(tc);
  auto d = loadDxfFile(from);
  if (!d) {
    writeErr("draftmill-standin convert: " + d.error() + "\n");
    return status(tc, 1);
  }
  grayImage img = renderDrawing(*d, kConvertWidth);
  std::string png = encodePng(img.width, img.height, img.pixels);
  if (status(tc, 0) == 0) {
    if (auto w = writeFile(to, png); !w) {
      writeErr("draftmill-standin convert: " + w.error() + "\n");
      return 1;
    }
  }
  writeOut("Wrote " + to + " (" + std::to_string(img.width) + " x " + std::to_string(img.height) + " px, " +
           std::to_string(png.size()) + " bytes)\n");
  return status(tc, 0);
}

int version(const testControls& tc) {
  slowStart(tc);
  writeOut(tc.versionText ? *tc.versionText : kVersion);
  return status(tc, 0);
}

int mainUtf8(const std::vector<std::string>& args) {
  testControls tc = readTestControls();
  writeStderrNoise(tc, "start");
  std::string cmd = args.size() > 1 ? args[1] : "";
  if (cmd == "mcp" && args.size() == 2) return mcpServer(tc).run();
  if (cmd == "info" && args.size() == 3) return info(tc, args[2]);
  if (cmd == "convert" && args.size() == 4) return convert(tc, args[2], args[3]);
  if (cmd == "--version" && args.size() == 2) return version(tc);
  if ((cmd == "--help" || cmd == "-h" || cmd == "help") && args.size() == 2) {
    writeOut(kUsage);
    return 0;
  }
  writeErr(kUsage);
  return 2;
}

}  // namespace
}  // namespace standin

int main(int argc, char** argv) {
  standin::initStdio();
  // Every message is built whole first; unbuffered, each goes out in one write.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  return standin::mainUtf8(standin::commandLineArgs(argc, argv));
}
