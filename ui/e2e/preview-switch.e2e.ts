// Quick switches among long previews in the real window. The web view fetches a preview's file
// whole and opens only a few connections to one server at a time: a preview that is replaced or
// stopped must end its download at once, or after a few switches the newest one waits, silent,
// for a free connection while its row shows "Pause".
import { openSync, closeSync, ftruncateSync, readFileSync, writeSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { type E2EApp, startApp } from "./harness";

let app: E2EApp;

beforeAll(async () => {
  app = await startApp();
});

afterAll(async () => {
  await app?.close();
});

const SECONDS = 600;
const RATE = 44100;
const CHANNELS = 2;

/** A 16-bit PCM WAV of ten minutes of silence (106 MB), written as a header and a hole: at once. */
function writeLongWav(path: string): void {
  const dataBytes = SECONDS * RATE * CHANNELS * 2;
  const header = Buffer.alloc(44);
  header.write("RIFF", 0);
  header.writeUInt32LE(36 + dataBytes, 4);
  header.write("WAVEfmt ", 8);
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(1, 20);
  header.writeUInt16LE(CHANNELS, 22);
  header.writeUInt32LE(RATE, 24);
  header.writeUInt32LE(RATE * CHANNELS * 2, 28);
  header.writeUInt16LE(CHANNELS * 2, 32);
  header.writeUInt16LE(16, 34);
  header.write("data", 36);
  header.writeUInt32LE(dataBytes, 40);
  const fd = openSync(path, "w");
  try {
    writeSync(fd, header);
    ftruncateSync(fd, header.length + dataBytes);
  } finally {
    closeSync(fd);
  }
}

/** Established connections to the preview server, counted on the server's side. The table is
 * read in pieces while it changes, so a connection may be listed twice: each counts once, by its
 * client's address. */
function openConnections(port: number): number {
  const local = `0100007F:${port.toString(16).toUpperCase().padStart(4, "0")}`;
  const clients = readFileSync("/proc/net/tcp", "utf8")
    .split("\n")
    .slice(1)
    .map((line) => line.trim().split(/\s+/))
    .filter((f) => f.length > 3 && f[1] === local && f[3] === "01")
    .map((f) => f[2]);
  return new Set(clients).size;
}

/** Samples openConnections every few milliseconds until stopped: the highest count seen and,
 * for a failure's message, each change of the count with its time. */
function watchConnections(port: number): () => { most: number; changes: string } {
  const start = Date.now();
  const changes: string[] = [];
  let last = -1;
  const sample = () => {
    const count = openConnections(port);
    if (count !== last) changes.push(`${Date.now() - start} ms: ${count}`);
    last = count;
  };
  sample();
  const timer = setInterval(sample, 5);
  return () => {
    clearInterval(timer);
    sample();
    const counts = changes.map((c) => Number(c.split(": ")[1]));
    return { most: Math.max(...counts), changes: changes.join(", ") };
  };
}

const NAMES = ["Long A", "Long B", "Long C", "Long D", "Long E", "Long F"];

// Runs of clicks on the rows' play buttons, with the pause after each click in milliseconds. A
// click on the row that plays stops it; the last click of each run starts a preview.
const RUNS: { clicks: [string, number][] }[] = [
  // Straight down the list, then back to the first.
  {
    clicks: [
      ["Long A", 150],
      ["Long B", 150],
      ["Long C", 150],
      ["Long D", 150],
      ["Long E", 150],
      ["Long F", 150],
      ["Long A", 0],
    ],
  },
  // Back and forth between two, with a stop among them.
  {
    clicks: [
      ["Long B", 80],
      ["Long C", 80],
      ["Long B", 80],
      ["Long C", 80],
      ["Long C", 80],
      ["Long B", 80],
      ["Long D", 0],
    ],
  },
  // Each started, let load a little, stopped, and the next started.
  {
    clicks: [
      ["Long E", 400],
      ["Long E", 50],
      ["Long F", 400],
      ["Long F", 50],
      ["Long A", 400],
      ["Long A", 50],
      ["Long B", 300],
      ["Long C", 300],
      ["Long D", 300],
      ["Long E", 0],
    ],
  },
  // As fast as the clicks come, twice through the list.
  {
    clicks: [...NAMES, ...NAMES.slice().reverse(), "Long C"].map((n) => [n, 0] as [string, number]),
  },
];

describe("quick preview switches in the real window", () => {
  let port = 0;
  type Button = Awaited<ReturnType<E2EApp["find"]>>;
  const buttons = new Map<string, Button>();
  const label = (name: string) => buttons.get(name)!.attribute("aria-label");
  // How long after the last click on a play button the newest preview's position moved on, by
  // the page's clock; null when it has not moved within 30 s.
  const startDelay = () =>
    app
      .waitFor(
        () =>
          app.exec<number | null>(`
            const p = window.__zelvoPreviews[window.__zelvoPreviews.length - 1];
            return p.movedAt === null ? null : p.movedAt - window.__zelvoClicks[window.__zelvoClicks.length - 1];
          `),
        30_000,
      )
      .catch(() => null);
  const stop = async (name: string) => {
    await buttons.get(name)!.click();
    expect(await label(name)).toBe("Play");
    // Stopped, the preview lets its download go: no connection stays open.
    await app.waitFor(async () => openConnections(port) === 0, 5_000);
  };

  it("lists six long previews and plays one", async () => {
    for (const name of NAMES) writeLongWav(join(app.music, `${name}.wav`));
    const imported = await app.invoke("import_music_folder", { path: app.music });
    expect(imported.err).toBeUndefined();
    await app.reload();
    await (await app.nav("Library")).click();
    for (const name of NAMES) await app.row(name);
    const base = await app.exec<string>("return window.__ZELVO__.convertFileSrc('/');");
    port = Number(new URL(base).port);
    expect(port).toBeGreaterThan(0);
    // Every preview element the page makes, with the page's time at which its position first
    // moved on; and the time of every click on a play button.
    await app.exec(`
      window.__zelvoPreviews = [];
      window.__zelvoClicks = [];
      document.addEventListener("click", (e) => {
        if (e.target.closest("button.play")) window.__zelvoClicks.push(performance.now());
      }, true);
      const play = HTMLMediaElement.prototype.play;
      HTMLMediaElement.prototype.play = function () {
        const entry = { el: this, movedAt: null };
        window.__zelvoPreviews.push(entry);
        const watch = setInterval(() => {
          if (this.currentTime > 0) { entry.movedAt = performance.now(); clearInterval(watch); }
        }, 10);
        setTimeout(() => clearInterval(watch), 60000);
        return play.call(this);
      };
    `);
    expect(openConnections(port)).toBe(0);
    for (const name of NAMES) buttons.set(name, await (await app.row(name)).find("button.play"));
    // The window's first preview sets up the web view's media playback: a start that is slower
    // than any after it, which would make a poor measure for the runs.
    await buttons.get("Long A")!.click();
    expect(await startDelay()).not.toBeNull();
    await stop("Long A");
  });

  it.each(RUNS.map((run, k) => [k + 1, run] as const))(
    "run %i: the last preview clicked starts about as soon as a lone one; at most two connections open",
    async (_, { clicks }) => {
      const last = clicks[clicks.length - 1][0];
      // What a start takes on this machine just now, with nothing else loading. The pipeline the
      // web view builds for a preview takes a few tenths of a second, up to two on a busy machine,
      // and after quick switches up to a second more than a lone one. Waiting for a free connection
      // takes many seconds: the bound below tells the two apart; the count of connections is the
      // measure that does not depend on the machine's load.
      await buttons.get(last)!.click();
      const alone = await startDelay().then((ms) => ms && Math.round(ms));
      expect(alone, "a lone preview did not start within 30 s").not.toBeNull();
      await stop(last);

      const stopWatching = watchConnections(port);
      let delay: number | null = null;
      let seen = { most: 0, changes: "" };
      try {
        for (const [name, pause] of clicks) {
          await buttons.get(name)!.click();
          if (pause > 0) await new Promise((r) => setTimeout(r, pause));
        }
        delay = await startDelay().then((ms) => ms && Math.round(ms));
      } finally {
        seen = stopWatching();
      }
      console.log(
        `the last preview moved ${delay ?? "never (30 s)"} ms after its click, a lone one ${alone} ms; ` +
          `at most ${seen.most} connections`,
      );
      expect(await label(last)).toBe("Pause");
      for (const name of NAMES.filter((n) => n !== last)) expect(await label(name)).toBe("Play");
      expect(seen.most, `open connections (time: count) ${seen.changes}`).toBeLessThanOrEqual(2);
      expect(delay, "the last preview did not start within 30 s").not.toBeNull();
      expect(delay!).toBeLessThan(alone! + 3000);
      await stop(last);
    },
  );
});
