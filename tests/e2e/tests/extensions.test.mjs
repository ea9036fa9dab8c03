// The extension lists of the backup, restore and quick panels: which items a backup
// takes, which a restore puts in and how, how they compare with the target's.
import { test } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { readdir, readFile } from "node:fs/promises";
import { World, PROGRAM, exists } from "../harness.mjs";
import { extensionsFiles, makeV2, readZip } from "../fixtures.mjs";

const rowsOf = (page) => page.$$eval("#ext-list .ext-row", (rows) => rows.map((row) => ({
  id: row.dataset.id,
  name: row.querySelector(".ext-name").textContent,
  meta: row.querySelector(".ext-meta").textContent,
  tags: [...row.querySelectorAll(".ext-tag")].map((t) => t.textContent),
  checked: row.querySelector("input").checked,
  enabled: !row.querySelector("input").disabled,
  builtin: row.classList.contains("builtin"),
  shown: !row.classList.contains("filtered"),
})));

/// Bytes as the list shows them.
function sizeText(bytes) {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1048576) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / 1048576).toFixed(1)} MB`;
}

const focused = (page) => page.evaluate(() => document.activeElement?.id || document.activeElement?.dataset?.id || "");

async function openList(world, button) {
  const before = world.callsOf("list_extensions").filter((c) => c.done).length;
  await world.page.click(button);
  await world.eventually(async () => assert.equal(await world.page.isVisible("#ext-modal"), true));
  await world.eventually(() => assert.ok(world.callsOf("list_extensions").filter((c) => c.done).length >= before));
  await world.eventually(async () => assert.ok((await rowsOf(world.page)).length > 0));
}

async function chooseArchive(world, file) {
  world.answerOpen(file);
  const before = world.callsOf("read_backup_info").length;
  await world.page.click("#restore-file-display");
  await world.eventually(() => assert.equal(world.callsOf("read_backup_info")[before]?.done, true));
  await world.eventually(async () => assert.notEqual(await world.text("#info-os"), "读取中..."));
}

async function chooseVersion(world, display, list, version) {
  await world.page.click(display);
  await world.page.click(`${list} >> text=SketchUp ${version}`);
}

async function planCount(world, n) {
  await world.eventually(() => assert.equal(world.callsOf("plan_restore").filter((c) => c.done).length, n));
  await world.eventually(async () => assert.notEqual(await world.text("#restore-plan"), "正在计算恢复计划..."));
  assert.equal(world.callsOf("plan_restore").length, n);
  return world.callsOf("plan_restore")[n - 1];
}

// Ten extensions, one of them with compiled code, and SketchUp's own sandbox.
const TEN = [
  ["alpha_tools", "Alpha Tools", "1.0.0", "Tidewell"],
  ["beta_cad", "Beta CAD", "2.1", "Beta Ltd"],
  ["beta_render", "Beta Render", "3.0.1", "Beta Ltd"],
  ["curve_maker", "Curve Maker", "0.9", "曲线工作室"],
  ["delta_export", "Delta Export", null, null],
  ["echo_stairs", "Echo Stairs", "1.4", "Echo"],
  ["foxtrot_walls", "Foxtrot Walls", "2.0", "Foxtrot"],
  ["golf_doors", "Golf Doors", "1.1", "Golf"],
  ["hotel_roofs", "Hotel Roofs", "5.0", "Hotel"],
  ["india_native", "India Native", "1.0", "India", true],
].map(([id, name, version, creator, native]) => ({ id, name, version, creator, native, body: 40 }));

test("backup: the version's extensions by name, a filter past 8, none and all, built-ins greyed; the backup takes the chosen", async (t) => {
  const world = await World.create(t);
  await world.installVersion("2024", {
    files: {
      ...extensionsFiles(TEN),
      "Plugins/su_sandbox.rb": "# SketchUp's own\n",
      "Plugins/su_sandbox/main.rb": "# SketchUp's own\n",
    },
  });
  await world.open();
  const page = world.page;
  await page.click("#home-backup-btn");
  assert.equal(await page.isVisible("#backup-ext-btn"), false, "no list before a version is chosen");
  await chooseVersion(world, "#su-version-display", "#su-version-dropdown", "2024");
  await world.eventually(async () => assert.equal(await page.isVisible("#backup-ext-btn"), true));
  await world.eventually(async () => assert.match(await world.text("#val-plugins"), /个第三方插件$/));
  assert.equal(world.callsOf("list_extensions").length, 0, "read when first opened");

  await openList(world, "#backup-ext-btn");
  assert.deepEqual(world.callsOf("list_extensions").map((c) => c.args), [{ suVersion: "2024" }]);
  const listed = world.callsOf("list_extensions")[0].value;
  assert.equal(await world.text("#ext-title"), "选择要备份的扩展");
  let rows = await rowsOf(page);
  // The page's rows are the command's items: own ones in its order, the built-ins after.
  const own = listed.filter((i) => !i.builtin);
  const builtin = listed.filter((i) => i.builtin);
  assert.deepEqual(rows.map((r) => r.id), [...own, ...builtin].map((i) => i.id));
  assert.deepEqual(own.map((i) => i.name), TEN.map((e) => e.name));
  assert.deepEqual(rows.find((r) => r.id === "alpha_tools.rb"),
    { id: "alpha_tools.rb", name: "Alpha Tools", meta: "版本 1.0.0 · Tidewell · 2 个文件", tags: [], checked: true, enabled: true, builtin: false, shown: true });
  assert.deepEqual(rows.find((r) => r.id === "delta_export.rb").meta, "2 个文件");
  assert.deepEqual(rows.find((r) => r.id === "india_native.rb").tags, ["含二进制"]);
  for (const r of rows.filter((r) => r.builtin)) {
    assert.deepEqual([r.checked, r.enabled, r.tags], [false, false, ["SketchUp 自带"]], r.id);
  }
  assert.ok(builtin.length > 0);
  assert.equal(await world.text("#ext-list .ext-group-note"), "SketchUp 自带的扩展由 SketchUp 自行安装，不参与备份与恢复");
  assert.equal(await world.text("#ext-count"), `已选 10 / 10 个 · ${sizeText(own.reduce((sum, i) => sum + i.bytes, 0))}`);
  assert.equal(await page.isVisible("#ext-filter"), true, "more than 8 items: the filter shows");
  await world.shootBothThemes("extensions-backup.png");

  // The filter by name or creator; none and all act on what it shows.
  await page.fill("#ext-filter", "beta");
  rows = await rowsOf(page);
  assert.deepEqual(rows.filter((r) => r.shown).map((r) => r.id), ["beta_cad.rb", "beta_render.rb"]);
  await page.click("#ext-none");
  await page.fill("#ext-filter", "曲线");
  assert.deepEqual((await rowsOf(page)).filter((r) => r.shown).map((r) => r.id), ["curve_maker.rb"]);
  await page.fill("#ext-filter", "");
  rows = await rowsOf(page);
  assert.deepEqual(rows.filter((r) => !r.checked && !r.builtin).map((r) => r.id), ["beta_cad.rb", "beta_render.rb"]);
  assert.match(await world.text("#ext-count"), /^已选 8 \/ 10 个 · /);

  // The keyboard: Tab reaches the boxes, Space flips one, the arrows move between them.
  await page.focus("#ext-none");
  await page.keyboard.press("Tab");
  assert.equal(await focused(page), "alpha_tools.rb");
  await page.keyboard.press(" ");
  await page.keyboard.press("ArrowDown");
  assert.equal(await focused(page), "beta_cad.rb");
  await page.keyboard.press("Enter");
  await page.keyboard.press("ArrowUp");
  await page.keyboard.press("ArrowUp"); // wraps past the built-ins to the last own item
  assert.equal(await focused(page), "india_native.rb");
  rows = await rowsOf(page);
  assert.deepEqual(rows.filter((r) => !r.checked && !r.builtin).map((r) => r.id), ["alpha_tools.rb", "beta_render.rb"]);

  // Closed with Escape: focus back on the button, the panel counts the choice.
  await page.keyboard.press("Escape");
  assert.equal(await page.isVisible("#ext-modal"), false);
  assert.equal(await focused(page), "backup-ext-btn");
  assert.equal(await world.text("#val-plugins"), "已选 8 / 10 个扩展");

  const file = path.join(world.files, "part.vyr");
  world.answerSave(file);
  await page.click("#start-backup-btn");
  await world.expectText("#start-backup-btn", "✅ 备份创建成功");
  const chosen = own.map((i) => i.id).filter((id) => !["alpha_tools.rb", "beta_render.rb"].includes(id));
  assert.deepEqual(world.callsOf("create_backup")[0].args.extensions, chosen);
  const names = (await readZip(file)).names.filter((n) => n.startsWith("Plugins/") && !n.endsWith("/"));
  const expected = chosen.flatMap((id) => {
    const base = id.replace(/\.rb$/, "");
    const item = TEN.find((e) => e.id === base);
    return [`Plugins/${id}`, `Plugins/${base}/main.rb`, ...(item.native ? [`Plugins/${base}/${base}.so`] : [])];
  });
  assert.deepEqual(names.sort(), expected.sort());

  // All again: the backup is the ordinary one, without a list.
  await openList(world, "#backup-ext-btn");
  await page.click("#ext-all");
  await page.click("#ext-done");
  assert.match(await world.text("#val-plugins"), /个第三方插件$/);
  world.answerSave(path.join(world.files, "all.vyr"));
  await page.click("label:has(#backup-shortcuts)"); // any change readies the button again
  await world.expectText("#start-backup-btn", "创建环境备份");
  await page.click("#start-backup-btn");
  await world.expectText("#start-backup-btn", "✅ 备份创建成功");
  assert.equal("extensions" in world.callsOf("create_backup")[1].args, false);
  assert.deepEqual(world.pageErrors, []);
});

test("restore: the two modes, each item against the target, the warnings, and the counts that follow the choice", async (t) => {
  const world = await World.create(t);
  const source = [
    { id: "alpha_tools", name: "Alpha Tools", version: "1.2.0", creator: "Tidewell" },
    { id: "beta_cad", name: "Beta CAD", version: "2.0", creator: "Beta Ltd" },
    { id: "india_native", name: "India Native", version: "1.0", creator: "India", native: true },
  ];
  await world.installVersion("2024", { files: extensionsFiles(source) });
  await world.installVersion("2023", {
    files: {
      ...extensionsFiles([
        { id: "alpha_tools", name: "Alpha Tools", version: "1.0", creator: "Tidewell" },
        { id: "beta_cad", name: "Beta CAD", version: "3.0", creator: "Beta Ltd" },
        { id: "delta_mine", name: "Delta Mine", version: "0.1", creator: "Me" },
      ]),
      "Plugins/alpha_tools/old_only.rb": "# only in the old version\n",
    },
  });
  const archive = path.join(world.files, "from 2024.vyr");
  await makeV2(world, archive, "三个扩展");
  await world.open();
  const page = world.page;
  await page.click("#home-restore-btn");
  await chooseArchive(world, archive);
  await chooseVersion(world, "#restore-su-display", "#restore-su-dropdown", "2023");
  let plan = await planCount(world, 1);
  assert.equal(await page.isVisible("#restore-ext-card"), true);
  assert.equal(await page.isChecked("input[name=restore-ext-mode][value=replace]"), true);
  assert.deepEqual(plan.args, { filePath: archive, suVersion: "2023", restorePlugins: true, restoreShortcuts: true, restoreEnv: true });

  await openList(world, "#restore-ext-btn");
  assert.deepEqual(world.callsOf("list_extensions").map((c) => c.args), [{ filePath: archive }]);
  assert.equal(await world.text("#ext-title"), "选择要恢复的扩展");
  assert.equal(await page.isVisible("#ext-filter"), false, "8 items or fewer: no filter");
  assert.equal(await page.isVisible("#ext-mode"), false, "the restore panel offers the mode itself");
  // Each item against the target's, from the plan.
  const tags = Object.fromEntries((await rowsOf(page)).map((r) => [r.id, r.tags]));
  const byId = Object.fromEntries(plan.value.extensions.map((e) => [e.id, e]));
  assert.deepEqual([byId["alpha_tools.rb"].comparison, byId["beta_cad.rb"].comparison, byId["india_native.rb"].comparison], ["newer", "older", "new"]);
  assert.deepEqual(tags, {
    "alpha_tools.rb": ["较新（现为 1.0）"],
    "beta_cad.rb": ["较旧（现为 3.0）"],
    "india_native.rb": ["含二进制", "新增"],
  });
  // Replace mode: the target's own extension goes, and the plan's warnings about extensions.
  assert.deepEqual(plan.value.removed_extensions.map((r) => r.id), ["delta_mine.rb"]);
  assert.equal(await world.text("#ext-removed"), "替换后将删除目标版本现有的 1 个扩展: Delta Mine");
  const warnings = plan.value.warnings.filter((w) => ["older_extension", "native_other_ruby"].includes(w.kind));
  assert.deepEqual(warnings.map((w) => w.kind).sort(), ["native_other_ruby", "older_extension"]);
  assert.deepEqual(await page.$$eval("#ext-warnings > div", (els) => els.map((e) => e.textContent)),
    warnings.map((w) => "⚠️ " + w.message));
  await world.shootBothThemes("extensions-restore.png");

  // Leaving out the native one: the plan follows, and so do the counts.
  await page.click("label.ext-row[data-id='india_native.rb']");
  plan = await planCount(world, 2);
  assert.deepEqual(plan.args.extensions, ["alpha_tools.rb", "beta_cad.rb"]);
  await world.eventually(async () => assert.deepEqual(
    await page.$$eval("#ext-warnings > div", (els) => els.length), 1));
  assert.match(await world.text("#ext-count"), /^已选 2 \/ 3 个 · /);
  await page.click("#ext-done");
  assert.equal(await world.text("#info-plugins-count"), "已选 2 / 3 个扩展");

  // Keep what is there, add the chosen.
  await page.click("label:has(input[name=restore-ext-mode][value=keep])");
  plan = await planCount(world, 3);
  assert.deepEqual(plan.args, {
    filePath: archive, suVersion: "2023", restorePlugins: true, restoreShortcuts: true, restoreEnv: true,
    extensions: ["alpha_tools.rb", "beta_cad.rb"], keepOtherExtensions: true,
  });
  assert.equal(plan.value.keep_other_extensions, true);
  assert.deepEqual(plan.value.removed_extensions, []);
  await world.shootBothThemes("extensions-restore-panel.png");

  await page.click("#start-restore-btn");
  await world.expectText("#start-restore-btn", "✅ 恢复成功！启动 SketchUp 查看");
  assert.deepEqual(world.callsOf("execute_restore")[0].args, plan.args);
  const plugins = path.join(world.roamingDir("2023"), "Plugins");
  assert.deepEqual((await readdir(plugins)).sort(),
    ["alpha_tools", "alpha_tools.rb", "beta_cad", "beta_cad.rb", "delta_mine", "delta_mine.rb"]);
  // The chosen ones were replaced whole (folder and root file), the other kept as it was.
  assert.equal(await exists(path.join(plugins, "alpha_tools", "old_only.rb")), false);
  assert.match(await readFile(path.join(plugins, "alpha_tools.rb"), "utf8"), /ext\.version = "1\.2\.0"/);
  assert.match(await readFile(path.join(plugins, "delta_mine.rb"), "utf8"), /Delta Mine/);
  assert.deepEqual(world.pageErrors, []);
});

test("quick restore stays one click (all, replace), with the list behind a link", async (t) => {
  const world = await World.create(t);
  const specs = [
    { id: "alpha_tools", name: "Alpha Tools", version: "1.2.0", creator: "Tidewell" },
    { id: "beta_cad", name: "Beta CAD", version: "2.0", creator: "Beta Ltd" },
  ];
  await world.installVersion("2024", { files: extensionsFiles(specs) });
  await world.installVersion("2023", { files: extensionsFiles([{ id: "delta_mine", name: "Delta Mine" }]) });
  const archive = path.join(world.files, "q.vyr");
  await makeV2(world, archive);
  world.cliArgs = [PROGRAM, "--restore", archive, "2023"];
  await world.open();
  const page = world.page;
  await world.eventually(async () => assert.equal(await page.isVisible("#qr-ext-btn"), true));

  // The list, for a look or a choice: here the mode sits in the dialog.
  await openList(world, "#qr-ext-btn");
  assert.equal(await world.text("#ext-title"), "档案中的扩展");
  assert.equal(await page.isVisible("#ext-mode"), true);
  assert.deepEqual((await rowsOf(page)).map((r) => [r.id, r.checked]), [["alpha_tools.rb", true], ["beta_cad.rb", true]]);
  await world.shootBothThemes("extensions-quick.png");
  await page.keyboard.press("Escape");
  assert.equal(await focused(page), "qr-ext-btn");

  // One click: everything, the Plugins folder replaced, exactly as without a list.
  await page.click("#qr-start-btn");
  await world.expectText("#qr-start-btn", "✅ 恢复成功！启动 SketchUp 查看");
  assert.deepEqual(world.callsOf("execute_restore")[0].args,
    { filePath: archive, suVersion: "2023", restorePlugins: true, restoreShortcuts: true, restoreEnv: true });
  const plugins = (await readdir(path.join(world.roamingDir("2023"), "Plugins"))).sort();
  assert.deepEqual(plugins, ["alpha_tools", "alpha_tools.rb", "beta_cad", "beta_cad.rb"]);
  assert.deepEqual(world.pageErrors, []);
});

test("quick restore with a choice from its list: one item, added to what is there", async (t) => {
  const world = await World.create(t);
  await world.installVersion("2024", {
    files: extensionsFiles([
      { id: "alpha_tools", name: "Alpha Tools", version: "1.2.0" },
      { id: "beta_cad", name: "Beta CAD", version: "2.0" },
    ]),
  });
  await world.installVersion("2023", { files: extensionsFiles([{ id: "delta_mine", name: "Delta Mine" }]) });
  const archive = path.join(world.files, "q.vyr");
  await makeV2(world, archive);
  world.cliArgs = [PROGRAM, "--restore", archive, "2023"];
  await world.open();
  const page = world.page;
  await world.eventually(async () => assert.equal(await page.isVisible("#qr-ext-btn"), true));
  await openList(world, "#qr-ext-btn");
  await page.click("label.ext-row[data-id='beta_cad.rb']");
  await page.click("#ext-mode label:has(input[value=keep])");
  await page.click("#ext-done");
  assert.equal(await world.text("#qr-info-plugins-count"), "已选 1 / 2 个扩展");
  await page.click("#qr-start-btn");
  await world.expectText("#qr-start-btn", "✅ 恢复成功！启动 SketchUp 查看");
  assert.deepEqual(world.callsOf("execute_restore")[0].args, {
    filePath: archive, suVersion: "2023", restorePlugins: true, restoreShortcuts: true, restoreEnv: true,
    extensions: ["alpha_tools.rb"], keepOtherExtensions: true,
  });
  const plugins = (await readdir(path.join(world.roamingDir("2023"), "Plugins"))).sort();
  assert.deepEqual(plugins, ["alpha_tools", "alpha_tools.rb", "delta_mine", "delta_mine.rb"]);
});
