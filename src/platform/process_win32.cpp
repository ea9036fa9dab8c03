/*
 * Starts child processes by looking the program up in PATH, building one quoted command line and
 * calling CreateProcessW, and carries environment values, arguments and error messages between
 * UTF-16 and UTF-8. The three start functions go through create and differ in the handles the
 * child gets and in who closes the process handles: wait_for for the two that wait, start_detached
 * itself for the other. The two that pass handles on hold creation_mutex from before they make
 * inheritable handles until their own copies are closed.
 */
#include <windows.h>
#include <shellapi.h>

#include <cwchar>
#include <filesystem>
#include <mutex>
#include <optional>

#include "core/text.h"
#include "platform/process.h"

namespace vedo::platform {
namespace {

std::wstring to_wide(std::string_view utf8) {
  const std::u16string u = utf8_to_utf16(utf8);
  return std::wstring(u.begin(), u.end());
}

std::string from_wide(std::wstring_view wide) {
  return utf16_to_utf8(
      std::u16string_view(reinterpret_cast<const char16_t*>(wide.data()), wide.size()));
}

// Accepts a high surrogate (D800 to DBFF) only with a low one (DC00 to DFFF) right after it: D83D
// DE00 passes, D83D at the end or DE00 on its own fails. env_utf8 reports a value that fails here
// as absent.
bool is_valid_utf16(std::wstring_view w) {
  for (std::size_t i = 0; i < w.size(); ++i) {
    const wchar_t c = w[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= w.size() || w[i + 1] < 0xDC00 || w[i + 1] > 0xDFFF) return false;
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
  }
  return true;
}

// Must directly follow the failed call, since another system call in between can overwrite the
// code.
std::string last_error_text() {
  return system_error_text(
      std::error_code(static_cast<int>(GetLastError()), std::system_category()));
}

std::string error_text(DWORD code) {
  return system_error_text(std::error_code(static_cast<int>(code), std::system_category()));
}

class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h) {}
  Handle(Handle&& o) noexcept : h_(o.release()) {}
  // Releasing `o` first leaves h_ null on a self-move, so reset closes nothing and puts the same
  // handle back.
  Handle& operator=(Handle&& o) noexcept {
    reset(o.release());
    return *this;
  }
  ~Handle() { reset(); }
  HANDLE get() const { return h_; }
  HANDLE release() {
    HANDLE h = h_;
    h_ = nullptr;
    return h;
  }
  void reset(HANDLE h = nullptr) {
    // CreateFileW reports failure as INVALID_HANDLE_VALUE, other calls as null; both count as
    // holding nothing.
    if (h_ != nullptr && h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    h_ = h;
  }
  explicit operator bool() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE h_ = nullptr;
};

// Quotes one argument so that both the C runtime's parser and
// CommandLineToArgvW give it back unchanged: backslashes are literal except
// before a quote, where they are doubled; the closing quote doubles a trailing run.
void append_quoted(std::wstring& line, std::wstring_view arg) {
  // An empty argument must be written as "", or the child would see one argument fewer. `C:\dir\`
  // has no blank or quote, so it is added as it stands.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    line += arg;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      // Doubles the run and adds one more to escape the quote itself: `\"` is written as `\\\"`.
      line.append(backslashes * 2 + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    backslashes = 0;
    line += c;
  }
  // Without the doubling, the last backslash of `a b\` would escape the closing quote; it is
  // written as `"a b\\"`.
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

// Finds `program` + ".exe" in the absolute folders of PATH. Neither the
// current folder nor this program's folder is searched (CreateProcessW would
// look in both), and a name with a folder or a drive in it is refused.
std::optional<std::wstring> find_on_path(const std::string& program) {
  if (program.empty() || program.find_first_of("/\\:") != std::string::npos) return std::nullopt;
  std::wstring name = to_wide(program);
  // "tasklist" becomes "tasklist.exe"; a name that already has an extension is kept.
  if (std::filesystem::path(name).extension().empty()) name += L".exe";
  const auto path = env_utf8("PATH");
  if (!path) return std::nullopt;
  const std::wstring list = to_wide(*path);
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t end = list.find(L';', start);
    if (end == std::wstring::npos) end = list.size();
    std::wstring dir = list.substr(start, end - start);
    start = end + 1;
    if (dir.size() >= 2 && dir.front() == L'"' && dir.back() == L'"')
      dir = dir.substr(1, dir.size() - 2);
    // An absolute path here needs a drive or share as well as a root, so `C:bin` and `\bin`, which
    // depend on the current folder or drive, are skipped too.
    if (dir.empty() || !std::filesystem::path(dir).is_absolute()) continue;
    const std::filesystem::path candidate = std::filesystem::path(dir) / name;
    const DWORD attrs = GetFileAttributesW(candidate.c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      return candidate.native();
    }
  }
  return std::nullopt;
}

// A child inherits every inheritable handle that exists while it is created;
// serialising the creation keeps one child's pipe ends out of another child.
std::mutex& creation_mutex() {
  static std::mutex m;
  return m;
}

Handle inheritable_copy(HANDLE h) {
  // INVALID_HANDLE_VALUE has the same value as the pseudo-handle of the current process, so
  // without this check DuplicateHandle would hand out a process handle.
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return Handle();
  HANDLE copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy, 0, TRUE,
                       DUPLICATE_SAME_ACCESS)) {
    return Handle();
  }
  return Handle(copy);
}

Handle open_null(bool write) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return Handle(CreateFileW(L"NUL", write ? GENERIC_WRITE : GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr));
}

struct StdHandles {
  Handle in, out, err;
};

// Starts the program; `std_handles` (inheritable) become the child's standard
// streams, or with nullptr the child inherits no handle at all.
Result<PROCESS_INFORMATION> create(const std::string& program, std::span<const std::string> args,
                                   RunOptions options, StdHandles* std_handles) {
  const auto exe = find_on_path(program);
  if (!exe) return fail(error_text(ERROR_FILE_NOT_FOUND));
  std::wstring line;
  // The full path is the child's first argument and also the application name below, so
  // CreateProcessW does no search of its own.
  append_quoted(line, *exe);
  for (const auto& a : args) {
    line += L' ';
    append_quoted(line, to_wide(a));
  }
  STARTUPINFOW si{};
  si.cb = sizeof si;
  if (std_handles != nullptr) {
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = std_handles->in.get();
    si.hStdOutput = std_handles->out.get();
    si.hStdError = std_handles->err.get();
  }
  PROCESS_INFORMATION pi{};
  const DWORD flags = options.no_console ? CREATE_NO_WINDOW : 0;
  // CreateProcessW may write into the command line, hence the mutable buffer. On success the
  // caller owns both handles in `pi`.
  if (!CreateProcessW(exe->c_str(), line.data(), nullptr, nullptr, std_handles != nullptr, flags,
                      nullptr, nullptr, &si, &pi)) {
    return fail(last_error_text());
  }
  return pi;
}

// Takes over both handles of `pi` and closes them on every return, so it can be called only once
// per child. Exit codes above 0x7FFFFFFF come out negative: 0xC0000005 gives -1073741819.
Result<int> wait_for(const PROCESS_INFORMATION& pi) {
  Handle process(pi.hProcess);
  Handle thread(pi.hThread);
  if (WaitForSingleObject(pi.hProcess, INFINITE) != WAIT_OBJECT_0) return fail(last_error_text());
  DWORD code = 0;
  if (!GetExitCodeProcess(pi.hProcess, &code)) return fail(last_error_text());
  return static_cast<int>(code);
}

}  // namespace

Result<CapturedRun> run_captured(const std::string& program, std::span<const std::string> args,
                                 RunOptions options) {
  Handle read_end;
  Result<PROCESS_INFORMATION> started = fail("");
  {
    std::lock_guard lock(creation_mutex());
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE r = nullptr, w = nullptr;
    if (!CreatePipe(&r, &w, &sa, 0)) return fail(last_error_text());
    read_end.reset(r);
    // Both ends were created inheritable; the child must get only the write end.
    SetHandleInformation(r, HANDLE_FLAG_INHERIT, 0);
    // Owns `w` and closes it at the end of this block. While this process held a write end open,
    // the ReadFile loop below would never see the end of the output.
    StdHandles std_handles{open_null(false), Handle(w), open_null(true)};
    started = create(program, args, options, &std_handles);
  }
  if (!started) return fail(started.error());
  // Reading comes before waiting: a child that fills the pipe blocks until someone reads, and
  // would never exit.
  CapturedRun run;
  char buf[65536];
  DWORD n = 0;
  while (ReadFile(read_end.get(), buf, sizeof buf, &n, nullptr) && n > 0) run.output.append(buf, n);
  read_end.reset();
  auto code = wait_for(*started);
  if (!code) return fail(code.error());
  run.exit_code = *code;
  return run;
}

Result<int> run_inherited(const std::string& program, std::span<const std::string> args,
                          RunOptions options) {
  Result<PROCESS_INFORMATION> started = fail("");
  {
    std::lock_guard lock(creation_mutex());
    // Copies are passed because the process's own standard handles need not be inheritable.
    StdHandles std_handles{inheritable_copy(GetStdHandle(STD_INPUT_HANDLE)),
                           inheritable_copy(GetStdHandle(STD_OUTPUT_HANDLE)),
                           inheritable_copy(GetStdHandle(STD_ERROR_HANDLE))};
    started = create(program, args, options, &std_handles);
  }
  if (!started) return fail(started.error());
  return wait_for(*started);
}

Status start_detached(const std::string& program, std::span<const std::string> args,
                      RunOptions options) {
  // Takes no lock, since with nullptr the child is created with handle inheritance off.
  auto started = create(program, args, options, nullptr);
  if (!started) return fail(started.error());
  // Closing the handles does not end the child; it only gives up this process's references to it.
  CloseHandle(started->hThread);
  CloseHandle(started->hProcess);
  return {};
}

std::optional<std::string> env_utf8(const std::string& name) {
  const std::wstring wname = to_wide(name);
  std::wstring value(256, L'\0');
  for (;;) {
    // A result of 0 means an empty value or a failure, and success need not reset the last error,
    // so it is cleared first.
    SetLastError(ERROR_SUCCESS);
    const DWORD n =
        GetEnvironmentVariableW(wname.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    // The count excludes the NUL when the value fits and includes it when it does not. For 300
    // characters the first call gives 301, the second, with room for 301, gives 300. The loop also
    // copes with a value that grows between calls.
    if (n < value.size()) {
      value.resize(n);
      break;
    }
    value.resize(n);
  }
  if (!is_valid_utf16(value)) return std::nullopt;
  return from_wide(value);
}

void set_env_utf8(const std::string& name, const std::optional<std::string>& value) {
  const std::wstring wname = to_wide(name);
  // Keep the C runtime's copy in step for code that reads it with getenv().
  _wputenv_s(wname.c_str(), value ? to_wide(*value).c_str() : L"");
  // Comes after _wputenv_s, which treats an empty string as removal: this call then sets the
  // variable to empty, so env_utf8 can tell it from an unset one.
  if (value) {
    SetEnvironmentVariableW(wname.c_str(), to_wide(*value).c_str());
  } else {
    SetEnvironmentVariableW(wname.c_str(), nullptr);
  }
}

std::vector<std::string> process_arguments(int argc, char** argv) {
  // argv is in the ANSI code page and loses what it cannot represent; the
  // wide command line has everything.
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> out;
  if (wide == nullptr) {
    for (int i = 0; i < argc; ++i) out.push_back(sanitize_utf8(argv[i]));
    return out;
  }
  for (int i = 0; i < count; ++i) out.push_back(from_wide(wide[i]));
  // The array and its strings are one block, released by this single call.
  LocalFree(wide);
  return out;
}

std::string system_error_text(const std::error_code& ec) {
  if (ec.category() != std::system_category()) return ec.message();
  LPWSTR buffer = nullptr;
  // With ALLOCATE_BUFFER the function expects the address of the pointer, hence the cast.
  // IGNORE_INSERTS leaves placeholders such as %1 alone, as no arguments are given for them.
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(ec.value()), 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
  if (n == 0 || buffer == nullptr) return "Windows error " + std::to_string(ec.value());
  std::wstring text(buffer, n);
  LocalFree(buffer);
  // System messages usually end in a line break, which would split the text they are put into.
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) {
    text.pop_back();
  }
  return from_wide(text);
}

}  // namespace vedo::platform
