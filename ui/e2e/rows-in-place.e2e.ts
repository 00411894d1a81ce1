// Rows stay under the pointer in the real window: ticks on pages much shorter than big windows
// (one- and three-row searches, the home page), the room kept above the table given back after a
// search and after a scroll without moving what is in view, and clicks, double and triple clicks
// on rows deep in a 300-track list that open the details in view beside the row.
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { type E2EApp, type Element, startApp, writeBeatWav } from "./harness";

const TRACKS = 300;
const BIG = [
  { width: 1600, height: 1000 },
  { width: 1920, height: 1080 },
  { width: 2200, height: 1400 },
  { width: 2560, height: 1440 },
] as const;
const DEEP = [
  { width: 1280, height: 820 },
  { width: 980, height: 680 },
  { width: 2560, height: 1440 },
] as const;

const nameOf = (i: number) =>
  `Artist ${String(i % 97).padStart(3, "0")} - Track ${String(i).padStart(3, "0")}`;

describe("rows stay under the pointer", () => {
  let app: E2EApp;
  const exec = <T>(script: string, ...args: unknown[]) => app.exec<T>(script, ...args);

  const bar = () => exec<boolean>("return !!document.querySelector('.selection-info');");

  // Clicks the row's box with the pointer and reports how far the row moved and whether the box
  // is still the element at the point that was clicked.
  async function tick(row: Element): Promise<{ moved: number; underPointer: boolean }> {
    const before = await exec<{ top: number; x: number; y: number }>(
      `const b = arguments[0].querySelector("input").getBoundingClientRect();
       return { top: arguments[0].getBoundingClientRect().top, x: b.left + b.width / 2, y: b.top + b.height / 2 };`,
      row.ref,
    );
    await app.pointerClicks(before.x, before.y);
    await app.settle();
    return exec(
      `const box = arguments[0].querySelector("input");
       return { moved: arguments[0].getBoundingClientRect().top - arguments[1].top,
                underPointer: document.elementFromPoint(arguments[1].x, arguments[1].y) === box };`,
      row.ref,
      before,
    );
  }

  // Ticks and unticks every drawn row's box in turn, each under the pointer before and after.
  async function tickEveryRow(where: string, rows: number): Promise<void> {
    const drawn = await app.findAll(".table > .track");
    expect(drawn, where).toHaveLength(rows);
    for (const [k, row] of drawn.entries()) {
      expect(await bar(), `${where}, row ${k + 1}`).toBe(false);
      const ticked = await tick(row);
      expect(await bar(), `${where}, row ${k + 1}`).toBe(true);
      expect(Math.abs(ticked.moved), `${where}, row ${k + 1} ticked`).toBeLessThanOrEqual(2);
      expect(ticked.underPointer, `${where}, row ${k + 1} ticked`).toBe(true);
      const unticked = await tick(row);
      expect(await bar(), `${where}, row ${k + 1}`).toBe(false);
      expect(Math.abs(unticked.moved), `${where}, row ${k + 1} unticked`).toBeLessThanOrEqual(2);
      expect(unticked.underPointer, `${where}, row ${k + 1} unticked`).toBe(true);
    }
  }

  // The blank between the last block of chips (the sort chips) and the table.
  const gapAboveTable = () =>
    exec<number>(`
      const chips = [...document.querySelectorAll("main .chips")].pop();
      return document.querySelector("main .table").getBoundingClientRect().top - chips.getBoundingClientRect().bottom;`);

  beforeAll(async () => {
    app = await startApp({ width: 1280, height: 820 });
    for (let i = 0; i < TRACKS; i += 1)
      writeBeatWav(join(app.music, `${nameOf(i)}.wav`), 0.5, 124, 8000);
    app.answers({ "plugin:dialog|message": null });
    expect((await app.invoke("import_music_folder", { path: app.music })).err).toBeUndefined();
    await app.reload();
  }, 300_000);

  afterAll(() => app?.close());

  for (const { width, height } of BIG) {
    const at = `${width}x${height}`;

    it(`ticks on pages shorter than the window stay under the pointer at ${width} × ${height}`, async () => {
      await app.resize(width, height);
      await (await app.nav("Library")).click();
      await app.findByText("main p.sub", `${TRACKS} local tracks detected.`);
      await exec("window.scrollTo(0, 0);");
      // One row and three rows: much shorter than these windows.
      for (const [text, rows] of [
        ["Track 150", 1],
        ["Artist 096 - Track", 3],
      ] as const) {
        await app.search(text);
        await app.waitFor(async () => (await app.matchingTracks()) === `${rows} MATCHING TRACKS`);
        await app.settle();
        const page = await exec<number>("return document.scrollingElement.scrollHeight;");
        expect(page, `${text} ${at}: a page no longer than the window`).toBeLessThanOrEqual(height);
        await tickEveryRow(`library, "${text}" ${at}`, rows);
      }
      const firstOfThree = (await app.findAll(".table > .track"))[0];
      await tick(firstOfThree);
      await app.screenshot(`rows-three-ticked-${at}`);
      await tick(firstOfThree);
      await app.search("");
      // The home page's four newest tracks.
      await (await app.nav("Home")).click();
      await app.findByText("main h1", "HOME");
      await app.waitFor(async () => (await app.findAll(".table > .track")).length === 4);
      await app.settle();
      await tickEveryRow(`home ${at}`, 4);
      await tick((await app.findAll(".table > .track"))[3]);
      await app.screenshot(`rows-home-ticked-${at}`);
      await tick((await app.findAll(".table > .track"))[3]);
    });
  }

  describe("the room kept above the table", () => {
    // Ticks the first row with the page at its top, scrolls back up and unticks it: the bar's
    // room stays above the table, as a band, so that the row stays under the pointer.
    async function makeBand(): Promise<{ normal: number; band: number }> {
      await exec("window.scrollTo(0, 0);");
      await app.settle();
      const normal = await gapAboveTable();
      const [, h] = await app.innerSize();
      const row = (await app.findAll(".table > .track"))[0];
      // The first row in view: the page at its top, or as near as shows the row.
      const firstTop = await exec<number>(
        "return arguments[0].getBoundingClientRect().top;",
        row.ref,
      );
      if (firstTop > h - 200) await exec(`window.scrollTo(0, ${Math.ceil(firstTop - h + 250)});`);
      await app.settle();
      const ticked = await tick(row);
      expect(Math.abs(ticked.moved)).toBeLessThanOrEqual(2);
      // Back up, as near the top as keeps the box in view.
      const rowTop = await exec<number>(
        "return arguments[0].getBoundingClientRect().top + window.scrollY;",
        row.ref,
      );
      await exec(`window.scrollTo(0, ${Math.max(0, Math.ceil(rowTop - (h - 100)))});`);
      await app.settle();
      const unticked = await tick(row);
      expect(await bar()).toBe(false);
      expect(Math.abs(unticked.moved)).toBeLessThanOrEqual(2);
      expect(unticked.underPointer).toBe(true);
      const band = await gapAboveTable();
      expect(band, "a band kept above the table").toBeGreaterThan(normal + 10);
      return { normal, band };
    }

    for (const { width, height } of [
      { width: 1920, height: 1080 },
      { width: 1280, height: 820 },
      { width: 980, height: 680 },
    ]) {
      const at = `${width}x${height}`;

      it(`goes after a search, and after a scroll without moving what is in view, at ${width} × ${height}`, async () => {
        await app.resize(width, height);
        await (await app.nav("Library")).click();
        await app.findByText("main p.sub", `${TRACKS} local tracks detected.`);
        await app.search("");
        await app.settle();

        // A search gives it back at once, and a cleared search shows the usual gap.
        const first = await makeBand();
        await app.screenshot(`rows-band-${at}`);
        await app.search("Track 150");
        await app.waitFor(async () => (await app.matchingTracks()) === "1 MATCHING TRACKS");
        await app.settle();
        expect(
          Math.abs((await gapAboveTable()) - first.normal),
          `after a search ${at}`,
        ).toBeLessThanOrEqual(1);
        await app.search("");
        await app.settle();
        expect(
          Math.abs((await gapAboveTable()) - first.normal),
          `search cleared ${at}`,
        ).toBeLessThanOrEqual(1);

        // A scroll past it gives it back once the page is still, and nothing in view moves then.
        const { normal, band } = await makeBand();
        // Where the table stands on screen right after the scroll, before anything is given back.
        const probe = await exec<{ top: number; y: number }>(`
          window.scrollTo(0, window.scrollY + 1500);
          return { top: document.querySelector("main .table").getBoundingClientRect().top, y: window.scrollY };`);
        await app.settle();
        await app.waitFor(async () => (await exec<number>("return window.scrollY;")) < probe.y - 5);
        const after = await exec<{ top: number; y: number }>(
          `return { top: document.querySelector("main .table").getBoundingClientRect().top, y: window.scrollY };`,
        );
        expect(
          Math.abs(after.top - probe.top),
          `the rows in view stay put ${at}`,
        ).toBeLessThanOrEqual(1);
        expect(
          Math.abs(probe.y - after.y - (band - normal)),
          `scrolled up by the room given back ${at}`,
        ).toBeLessThanOrEqual(1);
        await exec("window.scrollTo(0, 0);");
        await app.settle();
        expect(
          Math.abs((await gapAboveTable()) - normal),
          `after a scroll ${at}`,
        ).toBeLessThanOrEqual(1);
        await app.screenshot(`rows-band-gone-${at}`);
      });
    }
  });

  // The clicked point's row and what it shows after one, two or three clicks there.
  interface Clicked {
    moved: number;
    underPointer: boolean;
    details: { name: string; headingTop: number; headingBottom: number; barBottom: number } | null;
    selected: string;
  }

  for (const { width, height } of DEEP) {
    const at = `${width}x${height}`;

    describe(`clicks deep in the list at ${width} × ${height}`, () => {
      beforeAll(async () => {
        await app.resize(width, height);
        await (await app.nav("Library")).click();
        await app.findByText("main p.sub", `${TRACKS} local tracks detected.`);
        await app.search("");
      });

      // Scrolls about 6,000 pixels down (or to the list's end) and picks the drawn row whose top
      // is nearest `y`.
      async function deepRowNear(
        y: number,
        end = false,
      ): Promise<{ row: Element; name: string; path: string }> {
        if (end) {
          // The list's end: rows measured on the way make the page longer, so scroll until it holds.
          for (let last = -1, i = 0; i < 6; i += 1) {
            await exec("window.scrollTo(0, document.scrollingElement.scrollHeight);");
            await app.settle();
            const at = await exec<number>("return window.scrollY;");
            if (at === last) break;
            last = at;
          }
        } else {
          await exec("window.scrollTo(0, 6000);");
          await app.settle();
        }
        const rows = await app.findAll(".table > .track");
        const tops = await exec<number[]>(
          "return [...arguments].map((r) => r.getBoundingClientRect().top);",
          ...rows.map((r) => r.ref),
        );
        let best = 0;
        tops.forEach((top, k) => {
          if (Math.abs(top - y) < Math.abs(tops[best] - y)) best = k;
        });
        const row = rows[best];
        const { name, path } = await exec<{ name: string; path: string }>(
          `return { name: arguments[0].querySelector(".trackname b").textContent,
                    path: arguments[0].querySelector(".track-path").textContent };`,
          row.ref,
        );
        return { row, name, path };
      }

      async function clickIn(row: Element, part: string, count: number): Promise<Clicked> {
        const before = await exec<{ top: number; x: number; y: number }>(
          `const r = arguments[0].querySelector(arguments[1]).getBoundingClientRect();
           return { top: arguments[0].getBoundingClientRect().top, x: arguments[2] ? r.right - 20 : r.left + Math.min(40, r.width / 2), y: r.top + r.height / 2 };`,
          row.ref,
          part,
          part === ".track-path",
        );
        await app.pointerClicks(before.x, before.y, count);
        await app.settle();
        return exec<Clicked>(
          `const panel = document.querySelector(".track-details");
           const heading = panel && panel.querySelector("h3").getBoundingClientRect();
           const bar = panel && panel.querySelector(".dna-bar").getBoundingClientRect();
           return {
             moved: arguments[0].getBoundingClientRect().top - arguments[1].top,
             underPointer: arguments[0].contains(document.elementFromPoint(arguments[1].x, arguments[1].y)),
             details: panel && { name: panel.querySelector("h3").textContent, headingTop: heading.top,
                                 headingBottom: heading.bottom, barBottom: bar.bottom },
             selected: getSelection().toString(),
           };`,
          row.ref,
          before,
        );
      }

      function expectDetailsInView(clicked: Clicked, name: string, where: string) {
        expect(clicked.details?.name, where).toBe(name);
        expect(clicked.details!.headingTop, `${where}: heading in view`).toBeGreaterThanOrEqual(0);
        expect(clicked.details!.barBottom, `${where}: first bars in view`).toBeLessThanOrEqual(
          height,
        );
      }

      it("a click on a track's name keeps the row and opens its details in view; a second closes them", async () => {
        const [, h] = await app.innerSize();
        // Deep in the list, and at its very end, where the page cannot scroll on.
        for (const [y, end] of [
          [120, false],
          [h / 2 - 40, false],
          [h - 200, false],
          [120, true],
          [h - 200, true],
        ] as const) {
          const { row, name } = await deepRowNear(y, end);
          const where = `name of ${name}, row at ${Math.round(y)}${end ? " at the end" : ""} ${at}`;
          const opened = await clickIn(row, ".trackname b", 1);
          expect(Math.abs(opened.moved), where).toBeLessThanOrEqual(2);
          expect(opened.underPointer, where).toBe(true);
          expectDetailsInView(opened, name, where);
          if (y === 120) await app.screenshot(`rows-details-deep-${end ? "end-" : ""}${at}`);
          // Its box ticked and unticked with the panel open: the row and the panel stay apart.
          for (const state of ["ticked", "unticked"]) {
            const ticked = await tick(row);
            expect(Math.abs(ticked.moved), `${where}, ${state}`).toBeLessThanOrEqual(2);
            expect(ticked.underPointer, `${where}, ${state}`).toBe(true);
          }
          expect(await bar()).toBe(false);
          const closed = await clickIn(row, ".trackname b", 1);
          expect(Math.abs(closed.moved), `${where}, closed`).toBeLessThanOrEqual(2);
          expect(closed.underPointer, `${where}, closed`).toBe(true);
          expect(closed.details, `${where}, closed`).toBeNull();
        }
      });

      it("a double click on a path line lands twice on its row: opened and closed, a word of its path selected", async () => {
        const [, h] = await app.innerSize();
        for (const y of [120, h / 2 - 40, h - 200]) {
          const { row, name, path } = await deepRowNear(y);
          const where = `double click on ${name}, row at ${Math.round(y)} ${at}`;
          const clicked = await clickIn(row, ".track-path", 2);
          expect(Math.abs(clicked.moved), where).toBeLessThanOrEqual(2);
          expect(clicked.underPointer, where).toBe(true);
          // Both clicks reached this row: the first opened its details, the second closed them.
          expect(clicked.details, where).toBeNull();
          expect(clicked.selected.trim(), where).not.toBe("");
          expect(path, where).toContain(clicked.selected.trim());
          await exec("getSelection().removeAllRanges();");
        }
      });

      it("a triple click on a path line selects that row's path and opens its details in view", async () => {
        const [, h] = await app.innerSize();
        for (const y of [120, h / 2 - 40, h - 200]) {
          const { row, name, path } = await deepRowNear(y);
          const where = `triple click on ${name}, row at ${Math.round(y)} ${at}`;
          const clicked = await clickIn(row, ".track-path", 3);
          expect(Math.abs(clicked.moved), where).toBeLessThanOrEqual(2);
          expect(clicked.underPointer, where).toBe(true);
          expectDetailsInView(clicked, name, where);
          expect(clicked.selected.trim(), where).toBe(path);
          if (y !== 120) await app.screenshot(`rows-details-triple-${Math.round(y)}-${at}`);
          await exec("getSelection().removeAllRanges();");
          const closed = await clickIn(row, ".trackname b", 1);
          expect(closed.details, where).toBeNull();
          expect(Math.abs(closed.moved), `${where}, closed`).toBeLessThanOrEqual(2);
        }
      });

      it("near the list's top the panel opens in its place above the table; the row stays", async () => {
        await exec("window.scrollTo(0, 0);");
        await app.settle();
        const row = (await app.findAll(".table > .track"))[0];
        const name = await exec<string>(
          "return arguments[0].querySelector('.trackname b').textContent;",
          row.ref,
        );
        const opened = await clickIn(row, ".trackname b", 1);
        expect(Math.abs(opened.moved)).toBeLessThanOrEqual(2);
        expectDetailsInView(opened, name, `first row ${at}`);
        // Right above the table, 22 pixels between, as ever.
        const gap = await exec<number>(
          `return document.querySelector("main .table").getBoundingClientRect().top -
                  document.querySelector(".track-details").getBoundingClientRect().bottom;`,
        );
        expect(Math.abs(gap - 22)).toBeLessThanOrEqual(1);
        await app.screenshot(`rows-details-top-${at}`);
        const closed = await clickIn(row, ".trackname b", 1);
        expect(closed.details).toBeNull();
        expect(Math.abs(closed.moved)).toBeLessThanOrEqual(2);
      });
    });
  }
});
