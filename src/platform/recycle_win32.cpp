#include <windows.h>
#include <shellapi.h>

#include <string>
#include <system_error>

#include "platform/process.h"
#include "platform/recycle.h"

namespace vedo::platform {
namespace {

// The shell's file operation answers with its own codes, some of which are
// system error codes; the others are shown by number.
std::string operation_error_text(int code) {
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_ACCESS_DENIED ||
      code == ERROR_SHARING_VIOLATION)
    return system_error_text(std::error_code(code, std::system_category()));
  return "文件操作失败（代码 " + std::to_string(code) + "）";
}

}  // namespace

Status discard_file(const std::filesystem::path& file) {
  std::error_code ec;
  // The shell would send a whole folder to the bin: only files are taken.
  const auto status = std::filesystem::symlink_status(file, ec);
  if (ec) return fail(system_error_text(ec));
  if (!std::filesystem::is_regular_file(status))
    return fail(system_error_text(std::error_code(ERROR_FILE_NOT_FOUND, std::system_category())));

  // The shell takes neither the \\?\ form nor relative names, and wants the
  // list of names ended by two NULs.
  std::wstring from = std::filesystem::absolute(file, ec).wstring();
  if (ec) return fail(system_error_text(ec));
  from.push_back(L'\0');
  from.push_back(L'\0');

  SHFILEOPSTRUCTW op{};
  op.wFunc = FO_DELETE;
  op.pFrom = from.c_str();
  op.fFlags = FOF_ALLOWUNDO | FOF_NOCONFIRMATION | FOF_NOERRORUI | FOF_SILENT;
  const int result = SHFileOperationW(&op);
  if (result != 0) return fail(operation_error_text(result));
  if (op.fAnyOperationsAborted) return fail("文件操作被取消");
  return {};
}

}  // namespace vedo::platform
