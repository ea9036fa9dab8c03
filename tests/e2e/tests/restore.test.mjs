// The restore panel: archive details, the safety backup, SketchUp still running, failures.
import { test } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { rename, writeFile, readdir } from "node:fs/promises";
import { World, exists, TIME_ZONE, VERSION } from "../harness.mjs";
import { installTwoVersions, writeZip, legacyEntries, readZip, localMinuteOf, todayStamp, makeV2, HOSTILE } from "../fixtures.mjs";

const FILTERS = [{ name: "Tidewell Backup", extensions: ["vyr"] }];

const detailIds = ["info-os", "info-version", "info-time", "info-plugins-count", "info-shortcuts-count", "info-env-count", "info-desc"];

async function details(page) {
  return page.evaluate((ids) => {
    const out = {};
    for (const id of ids) out[id] = document.getElementById(id).textContent;
    for (const kind of ["plugins", "shortcuts", "env"]) {
      const input = document.getElementById(`restore-${kind}`);
      out[kind] = {
        cell: document.getElementById(`info-item-${kind}`).style.opacity || "1",
        on: input.checked,
        enabled: !input.disabled,
        row: input.closest(".switch-row").style.opacity || "1",
      };
    }
    return out;
  }, detailIds);
}

async function chooseArchive(world, file) {
  world.answerOpen(file);
  const before = world.callsOf("read_backup_info").length;
  await world.page.click("#restore-file-display");
  await world.eventually(() => assert.equal(world.callsOf("read_backup_info")[before]?.done, true));
  await world.eventually(async () => assert.notEqual(await world.text("#info-os"), "读取中..."));
}

async function chooseTarget(world, version) {
  await world.page.click("#restore-su-display");
  await world.page.click(`#restore-su-dropdown >> text=SketchUp ${version}`);
}

const on = { cell: "1", on: true, enabled: true, row: "1" };
const off = { cell: "0.4", on: false, enabled: false, row: "0.4" };

test("archive details of v2, v1 and broken archives, shown as text", async (t) => {
  const world = await World.create(t);
  await installTwoVersions(world);
  const made = path.join(world.files, "made.vyr");
  const manifest = await makeV2(world, made);
  const handMade = async (name, data) => {
    const file = path.join(world.files, name);
    await writeZip(file, { "manifest.json": JSON.stringify(data) });
    return file;
  };
  const legacy = async (name, metadata) => {
    const file = path.join(world.files, name);
    await writeZip(file, legacyEntries(metadata));
    return file;
  };
  const broken = path.join(world.files, `bad "quoted" <b>.vyr`);
  await writeFile(broken, "this is not a zip archive at all");

  const cases = [
    {
      name: "v2 made by the backup",
      file: made,
      expect: {
        "info-os": `Tidewell Sync ${VERSION}`, "info-version": "SketchUp 2024",
        "info-time": localMinuteOf(manifest.created_at, TIME_ZONE),
        "info-plugins-count": `${manifest.payload.plugins_count} 个第三方插件`,
        "info-shortcuts-count": "12 个系统快捷键",
        "info-env-count": `系统设置 + ${manifest.payload.env_count} 个模板/样式`,
        "info-desc": HOSTILE, plugins: on, shortcuts: on, env: on,
      },
    },
    {
      name: "v2 with zero counts, no creator, no shortcuts, a late-evening UTC time",
      file: await handMade("zero.vyr", {
        created_at: "2025-03-14T23:30:00.123456700+00:00", creator_version: "", description: "", su_version: "2023",
        payload: { has_plugins: true, plugins_count: 0, has_shortcuts: false, has_env: true, env_count: 0 },
      }),
      expect: {
        "info-os": "Tidewell Sync", "info-version": "SketchUp 2023", "info-time": "2025-03-15 07:30",
        "info-plugins-count": "0 个第三方插件", "info-shortcuts-count": "未包含", "info-env-count": "系统设置",
        "info-desc": "无备注说明", plugins: on, shortcuts: off, env: on,
      },
    },
    {
      name: "v2 whose payload lacks has_env and the plugin count (included, count unknown)",
      file: await handMade("noenv.vyr", {
        created_at: "2025-06-01T10:00:00+08:00", creator_version: "0.4.1", description: "带\"引号\"的说明", su_version: "2024",
        payload: { has_plugins: true, has_shortcuts: true, shortcuts_count: 3 },
      }),
      expect: {
        "info-os": "Tidewell Sync 0.4.1", "info-version": "SketchUp 2024", "info-time": "2025-06-01 10:00",
        "info-plugins-count": "包含", "info-shortcuts-count": "3 个系统快捷键", "info-env-count": "未包含",
        "info-desc": "带\"引号\"的说明", plugins: on, shortcuts: on, env: off,
      },
    },
    // Times in the other stored forms (vyr reads the same), and a creator the manifest names.
    ...[
      ["2025-01-05 08:15+0100", "2025-01-05 15:15"],
      ["2025-01-05T23:59Z", "2025-01-06 07:59"],
      ["2025-07-01T06:00:00.5-05", "2025-07-01 19:00"],
      ["2025-07-01T06:00:00", "2025-07-01 06:00"],
      ["2025-02-30T10:00:00Z", "2025-02-30T10:00:00Z"],
      ["上周五下午", "上周五下午"],
    ].map(([stored, shown], i) => ({
      name: `v2 created at ${stored}`,
      file: null,
      make: () => handMade(`time${i}.vyr`, {
        created_at: stored, creator: "Other Sync", creator_version: "1.0", su_version: "2024",
        payload: { has_plugins: false, has_shortcuts: false, has_env: false },
      }),
      expect: {
        "info-os": "Other Sync 1.0", "info-version": "SketchUp 2024", "info-time": shown,
        "info-plugins-count": "未包含", "info-shortcuts-count": "未包含", "info-env-count": "未包含",
        "info-desc": "无备注说明", plugins: off, shortcuts: off, env: off,
      },
    })),
    {
      name: "v1 with shortcuts",
      file: await legacy("old.vyr", {
        manager_version: "2.3.1", sketchup_version: "2022", created_at: "2024-11-02T12:00:00", includes_shortcuts: true,
      }),
      expect: {
        "info-os": "澄岚集 2.3.1", "info-version": "SketchUp 2022", "info-time": "2024-11-02 12:00",
        "info-plugins-count": "包含", "info-shortcuts-count": "包含", "info-env-count": "未包含",
        "info-desc": "澄岚集旧版备份文件，将使用兼容模式恢复，需要网络连接支持。", plugins: on, shortcuts: on, env: off,
      },
    },
    {
      name: "v1 without any of the optional members",
      file: await legacy("bare.vyr", {}),
      expect: {
        "info-os": "澄岚集 未知版本", "info-version": "SketchUp 未知", "info-time": "-",
        "info-plugins-count": "包含", "info-shortcuts-count": "未包含", "info-env-count": "未包含",
        "info-desc": "澄岚集旧版备份文件，将使用兼容模式恢复，需要网络连接支持。", plugins: on, shortcuts: off, env: off,
      },
    },
  ];

  await world.open();
  const page = world.page;
  await page.click("#home-restore-btn");
  assert.equal(await page.isVisible("#backup-info-card"), false);
  for (const c of cases) if (c.make) c.file = await c.make();
  for (const c of cases) {
    await chooseArchive(world, c.file);
    assert.deepEqual(world.dialogs.at(-1), { kind: "open", options: { title: "选择环境备份存档", filters: FILTERS, multiple: false } });
    assert.equal(await world.text("#restore-file-text"), c.file, c.name);
    assert.equal(await page.getAttribute("#restore-file-text", "title"), c.file);
    assert.deepEqual(await details(page), c.expect, c.name);
  }

  // A broken archive: the failure in the description box, switches as they were.
  const switchesBefore = await details(page);
  await chooseArchive(world, broken);
  const failure = world.callsOf("read_backup_info").at(-1);
  assert.equal(failure.ok, false);
  assert.equal(await world.text("#info-os"), "❌ 解析失败");
  assert.equal(await world.text("#info-desc"), failure.error);
  assert.equal(await world.text("#restore-file-text"), broken);
  const after = await details(page);
  for (const kind of ["plugins", "shortcuts", "env"]) {
    assert.equal(after[kind].on, switchesBefore[kind].on);
    assert.equal(after[kind].enabled, switchesBefore[kind].enabled);
  }
  assert.ok(world.consoleErrors.length > 0, "the failure is logged");
  // Nothing from an archive ever became markup.
  assert.equal(await page.$$eval("img:not([src^='assets/']), b", (els) => els.length), 0);
  assert.deepEqual(world.alerts, []);
});

test("a restore into another version with the safety backup first", async (t) => {
  const world = await World.create(t);
  await installTwoVersions(world);
  await world.installVersion("2023", { files: { "Plugins/old_tool.rb": "# old\n", "Styles/Old.style": "old" } });
  const archive = path.join(world.files, "from 2024.vyr");
  await makeV2(world, archive);
  await world.open();
  const page = world.page;
  const button = "#start-restore-btn";
  await page.click("#home-restore-btn");
  await chooseArchive(world, archive);
  await chooseTarget(world, "2023");
  await page.click("label:has(#restore-auto-backup)");

  const safety = path.join(world.files, "safety.vyr");
  world.answerSave(safety);
  await page.click(button);
  await world.expectText(button, "✅ 恢复成功！启动 SketchUp 查看");
  assert.equal(await page.$eval(button, (e) => e.classList.contains("success")), true);
  assert.equal(await page.$eval(button, (e) => e.style.getPropertyValue("--progress")), "100%");
  assert.equal(await page.isDisabled(button), true);

  assert.deepEqual(world.dialogs.at(-1), {
    kind: "save",
    options: { title: "选择原有环境的安全备份位置", filters: FILTERS, defaultPath: `AutoBackup_BeforeRestore_SU2023_${todayStamp(TIME_ZONE)}.vyr` },
  });
  const order = world.calls.map((c) => c.name).filter((n) => !["get_app_version", "get_cli_args", "get_running_task", "detect_su_versions", "read_backup_info", "plan_restore", "list_library"].includes(n));
  assert.deepEqual(order, ["calculate_env_size", "create_backup", "check_su_running", "execute_restore"]);
  const inventory = world.callsOf("calculate_env_size")[0];
  assert.deepEqual(inventory.args, { suVersion: "2023", backupPlugins: true, backupShortcuts: true, backupEnv: true });
  assert.deepEqual(world.callsOf("create_backup")[0].args, {
    suVersion: "2023", backupPlugins: true, backupShortcuts: true, backupEnv: true,
    desc: "执行恢复操作前自动生成的安全备份", outputPath: safety, creatorVersion: VERSION, useCompression: false,
    pluginsCount: inventory.value.plugins_count, shortcutsCount: inventory.value.shortcuts_count, envCount: inventory.value.env_count,
  });
  assert.deepEqual(world.callsOf("execute_restore")[0].args,
    { filePath: archive, suVersion: "2023", restorePlugins: true, restoreShortcuts: true, restoreEnv: true });
  // The process check before the restore, and one for each restore plan the panel showed.
  const checks = world.callsOf("check_su_running").length + world.callsOf("plan_restore").length;
  assert.deepEqual(await world.toolCalls("tasklist"), Array(checks).fill(["/FI", "IMAGENAME eq sketchup.exe", "/NH"]));

  // On disk: 2023 now holds 2024's extensions and styles; the safety archive holds the old ones.
  const plugins2023 = await readdir(path.join(world.roamingDir("2023"), "Plugins"));
  assert.ok(plugins2023.includes("tidewell_tools.rb") && plugins2023.includes("measure.rbe"), plugins2023.join(","));
  assert.ok(!plugins2023.includes("old_tool.rb"), plugins2023.join(","));
  assert.ok(await exists(path.join(world.roamingDir("2023"), "Styles", "Mine.style")));
  assert.ok(!(await exists(path.join(world.roamingDir("2023"), "Styles", "Old.style"))));
  const saved = await readZip(safety);
  assert.equal(saved.manifest.su_version, "2023");
  assert.equal(saved.manifest.description, "执行恢复操作前自动生成的安全备份");
  assert.deepEqual(saved.methods, [0]);
  assert.ok(saved.names.includes("Plugins/old_tool.rb"), saved.names.join(","));
  assert.deepEqual(world.alerts, []);

  // A switch change returns the succeeded button to idle.
  await page.click("label:has(#restore-env)");
  await world.expectText(button, "开始恢复环境");
  assert.equal(await page.isEnabled(button), true);
  assert.equal(await page.$eval(button, (e) => e.style.getPropertyValue("--progress")), "0%");
});

test("SketchUp running: the dialog, 已关闭 继续恢复, a failed and a working 强制结束进程", async (t) => {
  const world = await World.create(t);
  await installTwoVersions(world);
  const archive = path.join(world.files, "a.vyr");
  await makeV2(world, archive);
  await world.setTool("tasklist", { output: "SketchUp.exe                  4242 Console                    1    512,000 K\r\n" });
  await world.page.clock.install();
  await world.open();
  const page = world.page;
  const button = "#start-restore-btn";
  await page.click("#home-restore-btn");
  await chooseArchive(world, archive);
  await chooseTarget(world, "2023");

  // With the safety backup first: it is taken, and the button is usable again behind the dialog.
  await page.click("label:has(#restore-auto-backup)");
  const safety = path.join(world.files, "safety.vyr");
  world.answerSave(safety);
  await page.click(button);
  await world.eventually(async () => assert.equal(await page.isVisible("#su-running-modal"), true));
  assert.equal(await world.text("#su-running-modal .modal-title"), "⚠️ SketchUp 正在运行");
  await world.expectText(button, "开始恢复环境");
  assert.equal(await page.isEnabled(button), true);
  assert.equal(await page.$eval(button, (e) => e.style.getPropertyValue("--progress")), "0%");
  assert.ok(await exists(safety));
  assert.equal(world.callsOf("execute_restore").length, 0);

  // Still running: the dialog stays.
  await page.click("#su-continue-btn");
  await world.eventually(() => assert.equal(world.callsOf("check_su_running").filter((c) => c.done).length, 2));
  assert.equal(await page.isVisible("#su-running-modal"), true);
  assert.equal(world.callsOf("execute_restore").length, 0);

  // taskkill missing: the message box, the dialog stays open.
  await rename(path.join(world.bin, "taskkill"), path.join(world.bin, "taskkill.off"));
  await page.click("#su-kill-btn");
  await world.eventually(() => assert.deepEqual(world.alerts, ["强制结束进程失败，请打开任务管理器手动结束 SketchUp.exe"]));
  assert.equal(await page.isVisible("#su-running-modal"), true);
  await rename(path.join(world.bin, "taskkill.off"), path.join(world.bin, "taskkill"));

  // taskkill ends SketchUp; the check comes again one second later, without another click.
  await world.setTool("taskkill", { after: 'rm -f "$VEDO_FAKE_STATE/tasklist.out"\n' });
  await page.clock.pauseAt(Date.now() + 60_000);
  await page.click("#su-kill-btn");
  await world.eventually(() => assert.equal(world.callsOf("kill_su_process").filter((c) => c.ok).length, 1));
  // The page has the answer, so its one-second wait is set before the clock moves.
  await world.eventually(async () =>
    assert.equal(await page.evaluate(() => window.__vedoReplies.filter((n) => n === "kill_su_process").length), 2));
  assert.deepEqual((await world.toolCalls("taskkill")).at(-1), ["/F", "/IM", "sketchup.exe"]);
  await page.clock.runFor(999);
  assert.equal(world.callsOf("check_su_running").length, 2, "not before the second is over");
  await page.clock.runFor(1);
  await world.eventually(() => assert.equal(world.callsOf("execute_restore")[0]?.done, true));
  await page.clock.resume();
  await world.expectText(button, "✅ 恢复成功！启动 SketchUp 查看");
  assert.equal(await page.isVisible("#su-running-modal"), false);
  assert.equal(world.callsOf("check_su_running").length, 3);
  assert.ok(await exists(path.join(world.roamingDir("2023"), "Plugins", "tidewell_tools.rb")));
});

test("restore guards and failures: no content, cancelled safety dialog, failing safety backup, failing restore", async (t) => {
  const world = await World.create(t);
  await installTwoVersions(world);
  const broken = path.join(world.files, "broken.vyr");
  await writeFile(broken, "PK\x03\x04 not really");
  await world.open();
  const page = world.page;
  const button = "#start-restore-btn";
  await page.click("#home-restore-btn");
  await chooseArchive(world, broken);
  await chooseTarget(world, "2023");
  const commandsSoFar = () => world.calls.filter((c) => !["get_app_version", "get_cli_args", "get_running_task", "detect_su_versions", "read_backup_info", "plan_restore", "list_library"].includes(c.name));

  // All three switches off.
  for (const kind of ["plugins", "shortcuts", "env"]) await page.click(`label:has(#restore-${kind})`);
  await page.click(button);
  await world.eventually(() => assert.deepEqual(world.alerts, ["请至少勾选一项要恢复的内容！"]));
  for (const kind of ["plugins", "shortcuts", "env"]) await page.click(`label:has(#restore-${kind})`);

  // Safety backup on, dialog cancelled: nothing is called, the button stays idle.
  await page.click("label:has(#restore-auto-backup)");
  world.answerSave(null);
  await page.click(button);
  await world.eventually(() => assert.equal(world.dialogs.filter((d) => d.kind === "save").length, 1));
  assert.equal(await world.text(button), "开始恢复环境");
  assert.equal(await page.isEnabled(button), true);
  assert.deepEqual(commandsSoFar(), []);

  // The safety backup fails: the restore never starts.
  world.answerSave(path.join(world.files, "missing dir", "safety.vyr"));
  await page.click(button);
  await world.eventually(() => assert.equal(world.alerts.length, 2));
  const safetyCall = world.callsOf("create_backup")[0];
  assert.equal(safetyCall.ok, false);
  assert.equal(world.alerts[1], `环境备份失败，为保护您的数据，恢复流程已终止。\n\n错误: ${safetyCall.error}`);
  assert.equal(await world.text(button), "开始恢复环境");
  assert.equal(await page.isEnabled(button), true);
  assert.equal(world.callsOf("execute_restore").length, 0);

  // The restore itself fails on the broken archive: the message box and the button back to idle.
  await page.click("label:has(#restore-auto-backup)");
  await page.click(button);
  await world.eventually(() => assert.equal(world.alerts.length, 3));
  const restoreCall = world.callsOf("execute_restore")[0];
  assert.equal(restoreCall.ok, false);
  assert.equal(world.alerts[2], `部署过程中发生错误，已自动触发安全回滚。\n\n详情: ${restoreCall.error}`);
  await world.expectText(button, "开始恢复环境");
  assert.equal(await page.isEnabled(button), true);
  assert.equal(await page.$eval(button, (e) => e.style.getPropertyValue("--progress")), "0%");
});

test("a legacy archive whose downloaded package fails its check restores nothing and says why", async (t) => {
  const world = await World.create(t);
  await installTwoVersions(world);
  await world.installVersion("2023", { files: { "Plugins/keep.rb": "# mine\n" } });
  const archive = path.join(world.files, "legacy.vyr");
  await writeZip(archive, legacyEntries({ manager_version: "2.3.1", sketchup_version: "2022", includes_shortcuts: true }));
  // curl "downloads" bytes that are not the expected package.
  await world.setTool("curl", {
    after: 'prev=""; for a in "$@"; do if [ "$prev" = "-o" ]; then printf "not the package" > "$a"; fi; prev="$a"; done\n',
  });
  await world.open();
  const page = world.page;
  await page.click("#home-restore-btn");
  await chooseArchive(world, archive);
  assert.equal(await world.text("#info-os"), "澄岚集 2.3.1");
  await chooseTarget(world, "2023");
  await page.click("#start-restore-btn");
  await world.eventually(() => assert.equal(world.callsOf("execute_restore")[0]?.done, true));
  const call = world.callsOf("execute_restore")[0];
  assert.equal(call.ok, false);
  assert.deepEqual(call.args, { filePath: archive, suVersion: "2023", restorePlugins: true, restoreShortcuts: true, restoreEnv: false });
  await world.eventually(() =>
    assert.deepEqual(world.alerts, [`部署过程中发生错误，已自动触发安全回滚。\n\n详情: ${call.error}`]));
  assert.ok((await world.toolCalls("curl")).some((args) => args.some((a) => a.endsWith("/downloads/Tidewell_Manager_latest.rbz"))));
  await world.expectText("#start-restore-btn", "开始恢复环境");
  assert.deepEqual(await readdir(path.join(world.roamingDir("2023"), "Plugins")), ["keep.rb"]);
});
