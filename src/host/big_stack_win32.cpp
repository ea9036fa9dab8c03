// The context thread on Windows: CreateThread reserves the stack asked for.
#include <windows.h>

#include <memory>

#include "host/shell.h"

namespace vedo::host {

bool run_on_big_stack(std::size_t stack_bytes, std::function<void()> work) {
  auto job = std::make_unique<std::function<void()>>(std::move(work));
  HANDLE thread = CreateThread(
      nullptr, stack_bytes,
      [](void* data) -> DWORD {
        (*static_cast<std::function<void()>*>(data))();
        return 0;
      },
      job.get(), STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == nullptr) return false;
  const bool joined = WaitForSingleObject(thread, INFINITE) == WAIT_OBJECT_0;
  CloseHandle(thread);
  return joined;
}

}  // namespace vedo::host
