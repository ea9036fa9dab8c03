// Real progress: the fill and the figures beneath the button follow the events that
// the backup and the restore send while they work, on a profile large enough to
// take a while, up to 100 % on success and back to nothing on failure.
import { test } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { randomBytes } from "node:crypto";
import { readFile, writeFile, mkdir } from "node:fs/promises";
import { fileURLToPath } from "node:url";
import { World } from "../harness.mjs";

const HERE = path.dirname(fileURLToPath(import.meta.url));
const FILES = 160;
const FILE_BYTES = 256 * 1024;
const MB = (bytes) => (bytes / (1024 * 1024)).toFixed(1);
const textOf = (d) => `已处理 ${d.filesDone} / ${d.filesTotal} 个文件 · ${MB(d.bytesDone)} / ${MB(d.bytesTotal)} MB`;
const fillOf = (d) => `${Math.round((d.bytesDone / d.bytesTotal) * 1000) / 10}%`;

/// Version 2024 with FILES extensions of random (incompressible) bytes; 2023 empty.
async function installLargeProfile(world) {
  const files = {};
  for (let i = 0; i < FILES; i++) files[`Plugins/big_tool/part${String(i).padStart(3, "0")}.bin`] = randomBytes(FILE_BYTES);
  await world.installVersion("2024", { files });
  await world.installVersion("2023");
}

/// Records, for each progress event, the button's fill and the line beneath it just
/// after the page handled it (the page's own listener was registered first).
async function recordProgress(world, button, detail) {
  await world.page.evaluate(([b, d]) => {
    window.__seen = [];
    const first = !window.__watched;
    window.__watched = { b, d };
    if (!first) return;
    window.vedoHost.on("progress", (event) => {
      const { b: button, d: line } = window.__watched;
      window.__seen.push({
        event,
        fill: document.querySelector(button).style.getPropertyValue("--progress"),
        detail: document.querySelector(line).textContent,
      });
    });
  }, [button, detail]);
}

/// Every event of `task` moved the fill to its own share of the bytes and showed its
/// figures; the fill never went back; the run went from nothing to all of it.
async function checkFollowed(world, task) {
  const seen = (await world.page.evaluate(() => window.__seen)).filter((s) => s.event.task === task);
  assert.ok(seen.length >= 3, `only ${seen.length} ${task} events`);
  for (const s of seen) {
    assert.equal(s.event.filesTotal, FILES);
    assert.equal(s.event.bytesTotal, FILES * FILE_BYTES);
    assert.equal(s.fill, fillOf(s.event), JSON.stringify(s));
    assert.equal(s.detail, textOf(s.event));
  }
  const fills = seen.map((s) => parseFloat(s.fill));
  assert.deepEqual(fills, [...fills].sort((a, b) => a - b), fills.join(" "));
  assert.equal(seen[0].event.filesDone, 0);
  assert.ok(seen.some((s) => s.event.filesDone > 0 && s.event.filesDone < FILES), "no event mid-way");
  assert.equal(seen.at(-1).event.filesDone, FILES);
  assert.equal(seen.at(-1).fill, "100%");
  return seen;
}

async function chooseArchive(world, file) {
  world.answerOpen(file);
  await world.page.click("#restore-file-display");
  await world.eventually(async () => assert.notEqual(await world.text("#info-os"), "读取中..."));
}

test("backup, restore and a safety backup: the fill follows real progress to 100 %, a failed restore resets it", async (t) => {
  const world = await World.create(t);
  // Several updates on any machine, however fast it writes.
  world.eventIntervalMs = 20;
  await installLargeProfile(world);
  await world.open();
  const page = world.page;

  // The backup.
  await page.click("#home-backup-btn");
  await page.click("#su-version-display");
  await page.click("#su-version-dropdown >> text=SketchUp 2024");
  await world.eventually(async () => assert.doesNotMatch(await world.text("#val-size"), /中\.\.\./));
  await recordProgress(world, "#start-backup-btn", "#backup-progress-detail");
  const archive = path.join(world.files, "large.vyr");
  world.answerSave(archive);
  await page.click("#start-backup-btn");
  await world.expectText("#start-backup-btn", "✅ 备份创建成功");
  const backupSeen = await checkFollowed(world, "backup");
  assert.equal(await page.$eval("#start-backup-btn", (e) => e.style.getPropertyValue("--progress")), "100%");
  assert.equal(await world.text("#backup-progress-detail"), textOf(backupSeen.at(-1).event));
  // What the page saw is what the command sent, in order.
  assert.deepEqual(backupSeen.map((s) => s.event), world.events.filter((e) => e.detail.task === "backup").map((e) => e.detail));

  // The restore of that archive into 2023; a screenshot of the button mid-way.
  await page.evaluate(() => window.switchPanel("panel-restore"));
  await chooseArchive(world, archive);
  await page.click("#restore-su-display");
  await page.click("#restore-su-dropdown >> text=SketchUp 2023");
  await recordProgress(world, "#start-restore-btn", "#restore-progress-detail");
  const shots = process.env.VEDO_DOCS_SHOTS;
  if (shots) {
    world.onEvent = async (name, detail) => {
      if (world.shot || detail.task !== "restore" || detail.bytesDone < detail.bytesTotal * 0.4) return;
      world.shot = true;
      await mkdir(shots, { recursive: true });
      await page.locator("#panel-restore").screenshot({ path: path.join(shots, "progress.png"), animations: "disabled" });
    };
  }
  await page.click("#start-restore-btn");
  await world.expectText("#start-restore-btn", "✅ 恢复成功！启动 SketchUp 查看", 60000);
  await checkFollowed(world, "restore");
  assert.equal(await page.$eval("#start-restore-btn", (e) => e.style.getPropertyValue("--progress")), "100%");
  assert.deepEqual(world.alerts, []);

  // Again into 2023, now with its extensions saved first: the safety backup moves the
  // restore button from nothing to all of it, then the restore does the same.
  await page.click("label:has(#restore-shortcuts)");
  await page.click("label:has(#restore-env)");
  await page.click("label:has(#restore-auto-backup)");
  await world.expectText("#start-restore-btn", "开始恢复环境");
  world.answerSave(path.join(world.files, "safety.vyr"));
  await recordProgress(world, "#start-restore-btn", "#restore-progress-detail");
  await page.click("#start-restore-btn");
  await world.expectText("#start-restore-btn", "✅ 恢复成功！启动 SketchUp 查看", 60000);
  await checkFollowed(world, "backup");
  await checkFollowed(world, "restore");
  const tasks = (await page.evaluate(() => window.__seen)).map((s) => s.event.task);
  assert.equal(tasks.lastIndexOf("backup") < tasks.indexOf("restore"), true, tasks.join(" "));
  assert.deepEqual(world.alerts, []);
  await page.click("label:has(#restore-auto-backup)");

  // A damaged entry late in the archive: the restore gets part of the way, fails and
  // leaves the button as it was before, with no figures.
  const bytes = await readFile(archive);
  const damaged = path.join(world.files, "damaged.vyr");
  // Inside the last file's data, just before the central directory.
  const end = bytes.lastIndexOf(Buffer.from([0x50, 0x4b, 0x05, 0x06]));
  const late = bytes.readUInt32LE(end + 16) - 1000;
  assert.ok(end > 0 && late > FILE_BYTES, `central directory at ${late + 1000}`);
  bytes[late] ^= 0xff;
  await writeFile(damaged, bytes);
  await chooseArchive(world, damaged);
  await world.expectText("#start-restore-btn", "开始恢复环境");
  await page.evaluate(() => (window.__seen = []));
  await page.click("#start-restore-btn");
  await world.eventually(() => assert.equal(world.alerts.length, 1), 60000);
  assert.match(world.alerts[0], /^部署过程中发生错误，已自动触发安全回滚。/);
  const partial = (await page.evaluate(() => window.__seen)).filter((s) => s.event.task === "restore");
  assert.ok(partial.some((s) => s.event.filesDone > 0), "the damaged restore reported no progress");
  assert.ok(partial.every((s) => s.event.filesDone < FILES));
  await world.expectText("#start-restore-btn", "开始恢复环境");
  assert.equal(await page.$eval("#start-restore-btn", (e) => e.style.getPropertyValue("--progress")), "0%");
  assert.equal(await world.text("#restore-progress-detail"), "");
  assert.equal(await page.isEnabled("#start-restore-btn"), true);
  assert.deepEqual(world.pageErrors, []);
});
