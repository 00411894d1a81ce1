// The interface at the window's two sizes, the default 1280 × 820 and the minimum 980 × 680, with a
// library of 40 tracks with long names and paths, as a DJ uses it: every cell of every row, the
// action button among them, is whole inside its table without sideways scrolling, the page itself
// never scrolls sideways, the smart sort header stands over its columns, copies in two folders show
// their own folders, ticking a box leaves its row where it is, and the review view is left from
// the sidebar. Screenshots of each page at both sizes go to the build folder.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { type E2EApp, startApp, writeBeatWav, writeDrumLoopWav } from "./harness";

const SIZES = [
  { width: 1280, height: 820 },
  { width: 980, height: 680 },
] as const;

const TRACKS = 40;
// Names wider than the name column: one without a place to break, the others in words.
const UNBROKEN = "Extended_" + "Hypnotic_Loop_".repeat(6) + "Mix";
const FOLDERS = [
  ["Promos 2024", "Label Name Records — Winter Sampler"],
  ["Archive", "Deep and Soulful Selections From The Archive"],
  ["Techno", "Warehouse Closing Sets", "Peak Time Weapons Volume Two"],
];

interface Box {
  left: number;
  right: number;
  top: number;
  bottom: number;
}

describe("the interface at the window's sizes", () => {
  let app: E2EApp;

  const exec = <T>(script: string, ...args: unknown[]) => app.exec<T>(script, ...args);

  // The page after its fade-in, with the window's latest frame drawn.
  async function settle(): Promise<void> {
    await app.waitFor(() =>
      exec<boolean>(
        "return document.getAnimations().every((a) => a.playState !== 'running' || a.effect.getTiming().iterations === Infinity);",
      ),
    );
    await app.settle();
  }

  const toEnd = () => exec("window.scrollTo(0, document.scrollingElement.scrollHeight);");

  const tablesToStart = () =>
    exec("for (const t of document.querySelectorAll('main .table')) t.scrollLeft = 0;");

  async function shot(name: string): Promise<void> {
    await tablesToStart();
    await exec("window.scrollTo(0, 0);");
    await settle();
    await app.screenshot(name);
  }

  const pageWidth = () =>
    exec<{ scroll: number; window: number }>(
      "return { scroll: document.scrollingElement.scrollWidth, window: window.innerWidth };",
    );

  async function expectNoSidewaysPage(where: string): Promise<void> {
    const { scroll, window } = await pageWidth();
    expect(scroll, `page width on ${where}`).toBeLessThanOrEqual(window);
  }

  // For every drawn row of every track table on the page: the table's box, how far it scrolls
  // sideways, and the boxes of the row's cells, set phase and action button.
  const tableReport = () =>
    exec<
      {
        table: Box;
        clientWidth: number;
        scrollWidth: number;
        rows: { name: string; cells: Box[]; action: Box }[];
      }[]
    >(`
      const box = (e) => { const r = e.getBoundingClientRect(); return { left: r.left, right: r.right, top: r.top, bottom: r.bottom }; };
      return [...document.querySelectorAll("main .table")].filter((t) => t.querySelector(".track")).map((table) => {
        return {
          table: { ...box(table), left: table.getBoundingClientRect().left + table.clientLeft,
                   right: table.getBoundingClientRect().left + table.clientLeft + table.clientWidth },
          clientWidth: table.clientWidth,
          scrollWidth: table.scrollWidth,
          rows: [...table.querySelectorAll(":scope > .track")].map((row) => ({
            name: row.querySelector(".trackname b").textContent,
            cells: [...row.children, row.querySelector(".sort-meta")].map(box),
            action: box(row.querySelector("button.dots")),
          })),
        };
      });`);

  async function expectRowsWhole(where: string): Promise<void> {
    const tables = await tableReport();
    expect(tables.length, `track tables on ${where}`).toBeGreaterThan(0);
    for (const { table, clientWidth, scrollWidth, rows } of tables) {
      expect(rows.length).toBeGreaterThan(0);
      expect(scrollWidth, `${where}: the table needs no sideways scrolling`).toBeLessThanOrEqual(
        clientWidth,
      );
      for (const row of rows) {
        for (const cell of [...row.cells, row.action]) {
          expect(cell.left, `${where}: ${row.name}`).toBeGreaterThanOrEqual(table.left - 0.5);
          expect(cell.right, `${where}: ${row.name}`).toBeLessThanOrEqual(table.right + 0.5);
        }
      }
    }
  }

  beforeAll(async () => {
    app = await startApp({ width: 1280, height: 820 });
    // 40 short tracks in three deep folders, two of them copies of one name in two folders.
    const folders = FOLDERS.map((parts) => join(app.music, ...parts));
    for (const folder of folders) mkdirSync(folder, { recursive: true });
    for (const [folder, bpm] of [
      ["Downloads", 121],
      ["House", 123],
    ] as const) {
      // Deep enough that their path lines are cut at both sizes.
      const deep = join(app.music, "Incoming Promos Archive", folder);
      mkdirSync(deep, { recursive: true });
      writeBeatWav(join(deep, "Harbour Lights.wav"), 3, bpm);
    }
    writeBeatWav(join(folders[2], `${UNBROKEN}.wav`), 3, 126);
    for (let i = 3; i < TRACKS; i += 1) {
      const name = `${String(i).padStart(2, "0")} Artist With A Long Name - Track Title Number ${i} (Original Extended Mix).wav`;
      const bpm = 118 + (i % 17);
      const path = join(folders[i % 3], name);
      if (i % 4 === 0) {
        // A hard, bright beat: high energy and drive.
        writeDrumLoopWav(path, {
          seconds: 3,
          bpm,
          rate: 22050,
          kick: 2.5,
          kickDecay: 8,
          hat: 0.6,
          hatEvery: 60 / bpm / 4,
          hatOffset: 0,
        });
      } else {
        writeBeatWav(path, 3, bpm, 22050);
      }
    }
    // A failing analysis would open a real message box.
    app.answers({ "plugin:dialog|message": null });
    expect((await app.invoke("import_music_folder", { path: app.music })).err).toBeUndefined();
    // Half of them analysed and sorted, so rows carry measures and set phases and the crates and
    // smart sort pages have tracks; the rest still show ANALYZE.
    const library = (await app.invoke("load_library")).ok as { id: number; name: string }[];
    expect(library).toHaveLength(TRACKS);
    await app.analyseAndSort(library.filter((_, i) => i % 2 === 0).map((t) => t.id));
  }, 300_000);

  afterAll(() => app?.close());

  for (const { width, height } of SIZES) {
    const at = `${width}x${height}`;

    describe(`at ${width} × ${height}`, () => {
      beforeAll(async () => {
        await app.resize(width, height);
      });

      it("library: every action button reachable, the page never wider than the window", async () => {
        await (await app.nav("Library")).click();
        await app.findByText("main p.sub", `${TRACKS} local tracks detected.`);
        await expectNoSidewaysPage(`library ${at}`);
        await expectRowsWhole(`library ${at}`);
        // Only the rows in view are drawn; the copies and the unbroken name are at the end.
        await toEnd();
        await app.row(UNBROKEN);
        await expectRowsWhole(`library, end of the list ${at}`);
        // An open details panel and the selection bar keep to the width too.
        await (await (await app.row("Harbour Lights")).find(".trackname")).click();
        await app.find(".track-details");
        await (await (await app.row("Harbour Lights")).find("input[type='checkbox']")).click();
        await app.find(".selection-info");
        await expectNoSidewaysPage(`library with details and selection ${at}`);
        await shot(`layout-library-details-${at}`);
        await (await app.findByText(".selection-info button", "CLEAR SELECTION")).click();
        await toEnd();
        // The open panel stays in view at the window's top, in front of the rows it passes: the
        // row comes out below it to be clicked.
        const copy = await app.row("Harbour Lights");
        await exec("arguments[0].scrollIntoView({ block: 'end' });", copy.ref);
        await settle();
        await (await copy.find(".trackname")).click();
        await app.waitFor(
          async () => (await exec("return document.querySelector('.track-details');")) === null,
        );
        await shot(`layout-library-${at}`);
      });

      it("library: a row's action button can be pressed", async () => {
        const row = await app.waitFor(async () => {
          for (const r of await app.findAll(".table > .track")) {
            const label = await (await r.find("button.dots")).text();
            const name = await (await r.find(".trackname b")).text();
            if (label === "ANALYZE" && name !== "Harbour Lights") return r;
          }
          return null;
        });
        const name = await (await row.find(".trackname b")).text();
        await exec("arguments[0].scrollIntoView({ block: 'center' });", row.ref);
        await settle();
        await app.screenshot(`layout-library-row-${at}`);
        await (await row.find("button.dots")).click();
        await app.waitFor(
          async () =>
            (await (await (await app.row(name)).find("button.dots")).text()) === "ANALYZED ✓",
          60_000,
        );
        await expectNoSidewaysPage(`library after an analysis ${at}`);
      });

      it("library: copies in two folders show the end of their paths", async () => {
        await tablesToStart();
        await toEnd();
        await app.row("Harbour Lights");
        // Each copy's path line: its text, whether it is cut, and the part in view from the
        // first character the window finds just right of the cut's mark. (The web view gives
        // no boxes for the characters of a cut line, but it hit-tests them.)
        const ends = await exec<{ path: string; cut: boolean; shown: string }[]>(`
          return [...document.querySelectorAll(".table > .track")]
            .filter((row) => row.querySelector(".trackname b").textContent === "Harbour Lights")
            .map((row) => {
              const box = row.querySelector(".trackname > span");
              const text = box.textContent;
              const outer = box.getBoundingClientRect();
              const hit = document.caretRangeFromPoint(outer.left + 14, (outer.top + outer.bottom) / 2);
              let from = 0;
              const walk = document.createTreeWalker(box, NodeFilter.SHOW_TEXT);
              for (let n, at = 0; (n = walk.nextNode()); at += n.data.length)
                if (hit && n === hit.startContainer) from = at + hit.startOffset;
              return { path: text, cut: box.scrollWidth > box.clientWidth, shown: text.slice(from) };
            });`);
        expect(ends).toHaveLength(2);
        for (const end of ends) {
          expect(end.cut, end.path).toBe(true);
          // The start is cut off; the file name and the folder before it are in view.
          expect(end.shown.length, end.shown).toBeLessThan(end.path.length - 10);
          expect(end.shown, end.path).toMatch(/[A-Za-z]+\/Harbour Lights\.wav$/);
          expect(end.path.endsWith(end.shown)).toBe(true);
        }
        expect(ends[0].shown).not.toBe(ends[1].shown);
        expect(new Set(ends.map((e) => e.path)).size).toBe(2);
      });

      it("library: ticking a box leaves its row where it is on screen; unticking too", async () => {
        // A row in the middle of the window, the page scrolled a little.
        await exec("window.scrollTo(0, 400);");
        const target = await app.waitFor(async () => {
          for (const r of await app.findAll(".table > .track")) {
            const top = await exec<number>(
              "return arguments[0].getBoundingClientRect().top;",
              r.ref,
            );
            if (top > 250 && top < 450) return r;
          }
          return null;
        });
        const top = () =>
          exec<number>("return arguments[0].getBoundingClientRect().top;", target.ref);
        const before = await top();
        const box = await target.find("input[type='checkbox']");
        await box.click();
        await app.find(".selection-info");
        await settle();
        expect(Math.abs((await top()) - before)).toBeLessThanOrEqual(1);
        await box.click();
        await app.waitFor(
          async () => (await exec("return document.querySelector('.selection-info');")) === null,
        );
        await settle();
        expect(Math.abs((await top()) - before)).toBeLessThanOrEqual(1);
      });

      it("QUICK REVIEW, then Library in the sidebar, shows every track again", async () => {
        await (await app.nav("Home")).click();
        await (await app.findByText(".card small", "QUICK REVIEW")).click();
        await app.findByText("main h1", "LIBRARY");
        const reviews = (
          (await app.invoke("load_library")).ok as { sort_status: string | null }[]
        ).filter((t) => t.sort_status === "REVIEW").length;
        await app.findByText("main div", `${reviews} MATCHING TRACKS`);
        await (await app.nav("Library")).click();
        await app.findByText("main div", `${TRACKS} MATCHING TRACKS`);
        await expectNoSidewaysPage(`library after the review view ${at}`);
      });

      it("home: the recent tracks' buttons reachable, the page never wider than the window", async () => {
        await (await app.nav("Home")).click();
        await app.findByText("main h1", "HOME");
        await app.waitFor(async () => (await app.findAll(".table > .track")).length === 4);
        await expectNoSidewaysPage(`home ${at}`);
        await expectRowsWhole(`home ${at}`);
        await shot(`layout-home-${at}`);
      });

      it("smart sort: header titles over their columns, inside the box", async () => {
        await (await app.findByText("aside .sortNav", "SMART SORT")).click();
        await (await app.findByText(".sortbox button.primary", "SMART SORT PREVIEW")).click();
        await app.waitFor(
          () => exec<boolean>("return document.querySelectorAll('.smart-sort-track').length > 0;"),
          60_000,
        );
        await expectNoSidewaysPage(`smart sort ${at}`);
        const layout = await exec<{ titles: Box[]; rows: Box[][]; table: Box; box: Box }>(`
          const box = (e) => { const r = e.getBoundingClientRect(); return { left: r.left, right: r.right, top: r.top, bottom: r.bottom }; };
          return {
            titles: [...document.querySelector(".smart-sort-header").children].map(box),
            rows: [...document.querySelectorAll(".smart-sort-track")].map((row) => [...row.children].map(box)),
            table: box(document.querySelector(".sortbox .table")),
            box: box(document.querySelector(".sortbox")),
          };`);
        expect(layout.titles).toHaveLength(4);
        for (const title of layout.titles) {
          expect(title.left).toBeGreaterThanOrEqual(layout.table.left);
          expect(title.right).toBeLessThanOrEqual(layout.table.right);
        }
        for (const row of layout.rows) {
          row.forEach((cell, i) => {
            expect(Math.abs(cell.left - layout.titles[i].left)).toBeLessThanOrEqual(2);
            expect(cell.right).toBeLessThanOrEqual(layout.table.right);
          });
        }
        expect(layout.table.right).toBeLessThanOrEqual(layout.box.right);
        await shot(`layout-smart-sort-${at}`);
        await exec("document.querySelector('.smart-sort-header').scrollIntoView();");
        await settle();
        await app.screenshot(`layout-smart-sort-rows-${at}`);
      });

      it("smart crates: the crate's buttons reachable, the page never wider than the window", async () => {
        const library = (await app.invoke("load_library")).ok as {
          genre: string | null;
          sonic_character: string | null;
          sort_category: string | null;
        }[];
        const crate = library.find(
          (t) =>
            ["TECHNO", "HOUSE"].includes((t.genre ?? "").toUpperCase()) &&
            ["DARK & HYPNOTIC", "DEEP & GROOVY", "DRIVING & POWERFUL", "ATMOSPHERIC"].includes(
              t.sonic_character ?? "",
            ) &&
            ["WARM-UP", "BUILD", "PEAK TIME", "CLOSER"].includes(t.sort_category ?? ""),
        );
        expect(crate).toBeDefined();
        await (await app.nav("Smart Crates")).click();
        await (await app.findByText(".card small", crate!.genre!.toUpperCase())).click();
        await (await app.findByText(".card small", crate!.sonic_character!)).click();
        await (await app.findByText(".card small", crate!.sort_category!)).click();
        await app.waitFor(async () => (await app.findAll(".table > .track")).length > 0);
        await expectNoSidewaysPage(`smart crates ${at}`);
        await expectRowsWhole(`smart crates ${at}`);
        // The review crate lists the rest: long names among them.
        await (await app.findByText(".card small", "NEEDS REVIEW")).click();
        await app.findByText(".card.selected-crate small", "NEEDS REVIEW");
        await expectRowsWhole(`review crate ${at}`);
        await expectNoSidewaysPage(`review crate ${at}`);
        await tablesToStart();
        await exec("document.querySelector('main .table').scrollIntoView();");
        await settle();
        await app.screenshot(`layout-smart-crates-${at}`);
      });

      it("import, export and settings keep to the window's width", async () => {
        for (const [label, title] of [
          ["Import", "IMPORT"],
          ["Export", "CLASSIC EXPORT"],
          ["Settings", "SETTINGS"],
        ]) {
          await (await app.nav(label)).click();
          await app.findByText("main h1", title);
          await expectNoSidewaysPage(`${label} ${at}`);
          await shot(`layout-${label.toLowerCase()}-${at}`);
        }
      });
    });
  }
});
