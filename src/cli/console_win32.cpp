// vyr's standard streams on Windows carry the UTF-8 bytes that out() and err()
// write, unchanged: binary mode (no "\n" to "\r\n"), and a console shows them
// as UTF-8 rather than in the ANSI code page (936 on a Chinese system).
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>

namespace {

UINT original_output_cp = 0;

void restore_console_cp() { SetConsoleOutputCP(original_output_cp); }

struct Utf8Streams {
  Utf8Streams() {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    DWORD mode = 0;
    if (GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) ||
        GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode)) {
      original_output_cp = GetConsoleOutputCP();
      if (original_output_cp != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) {
        std::atexit(restore_console_cp);
      }
    }
  }
};

// Set up before main() runs, so that nothing is written in text mode first.
const Utf8Streams utf8_streams;

}  // namespace
