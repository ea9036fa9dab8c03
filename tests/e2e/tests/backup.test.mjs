// Making a backup from the backup panel, down to the archive on disk.
import { test } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { World, exists, TIME_ZONE, VERSION } from "../harness.mjs";
import { installTwoVersions, readZip, todayStamp, HOSTILE } from "../fixtures.mjs";


const progressOf = (page, id) => page.$eval(id, (e) => e.style.getPropertyValue("--progress"));

async function openBackupPanel(world, version) {
  await installTwoVersions(world);
  await world.open();
  await world.page.click("#home-backup-btn");
  await world.page.click("#su-version-display");
  await world.page.click(`#su-version-dropdown >> text=SketchUp ${version}`);
  await world.eventually(async () => {
    const calls = world.callsOf("calculate_env_size");
    assert.equal(calls.at(-1)?.done, true);
    assert.doesNotMatch(await world.text("#val-size"), /中\.\.\./);
  });
}

test("a backup: save dialog, progress, green success, reveal, reset on a switch change", async (t) => {
  const world = await World.create(t);
  await openBackupPanel(world, "2024");
  const page = world.page;
  const button = "#start-backup-btn";
  await page.fill("#backup-desc", HOSTILE);

  // A cancelled dialog changes nothing.
  world.answerSave(null);
  await page.click(button);
  await world.eventually(() => assert.equal(world.dialogs.length, 1));
  // Proposed in the library, named after the version, this computer and the minute.
  const proposed = world.callsOf("propose_backup_path")[0];
  assert.deepEqual(proposed.args, { suVersion: "2024" });
  assert.equal(path.dirname(proposed.value), world.library);
  assert.deepEqual(world.dialogs[0], {
    kind: "save",
    options: {
      filters: [{ name: "Tidewell Backup", extensions: ["vyr"] }],
      defaultPath: proposed.value,
    },
  });
  assert.equal(await world.text(button), "创建环境备份");
  assert.equal(await page.isEnabled(button), true);
  assert.equal(await progressOf(page, button), "");
  assert.equal(await page.$eval("#backup-result-msg", (e) => e.classList.contains("show")), false);
  assert.equal(world.callsOf("create_backup").length, 0);

  // A path with backslashes and quotes, held while the fill grows.
  const target = path.join(world.files, `备份 <img src=x onerror=alert(2)> a\\b "q" 'x'.vyr`);
  world.answerSave(target);
  const release = world.hold("create_backup");
  await page.click(button);
  await world.expectText(button, "正在封装环境数据...");
  assert.equal(await page.isDisabled(button), true);
  await world.eventually(async () => {
    const p = parseFloat(await progressOf(page, button));
    assert.ok(p > 0 && p <= 85, `progress ${p}`);
  });
  release();
  await world.expectText(button, "✅ 备份创建成功");
  assert.equal(await page.$eval(button, (e) => e.classList.contains("success")), true);
  assert.equal(await progressOf(page, button), "100%");
  assert.equal(await page.isDisabled(button), true);
  const fill = await page.$eval(button, (e) => getComputedStyle(e, "::before").backgroundColor);
  assert.equal(fill, "rgba(40, 167, 69, 0.9)");

  const [call] = world.callsOf("create_backup");
  const inventory = world.callsOf("calculate_env_size").at(-1).value;
  assert.deepEqual(call.args, {
    suVersion: "2024",
    backupPlugins: true,
    backupShortcuts: true,
    backupEnv: true,
    desc: HOSTILE,
    outputPath: target,
    creatorVersion: VERSION,
    useCompression: false,
    pluginsCount: inventory.plugins_count,
    shortcutsCount: inventory.shortcuts_count,
    envCount: inventory.env_count,
  });
  assert.equal(call.value, "备份创建成功！");

  // The archive is where the dialog said, with the user's extensions and no built-in one.
  const zip = await readZip(target);
  assert.equal(zip.manifest.description, HOSTILE);
  assert.equal(zip.manifest.su_version, "2024");
  assert.equal(zip.manifest.creator_version, VERSION);
  assert.deepEqual(zip.methods, [0]);
  for (const name of ["manifest.json", "Plugins/tidewell_tools.rb", "Plugins/tidewell_tools/main.rb",
    "Plugins/measure.rbe", "Styles/Mine.style", "Templates/Temp.skp"]) {
    assert.ok(zip.names.includes(name), `${name} in ${zip.names}`);
  }
  assert.ok(!zip.names.some((n) => n.includes("su_pcp")), zip.names.join(","));

  // The result line shows the path as text and reveals exactly that file.
  const line = page.locator("#backup-result-msg");
  assert.equal(await line.textContent(), `已保存至: ${target}`);
  assert.equal(await page.$eval("#backup-result-msg", (e) => e.classList.contains("show")), true);
  const highlight = line.locator(".highlight");
  assert.equal(await highlight.getAttribute("title"), "点击在文件夹中显示");
  await highlight.click();
  await world.eventually(async () => assert.deepEqual(await world.toolCalls("explorer"), [["/select,", target]]));
  assert.deepEqual(world.callsOf("show_in_folder").map((c) => c.args), [{ path: target }]);
  // The description never became markup.
  assert.equal(await page.$$eval("img:not([src^='assets/'])", (els) => els.length), 0);
  assert.deepEqual(world.alerts, []);

  // A switch change returns the button to idle and runs the inventory again.
  const inventories = world.callsOf("calculate_env_size").length;
  await page.click("label:has(#backup-shortcuts)");
  await world.expectText(button, "创建环境备份");
  assert.equal(await page.$eval(button, (e) => e.classList.contains("success")), false);
  assert.equal(await progressOf(page, button), "0%");
  assert.equal(await page.isEnabled(button), true);
  assert.equal(await page.$eval("#backup-result-msg", (e) => e.classList.contains("show")), false);
  assert.equal(world.callsOf("calculate_env_size").length, inventories + 1);

  // Going back home and into the panel again resets a succeeded button too.
  world.answerSave(path.join(world.files, "second.vyr"));
  await page.click(button);
  await world.expectText(button, "✅ 备份创建成功");
  await page.click("#panel-backup .back-btn");
  await page.click("#home-backup-btn");
  assert.equal(await world.text(button), "创建环境备份");
  assert.equal(await page.isEnabled(button), true);
  const second = await readZip(path.join(world.files, "second.vyr"));
  // The switches as they were reach the archive.
  assert.equal(second.manifest.payload.has_plugins, true);
  assert.equal(second.manifest.payload.has_shortcuts, false);
  assert.equal(second.manifest.payload.has_env, true);
});

test("a failing backup shows the host's message in red and the button is usable again", async (t) => {
  const world = await World.create(t);
  await openBackupPanel(world, "2024");
  const page = world.page;
  const button = "#start-backup-btn";
  const target = path.join(world.files, "no such folder", "x.vyr");
  world.answerSave(target);
  await page.click(button);
  await world.eventually(() => assert.equal(world.callsOf("create_backup")[0]?.done, true));
  const [call] = world.callsOf("create_backup");
  assert.equal(call.ok, false);
  await world.expectText("#backup-result-msg", `❌ 备份失败: ${call.error}`);
  assert.equal(await page.$eval("#backup-result-msg", (e) => getComputedStyle(e).color), "rgb(255, 77, 79)");
  assert.equal(await world.text(button), "创建环境备份");
  assert.equal(await page.isEnabled(button), true);
  assert.equal(await progressOf(page, button), "0%");
  assert.equal(await exists(target), false);
});

test("the compression setting reaches the archive", async (t) => {
  const world = await World.create(t);
  await openBackupPanel(world, "2024");
  const page = world.page;
  await page.click("#menu-btn");
  await page.click("#menu-settings");
  await page.click("label:has(#compression-toggle)");
  await page.click("[data-close-modal='settings-modal']");
  const target = path.join(world.files, "small.vyr");
  world.answerSave(target);
  await page.click("#start-backup-btn");
  await world.expectText("#start-backup-btn", "✅ 备份创建成功");
  assert.equal(world.callsOf("create_backup")[0].args.useCompression, true);
  assert.deepEqual((await readZip(target)).methods, [8]);
});

test("without a library path (no documents folder) the save dialog proposes a plain name", async (t) => {
  const world = await World.create(t);
  world.failCommand("propose_backup_path", "无法定位文档文件夹");
  await openBackupPanel(world, "2024");
  world.answerSave(null);
  await world.page.click("#start-backup-btn");
  await world.eventually(() => assert.equal(world.dialogs.length, 1));
  assert.equal(world.dialogs[0].options.defaultPath, `MyBackup_SU2024_${todayStamp(TIME_ZONE)}.vyr`);
  assert.equal(await world.text("#start-backup-btn"), "创建环境备份");
  assert.equal(world.callsOf("create_backup").length, 0);
});
