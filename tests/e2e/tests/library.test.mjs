// The backup library: the list in the restore panel, the path the backup panel proposes,
// and the library's settings (folder, automatic backups, how many are kept).
import { test } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { mkdir, readFile, utimes, writeFile } from "node:fs/promises";
import { World, COMPUTER, exists } from "../harness.mjs";
import { installTwoVersions, makeV2 } from "../fixtures.mjs";

const rowsOf = (page) => page.$$eval("#library-list .lib-group", (groups) => groups.map((group) => ({
  group: group.querySelector(".lib-group-head").textContent,
  rows: [...group.querySelectorAll(".lib-row")].map((row) => ({
    file: row.dataset.path.split(/[\\/]/).pop(),
    title: row.querySelector(".lib-title").textContent,
    tags: [...row.querySelectorAll(".lib-tag")].map((t) => t.textContent),
    enabled: !row.disabled,
    chosen: row.getAttribute("aria-pressed") === "true",
  })),
})));

async function listed(world, n) {
  await world.eventually(() => assert.equal(world.callsOf("list_library").filter((c) => c.done).length, n));
  return world.callsOf("list_library")[n - 1];
}

/// Sets a file's modification time (seconds since 1970), which orders the list.
async function touch(file, seconds) {
  await utimes(file, seconds, seconds);
}

async function chooseTarget(world, version) {
  await world.page.click("#restore-su-display");
  await world.page.click(`#restore-su-dropdown >> text=SketchUp ${version}`);
}

test("the library: newest first, grouped by computer, a version filter, the unrestorable shown as such, one click chooses", async (t) => {
  const world = await World.create(t);
  await installTwoVersions(world);
  await mkdir(world.library, { recursive: true });
  const lib = (name) => path.join(world.library, name);
  const office2024 = lib(`SketchUp 2024_${COMPUTER}_20261216-1902.vyr`);
  const home2023 = lib("SketchUp 2023_HOME-PC_20261215-0800.vyr");
  const homeAuto = lib("SketchUp 2024_HOME-PC_20261214-0300.vyr");
  const damaged = lib("SketchUp 2024_HOME-PC_20261201-1000.vyr");
  const incomplete = lib(`SketchUp 2024_${COMPUTER}_20261217-0900.vyr`);
  const loose = lib("我的备份.vyr");
  await makeV2(world, office2024, "办公室");
  await makeV2(world, homeAuto, "自动备份");
  await world.vyr("create_backup", {
    suVersion: "2023", backupPlugins: true, backupShortcuts: true, backupEnv: true, desc: "家里",
    outputPath: home2023, creatorVersion: "0.5.0", useCompression: false, pluginsCount: 0, shortcutsCount: 0, envCount: 0,
  });
  await makeV2(world, loose, "随手存的");
  await writeFile(damaged, "this was never an archive");
  // Begun and not finished, as a file still coming down from a synced folder.
  await writeFile(incomplete, (await readFile(office2024)).subarray(0, 2000));
  const base = Date.UTC(2026, 11, 10) / 1000;
  for (const [file, day] of [[incomplete, 7], [office2024, 6], [home2023, 5], [homeAuto, 4], [loose, 3], [damaged, 1]]) {
    await touch(file, base + day * 86400);
  }

  await world.open();
  const page = world.page;
  await page.click("#home-restore-btn");
  const first = await listed(world, 1);
  assert.deepEqual(first.args, { recent: [] });
  assert.equal(first.value.folder, world.library);
  await world.eventually(async () => assert.ok((await rowsOf(page)).length > 0));
  assert.equal(await world.text("#library-folder"), world.library);
  const groups = await rowsOf(page);
  assert.deepEqual(groups.map((g) => g.group), [`💻 ${COMPUTER}`, "💻 HOME-PC", "其他档案"]);
  const files = groups.map((g) => g.rows.map((r) => r.file));
  assert.deepEqual(files, [
    [path.basename(incomplete), path.basename(office2024)],
    [path.basename(home2023), path.basename(homeAuto), path.basename(damaged)],
    [path.basename(loose)],
  ]);
  const row = (file) => groups.flatMap((g) => g.rows).find((r) => r.file === path.basename(file));
  assert.deepEqual([row(incomplete).enabled, row(incomplete).tags], [false, ["未完成（可能仍在同步）"]]);
  assert.deepEqual([row(damaged).enabled, row(damaged).tags], [false, ["已损坏"]]);
  assert.deepEqual([row(homeAuto).enabled, row(homeAuto).tags], [true, ["自动备份"]]);
  assert.deepEqual([row(office2024).enabled, row(office2024).tags], [true, []]);
  assert.match(row(office2024).title, /^SketchUp 2024 · \d{4}-\d{2}-\d{2} \d{2}:\d{2}$/);
  assert.match(row(home2023).title, /^SketchUp 2023 · /);
  // What each entry's state is, from the command's own answer.
  const states = Object.fromEntries(first.value.archives.map((a) => [path.basename(a.path), [a.state, a.restorable]]));
  assert.deepEqual(states[path.basename(incomplete)], ["incomplete", false]);
  assert.deepEqual(states[path.basename(damaged)], ["damaged", false]);
  await world.shootBothThemes("library-list.png");

  // The version filter.
  assert.deepEqual(await page.$$eval("#library-filter .lib-chip", (els) => els.map((e) => e.textContent)),
    ["全部版本", "SketchUp 2024", "SketchUp 2023"]);
  await page.click("#library-filter >> text=SketchUp 2023");
  assert.deepEqual((await rowsOf(page)).map((g) => [g.group, g.rows.map((r) => r.file)]),
    [["💻 HOME-PC", [path.basename(home2023)]]]);
  await page.click("#library-filter >> text=全部版本");
  assert.equal((await rowsOf(page)).flatMap((g) => g.rows).length, 6);

  // A damaged one can't be chosen; one click on a good one chooses it, as the dialog would.
  await page.click(`.lib-row[data-path="${damaged}"]`, { force: true });
  assert.equal(world.callsOf("read_backup_info").length, 0);
  await page.click(`.lib-row[data-path="${home2023}"]`);
  await world.eventually(() => assert.equal(world.callsOf("read_backup_info")[0]?.done, true));
  assert.deepEqual(world.callsOf("read_backup_info")[0].args, { filePath: home2023 });
  await world.expectText("#restore-file-text", home2023);
  await world.expectText("#info-version", "SketchUp 2023");
  assert.equal((await rowsOf(page)).flatMap((g) => g.rows).find((r) => r.file === path.basename(home2023)).chosen, true);
  assert.deepEqual(world.dialogs, [], "no open-file dialog");

  // The restore goes on as from a chosen file.
  await chooseTarget(world, "2023");
  await page.click("#start-restore-btn");
  await world.expectText("#start-restore-btn", "✅ 恢复成功！启动 SketchUp 查看");
  assert.equal(world.callsOf("execute_restore")[0].args.filePath, home2023);

  // The open-file button stays; what it opens from elsewhere is listed among the recent.
  const elsewhere = path.join(world.files, "U盘上的备份.vyr");
  await makeV2(world, elsewhere, "U盘");
  world.answerOpen(elsewhere);
  await page.click("#restore-file-display");
  await world.expectText("#restore-file-text", elsewhere);
  await page.click("#library-refresh");
  const again = await listed(world, 2);
  assert.deepEqual(again.args, { recent: [elsewhere] });
  await world.eventually(async () => {
    const other = (await rowsOf(page)).find((g) => g.group === "其他档案");
    assert.deepEqual(other.rows.map((r) => [r.file, r.tags, r.chosen]),
      [[path.basename(elsewhere), ["最近打开"], true], [path.basename(loose), [], false]]);
  });
  assert.deepEqual(world.pageErrors, []);
});

test("an empty library says where backups go; a backup is proposed into it and then listed", async (t) => {
  const world = await World.create(t);
  await installTwoVersions(world);
  // No library folder yet: proposing a path makes it, so the backup below works.
  await world.open();
  const page = world.page;
  await page.click("#home-restore-btn");
  await listed(world, 1);
  await world.expectText("#library-list", "备份库中还没有档案。创建备份时默认保存在这里，也可以点击下方的“浏览”打开其他位置的档案。");
  await world.shootBothThemes("library-empty.png");

  await page.evaluate(() => window.switchPanel("panel-backup"));
  await page.click("#su-version-display");
  await page.click("#su-version-dropdown >> text=SketchUp 2024");
  await world.eventually(async () => assert.doesNotMatch(await world.text("#val-size"), /中\.\.\./));
  world.answerSave(null);
  await page.click("#start-backup-btn");
  await world.eventually(() => assert.equal(world.dialogs.length, 1));
  const proposal = world.callsOf("propose_backup_path")[0];
  assert.deepEqual(proposal.args, { suVersion: "2024" });
  assert.equal(path.dirname(proposal.value), world.library);
  assert.match(path.basename(proposal.value), new RegExp(`^SketchUp 2024_${COMPUTER}_\\d{8}-\\d{4}\\.vyr$`));
  assert.equal(world.dialogs[0].options.defaultPath, proposal.value);

  // Saved where proposed: the restore panel lists it under this computer.
  world.answerSave(proposal.value);
  await page.click("#start-backup-btn");
  await world.expectText("#start-backup-btn", "✅ 备份创建成功");
  assert.ok(await exists(proposal.value));
  await page.evaluate(() => window.switchPanel("panel-restore"));
  await listed(world, 2);
  await world.eventually(async () => assert.deepEqual((await rowsOf(page)).map((g) => [g.group, g.rows.map((r) => r.file)]),
    [[`💻 ${COMPUTER}`, [path.basename(proposal.value)]]]));
});

test("settings: the library folder, automatic backups with their interval and versions, and how many are kept", async (t) => {
  const world = await World.create(t);
  await installTwoVersions(world);
  // A user service manager that keeps the timer's state as systemctl would.
  await world.setTool("systemctl", {
    after: [
      'case "$2" in',
      '  is-enabled) [ -f "$VEDO_FAKE_STATE/timer.on" ] || exit 1 ;;',
      '  enable) touch "$VEDO_FAKE_STATE/timer.on" ;;',
      '  disable) rm -f "$VEDO_FAKE_STATE/timer.on" ;;',
      "esac",
      "",
    ].join("\n"),
  });
  await world.open();
  const page = world.page;
  await world.eventually(() => assert.equal(world.callsOf("detect_su_versions")[0]?.done, true));
  await page.click("#menu-btn");
  await page.click("#menu-settings");
  await world.eventually(() => assert.equal(world.callsOf("get_library_settings")[0]?.done, true));
  const settings = world.callsOf("get_library_settings")[0].value;
  assert.equal(settings.libraryFolder, world.library);
  assert.equal(settings.autoBackup, false);
  await world.expectText("#library-folder-text", world.library);
  assert.equal(await page.isChecked("#auto-backup-toggle"), false);
  assert.equal(await page.isVisible("#auto-backup-options"), false);
  assert.equal(await page.inputValue("#keep-auto-input"), String(settings.keepAutoBackups));

  // Another folder, from the folder picker.
  const shared = path.join(world.files, "同步盘", "SketchUp");
  await mkdir(shared, { recursive: true });
  world.answerOpen(shared);
  await page.click("#library-folder-btn");
  await world.eventually(() => assert.equal(world.callsOf("set_library_settings")[0]?.done, true));
  assert.equal(world.dialogs.at(-1).options.folder, true);
  assert.equal(world.callsOf("set_library_settings")[0].args.libraryFolder, shared);
  await world.expectText("#library-folder-text", shared);

  // Automatic backups on: weekly, of 2024 only; the scheduler is asked each time.
  await page.click("label:has(#auto-backup-toggle)");
  await world.eventually(() => assert.equal(world.callsOf("set_library_settings")[1]?.done, true));
  assert.equal(world.callsOf("set_library_settings")[1].args.autoBackup, true);
  assert.equal(await page.isVisible("#auto-backup-options"), true);
  assert.deepEqual(await page.$$eval("#auto-versions input", (els) => els.map((e) => [e.dataset.version, e.checked])),
    [["2023", true], ["2024", true]]);
  await page.click("#auto-backup-options label:has(input[value=weekly])");
  await world.eventually(() => assert.equal(world.callsOf("set_library_settings")[2]?.done, true));
  await page.click("#auto-versions label:has(input[data-version='2023'])");
  await world.eventually(() => assert.equal(world.callsOf("set_library_settings")[3]?.done, true));
  const last = world.callsOf("set_library_settings")[3];
  assert.deepEqual(last.args, {
    libraryFolder: shared, keepAutoBackups: settings.keepAutoBackups, autoBackup: true,
    autoBackupInterval: "weekly", autoBackupVersions: ["2024"],
  });
  assert.equal(last.ok, true, last.error);
  const told = (await world.toolCalls("systemctl")).map((args) => args.join(" "));
  assert.ok(told.includes("--user enable vedozerud-auto-backup.timer"), told.join(" | "));
  assert.equal(await exists(path.join(world.home, ".config", "systemd", "user", "vedozerud-auto-backup.timer")), true);

  // How many are kept: a value outside 1..1000 is refused on the page, a good one saved.
  await page.fill("#keep-auto-input", "0");
  await page.press("#keep-auto-input", "Enter");
  await world.expectText("#library-note", "保留份数须是 1 到 1000 之间的整数。");
  assert.equal(world.callsOf("set_library_settings").length, 4);
  await page.fill("#keep-auto-input", "5");
  await page.press("#keep-auto-input", "Tab");
  await world.eventually(() => assert.equal(world.callsOf("set_library_settings")[4]?.done, true));
  assert.equal(world.callsOf("set_library_settings")[4].args.keepAutoBackups, 5);
  await world.shootBothThemes("library-settings.png");

  // What was saved is what the dialog shows the next time.
  await page.keyboard.press("Escape");
  await page.click("#menu-btn");
  await page.click("#menu-settings");
  await world.eventually(() => assert.equal(world.callsOf("get_library_settings")[1]?.done, true));
  const reread = world.callsOf("get_library_settings")[1].value;
  assert.deepEqual([reread.libraryFolder, reread.autoBackup, reread.autoBackupInterval, reread.autoBackupVersions, reread.keepAutoBackups],
    [shared, true, "weekly", ["2024"], 5]);
  assert.equal(await page.isChecked("#auto-versions input[data-version='2023']"), false);
  assert.equal(await page.isChecked("#auto-backup-options input[value=weekly]"), true);

  // Off again: the task goes.
  await page.click("label:has(#auto-backup-toggle)");
  await world.eventually(() => assert.equal(world.callsOf("set_library_settings")[5]?.done, true));
  assert.equal(world.callsOf("set_library_settings")[5].value.autoBackup, false);
  assert.equal(await exists(path.join(world.home, ".config", "systemd", "user", "vedozerud-auto-backup.timer")), false);
  assert.equal(await page.isVisible("#library-note"), false, "nothing to say once the task is gone");
  assert.equal(await page.isVisible("#auto-backup-options"), false);
  assert.deepEqual(world.pageErrors, []);
});
