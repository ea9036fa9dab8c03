// `vyr verify` and `vyr plan`: look at an archive, and at what restoring it would
// do, without changing anything.
#include <cstdio>
#include <memory>

#include "archive/format.h"
#include "archive/inspect.h"
#include "archive/verify.h"
#include "cli/messages.h"
#include "cli/subcommands.h"
#include "core/readable_time.h"
#include "core/text.h"
#include "environment/versions.h"
#include "restore/plan.h"

namespace vedo::cli {
namespace {

std::string size_text(std::uint64_t bytes) {
  char text[32];
  if (bytes < 1024) {
    std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
  } else if (bytes < 1024 * 1024) {
    std::snprintf(text, sizeof text, "%.1f KB", static_cast<double>(bytes) / 1024.0);
  } else {
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
  }
  return text;
}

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

std::string folder_title(std::string_view name) {
  if (name == "Plugins") return "插件 (Plugins)";
  if (name == "Templates") return "模板 (Templates)";
  if (name == "Styles") return "样式 (Styles)";
  return std::string(name);
}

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
  if (!info || !info->data.is_object()) return {};
  const auto it = info->data.find(std::string(archive::kKeyCreatedAt));
  if (it == info->data.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) {
    return {};
  }
  return readable_time(it->get_ref<const std::string&>());
}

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
    if (!folder.kept_builtin.empty()) {
      std::string kept;
      for (const auto& name : folder.kept_builtin) kept += (kept.empty() ? "" : ", ") + name;
      out("  保留内置扩展: " + kept + "\n");
    }
  }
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

struct PlanOptions {
  std::string file, version;
  bool no_plugins = false, no_shortcuts = false, no_env = false, json = false;
};

int run_plan(const PlanOptions& o) {
  if (auto installed = env::require_installed(o.version); !installed) {
    err(failure_text(kPlanFailed, installed.error()) + "\n");
    return kExitFailed;
  }
  restore::PlanRequest request;
  request.archive = utf8_to_path(o.file);
  request.su_version = o.version;
  request.plugins = !o.no_plugins;
  request.shortcuts = !o.no_shortcuts;
  request.env = !o.no_env;
  auto plan = restore::plan_restore(request);
  if (!plan) {
    err(failure_text(kPlanFailed, plan.error()) + "\n");
    return kExitFailed;
  }
  if (o.json) {
    out(restore::to_json(*plan).dump(2, ' ', false, Json::error_handler_t::replace) + "\n");
  } else {
    print_plan(o.file, *plan);
  }
  return kExitOk;
}

}  // namespace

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
  plan->add_flag("--no-plugins", opts->no_plugins, "不恢复插件");
  plan->add_flag("--no-shortcuts", opts->no_shortcuts, "不恢复快捷键");
  plan->add_flag("--no-env", opts->no_env, "不恢复样式、模板与偏好设置");
  plan->add_flag("--json", opts->json, "以一个 JSON 对象输出");
  plan->footer("退出码: 0 已列出计划（警告不改变退出码）；1 版本未安装或无法制定计划；2 参数错误");
  plan->callback([&state, opts] { state.exit_code = run_plan(*opts); });
}

}  // namespace vedo::cli
