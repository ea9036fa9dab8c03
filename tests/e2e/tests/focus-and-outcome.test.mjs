// Where focus goes when a dialog, list or menu closes; what the restore panel says
// once a restore has succeeded or failed; the start without any SketchUp.
import { test } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { readdir, readFile, writeFile } from "node:fs/promises";
import { World, exists } from "../harness.mjs";
import { installTwoVersions, makeV2, readZip } from "../fixtures.mjs";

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

async function planShown(world, n) {
  await world.eventually(() => assert.equal(world.callsOf("plan_restore")[n - 1]?.done, true));
  await world.eventually(async () => assert.notEqual(await world.text("#restore-plan"), "正在计算恢复计划..."));
}


const focused = (page) => page.evaluate(() => {
  const e = document.activeElement;
  return e === document.body ? "body" : e?.id || e?.textContent;
});

/// Whether `selector`'s box lies wholly inside the scrolled content area.
const inView = (page, selector) => page.$eval(selector, (e) => {
  const box = e.getBoundingClientRect();
  const area = document.querySelector(".content").getBoundingClientRect();
  return box.height > 0 && box.top >= area.top && box.bottom <= area.bottom;
});

test("focus goes back to the opener when a dialog, list or menu closes, or to the menu button", async (t) => {
  const world = await World.create(t);
  await installTwoVersions(world);
  await world.open();
  const page = world.page;
  await world.settle();

  // Opened from a menu entry with the mouse: the entry is hidden once the dialog is
  // open, so Escape gives focus to the menu button and Tab goes on from there.
  for (const [entry, modal] of [["menu-settings", "settings-modal"], ["menu-about", "about-modal"]]) {
    await page.click("#menu-btn");
    await page.click(`#${entry}`);
    assert.equal(await page.isVisible(`#${modal}`), true, modal);
    await page.keyboard.press("Escape");
    assert.equal(await page.isVisible(`#${modal}`), false, modal);
    assert.equal(await focused(page), "menu-btn", modal);
    await page.keyboard.press("Tab");
    assert.equal(await focused(page), "minimize-btn", modal);
  }

  // The same from the keyboard alone, Settings then About.
  for (const [steps, modal] of [[[], "settings-modal"], [["Tab"], "about-modal"]]) {
    await page.focus("#menu-btn");
    await page.keyboard.press("Enter");
    for (const key of steps) await page.keyboard.press(key);
    await page.keyboard.press("Enter");
    assert.equal(await page.evaluate(() => document.activeElement.closest(".modal")?.id), modal);
    await page.keyboard.press("Escape");
    assert.equal(await focused(page), "menu-btn", modal);
    await page.keyboard.press("Tab");
    assert.equal(await focused(page), "minimize-btn", modal);
  }

  // The dialog's own close button does the same.
  await page.click("#menu-btn");
  await page.click("#menu-settings");
  await page.click("[data-close-modal='settings-modal']");
  assert.equal(await focused(page), "menu-btn");
  await world.shootBothThemes("focus-after-settings.png");

  // An opener still in sight gets focus back: a dialog opened from a home card.
  await page.focus("#home-backup-btn");
  await page.evaluate(() => window.openModal("about-modal"));
  await page.keyboard.press("Escape");
  assert.equal(await focused(page), "home-backup-btn");

  // A version list: an entry chosen with the mouse gives focus to its selector, and Tab
  // moves on to the next control, not back to the top of the page.
  await page.click("#home-backup-btn");
  await world.settle();
  await page.click("#su-version-display");
  await page.click("#su-version-dropdown >> text=SketchUp 2024");
  assert.equal(await page.isVisible("#su-version-dropdown"), false);
  assert.equal(await focused(page), "su-version-display");
  await page.keyboard.press("Tab");
  assert.equal(await focused(page), "backup-plugins");

  // Opened from the keyboard and closed by Escape from the page (focus on an entry).
  await page.focus("#su-version-display");
  await page.keyboard.press("ArrowDown");
  assert.equal(await focused(page), "SketchUp 2024");
  await page.evaluate(() => document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })));
  assert.equal(await page.isVisible("#su-version-dropdown"), false);
  assert.equal(await focused(page), "su-version-display");

  // The menu: Escape on an entry, then a click elsewhere while an entry has focus.
  await page.focus("#menu-btn");
  await page.keyboard.press("Enter");
  assert.equal(await focused(page), "menu-settings");
  await page.keyboard.press("Escape");
  assert.equal(await focused(page), "menu-btn");
  await page.keyboard.press("Enter");
  await page.evaluate(() => document.body.click());
  assert.equal(await page.isVisible("#title-menu"), false);
  assert.equal(await focused(page), "menu-btn");
  assert.deepEqual(world.pageErrors, []);
});

test("a restore that succeeds says what it did, in view, with the safety backup and its folder", async (t) => {
  const world = await World.create(t);
  await installTwoVersions(world);
  await world.installVersion("2023", { files: { "Plugins/tidewell_tools.rb": "# older\n", "Plugins/old_tool.rb": "# old\n" } });
  const archive = path.join(world.files, "from 2024.vyr");
  await makeV2(world, archive, "办公室的环境");
  await world.open();
  const page = world.page;
  await page.click("#home-restore-btn");
  await chooseArchive(world, archive);
  await chooseTarget(world, "2023");
  await planShown(world, 1);
  const plan = world.callsOf("plan_restore")[0].value;
  assert.ok((await world.text("#restore-plan .plan-summary")).startsWith("将替换 插件 1 个文件"));
  await page.click("label:has(#restore-auto-backup)");

  const safety = path.join(world.files, "恢复前 2023.vyr");
  world.answerSave(safety);
  await page.$eval(".content", (e) => e.scrollTo(0, 0));
  assert.equal(await inView(page, "#restore-result-msg"), false, "the result line starts below the fold");
  await page.click("#start-restore-btn");
  await world.expectText("#start-restore-btn", "✅ 恢复成功！启动 SketchUp 查看");

  // The plan line now says what was done, with the counts of the plan it showed.
  const names = { Plugins: "插件", Templates: "模板", Styles: "样式" };
  const folders = plan.folders.map((f, i) =>
    `${i === 0 ? "已替换 " : ""}${names[f.name]} ${f.replaced.count} 个文件，新增 ${f.added.count} 个，删除 ${f.removed.count} 个`);
  const expected = "✅ " + [...folders, `替换偏好设置 ${plan.preference_sections.length} 项`].join("；");
  await world.expectText("#restore-plan", expected);
  assert.equal(await page.$eval("#restore-plan", (e) => e.className), "plan-line done");
  assert.equal(await page.$$eval("#restore-plan .plan-warn", (els) => els.length), 0);

  // The result line: where to, and the safety backup with its button, scrolled into view.
  const lines = await page.$$eval("#restore-result-msg .result-line", (els) => els.map((e) => e.textContent));
  assert.deepEqual(lines, ["已恢复到 SketchUp 2023：插件、快捷键、偏好。", `恢复前的环境已备份至 ${safety}在文件夹中显示`]);
  assert.equal(await page.$eval("#restore-result-msg", (e) => e.className), "result-msg show");
  await world.eventually(async () => assert.equal(await inView(page, "#restore-result-msg"), true));
  assert.ok(await exists(safety));
  assert.equal((await readZip(safety)).manifest.su_version, "2023");
  await world.shootBothThemes("restore-done.png");

  await page.click("#restore-result-msg .result-link");
  await world.eventually(async () => assert.deepEqual(await world.toolCalls("explorer"), [["/select,", safety]]));
  assert.deepEqual(world.callsOf("show_in_folder").map((c) => c.args), [{ path: safety }]);

  // A new choice: the result line goes, the plan line plans again.
  await page.click("label:has(#restore-env)");
  await planShown(world, 2);
  assert.equal(await page.$eval("#restore-result-msg", (e) => e.classList.contains("show")), false);
  assert.ok((await world.text("#restore-plan")).startsWith("将替换 插件 "));
  assert.deepEqual(world.alerts, []);
  assert.deepEqual(world.pageErrors, []);
});

test("a quick restore says where to and where the former environment went", async (t) => {
  const world = await World.create(t);
  await installTwoVersions(world);
  const archive = path.join(world.files, "q.vyr");
  await makeV2(world, archive);
  world.cliArgs = ["vedozerud.exe", "--restore", archive, "2023"];
  await world.open();
  const page = world.page;
  await world.eventually(async () => assert.equal(await page.isVisible("#panel-quick-restore"), true));
  await page.click("label:has(#qr-shortcuts)");
  await page.click("label:has(#qr-auto-backup)");
  const safety = path.join(world.files, "safety.vyr");
  world.answerSave(safety);
  await page.click("#qr-start-btn");
  await world.expectText("#qr-start-btn", "✅ 恢复成功！启动 SketchUp 查看");
  const lines = await page.$$eval("#qr-result-msg .result-line", (els) => els.map((e) => e.textContent));
  assert.deepEqual(lines, ["已恢复到 SketchUp 2023：插件、偏好。", `恢复前的环境已备份至 ${safety}在文件夹中显示`]);
  await world.eventually(async () => assert.equal(await inView(page, "#qr-result-msg"), true));
  await page.click("#qr-result-msg .result-link");
  await world.eventually(() => assert.deepEqual(world.callsOf("show_in_folder").map((c) => c.args), [{ path: safety }]));
});

test("a restore that fails says in one line what it changed", async (t) => {
  const world = await World.create(t);
  await installTwoVersions(world);
  // Refused by the restore's own checks before anything moves: the target's preference
  // file is not JSON, so its settings can't be merged.
  await world.installVersion("2023", { files: { "Plugins/keep.rb": "# mine\n" }, priv: "{ not json" });
  const good = path.join(world.files, "good.vyr");
  await makeV2(world, good, "好的档案");
  // Not an archive at all: the restore stops where it opens it.
  const broken = path.join(world.files, "broken.vyr");
  await writeFile(broken, "not an archive at all");
  await world.open();
  const page = world.page;
  await page.click("#home-restore-btn");
  await chooseTarget(world, "2023");

  const cases = [
    {
      name: "refused before any change",
      file: good,
      line: (error) => {
        assert.ok(error.endsWith("；未做任何更改"), error);
        return "恢复失败，未做任何更改：SketchUp 2023 的插件、快捷键、偏好均保持原样。";
      },
    },
    {
      name: "a failure whose answer says nothing of changes",
      file: broken,
      line: (error) => {
        assert.ok(!error.includes("未做任何更改"), error);
        return `恢复失败: ${error}`;
      },
    },
    {
      // A rollback that cannot finish can't be brought about here: its answer stands in.
      name: "a rollback that could not finish",
      file: good,
      fail: "写入文件失败: 磁盘已满；回滚未能完成（下次启动本工具或再次恢复此版本时会自动完成）: 拒绝访问",
      line: () => "恢复失败，回滚未能完成：插件、快捷键、偏好 可能停在恢复中途，下次启动本工具或再次恢复此版本时会自动完成回滚。",
    },
  ];
  for (const c of cases) {
    if (c.fail) world.failCommand("execute_restore", c.fail);
    await chooseArchive(world, c.file);
    const restores = world.callsOf("execute_restore").length;
    const alerts = world.alerts.length;
    await page.click("#start-restore-btn");
    await world.eventually(() => assert.equal(world.callsOf("execute_restore")[restores]?.done, true));
    const call = world.callsOf("execute_restore")[restores];
    assert.equal(call.ok, false, c.name);
    await world.eventually(() => assert.equal(world.alerts.length, alerts + 1));
    await world.expectText("#restore-result-msg", c.line(call.error));
    assert.equal(await page.$eval("#restore-result-msg", (e) => e.className), "result-msg error show", c.name);
    await world.eventually(async () => assert.equal(await inView(page, "#restore-result-msg"), true));
    await world.expectText("#start-restore-btn", "开始恢复环境");
    if (c === cases[0]) await world.shootBothThemes("restore-failed.png");
  }
  // Nothing of the target changed.
  assert.deepEqual(await readdir(path.join(world.roamingDir("2023"), "Plugins")), ["keep.rb"]);
  assert.equal(await readFile(path.join(world.localDir("2023"), "PrivatePreferences.json"), "utf8"), "{ not json");
  assert.deepEqual(world.pageErrors, []);
});
