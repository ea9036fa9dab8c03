// The quick-restore mode: started with `--restore PATH VERSION`.
import { test } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { writeFile } from "node:fs/promises";
import { World, exists, PROGRAM, TIME_ZONE, VERSION } from "../harness.mjs";
import { installTwoVersions, writeZip, legacyEntries, localMinuteOf, makeV2 } from "../fixtures.mjs";


const activePanels = (page) => page.$$eval(".panel.active", (els) => els.map((e) => e.id));

test("--restore PATH 2023 opens the quick panel and restores there; the first group wins", async (t) => {
  const world = await World.create(t);
  await installTwoVersions(world);
  const archive = path.join(world.files, `C:\\Users\\张三\\Desktop\\"环境" 'A'.vyr`);
  const manifest = await makeV2(world, archive);
  const other = path.join(world.files, "other.vyr");
  world.cliArgs = [PROGRAM, "--restore", archive, "2023", "--restore", other, "2024"];
  await world.open();
  const page = world.page;

  await world.eventually(async () => assert.deepEqual(await activePanels(page), ["panel-quick-restore"]));
  assert.deepEqual(world.setSizes, [[720, 580]]);
  // The host keeps the window centred on its old centre instead of its corner.
  assert.deepEqual(world.setSizeOptions, [{ center: true }]);
  assert.deepEqual(page.viewportSize(), { width: 720, height: 580 });
  assert.deepEqual(world.callsOf("read_backup_info").map((c) => c.args), [{ filePath: archive }]);
  assert.equal(await world.text("#qr-file"), archive);
  assert.equal(await world.text("#qr-version"), "SU 2023");
  assert.equal(await world.text("#qr-info-os"), `Tidewell Sync ${VERSION}`);
  assert.equal(await world.text("#qr-info-time"), localMinuteOf(manifest.created_at, TIME_ZONE));
  assert.equal(await world.text("#qr-info-plugins-count"), `${manifest.payload.plugins_count} 个第三方插件`);
  assert.equal(await world.text("#qr-info-shortcuts-count"), "12 个系统快捷键");
  assert.equal(await world.text("#qr-info-env-count"), `系统设置 + ${manifest.payload.env_count} 个模板/样式`);
  assert.equal(await page.$$eval("#panel-quick-restore .back-btn", (els) => els.length), 0);

  await page.click("#qr-start-btn");
  await world.expectText("#qr-start-btn", "✅ 恢复成功！启动 SketchUp 查看");
  assert.equal(await page.isDisabled("#qr-start-btn"), true);
  assert.deepEqual(world.callsOf("execute_restore").map((c) => c.args),
    [{ filePath: archive, suVersion: "2023", restorePlugins: true, restoreShortcuts: true, restoreEnv: true }]);
  assert.ok(await exists(path.join(world.roamingDir("2023"), "Plugins", "tidewell_tools.rb")));
  assert.ok(await exists(path.join(world.roamingDir("2023"), "Templates", "Temp.skp")));
});

test("quick-panel details of a v1, a zero-count v2 and a broken archive", async (t) => {
  const cases = [
    {
      name: "v1 without shortcuts",
      entries: legacyEntries({ manager_version: "2.0", created_at: "2024-11-02T23:59:00" }),
      expect: { os: "澄岚集 2.0", time: "2024-11-02 23:59", plugins: "包含", shortcuts: "未包含", env: "未包含" },
      switches: { plugins: true, shortcuts: false, env: false },
    },
    {
      name: "v2 with zero counts and no shortcut count",
      entries: {
        "manifest.json": JSON.stringify({
          created_at: "2025-03-14T09:00:00+08:00", creator_version: "", su_version: "2024",
          payload: { has_plugins: true, plugins_count: 0, has_shortcuts: true, has_env: true, env_count: 0 },
        }),
      },
      expect: { os: "Tidewell Sync", time: "2025-03-14 09:00", plugins: "0 个第三方插件", shortcuts: "包含", env: "系统设置" },
      switches: { plugins: true, shortcuts: true, env: true },
    },
    {
      name: "broken",
      bytes: "not an archive",
      expect: { os: "❌ 解析失败", time: "-", plugins: "-", shortcuts: "-", env: "-" },
      switches: { plugins: true, shortcuts: true, env: true },
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async (st) => {
      const world = await World.create(st);
      await installTwoVersions(world);
      const file = path.join(world.files, "q.vyr");
      if (c.entries) await writeZip(file, c.entries);
      else await writeFile(file, c.bytes);
      world.cliArgs = [PROGRAM, "--restore", file, "2024"];
      await world.open();
      const page = world.page;
      await world.eventually(async () => assert.deepEqual(await activePanels(page), ["panel-quick-restore"]));
      assert.deepEqual({
        os: await world.text("#qr-info-os"),
        time: await world.text("#qr-info-time"),
        plugins: await world.text("#qr-info-plugins-count"),
        shortcuts: await world.text("#qr-info-shortcuts-count"),
        env: await world.text("#qr-info-env-count"),
      }, c.expect);
      const switches = await page.evaluate(() => Object.fromEntries(["plugins", "shortcuts", "env"].map((k) => {
        const input = document.getElementById(`qr-${k}`);
        return [k, input.checked && !input.disabled];
      })));
      assert.deepEqual(switches, c.switches);
      // The quick panel greys nothing.
      assert.deepEqual(await page.$$eval("#panel-quick-restore [style*='opacity']", (els) => els.length), 0);
    });
  }
});

test("--restore with only one argument after it leaves the home panel", async (t) => {
  const world = await World.create(t);
  await installTwoVersions(world);
  world.cliArgs = [PROGRAM, "--restore", path.join(world.files, "x.vyr")];
  await world.open();
  await world.eventually(() => assert.equal(world.callsOf("get_cli_args")[0]?.done, true));
  await world.eventually(() => assert.equal(world.callsOf("detect_su_versions")[0]?.done, true));
  await world.page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
  assert.deepEqual(await activePanels(world.page), ["panel-home"]);
  assert.deepEqual(world.setSizes, []);
  assert.equal(world.callsOf("read_backup_info").length, 0);
  assert.equal(await world.text("#qr-version"), "读取中...");
});

test("the quick panel and the restore panel describe an archive in the same words", async (t) => {
  const world = await World.create(t);
  await installTwoVersions(world);
  const made = path.join(world.files, "made.vyr");
  await makeV2(world, made, "说明");
  const partial = path.join(world.files, "partial.vyr");
  await writeZip(partial, {
    "manifest.json": JSON.stringify({
      created_at: "2025-03-14T23:30:00Z", creator: "Tidewell Sync", creator_version: "0.4.0", su_version: "2023",
      payload: { has_plugins: true, has_shortcuts: true, shortcuts_count: 0, has_env: true },
    }),
  });
  const legacy = path.join(world.files, "legacy.vyr");
  await writeZip(legacy, legacyEntries({ manager_version: "2.3.1", created_at: "2024-11-02T12:00:00", includes_shortcuts: true }));

  await world.open();
  const page = world.page;
  // The page listens for later starts once it has asked for a running task.
  await world.eventually(() => assert.equal(world.callsOf("get_running_task")[0]?.done, true));
  const pairs = [
    ["qr-info-os", "info-os"], ["qr-info-time", "info-time"], ["qr-info-plugins-count", "info-plugins-count"],
    ["qr-info-shortcuts-count", "info-shortcuts-count"], ["qr-info-env-count", "info-env-count"],
  ];
  for (const file of [made, partial, legacy]) {
    // The quick panel, as a later start of the program asks for it.
    const before = world.callsOf("read_backup_info").length;
    await world.emit("later-start", { args: [PROGRAM, "--restore", file, "2024"] });
    await world.eventually(() => assert.equal(world.callsOf("read_backup_info")[before]?.done, true));
    await world.eventually(async () => assert.deepEqual(await activePanels(page), ["panel-quick-restore"]));
    const quick = await page.evaluate((ids) => ids.map((id) => document.getElementById(id).textContent), pairs.map((p) => p[0]));
    // The same archive chosen in the restore panel.
    await page.evaluate(() => window.switchPanel("panel-restore"));
    world.answerOpen(file);
    await page.click("#restore-file-display");
    await world.eventually(() => assert.equal(world.callsOf("read_backup_info")[before + 1]?.done, true));
    await world.eventually(async () => assert.notEqual(await world.text("#info-os"), "读取中..."));
    const full = await page.evaluate((ids) => ids.map((id) => document.getElementById(id).textContent), pairs.map((p) => p[1]));
    assert.deepEqual(quick, full, file);
    assert.ok(!quick.some((text) => text.includes("?")), quick.join("|"));
  }
  assert.equal(await world.text("#info-shortcuts-count"), "包含");
  assert.deepEqual(world.pageErrors, []);
});
