/*
 * Runs one restore as a single pass: find the version's folders, begin the session, open the
 * archive, then either hand everything to restore_legacy or plan the work and pass it to
 * replace_together. The folder contents are not extracted while planning; each planned folder
 * becomes a callback that fills a staging directory when replace_together calls it. Those
 * callbacks borrow the reader, the plan and the counter by reference, so these locals must outlive
 * that call.
 */
#include "restore/restore.h"

#include "archive/format.h"
#include "core/text.h"
#include "environment/versions.h"
#include "restore/extract.h"
#include "restore/isolation.h"
#include "restore/messages.h"
#include "restore/restore_work.h"

namespace vedo::restore {
namespace {

namespace fs = std::filesystem;

constexpr ExtractTexts kReplaceTexts{kWriteFileFailed, kCopyContentFailed};

}  // namespace

Result<std::string> execute_restore(const fs::path& archive, std::string_view su_version,
                                    bool restore_plugins, bool restore_shortcuts, bool restore_env,
                                    const LegacyPackage& package,
                                    const RestoreProgressFn& progress,
                                    const ExtensionChoice& extensions) {
  const auto roaming = env::su_roaming_dir(su_version);
  if (!roaming) return fail(std::string(kNoRoaming));
  const auto local = env::su_local_dir(su_version);
  if (!local) return fail(std::string(kNoLocal));
  // Held from here to the last deletion: no other restore, backup or recovery
  // of this version runs meanwhile, and what an interrupted one left is put
  // right by its journal before anything is decided.
  auto session = RestoreSession::begin(*roaming);
  if (!session) return fail(session.error());
  if (auto installed = env::require_installed(su_version); !installed) {
    return fail(installed.error());
  }

  // Opened once: the directory of an archive of many files takes a while to read.
  auto reader = open_archive(archive, kCannotOpenArchive, kCannotParseArchive);
  if (!reader) return fail(reader.error());
  // The entry's presence alone decides; its content is not looked at here. An archive holding both
  // kinds of metadata is therefore treated as legacy.
  if (reader->find(archive::kLegacyMetadataEntry)) {
    if (auto whole = check_legacy_choice(extensions); !whole) {
      return fail(whole.error() + std::string(kNothingChanged));
    }
    // The session moves along, so the lock passes to the callee without a gap. restore_env plays
    // no part for a legacy archive.
    return restore_legacy(std::move(*session), archive, restore_plugins, restore_shortcuts,
                          package, progress);
  }

  const RestoreRequest request{std::string(su_version), restore_plugins, restore_shortcuts,
                               restore_env, extensions};
  RestoreWork work = plan_current_restore(*reader, *roaming, *local, request);
  // Only the first problem reaches the user, so the order in which the plan lists them decides the
  // message.
  if (!work.problems.empty()) {
    return fail(work.problems.front().message + std::string(kNothingChanged));
  }

  ProgressCounter counter(progress, work.totals);
  counter.start();
  const FileWritten on_file = counter.on_file();
  std::vector<FolderReplacement> folders;
  // The callbacks run after this loop has ended. Each captures a reference to an element of
  // work.folders, so that vector must not change before replace_together returns; a loop variable
  // held by value would dangle.
  for (const auto& folder : work.folders) {
    folders.push_back({folder.name, [&](const fs::path& staging,
                                        const platform::Durability& durability) -> Status {
                         auto extracted = extract_planned(*reader, folder.entries, kReplaceTexts,
                                                          &durability, on_file);
                         if (!extracted) return fail(extracted.error());
                         // The target's kept items, copied: the former folder
                         // stays whole until the swap.
                         const fs::path current = *roaming / utf8_to_path(folder.name);
                         const fs::path staged = staging / utf8_to_path(folder.name);
                         // A carried "a.rb" of "Plugins" goes from the roaming Plugins/a.rb to
                         // Plugins/a.rb in staging. These copies bypass on_file, so progress
                         // counts archive entries only.
                         for (const auto& name : folder.carried) {
                           if (auto copied = copy_tree(current / name, staged / name, durability);
                               !copied) {
                             return fail(failure_text(kCarryExtensionFailed, copied.error()));
                           }
                         }
                         return {};
                       }});
  }
  // Only work.files is moved out, which leaves work.folders intact for the callbacks.
  if (auto done = replace_together(std::move(*session), std::move(folders), std::move(work.files));
      !done) {
    return fail(done.error());
  }
  return std::string(kRestoreDone);
}

}  // namespace vedo::restore
