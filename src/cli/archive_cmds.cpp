// `vyr verify`, `vyr plan` and `vyr extensions`: look at an archive, at what
// restoring it would do, and at the extensions of an archive or a version,
// without changing anything.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

#include "archive/format.h"
#include "archive/inspect.h"
#include "archive/verify.h"
#include "cli/messages.h"
#include "cli/subcommands.h"
#include "cli/table.h"
#include "cli/usage.h"
#include "core/readable_time.h"
#include "core/text.h"
#include "environment/extensions.h"
#include "environment/messages.h"
#include "environment/versions.h"
#include "restore/plan.h"
#include "restore/restore_work.h"

namespace vedo::cli {
namespace {

// Prints one line per bad entry and then the verdict. An archive that can't be read and one with
// damaged entries give the same exit code; the first is reported through err, the second through
// out.
int run_verify(const std::string& file) {
  auto report = archive::verify_archive(utf8_to_path(file));
  if (!report) {
    err(failure_text(kVerifyFailed, report.error()) + "\n");
    return kExitFailed;
  }
  for (const auto& bad : report->bad) out("损坏: " + bad.name + " — " + bad.reason + "\n");
  if (report->ok()) {
    out("档案完好: " + std::to_string(report->entries) + " 个条目，共 " + size_text(report->bytes) +
        "\n");
    return kExitOk;
  }
  out("档案已损坏: " + std::to_string(report->entries) + " 个条目中有 " +
      std::to_string(report->bad.size()) + " 个无法完整读出\n");
  return kExitFailed;
}

// Names other than these three are shown as they are.
std::string folder_title(std::string_view name) {
  if (name == "Plugins") return "插件 (Plugins)";
  if (name == "Templates") return "模板 (Templates)";
  if (name == "Styles") return "样式 (Styles)";
  return std::string(name);
}

// `changes.first` holds the leading names and `count` the full number. With a count of 12 and 5
// names, the line lists the five and ends in 等; with a count of 0 it stops after the number,
// without size or names.
void print_changes(std::string_view verb, const restore::FileChanges& changes) {
  std::string line = "  " + std::string(verb) + " " + std::to_string(changes.count) + " 个文件";
  if (changes.count > 0) {
    line += "（" + size_text(changes.bytes) + "）: ";
    for (std::size_t i = 0; i < changes.first.size(); ++i) {
      line += (i ? ", " : "") + changes.first[i];
    }
    if (changes.count > changes.first.size()) line += " 等";
  }
  out(line + "\n");
}

// When the archive was made, in this machine's local time; empty when its
// description doesn't say (the plan itself has read the archive by now).
std::string archive_time(const std::string& file) {
  auto info = archive::read_backup_info(utf8_to_path(file));
  // Every failure here ends in an empty text, and print_plan then leaves out the creation time: a
  // missing date doesn't spoil the plan.
  if (!info || !info->data.is_object()) return {};
  const auto it = info->data.find(std::string(archive::kKeyCreatedAt));
  // is_string must come before get_ref, which throws when the value has another type.
  if (it == info->data.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) {
    return {};
  }
  return readable_time(it->get_ref<const std::string&>());
}

// Any other value, not just one particular word, is shown as 不同.
std::string_view comparison_text(std::string_view comparison) {
  if (comparison == "new") return "新增";
  if (comparison == "same") return "相同";
  if (comparison == "newer") return "较新";
  if (comparison == "older") return "较旧";
  return "不同";
}

std::string version_text(const std::optional<std::string>& version) {
  return version ? *version : std::string(kUnknown);
}

// Prints nothing at all when no extension is added, compared or removed, unlike the folders and
// preferences in print_plan, which say so when they are empty.
void print_extensions(const restore::RestorePlan& plan) {
  if (plan.extensions.empty() && plan.removed_extensions.empty()) return;
  out(std::string(plan.keep_other_extensions ? "扩展（保留目标已有的扩展，只添加所选）:\n"
                                             : "扩展（替换全部扩展）:\n"));
  for (const auto& e : plan.extensions) {
    std::string line = "  " + std::string(comparison_text(e.comparison)) + "  " + e.name + " " +
                       version_text(e.version);
    // A new extension has no counterpart in the target, so there is no target version to show.
    if (e.comparison != "new") line += "（目标中为 " + version_text(e.target_version) + "）";
    if (e.native) line += " [原生代码]";
    out(line + "\n");
  }
  if (!plan.removed_extensions.empty()) {
    out("将删除的扩展:\n");
    for (const auto& r : plan.removed_extensions) {
      out("  " + r.name + " " + version_text(r.version) + "\n");
    }
  }
}

// Writes the plan for a reader in the order source, folders, extensions, preferences, warnings. It
// only prints: everything but the creation time, which archive_time reads from the file, comes
// from `plan`.
void print_plan(const std::string& file, const restore::RestorePlan& plan) {
  out("恢复计划: " + file + " → SketchUp " + plan.su_version + "（仅预览，未做任何更改）\n");
  const std::string made = archive_time(file);
  out("档案格式: " + plan.engine + "，来源 SketchUp " +
      (plan.archive_su_version.empty() ? std::string(kUnknown) : plan.archive_su_version) +
      (made.empty() ? "" : "，创建于 " + made) + "\n");
  if (plan.folders.empty()) out("文件夹: 不替换任何文件夹\n");
  for (const auto& folder : plan.folders) {
    out(folder_title(folder.name) + ":\n");
    print_changes("新增", folder.added);
    print_changes("替换", folder.replaced);
    print_changes("删除", folder.removed);
    // Built-in extensions that stay in place are named so that their absence from the removed
    // files is explained.
    if (!folder.kept_builtin.empty()) {
      std::string kept;
      for (const auto& name : folder.kept_builtin) kept += (kept.empty() ? "" : ", ") + name;
      out("  保留内置扩展: " + kept + "\n");
    }
  }
  print_extensions(plan);
  if (plan.preference_sections.empty()) {
    out("偏好设置: 不替换任何部分\n");
  } else {
    out("将替换的偏好设置:\n");
    for (const auto& s : plan.preference_sections) out("  " + s.file + ": " + s.section + "\n");
  }
  if (!plan.warnings.empty()) {
    out("警告:\n");
    for (const auto& w : plan.warnings) out("  ⚠ " + w.message + "\n");
  }
}

// Adds the options of `vyr plan` to the leave-out flags of LeftOut, which run_plan reads as
// no_plugins, no_shortcuts and no_env.
struct PlanOptions : LeftOut {
  std::string file, version;
  bool json = false;
  std::vector<std::string> only;
  bool keep_others = false;
};

// Checks that the target version is installed before planning, so a wrong version is reported
// without the archive being looked at. Warnings in the plan don't change the exit code.
int run_plan(const PlanOptions& o) {
  if (auto installed = env::require_installed(o.version); !installed) {
    err(failure_text(kPlanFailed, installed.error()) + "\n");
    return kExitFailed;
  }
  restore::PlanRequest request;
  request.archive = utf8_to_path(o.file);
  request.su_version = o.version;
  // The command line says what to leave out and the request says what to include, hence the
  // negations.
  request.plugins = !o.no_plugins;
  request.shortcuts = !o.no_shortcuts;
  request.env = !o.no_env;
  // Without --only, `ids` keeps its default instead of being set to an empty list, so that giving
  // no selection isn't mistaken for selecting nothing.
  if (!o.only.empty()) request.extensions.ids = o.only;
  request.extensions.keep_others = o.keep_others;
  auto plan = restore::plan_restore(request);
  if (!plan) {
    err(failure_text(kPlanFailed, plan.error()) + "\n");
    return kExitFailed;
  }
  if (o.json) {
    // Names from an archive may not be valid UTF-8. With the replace handler such bytes become
    // U+FFFD; the default handler would make dump throw.
    out(restore::to_json(*plan).dump(2, ' ', false, Json::error_handler_t::replace) + "\n");
  } else {
    print_plan(o.file, *plan);
  }
  return kExitOk;
}

// The flags of an item: what kind of thing it is unless an extension, native
// code, built-in.
std::string flags_text(const env::ExtensionItem& item) {
  // The flags are independent and add up: a built-in script with native code gives 脚本、原生代码、内置. An
  // ordinary extension with none of them gives "-", so its table cell isn't blank.
  std::string flags;
  const auto add = [&](std::string_view flag) {
    flags += (flags.empty() ? "" : "、") + std::string(flag);
  };
  if (item.kind == env::ItemKind::script) add("脚本");
  if (item.kind == env::ItemKind::other) add("其他文件");
  if (item.native) add("原生代码");
  if (item.builtin) add("内置");
  return flags.empty() ? "-" : flags;
}

// An argument that names a file, or looks like one, is an archive; anything
// else names a version ("2024").
bool names_archive(const std::string& source) {
  // The error_code overload keeps a path that can't be examined from throwing; it just counts as
  // no file. A file really named "2024" in the working directory therefore wins over the version.
  std::error_code ec;
  if (std::filesystem::is_regular_file(utf8_to_path(source), ec)) return true;
  // A mistyped "backup.vyr" contains a dot and is still taken as an archive, so the error is about
  // that file and not about an unknown version.
  return source.find_first_of("./\\") != std::string::npos;
}

void print_catalogue(const env::ExtensionCatalogue& items) {
  if (items.empty()) {
    out("没有任何扩展或文件\n");
    return;
  }
  const std::vector<std::string> header = {"名称", "版本", "作者", "文件数", "大小", "标记", "ID"};
  // The header is the first row; the cells of each item below must keep its order and number.
  std::vector<std::vector<std::string>> rows = {header};
  for (const auto& item : items) {
    rows.push_back({item.name, item.version.value_or("-"), item.creator.value_or("-"),
                    std::to_string(item.files), size_text(item.bytes), flags_text(item), item.id});
  }
  print_table(rows);
  std::size_t builtin = 0;
  for (const auto& item : items) builtin += item.builtin ? 1 : 0;
  out("共 " + std::to_string(items.size()) + " 项");
  if (builtin > 0) {
    out("，其中 " + std::to_string(builtin) + " 项是 SketchUp 内置扩展（由 SketchUp 自行安装，不能选择）");
  }
  out("。备份或恢复时用 --only <ID> 只选其中几项。\n");
}

// Picks one of two sources, an archive or the Plugins folder of an installed version, and brings
// every failure into `items`, so that errors and output are handled once for both.
int run_extensions(const std::string& source, bool json) {
  Result<env::ExtensionCatalogue> items;
  if (names_archive(source)) {
    items = env::catalogue_archive(utf8_to_path(source));
  } else if (auto installed = env::require_installed(source); !installed) {
    // For a version, installation is checked first and the roaming folder second; the folder path
    // is built only when both succeeded.
    items = fail(installed.error());
  } else if (const auto roaming = env::su_roaming_dir(source); !roaming) {
    items = fail(std::string(env::kNoRoaming));
  } else {
    items = env::catalogue_folder(*roaming / "Plugins");
  }
  if (!items) {
    err(failure_text(kListExtensionsFailed, items.error()) + "\n");
    return kExitFailed;
  }
  if (json) {
    out(env::to_json(*items).dump(2, ' ', false, Json::error_handler_t::replace) + "\n");
  } else {
    print_catalogue(*items);
  }
  return kExitOk;
}

}  // namespace

// Registers the three subcommands. CLI11 fills the options and runs the callbacks when the command
// line is parsed, after this function has returned. The options are therefore shared pointers that
// the callbacks hold by value, while `state` is held by reference and must outlive the parsing.
void add_archive_commands(CLI::App& app, CliState& state) {
  auto file = std::make_shared<std::string>();
  auto* verify = app.add_subcommand("verify", "检查档案的每个条目能否完整读出（不写入任何文件）");
  verify->add_option("档案", *file, "备份档案 (.vyr)")->required();
  verify->footer("退出码: 0 档案完好；1 有损坏的条目或无法读取档案；2 参数错误");
  verify->callback([&state, file] { state.exit_code = run_verify(*file); });

  auto opts = std::make_shared<PlanOptions>();
  auto* plan = app.add_subcommand("plan", "预览恢复会做的更改（不做任何更改）");
  plan->add_option("档案", opts->file, "备份档案 (.vyr) 或旧版档案")->required();
  plan->add_option("版本", opts->version, "目标 SketchUp 版本，例如 2024")->required();
  // Keeps the option that leaves out plugins, because the two extension options below can't be
  // combined with it.
  auto* plugins_off = add_leave_out_flags(*plan, *opts, LeaveOutVerb::restore).plugins;
  // Each --only takes exactly one ID, so a positional argument after it isn't swallowed as another
  // ID; TakeAll gathers the IDs of repeated options. Combined with the option that leaves out
  // plugins, it is an argument error.
  plan->add_option("--only", opts->only, "只恢复档案中这一项扩展（ID 见 vyr extensions，可多次给出）")
      ->option_text("<ID>")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->excludes(plugins_off);
  plan->add_flag("--keep-others", opts->keep_others, "保留目标已有的扩展，只添加所选")
      ->excludes(plugins_off);
  plan->add_flag("--json", opts->json, "以一个 JSON 对象输出");
  plan->footer("退出码: 0 已列出计划（警告不改变退出码）；1 版本未安装或无法制定计划；2 参数错误");
  plan->callback([&state, opts] { state.exit_code = run_plan(*opts); });

  // Groups both values so that one shared pointer keeps them alive for the callback.
  struct ExtensionsOptions {
    std::string source;
    bool json = false;
  };
  auto list = std::make_shared<ExtensionsOptions>();
  auto* extensions =
      app.add_subcommand("extensions", "列出一个版本或一个档案中的扩展（不做任何更改）");
  extensions->add_option("版本或档案", list->source, "SketchUp 版本（例如 2024）或备份档案 (.vyr)")
      ->required();
  extensions->add_flag("--json", list->json, "以 JSON 数组输出");
  extensions->footer("退出码: 0 已列出；1 版本未安装或无法读取档案；2 参数错误");
  extensions->callback(
      [&state, list] { state.exit_code = run_extensions(list->source, list->json); });
}

}  // namespace vedo::cli
