// One window per user. The first start holds a claim for as long as it runs;
// a later start hands its command line to that window, which comes to the
// front (and, when idle, acts on the request), and then ends.
//   Linux: a lock file (flock) and a unix socket in the user's runtime folder.
//   Windows: a named mutex of the session and WM_COPYDATA to the window.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace vedo::host {

/// The window class the Windows window registers; a later start finds the
/// first window by it.
inline constexpr wchar_t kWin32WindowClass[] = L"VedoZerudWindow";
/// WM_COPYDATA's tag for a handed-over command line.
inline constexpr unsigned long kLaterStartTag = 0x56594F31;  // "VYO1"
/// The largest hand-over accepted: a command line, not a file.
inline constexpr std::size_t kLaterStartMaxBytes = 64 * 1024;

/// The command line of a later start as it travels: a JSON array of strings.
std::string later_start_text(const std::vector<std::string>& args);
/// Reads what later_start_text wrote; anything else (too long, not an array
/// of strings) fails.
Result<std::vector<std::string>> read_later_start(std::string_view text);

/// What a start found.
class InstanceClaim {
 public:
  virtual ~InstanceClaim() = default;
  /// True when this process is the first window: it keeps the claim until
  /// it ends. False when the request went to the first window.
  virtual bool first() const = 0;
  /// First window only (Linux): requests of later starts arrive at `receive`
  /// from a thread of the claim's own. Windows delivers them to the window.
  virtual void listen(std::function<void(std::vector<std::string>)> receive) = 0;
};

/// Claims the first place for `identifier` or hands `args` over. `folder`
/// overrides the Linux runtime folder (tests). Fails when neither works (the
/// first window never answered, the folder isn't the user's own).
Result<std::unique_ptr<InstanceClaim>> claim_single_instance(
    std::string_view identifier, const std::vector<std::string>& args,
    const std::filesystem::path& folder = {});

}  // namespace vedo::host
