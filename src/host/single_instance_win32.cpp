#include <windows.h>

#include <chrono>
#include <thread>

#include "core/text.h"
#include "host/single_instance.h"

namespace vedo::host {
namespace {

std::wstring wide(std::string_view text) {
  const std::u16string w = utf8_to_utf16(text);
  return std::wstring(w.begin(), w.end());
}

class MutexClaim final : public InstanceClaim {
 public:
  explicit MutexClaim(HANDLE mutex) : mutex_(mutex) {}
  // The mutex is the system's record of the first window; it goes when the
  // process ends, however it ends.
  ~MutexClaim() override = default;
  bool first() const override { return true; }
  // The window takes requests itself (WM_COPYDATA).
  void listen(std::function<void(std::vector<std::string>)>) override {}

 private:
  HANDLE mutex_;
};

class HandedOver final : public InstanceClaim {
 public:
  bool first() const override { return false; }
  void listen(std::function<void(std::vector<std::string>)>) override {}
};

// One attempt: true once the first window has taken the request.
bool hand_over(const std::string& text) {
  HWND window = FindWindowW(kWin32WindowClass, nullptr);
  if (window == nullptr) return false;
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  // This process was started by the user and may bring a window to the
  // front; it passes that right on to the first window.
  AllowSetForegroundWindow(process);
  COPYDATASTRUCT data{};
  data.dwData = kLaterStartTag;
  data.cbData = static_cast<DWORD>(text.size());
  data.lpData = const_cast<char*>(text.data());
  DWORD_PTR answer = 0;
  return SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data),
                             SMTO_ABORTIFHUNG | SMTO_BLOCK, 5000, &answer) != 0 &&
         answer == TRUE;
}

}  // namespace

Result<std::unique_ptr<InstanceClaim>> claim_single_instance(std::string_view identifier,
                                                             const std::vector<std::string>& args,
                                                             const std::filesystem::path&) {
  // Local\: one window per user session.
  const std::wstring name = L"Local\\" + wide(identifier) + L".window";
  HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
  if (mutex == nullptr) return fail("the window mutex could not be created");
  if (GetLastError() != ERROR_ALREADY_EXISTS) {
    return std::unique_ptr<InstanceClaim>(new MutexClaim(mutex));
  }
  CloseHandle(mutex);
  const std::string text = later_start_text(args);
  // The first window may not be up yet: it is looked for a while.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (hand_over(text)) return std::unique_ptr<InstanceClaim>(new HandedOver());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return fail("the running window did not answer");
}

}  // namespace vedo::host
