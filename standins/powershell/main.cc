// A stand-in for powershell.exe, a test tool for deskward's tests and demo: it is not PowerShell. It accepts only
// the command line the gateway builds, checks the encoded command the way PowerShell would read it, and then runs
// the script body as a POSIX shell script (on Windows, a few simple lines). The desktop capture script is answered
// with a small PNG of a pretend 3840x2160 desktop. Standard library only, apart from exec, starting a program on
// Windows and the console mode.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <chrono>
#include <thread>
#else
#include <unistd.h>
#endif

namespace {

constexpr int kUsageExit = 64;
constexpr int kDataExit = 65;

constexpr std::string_view kPreamble =
    "$ProgressPreference='SilentlyContinue'; [Console]::OutputEncoding=[System.Text.Encoding]::UTF8; "
    "$OutputEncoding=[System.Text.Encoding]::UTF8;\n";
constexpr std::string_view kCaptureFirstLine = "Add-Type -AssemblyName System.Windows.Forms, System.Drawing";
constexpr int kDesktopWidth = 3840;
constexpr int kDesktopHeight = 2160;

constexpr const char* kHelp =
    "powershell.exe stand-in: a test tool for deskward, not Windows PowerShell.\n"
    "\n"
    "usage: powershell.exe -NoProfile -NonInteractive -ExecutionPolicy Bypass -EncodedCommand <base64>\n"
    "\n"
    "The encoded command is Base64 of UTF-16LE text that must begin with deskward's PowerShell preamble.\n"
    "The rest runs as a POSIX shell script (/bin/sh -c); the Windows build runs only empty lines and lines\n"
    "\"echo WORDS\", \"pwd\", \"sleep SECONDS\", \"start COMMAND LINE\" (prints \"started PID\") and \"exit N\"\n"
    "(also after \"exec\"). The desktop capture\n"
    "script writes a PNG of a pretend 3840x2160 desktop scaled to its $max width and prints WIDTHxHEIGHT;\n"
    "with POWERSHELL_STANDIN_NO_DESKTOP=1 it fails instead.\n";

int usage(const char* why) {
  std::fprintf(stderr, "powershell.exe stand-in: %s\n\n%s", why, kHelp);
  return kUsageExit;
}

int dataError(const std::string& why) {
  std::fprintf(stderr, "powershell.exe stand-in: %s\n", why.c_str());
  return kDataExit;
}

// Strict standard Base64 with padding.
std::optional<std::string> fromBase64(std::string_view s) {
  if (s.size() % 4 != 0) return std::nullopt;
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < s.size(); i += 4) {
    bool last = i + 4 == s.size();
    int pad = 0;
    if (last && s[i + 3] == '=') pad = s[i + 2] == '=' ? 2 : 1;
    uint32_t v = 0;
    for (size_t k = 0; k < 4; k++) {
      int d = k >= 4 - size_t(pad) ? 0 : value(s[i + k]);
      if (d < 0) return std::nullopt;
      v = (v << 6) | uint32_t(d);
    }
    out.push_back(char(v >> 16));
    if (pad < 2) out.push_back(char((v >> 8) & 0xFF));
    if (pad < 1) out.push_back(char(v & 0xFF));
  }
  return out;
}

void putUTF8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(char(cp));
  } else if (cp < 0x800) {
    out.push_back(char(0xC0 | (cp >> 6)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(char(0xE0 | (cp >> 12)));
    out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(char(0xF0 | (cp >> 18)));
    out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  }
}

// UTF-16LE to UTF-8; a surrogate without its partner becomes U+FFFD, as .NET decodes it.
std::optional<std::string> fromUTF16LE(std::string_view b) {
  if (b.size() % 2 != 0) return std::nullopt;
  std::vector<uint16_t> units;
  for (size_t i = 0; i < b.size(); i += 2) units.push_back(uint16_t(uint8_t(b[i]) | (uint8_t(b[i + 1]) << 8)));
  std::string out;
  for (size_t i = 0; i < units.size(); i++) {
    uint32_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      putUTF8(out, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      i++;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      putUTF8(out, 0xFFFD);
    } else {
      putUTF8(out, u);
    }
  }
  return out;
}

std::vector<std::string> splitLines(std::string_view s) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= s.size()) {
    size_t end = s.find('\n', start);
    if (end == std::string_view::npos) end = s.size();
    std::string_view line = s.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    start = end + 1;
  }
  return lines;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The PowerShell single-quoted string at the start of s (after its opening quote): any of the five apostrophe
// characters ends it, and two of them in a row stand for the second one.
std::optional<std::string> singleQuoted(std::string_view s) {
  static const std::string_view quotes[] = {"'", "\xE2\x80\x98", "\xE2\x80\x99", "\xE2\x80\x9A", "\xE2\x80\x9B"};
  auto quoteAt = [&](size_t i) -> size_t {
    for (std::string_view q : quotes) {
      if (s.substr(i, q.size()) == q) return q.size();
    }
    return 0;
  };
  std::string out;
  for (size_t i = 0; i < s.size();) {
    size_t q = quoteAt(i);
    if (q == 0) {
      out.push_back(s[i++]);
      continue;
    }
    size_t next = quoteAt(i + q);
    if (next == 0) return out;
    out.append(s.substr(i + q, next));
    i += q + next;
  }
  return std::nullopt;
}

uint32_t crc32(std::string_view data, uint32_t crc = 0) {
  static const auto table = [] {
    std::vector<uint32_t> t(256);
    for (uint32_t n = 0; n < 256; n++) {
      uint32_t c = n;
      for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  crc = ~crc;
  for (char ch : data) crc = table[(crc ^ uint8_t(ch)) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

void putBE32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(char((v >> shift) & 0xFF));
}

void putChunk(std::string& png, std::string_view type, std::string_view data) {
  putBE32(png, uint32_t(data.size()));
  std::string body(type);
  body.append(data);
  png += body;
  putBE32(png, crc32(body));
}

// A two-colour palette image (one bit per pixel): desktop blue with a dark taskbar along the bottom, in stored
// deflate blocks, so no compressor is needed and a 1280x720 file stays near 116 KB.
std::string pretendDesktop(int w, int h) {
  size_t rowBytes = (size_t(w) + 7) / 8;
  int taskbar = h / 20 > 0 ? h / 20 : 1;
  std::string raw;
  raw.reserve((rowBytes + 1) * size_t(h));
  for (int y = 0; y < h; y++) {
    raw.push_back(0);
    raw.append(rowBytes, y >= h - taskbar ? char(0xFF) : char(0));
  }

  std::string z = "\x78\x01";
  for (size_t off = 0;;) {
    size_t n = raw.size() - off < 65535 ? raw.size() - off : 65535;
    bool final = off + n == raw.size();
    z.push_back(final ? 1 : 0);
    z.push_back(char(n & 0xFF));
    z.push_back(char(n >> 8));
    z.push_back(char(~n & 0xFF));
    z.push_back(char((~n >> 8) & 0xFF));
    z.append(raw, off, n);
    off += n;
    if (final) break;
  }
  uint32_t a = 1, b = 0;
  for (char ch : raw) {
    a = (a + uint8_t(ch)) % 65521;
    b = (b + a) % 65521;
  }
  putBE32(z, (b << 16) | a);

  std::string ihdr;
  putBE32(ihdr, uint32_t(w));
  putBE32(ihdr, uint32_t(h));
  ihdr += std::string("\x01\x03\x00\x00\x00", 5);
  std::string png = "\x89PNG\r\n\x1a\n";
  putChunk(png, "IHDR", ihdr);
  putChunk(png, "PLTE", std::string("\x1e\x5a\xa0\x20\x20\x28", 6));
  putChunk(png, "IDAT", z);
  putChunk(png, "IEND", "");
  return png;
}

int capture(const std::vector<std::string>& lines) {
  if (const char* v = std::getenv("POWERSHELL_STANDIN_NO_DESKTOP"); v && std::string_view(v) == "1") {
    std::fprintf(stderr, "no interactive desktop\n");
    return 1;
  }
  std::optional<long> max;
  std::optional<std::string> path;
  for (const std::string& line : lines) {
    std::string_view l = trim(line);
    if (l.starts_with("$max = ")) max = std::strtol(std::string(l.substr(7)).c_str(), nullptr, 10);
    if (l.starts_with("$bmp.Save('")) path = singleQuoted(l.substr(11));
  }
  if (!max || *max <= 0 || !path) {
    return dataError("the capture script lacks its \"$max = N\" or \"$bmp.Save('...')\" line");
  }

  int w = kDesktopWidth, h = kDesktopHeight;
  if (w > *max) {
    // PowerShell's [int] rounds half to even, as nearbyint does in the default rounding mode.
    h = int(std::nearbyint(double(kDesktopHeight) * double(*max) / double(kDesktopWidth)));
    w = int(*max);
  }
  std::string png = pretendDesktop(w, h);
  std::ofstream out(std::filesystem::path(std::u8string(path->begin(), path->end())), std::ios::binary);
  out.write(png.data(), std::streamsize(png.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "Exception calling \"Save\": cannot write %s\n", path->c_str());
    return 1;
  }
  std::printf("%dx%d\n", w, h);
  return 0;
}

#ifdef _WIN32
std::wstring wide(std::string_view s) {
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
  std::wstring w(size_t(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), w.data(), n);
  return w;
}

// Without a shell: empty lines, "echo WORDS", "pwd", "sleep SECONDS", "start COMMAND LINE" and "exit N", each
// also after "exec".
int runLines(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    std::string_view l = trim(line);
    if (l.empty() || l.front() == '#') continue;
    std::string_view word = l.substr(0, l.find(' '));
    std::string_view rest = word.size() < l.size() ? trim(l.substr(word.size())) : std::string_view();
    // "exec CMD" is CMD as the script's last command, as the shell would run it.
    bool last = word == "exec";
    if (last) {
      word = rest.substr(0, rest.find(' '));
      rest = word.size() < rest.size() ? trim(rest.substr(word.size())) : std::string_view();
    }
    if (word == "echo") {
      std::fwrite(rest.data(), 1, rest.size(), stdout);
      std::fputc('\n', stdout);
    } else if (word == "pwd") {
      std::u8string here = std::filesystem::current_path().u8string();
      std::fwrite(here.data(), 1, here.size(), stdout);
      std::fputc('\n', stdout);
    } else if (word == "sleep") {
      std::fflush(stdout);
      std::this_thread::sleep_for(std::chrono::duration<double>(std::strtod(std::string(rest).c_str(), nullptr)));
    } else if (word == "start") {
      // The rest of the line is a command line, started with none of our handles and no console; its pid is
      // printed, as "started N".
      std::wstring cmd = wide(rest);
      STARTUPINFOW si;
      ZeroMemory(&si, sizeof si);
      si.cb = sizeof si;
      PROCESS_INFORMATION pi;
      if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr, nullptr, &si, &pi)) {
        std::fprintf(stderr, "powershell.exe stand-in: cannot start %s\n", std::string(rest).c_str());
        return 1;
      }
      CloseHandle(pi.hThread);
      CloseHandle(pi.hProcess);
      std::printf("started %lu\n", static_cast<unsigned long>(pi.dwProcessId));
      std::fflush(stdout);
    } else if (word == "exit") {
      std::fflush(stdout);
      return rest.empty() ? 0 : int(std::strtol(std::string(rest).c_str(), nullptr, 10));
    } else {
      std::fprintf(stderr,
                   "powershell.exe stand-in: the Windows build runs only echo, pwd, sleep, start and exit: %s\n",
                   line.c_str());
      return 127;
    }
    if (last) break;
  }
  return 0;
}
#endif

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
  if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-?")) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  static const char* const flags[] = {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-EncodedCommand"};
  if (argc != 7) return usage("expected the five flags and one encoded command");
  for (int i = 0; i < 5; i++) {
    if (std::string_view(argv[i + 1]) != flags[i]) {
      return usage((std::string("argument ") + std::to_string(i + 1) + " should be " + flags[i]).c_str());
    }
  }

  auto bytes = fromBase64(argv[6]);
  if (!bytes) return dataError("the encoded command is not standard Base64 with padding");
  auto text = fromUTF16LE(*bytes);
  if (!text) return dataError("the encoded command is not whole UTF-16LE units");
  if (!text->starts_with(kPreamble)) return dataError("the script does not begin with the preamble");
  std::string body = text->substr(kPreamble.size());

  std::vector<std::string> lines = splitLines(body);
  size_t first = 0;
  while (first < lines.size() && trim(lines[first]).empty()) first++;
  if (first < lines.size() && lines[first] == kCaptureFirstLine) return capture(lines);

#ifdef _WIN32
  return runLines(lines);
#else
  std::fflush(stdout);
  execl("/bin/sh", "sh", "-c", body.c_str(), static_cast<char*>(nullptr));
  std::perror("powershell.exe stand-in: exec /bin/sh");
  return 127;
#endif
}
