// The home and library pages in the real window: counts at start, an import, a row analysis,
// search and filters, a preview from the local-file URL, a failing analysis and a removal.
import { existsSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { TrackRecord } from "../src/types";
import { type E2EApp, KEYS, startApp, writeBeatWav, writeBrokenWav } from "./harness";

let app: E2EApp;

beforeAll(async () => {
  app = await startApp();
});

afterAll(async () => {
  await app?.close();
});

const heroLine = () => app.exec<string>("return document.querySelector('.hero p').textContent;");
const cards = () =>
  app.exec<string[]>(
    "return [...document.querySelectorAll('.grid .card b')].map((b) => b.textContent);",
  );
const rowNames = () =>
  app.exec<string[]>(
    "return [...document.querySelectorAll('.table > .track .trackname b')].map((b) => b.textContent);",
  );
const subtitle = () => app.exec<string>("return document.querySelector('p.sub').textContent;");
const matching = () =>
  app.exec<string>(
    "return [...document.querySelectorAll('main div')].map((d) => d.textContent).find((t) => / MATCHING TRACKS$/.test(t));",
  );
const actionLabel = async (name: string) =>
  (await (await app.row(name)).find("button.dots")).text();

describe("home and library in the real window", () => {
  it("starts on the home page with the counts of an empty library", async () => {
    expect(await app.exec("return document.title;")).toBe("ZELVØ Prototype 0.1");
    expect(await heroLine()).toBe("0 tracks  | 0 new  | 0 need review");
    expect(await app.exec("return document.querySelector('.hero strong').textContent;")).toBe("0%");
    expect(await cards()).toEqual(["0", "0", "4"]);
    expect(await (await app.find("aside nav button.active")).text()).toBe("Home");
    // The logo and the fonts come from the program itself.
    expect(
      await app.waitFor(() =>
        app.exec<boolean>(
          "const i = document.querySelector('.logo img'); return i.complete && i.naturalWidth === 2149;",
        ),
      ),
    ).toBe(true);
    await app.screenshot("home-empty");
  });

  it("shows imported tracks after a reload: counts and the recent list", async () => {
    writeBeatWav(join(app.music, "Kick Deep House.wav"), 4, 124);
    writeBeatWav(join(app.music, "Techno Roller.wav"), 3, 132);
    writeBrokenWav(join(app.music, "Broken Tape.wav"));
    const imported = await app.invoke("import_music_folder", { path: app.music });
    expect(imported.err).toBeUndefined();
    await app.reload();
    await app.waitFor(async () => (await heroLine()) === "3 tracks  | 3 new  | 0 need review");
    expect(await cards()).toEqual(["3", "0", "4"]);
    expect((await rowNames()).sort()).toEqual(["Broken Tape", "Kick Deep House", "Techno Roller"]);
    await app.screenshot("home-imported");
  });

  it("analyses one row: ANALYZE → ANALYZED ✓ with the stored values", async () => {
    await (await app.nav("Library")).click();
    await app.waitFor(async () => (await subtitle()) === "3 local tracks detected.");
    expect(await rowNames()).toEqual(["Broken Tape", "Kick Deep House", "Techno Roller"]);
    const row = await app.row("Kick Deep House");
    expect(await actionLabel("Kick Deep House")).toBe("ANALYZE");
    await (await row.find("button.dots")).click();
    await app.waitFor(async () => (await actionLabel("Kick Deep House")) === "ANALYZED ✓", 90_000);

    const loaded = await app.invoke<TrackRecord[]>("load_library");
    const record = loaded.ok!.find((t) => t.name === "Kick Deep House")!;
    expect(record.analysis_version).not.toBeNull();
    const cells = await app.exec<string[]>(
      "return [...arguments[0].children].map((c) => c.textContent);",
      (await app.row("Kick Deep House")).ref,
    );
    expect(cells[3]).toBe(record.bpm == null ? "— BPM" : `${Math.floor(record.bpm + 0.5)} BPM`);
    const shown = (v: number | null) => (v == null ? "-" : String(Math.floor(v + 0.5)));
    expect(cells[6]).toBe(
      `Energy ${shown(record.energy)} | Drive ${shown(record.drive)} | Brightness ${shown(record.brightness)} | Bass ${shown(record.bass)}` +
        `Darkness ${shown(record.dna_darkness)} | Punch ${shown(record.dna_punch)} | Groove ${shown(record.dna_groove)} | Atmosphere ${shown(record.dna_atmosphere)}`,
    );
    // The library page hands the reload to App: the home page counts it.
    await (await app.nav("Home")).click();
    await app.waitFor(async () => (await heroLine()) === "3 tracks  | 2 new  | 0 need review");
    await (await app.nav("Library")).click();
    await (await app.row("Kick Deep House")).click();
    const details = await app.find(".track-details");
    expect(await (await details.find("h3")).text()).toBe("Kick Deep House");
    await app.screenshot("library-analysed-details");
  });

  it("searches with dashes and filters by a measure", async () => {
    const field = await app.find(".search input");
    await field.type("deep-house");
    await app.waitFor(async () => (await matching()) === "1 MATCHING TRACKS");
    expect(await rowNames()).toEqual(["Kick Deep House"]);
    for (let i = 0; i < "deep-house".length; i += 1) await field.type(KEYS.backspace);
    await app.waitFor(async () => (await matching()) === "3 MATCHING TRACKS");

    await (await app.find("select.genre-filter-select option[value='ENERGY']")).click();
    const slider = await app.find("input[type='range']");
    for (let i = 0; i < 14; i += 1) await slider.type(KEYS.arrowLeft);
    await app.findByText("main span", "MINIMUM: 0");
    // Only the analysed track has an energy value.
    await app.waitFor(async () => (await matching()) === "1 MATCHING TRACKS");
    expect(await rowNames()).toEqual(["Kick Deep House"]);
    await app.screenshot("library-filtered");
    await (await app.findByText("main button", "RESET")).click();
    await app.waitFor(async () => (await matching()) === "3 MATCHING TRACKS");
  });

  it("plays a preview from the local-file URL; the pause icon shows until it ends", async () => {
    await app.exec(`
      window.__zelvoPlayed = [];
      const play = HTMLMediaElement.prototype.play;
      HTMLMediaElement.prototype.play = function () { window.__zelvoPlayed.push(this); return play.call(this); };
    `);
    const play = await (await app.row("Techno Roller")).find("button.play");
    await play.click();
    expect(await play.attribute("aria-label")).toBe("Pause");
    const loaded = await app.waitFor(() =>
      app.exec<{ src: string; duration: number } | null>(`
        const a = window.__zelvoPlayed[0];
        return a && a.readyState >= 1 && !a.error ? { src: a.src, duration: a.duration } : null;
      `),
    );
    expect(loaded.src).toMatch(/^http:\/\/127\.0\.0\.1:\d+\/[0-9a-f]+\//);
    expect(decodeURIComponent(loaded.src)).toContain(join(app.music, "Techno Roller.wav"));
    expect(loaded.duration).toBeCloseTo(3, 1);
    await app.screenshot("library-preview-playing");
    // Three seconds of audio: the marker clears by itself at the end.
    await app.waitFor(async () => (await play.attribute("aria-label")) === "Play", 30_000);
  });

  it("a failing analysis shows its error text in the message box", async () => {
    app.answers({ "plugin:dialog|message": null });
    await app.watchDialogs();
    await (await (await app.row("Broken Tape")).find("button.dots")).click();
    const dialogs = await app.waitFor(async () => {
      const seen = await app.dialogs();
      return seen.length > 0 ? seen : null;
    }, 60_000);
    const direct = await app.invoke("analyse_track", {
      trackId: (await app.invoke<TrackRecord[]>("load_library")).ok!.find(
        (t) => t.name === "Broken Tape",
      )!.id,
    });
    expect(direct.err).toBeTruthy();
    expect(dialogs).toEqual([{ kind: "alert", text: direct.err }]);
    await app.waitFor(async () => (await actionLabel("Broken Tape")) === "ANALYZE");
  });

  it("removes a selection after the question: declined keeps it, accepted removes it", async () => {
    await app.exec("window.__zelvoDialogs = [];");
    await (await (await app.row("Techno Roller")).find("input[type='checkbox']")).click();
    await app.findByText(".selection-info span", "1 TRACKS SELECTED");
    app.answers({ "plugin:dialog|confirm": false });
    const remove = await app.findByText(".selection-info button", "REMOVE FROM ZELVØ");
    await remove.click();
    await app.waitFor(async () => (await app.dialogs()).length === 1);
    expect(await app.dialogs()).toEqual([
      {
        kind: "confirm",
        text: "1 Track(s) from ZELVØ?\n\nThe original music files will NOT be deleted.",
      },
    ]);
    await new Promise((r) => setTimeout(r, 500));
    expect(await rowNames()).toContain("Techno Roller");

    app.answers({ "plugin:dialog|confirm": true });
    await remove.click();
    await app.waitFor(async () => (await subtitle()) === "2 local tracks detected.");
    expect(await rowNames()).toEqual(["Broken Tape", "Kick Deep House"]);
    expect(await app.exec("return document.querySelector('.selection-info');")).toBeNull();
    expect(existsSync(join(app.music, "Techno Roller.wav"))).toBe(true);
    await app.screenshot("library-after-removal");
  });

  it("takes keys over from a collection saved with a byte-order mark", async () => {
    // The web view's own XML parser finds nothing behind the mark when the XML declaration
    // follows it, as it does in the files.
    expect(
      await app.exec(
        "return new DOMParser().parseFromString(arguments[0], 'application/xml').getElementsByTagName('TRACK').length;",
        '\uFEFF<?xml version="1.0" encoding="UTF-8"?><A><TRACK/></A>',
      ),
    ).toBe(0);
    const collection = join(app.work, "bom.xml");
    writeFileSync(
      collection,
      '\uFEFF<?xml version="1.0" encoding="UTF-8"?><DJ_PLAYLISTS><COLLECTION>' +
        '<TRACK Name="Kick Deep House" Tonality="9A"/></COLLECTION></DJ_PLAYLISTS>',
    );
    app.answers({ "plugin:dialog|open": collection });
    await (await app.nav("Import")).click();
    await (await app.findByText(".import-action", "IMPORT REKORDBOX XML")).click();
    await (await app.nav("Library")).click();
    await app.waitFor(async () => {
      const row = await app.row("Kick Deep House");
      return (
        (await app.exec<string>("return arguments[0].children[4].textContent;", row.ref)) === "9A"
      );
    });
  });
});
