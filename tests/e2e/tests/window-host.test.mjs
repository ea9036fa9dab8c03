// What the page does with the window's own knowledge: a backup or restore that
// runs while the page (re)loads, a double-clicked archive (--open FILE), a later
// start's command line, a window without a system backdrop, and which of the
// window's boxes are failures.
import { test } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { World, PROGRAM } from "../harness.mjs";
import { installTwoVersions, makeV2 } from "../fixtures.mjs";

const activePanels = (page) => page.$$eval(".panel.active", (els) => els.map((e) => e.id));

/// With VEDO_DOCS_SHOTS set, saves the window's view under that name.
async function shoot(world, name) {
  const dir = process.env.VEDO_DOCS_SHOTS;
  if (!dir) return;
  await world.settle();
  await world.page.screenshot({ path: path.join(dir, name) });
}

test("a page loaded while a task runs shows it, refuses nothing twice, and shows how it ended", async (t) => {
  const cases = [
    {
      name: "a restore that fails",
      command: "execute_restore", button: "#start-restore-btn", detail: "#restore-progress-detail",
      panel: "panel-restore", running: "正在安全解压并部署环境...", task: "restore",
      end: { ok: false, error: "磁盘已满" }, after: "开始恢复环境", box: { kind: "error", text: "恢复失败：磁盘已满" },
    },
    {
      name: "a backup that succeeds",
      command: "create_backup", button: "#start-backup-btn", detail: "#backup-progress-detail",
      panel: "panel-backup", running: "正在封装环境数据...", task: "backup",
      end: { ok: true, result: "/tmp/a.vyr" }, after: "✅ 备份创建成功", box: null,
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async (st) => {
      const world = await World.create(st);
      await installTwoVersions(world);
      const progress = { task: c.task, filesDone: 3, filesTotal: 10, bytesDone: 1048576, bytesTotal: 2097152 };
      const task = { id: 4, command: c.command, args: {}, running: true, progress };
      world.answerCommand("get_running_task", task);
      await world.open();
      const page = world.page;
      await world.eventually(async () => assert.deepEqual(await activePanels(page), [c.panel]));
      await world.expectText(c.button, c.running);
      assert.equal(await page.isDisabled(c.button), true);
      assert.equal(await world.text(c.detail), "已处理 3 / 10 个文件 · 1.0 / 2.0 MB");
      assert.equal(await page.$eval(c.button, (e) => e.style.getPropertyValue("--progress")), "50%");

      // Its reports go on reaching the button.
      await world.emit("progress", { ...progress, filesDone: 9, bytesDone: 2000000 });
      assert.equal(await world.text(c.detail), "已处理 9 / 10 个文件 · 1.9 / 2.0 MB");

      await world.eventually(() => assert.equal(world.callsOf("detect_su_versions")[0]?.done, true));
      await world.emit("task-ended", { ...task, running: false, ...c.end });
      await world.expectText(c.button, c.after);
      // A failure lets the user try again; a success stays done until a new choice.
      assert.equal(await page.isDisabled(c.button), c.end.ok);
      if (c.box) await world.eventually(() => assert.deepEqual(world.messages, [c.box]));
      else assert.deepEqual(world.messages, []);

      // The same outcome is told once per window session, not again after a reload.
      world.answerCommand("get_running_task", { ...task, running: false, ...c.end });
      await world.open();
      await world.eventually(() => assert.equal(world.callsOf("get_running_task").length, 2));
      await world.settle();
      assert.equal(world.messages.length, c.box ? 1 : 0);
    });
  }
});

test("nothing ran before: the page starts as it always did", async (t) => {
  const world = await World.create(t);
  await installTwoVersions(world);
  await world.open();
  await world.eventually(() => assert.equal(world.callsOf("get_running_task")[0]?.done, true));
  assert.equal(world.callsOf("get_running_task")[0].value, null);
  assert.deepEqual(await activePanels(world.page), ["panel-home"]);
  assert.deepEqual(world.messages, []);
});

test("--open FILE (a double-clicked archive) opens the restore panel with it chosen", async (t) => {
  const world = await World.create(t);
  await installTwoVersions(world);
  const archive = path.join(world.files, "环境 备份.vyr");
  await makeV2(world, archive, "换电脑前的工作环境");
  world.cliArgs = [PROGRAM, "--open", archive];
  await world.open();
  const page = world.page;
  await world.eventually(async () => assert.deepEqual(await activePanels(page), ["panel-restore"]));
  await world.eventually(() => assert.equal(world.callsOf("read_backup_info")[0]?.done, true));
  assert.deepEqual(world.callsOf("read_backup_info").map((c) => c.args), [{ filePath: archive }]);
  assert.equal(await world.text("#restore-file-text"), archive);
  assert.equal(await page.isHidden("#backup-info-card"), false);
  // The window keeps its size: this is the full restore panel, not the quick one.
  assert.deepEqual(world.setSizes, []);
  await world.eventually(async () => assert.notEqual(await world.text("#info-os"), "读取中..."));
  await shoot(world, "open-file.png");
});

test("a later start's command line reaches the open window's page", async (t) => {
  const world = await World.create(t);
  await installTwoVersions(world);
  const archive = path.join(world.files, "later.vyr");
  await makeV2(world, archive);
  await world.open();
  const page = world.page;
  await world.eventually(() => assert.equal(world.callsOf("get_running_task")[0]?.done, true));
  await world.emit("later-start", { args: [PROGRAM, "--open", archive] });
  await world.eventually(async () => assert.deepEqual(await activePanels(page), ["panel-restore"]));
  await world.eventually(async () => assert.equal(await world.text("#restore-file-text"), archive));

  await world.emit("later-start", { args: [PROGRAM, "--restore", archive, "2024"] });
  await world.eventually(async () => assert.deepEqual(await activePanels(page), ["panel-quick-restore"]));
  assert.equal(await world.text("#qr-version"), "SU 2024");
});

test("glass only where the window has a backdrop; elsewhere solid, and the setting says why", async (t) => {
  for (const backdrop of [true, false]) {
    await t.test(`backdrop ${backdrop}`, async (st) => {
      const world = await World.create(st);
      world.backdrop = backdrop;
      await world.page.addInitScript(() => localStorage.setItem("vyr-style", "glass"));
      await world.open();
      const page = world.page;
      const style = () => page.evaluate(() => document.documentElement.getAttribute("data-style"));
      assert.equal(await style(), backdrop ? "glass" : null);
      assert.equal(await page.isChecked("#glass-toggle"), true);
      await page.evaluate(() => window.openModal("settings-modal"));
      assert.equal(await page.isVisible("#glass-note"), !backdrop);
      // Switched off and on again: the choice is stored, the look follows the window.
      await page.click("#glass-toggle + .switch");
      assert.equal(await style(), null);
      assert.equal(await page.isVisible("#glass-note"), false);
      await page.click("#glass-toggle + .switch");
      assert.equal(await style(), backdrop ? "glass" : null);
      assert.equal(await page.evaluate(() => localStorage.getItem("vyr-style")), "glass");
    });
  }
});

test("the window learns the solid background of the theme, at start and on each switch", async (t) => {
  const world = await World.create(t);
  await world.open();
  const page = world.page;
  const solidBackground = () => page.evaluate(() => {
    // The theme's own token, read with the glass style off.
    const root = document.documentElement;
    const style = root.getAttribute("data-style");
    root.removeAttribute("data-style");
    const colour = getComputedStyle(root).getPropertyValue("--app-bg").trim().toLowerCase();
    if (style) root.setAttribute("data-style", style);
    return colour;
  });
  await world.eventually(() => assert.equal(world.backgrounds.length, 1));
  assert.deepEqual(world.backgrounds, [await solidBackground()]);
  await page.evaluate(() => window.openModal("settings-modal"));
  await page.click("#theme-toggle-btn");
  await world.eventually(() => assert.equal(world.backgrounds.length, 2));
  assert.equal(world.backgrounds[1], await solidBackground());
  assert.notEqual(world.backgrounds[1], world.backgrounds[0]);
});

test("the window's boxes: failures with the error icon, requests with the notice icon", async (t) => {
  const world = await World.create(t);
  await installTwoVersions(world);
  const archive = path.join(world.files, "a.vyr");
  await makeV2(world, archive);
  world.failCommand("execute_restore", "磁盘已满");
  world.cliArgs = [PROGRAM, "--open", archive];
  await world.open();
  const page = world.page;
  await world.eventually(() => assert.equal(world.callsOf("read_backup_info")[0]?.done, true));
  await page.click("#restore-su-display");
  await page.click("#restore-su-dropdown >> text=SketchUp 2024");
  await page.evaluate(() => { document.getElementById("restore-auto-backup").checked = false; });
  await page.click("#start-restore-btn");
  await world.eventually(() => assert.equal(world.messages.length, 1));
  assert.equal(world.messages[0].kind, "error");
  assert.match(world.messages[0].text, /磁盘已满/);

  for (const id of ["restore-plugins", "restore-shortcuts", "restore-env"]) {
    await page.evaluate((i) => { document.getElementById(i).checked = false; }, id);
  }
  await page.click("#start-restore-btn");
  await world.eventually(() => assert.equal(world.messages.length, 2));
  assert.deepEqual(world.messages[1], { kind: "info", text: "请至少勾选一项要恢复的内容！" });
});
