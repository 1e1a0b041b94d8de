// The smallest CAD child the gateway can drive, for load runs that measure the gateway rather than the child: in
// "mcp" mode it answers "initialize", lists one tool ("echo") and answers each "tools/call" with the call's
// parameters as a text, reading the gateway's request lines by plain text search (the gateway writes them with
// "id" first and "params" last). Any other invocation prints a version line. Not a stand-in of anything.
//   bench_echo_child mcp
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#define read _read
#define write _write
#else
#include <unistd.h>
#endif

namespace {

void writeAll(const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    auto n = write(1, s.data() + done, static_cast<unsigned>(s.size() - done));
    if (n <= 0) return;
    done += size_t(n);
  }
}

// The raw text of a member whose value is a number or a string, or empty.
std::string_view member(std::string_view line, std::string_view key) {
  size_t at = line.find(key);
  if (at == std::string_view::npos) return {};
  size_t start = at + key.size();
  size_t end = line.find_first_of(",}", start);
  return line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

void answer(std::string_view line, std::string& out) {
  std::string_view id = member(line, "\"id\":");
  if (id.empty()) return;  // a notification
  std::string_view method = member(line, "\"method\":");
  out += "{\"jsonrpc\":\"2.0\",\"id\":";
  out += id;
  out += ",\"result\":";
  if (method == "\"initialize\"") {
    out +=
        R"({"capabilities":{"tools":{}},"protocolVersion":"2025-06-18","serverInfo":{"name":"bench-echo","version":"1"}})";
  } else if (method == "\"tools/list\"") {
    out += R"({"tools":[{"name":"echo","description":"Echo.","inputSchema":{"type":"object"}}]})";
  } else {
    size_t at = line.find("\"params\":");
    std::string_view params = at == std::string_view::npos ? std::string_view("{}") : line.substr(at + 9);
    if (!params.empty() && params.back() == '}') params.remove_suffix(1);
    out += R"({"content":[{"type":"text","text":")";
    for (char c : params) {
      if (c == '"' || c == '\\') out.push_back('\\');
      out.push_back(c);
    }
    out += "\"}]}";
  }
  out += "}\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], "mcp") != 0) {
    std::puts("bench echo child 1");
    return 0;
  }
#ifdef _WIN32
  _setmode(0, _O_BINARY);
  _setmode(1, _O_BINARY);
#endif
  std::string pending, out;
  char buf[65536];
  for (;;) {
    auto n = read(0, buf, sizeof buf);
    if (n <= 0) return 0;
    pending.append(buf, size_t(n));
    size_t start = 0;
    for (size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
      answer(std::string_view(pending).substr(start, nl - start), out);
    }
    pending.erase(0, start);
    if (!out.empty()) writeAll(out);
    out.clear();
  }
}
