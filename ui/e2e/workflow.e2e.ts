// The whole workflow in the real window, through the pages themselves: import a folder, take keys
// over from a rekordbox collection, analyse, smart sort, browse a crate, export a set phase, and
// the settings page. One program runs for the whole file; each step builds on the one before.
// Screenshots of all seven pages go to the build folder.
import { existsSync, mkdirSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { type E2EApp, startApp, writeBeatWav, writeDrumLoopWav } from "./harness";

const COLLECTION = fileURLToPath(
  new URL("../src/test/fixtures/rekordbox-collection.xml", import.meta.url),
);

// A name far wider than the page, without a place to break.
const LONG_NAME = "Extended_" + "Hypnotic_Loop_".repeat(12) + "Mix";

// A hard, bright beat with a sixteenth-note hat: the analysis finds a high energy and drive,
// which the smart sort puts at PEAK TIME.
function writePeakBeatWav(path: string, seconds = 8, bpm = 134, rate = 44100): void {
  const beat = 60 / bpm;
  writeDrumLoopWav(path, {
    seconds,
    bpm,
    rate,
    kick: 2.5,
    kickDecay: 8,
    hat: 0.6,
    hatEvery: beat / 4,
    hatOffset: 0,
  });
}

function filesBelow(dir: string): string[] {
  return readdirSync(dir, { recursive: true, withFileTypes: true })
    .filter((e) => e.isFile())
    .map((e) =>
      join(e.parentPath ?? (e as unknown as { path: string }).path, e.name).slice(dir.length + 1),
    );
}

describe("the workflow through the pages", () => {
  let app: E2EApp;
  let exportDir: string;
  let more: string;

  // Reads the drawn rows: name → [key cell, action button].
  const rows = () =>
    app.exec<Record<string, [string, string]>>(`
      const out = {};
      for (const row of document.querySelectorAll(".table > .track")) {
        out[row.querySelector(".trackname b").textContent] =
          [row.children[4].textContent, row.querySelector(".dots").textContent];
      }
      return out;`);
  const text = (css: string) =>
    app.exec<string | null>(
      "const e = document.querySelector(arguments[0]); return e && e.textContent;",
      css,
    );
  const style = (css: string, property: string) =>
    app.exec<string>(
      "return getComputedStyle(document.querySelector(arguments[0])).getPropertyValue(arguments[1]);",
      css,
      property,
    );
  const card = (title: string) => app.findByText(".card small", title);
  // A picture once the page's fade-in has played out (the endless animations keep running) and
  // the window has drawn the latest frame: the snapshot lags a little behind the document.
  const shot = async (name: string) => {
    await app.waitFor(() =>
      app.exec<boolean>(
        "return document.getAnimations().every((a) => a.playState !== 'running' || a.effect.getTiming().iterations === Infinity);",
      ),
    );
    await app.session("POST", "/execute/async", {
      script:
        "const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 500)));",
      args: [],
    });
    await app.screenshot(name);
  };

  beforeAll(async () => {
    app = await startApp();
    writeBeatWav(join(app.music, "Ana Kova - Deep Night.wav"), 8, 128);
    writeBeatWav(join(app.music, "02. Warm Up Tool.wav"), 8, 122);
    writeBeatWav(join(app.music, "Closer.wav"), 8, 118);
    writePeakBeatWav(join(app.music, "Peak Time Roller.wav"));
    more = join(app.work, "more");
    mkdirSync(more);
    writeBeatWav(join(more, `${LONG_NAME}.wav`), 8, 126);
    exportDir = join(app.work, "export");
    mkdirSync(exportDir);
  }, 180_000);

  afterAll(() => app?.close());

  it("imports a folder through the import page", async () => {
    await (await app.nav("Import")).click();
    await app.findByText("main h1", "IMPORT");
    app.answers({ "plugin:dialog|open": app.music });
    await (await app.findByText(".import-action", "IMPORT FOLDER")).click();
    await app.waitFor(async () => (await text(".import-success > span")) !== null);
    expect(await text(".import-success > span")).toBe(
      "4 tracks selected for import.  |  TOTAL IN LIBRARY: 4",
    );
    expect(await text(".import-success > strong")).toBe("IMPORT COMPLETE ✓");
    await shot("page-import");
  });

  it("analyses every track from the library page", async () => {
    await (await app.nav("Library")).click();
    await (await app.findByText(".analyze-all-btn", "ANALYZE ALL TRACKS")).click();
    await app.waitFor(
      async () => Object.values(await rows()).every(([, action]) => action === "ANALYZED ✓"),
      120_000,
    );
    // The batch's last reload is in once the page shows its idle text again.
    await app.findByText(
      ".analyze-all-info",
      "Analyzes unprocessed tracks only. Already analyzed tracks are skipped.",
      30_000,
    );
  });

  it("takes keys over from a rekordbox collection file", async () => {
    app.answers({ "plugin:dialog|open": COLLECTION });
    await (await app.nav("Import")).click();
    await (await app.findByText(".import-action", "IMPORT REKORDBOX XML")).click();
    await (await app.nav("Library")).click();
    // Deep Night and the two agreeing Closer entries give their keys; the two Peak Time Roller
    // entries disagree, so that track keeps having none.
    await app.waitFor(async () => (await rows())["Closer"]?.[0] === "3A");
    const keys = Object.fromEntries(
      Object.entries(await rows()).map(([name, [key]]) => [name, key]),
    );
    expect(keys).toEqual({
      "02. Warm Up Tool": "5A",
      "Ana Kova - Deep Night": "8A",
      Closer: "3A",
      "Peak Time Roller": "- KEY",
    });

    // A collection cut off in the middle is no error: the web view's parser delivers the
    // elements before the break, and their keys are taken.
    const broken = join(app.work, "broken.xml");
    writeFileSync(
      broken,
      '<DJ_PLAYLISTS><COLLECTION><TRACK Name="Closer" Tonality="4B"/><TRACK Name="Closer" Tonal',
    );
    app.answers({ "plugin:dialog|open": broken });
    await (await app.nav("Import")).click();
    await (await app.findByText(".import-action", "IMPORT REKORDBOX XML")).click();
    await (await app.nav("Library")).click();
    await app.waitFor(async () => (await rows())["Closer"]?.[0] === "4B");
    expect((await rows())["Ana Kova - Deep Night"][0]).toBe("8A");
  });

  it("previews and applies the smart sort", async () => {
    await (await app.findByText("aside .sortNav", "SMART SORT")).click();
    await (await app.findByText(".sortbox button.primary", "SMART SORT PREVIEW")).click();
    await app.findByText(".sortbox h2", "4 TRACKS READY", 60_000);
    const preview = await app.exec<string[][]>(`
      return [...document.querySelectorAll(".smart-sort-track")].map((row) =>
        [row.querySelector(".trackname b").textContent, row.children[1].textContent, row.children[2].textContent]);`);
    expect(preview).toContainEqual(["Peak Time Roller", "PEAK TIME", "AUTO"]);
    await shot("page-smart-sort");
    await (await app.findByText(".sortbox button.primary", "APPLY SMART SORT")).click();
    await app.findByText(
      ".notice",
      "4 sorting suggestions saved in ZELVØ. Original files unchanged.",
    );
    const stored = (await app.invoke("load_library")).ok as {
      name: string;
      sort_category: string | null;
    }[];
    expect(stored.find((t) => t.name === "Peak Time Roller")?.sort_category).toBe("PEAK TIME");
    // App's list was reloaded after the apply: the library rows show the set phases.
    await (await app.nav("Library")).click();
    await app.findByText(".table > .track .sort-meta b", "PEAK TIME");
    await shot("page-library");
  });

  it("opens a crate", async () => {
    const library = (await app.invoke("load_library")).ok as {
      name: string;
      genre: string;
      sonic_character: string;
      sort_category: string;
    }[];
    const peak = library.find((t) => t.name === "Peak Time Roller")!;
    await (await app.nav("Smart Crates")).click();
    await (await card(peak.genre)).click();
    await (await card(peak.sonic_character)).click();
    await (await card("PEAK TIME")).click();
    const heading = [peak.genre, peak.sonic_character, "PEAK TIME"].join(" / ");
    await app.findByText("main h2", heading);
    await app.row("Peak Time Roller");
    expect(Object.keys(await rows())).toEqual(
      library
        .filter(
          (t) =>
            t.genre === peak.genre &&
            t.sonic_character === peak.sonic_character &&
            t.sort_category === "PEAK TIME",
        )
        .map((t) => t.name),
    );
    // The chosen cards carry the violet outline and glow.
    expect(await style(".card.selected-crate", "outline-style")).toBe("solid");
    expect(await style(".card.selected-crate", "outline-width")).toBe("2px");
    expect(await style(".card.selected-crate", "outline-color")).toBe("rgb(185, 76, 255)");
    expect(await style(".card.selected-crate", "box-shadow")).toMatch(
      /^rgba\(185, 76, 255, 0\.28\d*\) 0px 0px 18px 0px$/,
    );
    await app.exec("document.querySelector('main h2:last-of-type').scrollIntoView();");
    await shot("page-smart-crates");
  });

  it("exports PEAK TIME into a folder, and the exported track leaves the library", async () => {
    await (await app.nav("Export")).click();
    await (await card("PEAK TIME")).click();
    app.answers({ "plugin:dialog|open": exportDir });
    await (await card("FOLDER")).click();
    await app.findByText("p.sub", `Destination: ${exportDir}`);
    await (await app.findByText("button.primary", "START EXPORT")).click();
    await app.findByText(".card b", "Export successful: 1 copied, 0 skipped.", 60_000);
    await shot("page-export");
    const copied = filesBelow(exportDir);
    expect(copied).toHaveLength(1);
    expect(copied[0].startsWith("TECHNO/")).toBe(true);
    expect(copied[0].endsWith("/PEAK TIME/Peak Time Roller.wav")).toBe(true);
    expect(existsSync(join(app.music, "Peak Time Roller.wav"))).toBe(true);
    const names = ((await app.invoke("load_library")).ok as { name: string }[]).map((t) => t.name);
    expect(names).not.toContain("Peak Time Roller");
    expect(names).toHaveLength(3);
    // App's list was reloaded: the PEAK TIME card counts nothing now.
    expect(
      await app.exec(
        "return [...document.querySelectorAll('.card')].find((c) => c.firstChild.textContent === 'PEAK TIME').children[1].textContent;",
      ),
    ).toBe("0");
  });

  it("shows the settings", async () => {
    await (await app.nav("Settings")).click();
    await app.findByText("main h1", "SETTINGS");
    const settings = await app.exec<string[][]>(`
      return [...document.querySelectorAll(".settings > div")].map((r) => [...r.children].map((c) => c.textContent));`);
    expect(settings).toEqual([
      ["Original File Protection", "ON"],
      ["Smart Sort Suggestions", "ON"],
      ["Reduce Motion", "OFF"],
      ["Version", "1.1.0"],
    ]);
    await shot("page-settings");
  });

  it("home page, and the style rules that carry meaning", async () => {
    await (await app.nav("Home")).click();
    await app.findByText("main h1", "HOME");
    await app.row("Closer");
    await shot("page-home");

    expect(await style("body", "background-color")).toBe("rgb(7, 7, 10)");
    expect(await style("body", "font-family")).toMatch(/^Inter, Arial, sans-serif$/);
    expect((await style(".app", "grid-template-columns")).split(" ")[0]).toBe("245px");
    expect(await style("main", "animation-name")).toBe("zelvoPageIn");
    const columns = (await style(".table > .track", "grid-template-columns")).split(" ");
    expect(columns).toHaveLength(9);
    expect(columns.slice(0, 2)).toEqual(["32px", "42px"]);
    expect(columns.slice(3, 6)).toEqual(["70px", "70px", "60px"]);
    // The action column is as wide as its button.
    expect(columns.slice(7)).toEqual(["100px", "120px"]);
    // Inter is the bundled face, loaded from the style sheet itself.
    expect(
      await app.exec(
        "return [...document.fonts].some((f) => f.family.replace(/\"/g, '') === 'Inter' && f.status === 'loaded');",
      ),
    ).toBe(true);

    // One file picked through SELECT TRACKS; its name is far wider than the page, and neither
    // the page nor the table grows with it.
    await (await app.nav("Import")).click();
    app.answers({ "plugin:dialog|open": [join(more, `${LONG_NAME}.wav`)] });
    await (await app.findByText(".import-action", "SELECT TRACKS")).click();
    await app.waitFor(async () => (await text(".import-success > span")) !== null);
    expect(await text(".import-success > span")).toBe(
      "1 track selected for import.  |  TOTAL IN LIBRARY: 4",
    );
    await (await app.nav("Library")).click();
    await app.row(`${LONG_NAME}.wav`);
    const widths = await app.exec<number[]>(
      "return [document.documentElement.scrollWidth, window.innerWidth, document.querySelector('.table').getBoundingClientRect().right];",
    );
    expect(widths[0]).toBeLessThanOrEqual(widths[1]);
    expect(widths[2]).toBeLessThanOrEqual(widths[1]);
  });
});
