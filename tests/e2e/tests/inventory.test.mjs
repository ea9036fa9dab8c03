// Version lists and the live inventory of the backup panel.
import { test } from "node:test";
import assert from "node:assert/strict";
import { World } from "../harness.mjs";
import { installTwoVersions } from "../fixtures.mjs";

const visibleCells = (page) =>
  page.$$eval("#env-result-grid .env-item", (els) =>
    els.filter((e) => getComputedStyle(e).display !== "none").map((e) => e.id));

test("version lists and the inventory follow the version and the switches", async (t) => {
  const world = await World.create(t);
  await installTwoVersions(world);
  await world.open();
  const page = world.page;

  // Both lists hold the versions in the order found; nothing is preselected.
  await world.eventually(async () =>
    assert.deepEqual(await page.$$eval("#su-version-dropdown .dropdown-item", (els) => els.map((e) => e.textContent)),
      ["SketchUp 2023", "SketchUp 2024"]));
  assert.deepEqual(await page.$$eval("#restore-su-dropdown .dropdown-item", (els) => els.map((e) => e.textContent)),
    ["SketchUp 2023", "SketchUp 2024"]);
  await page.click("#home-backup-btn");
  assert.equal(await world.text("#su-version-text"), "选择 SketchUp 版本...");
  assert.equal(await page.isDisabled("#start-backup-btn"), true);
  for (const id of ["#val-plugins", "#val-shortcuts", "#val-env", "#val-size"]) {
    assert.equal(await world.text(id), "检测中...");
  }

  await page.click("#su-version-display");
  await page.click("#su-version-dropdown >> text=SketchUp 2024");
  assert.equal(await page.isVisible("#su-version-dropdown"), false);
  assert.equal(await world.text("#su-version-text"), "SketchUp 2024");
  assert.equal(await page.inputValue("#backup-su-version"), "2024");
  assert.equal(await page.isEnabled("#start-backup-btn"), true);

  await world.expectText("#val-plugins", "2 个第三方插件");
  const first = world.callsOf("calculate_env_size").at(-1);
  assert.deepEqual(first.args, { suVersion: "2024", backupPlugins: true, backupShortcuts: true, backupEnv: true });
  assert.equal(await world.text("#val-shortcuts"), "12 个系统快捷键");
  assert.equal(await world.text("#val-env"), "系统设置 + 2 个模板/样式");
  assert.equal(await world.text("#val-size"), `约 ${first.value.total_mb} MB`);

  // Each switch change runs the inventory again with the switches as they now are.
  const cases = [
    { click: "backup-plugins", args: [false, true, true], cells: ["item-shortcuts", "item-env", "item-size"] },
    { click: "backup-shortcuts", args: [false, false, true], cells: ["item-env", "item-size"] },
    { click: "backup-env", args: [false, false, false], cells: [] },
    { click: "backup-env", args: [false, false, true], cells: ["item-env", "item-size"] },
  ];
  for (const c of cases) {
    const before = world.callsOf("calculate_env_size").length;
    await page.click(`label:has(#${c.click})`);
    await world.eventually(async () => {
      const calls = world.callsOf("calculate_env_size");
      assert.equal(calls.length, before + 1, c.click);
      assert.equal(calls.at(-1).done, true);
      assert.deepEqual(await visibleCells(page), c.cells, c.click);
    });
    const [backupPlugins, backupShortcuts, backupEnv] = c.args;
    assert.deepEqual(world.callsOf("calculate_env_size").at(-1).args,
      { suVersion: "2024", backupPlugins, backupShortcuts, backupEnv });
  }
  await world.expectText("#val-env", "系统设置 + 2 个模板/样式");

  // An empty version: the preferences cell reads plainly, counts are zero.
  await page.click("#su-version-display");
  await page.click("#su-version-dropdown >> text=SketchUp 2023");
  await world.expectText("#su-version-text", "SketchUp 2023");
  await world.expectText("#val-env", "系统设置");
  await world.expectText("#val-size", "约 0 MB");

  // All switches off: the message box, and no dialog opens.
  await page.click("label:has(#backup-env)");
  await world.eventually(async () => assert.deepEqual(await visibleCells(page), []));
  await page.click("#start-backup-btn");
  await world.eventually(() => assert.deepEqual(world.alerts, ["请至少选择一项需要备份的内容！"]));
  assert.deepEqual(world.dialogs, []);
  assert.equal(world.callsOf("create_backup").length, 0);

  // The restore list sets its own selector and enables the restore button.
  await page.click("#panel-backup .back-btn");
  await page.click("#home-restore-btn");
  assert.equal(await page.isDisabled("#start-restore-btn"), true);
  await page.click("#restore-su-display");
  await page.click("#restore-su-dropdown >> text=SketchUp 2024");
  assert.equal(await world.text("#restore-su-text"), "SketchUp 2024");
  assert.equal(await page.inputValue("#restore-su-version"), "2024");
  assert.equal(await page.isEnabled("#start-restore-btn"), true);
});

test("a version list opens upwards when less than 160 px are left below it", async (t) => {
  const world = await World.create(t);
  await installTwoVersions(world);
  await world.open();
  const page = world.page;
  await page.click("#home-backup-btn");
  await world.settle();
  const bottom = await page.$eval("#su-version-display", (e) => e.getBoundingClientRect().bottom);

  for (const [space, up] of [[159, true], [160, false], [400, false]]) {
    await page.setViewportSize({ width: 860, height: Math.ceil(bottom) + space });
    const exact = await page.$eval("#su-version-display", (e) => window.innerHeight - e.getBoundingClientRect().bottom);
    await page.click("#su-version-display");
    assert.equal(await page.isVisible("#su-version-dropdown"), true);
    assert.equal(await page.$eval("#su-version-dropdown", (e) => e.classList.contains("drop-up")), exact < 160, `space ${exact}`);
    assert.equal(exact < 160, up, `space ${exact}`);
    await page.click("#su-version-display");
    assert.equal(await page.isVisible("#su-version-dropdown"), false);
  }
});

test("a failing version scan shows 读取失败 and is logged", async (t) => {
  const world = await World.create(t);
  await installTwoVersions(world);
  world.failCommand("detect_su_versions", "权限不足");
  await world.open();
  await world.expectText("#su-version-text", "读取失败");
  assert.equal(await world.text("#restore-su-text"), "读取失败");
  assert.equal(await world.page.$$eval(".dropdown-item", (els) => els.length), 0);
  assert.ok(world.consoleErrors.some((text) => text.startsWith("检测版本失败:")), world.consoleErrors.join("\n"));
});

test("a failing inventory shows 读取失败 in every cell", async (t) => {
  const world = await World.create(t);
  await installTwoVersions(world);
  await world.open();
  const page = world.page;
  await page.click("#home-backup-btn");
  await page.click("#su-version-display");
  await page.click("#su-version-dropdown >> text=SketchUp 2024");
  await world.expectText("#val-plugins", "2 个第三方插件");
  world.failCommand("calculate_env_size", "无法定位 SU Roaming 目录");
  await page.click("label:has(#backup-plugins)");
  for (const id of ["#val-plugins", "#val-shortcuts", "#val-env", "#val-size"]) await world.expectText(id, "读取失败");
});
