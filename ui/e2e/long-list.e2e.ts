// A long library (over 300 tracks) in the real window at the default 1280 × 820 and the minimum
// 980 × 680: a ticked or unticked box stays under the pointer wherever the list is scrolled and
// with a one-row search; a path line copied through a selection is exactly the stored path, and
// left-to-right and right-to-left paths alike keep their file name in view; every row's cells sit
// inside the table without sideways scrolling.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { type E2EApp, type Element, startApp, writeBeatWav } from "./harness";

const SIZES = [
  { width: 1280, height: 820 },
  { width: 980, height: 680 },
] as const;

const PLAIN = 300;
// Right-to-left folders and names, digits and brackets among them, and a folder whose name holds
// bidirectional control characters of its own. The file names are what must stay in view.
const RTL_FILES = [
  ["מוזיקה", "שירים", "שיר ארוך מאוד.wav"],
  ["ليل 2024", "أغنية 128.mp3"],
  ["מוזיקה", "12 להיטים (2023)", "07 שיר [Remix] 126.wav"],
  ["Sets", "Closing \u2069Set \u202eLive", "Final Track 2.wav"],
];

interface PathLine {
  path: string;
  cut: boolean;
  line: { left: number; right: number };
  // For each folder and the file name, in the path's order: where it starts and ends on screen.
  parts: { left: number; right: number }[];
  copied: string;
  copiedWithName: string;
}

describe("a long library in the window", () => {
  let app: E2EApp;
  let stored: { id: number; name: string; path: string }[] = [];

  const exec = <T>(script: string, ...args: unknown[]) => app.exec<T>(script, ...args);

  // The list's end: rows measured on the way make the page longer, so scroll until it holds.
  async function toEnd(): Promise<void> {
    let last = -1;
    for (let i = 0; i < 6; i += 1) {
      await exec("window.scrollTo(0, document.scrollingElement.scrollHeight);");
      await app.settle();
      const y = await exec<number>("return window.scrollY;");
      if (y === last) return;
      last = y;
    }
  }

  // The drawn row whose top is nearest `y`, among those whose box is well inside the window (a
  // click on a box out of view would scroll the page first).
  async function rowNear(y: number): Promise<Element> {
    const rows = await app.findAll(".table > .track");
    const tops = await exec<(number | null)[]>(
      `return [...arguments].map((r) => {
         const b = r.querySelector("input").getBoundingClientRect();
         return b.top > 30 && b.bottom < window.innerHeight - 30 ? r.getBoundingClientRect().top : null;
       });`,
      ...rows.map((r) => r.ref),
    );
    let best = -1;
    tops.forEach((top, k) => {
      if (top !== null && (best < 0 || Math.abs(top - y) < Math.abs(tops[best]! - y))) best = k;
    });
    expect(best, `a row in view near ${y}`).toBeGreaterThanOrEqual(0);
    return rows[best];
  }

  // Clicks the row's box and reports how far the row moved and whether the box is still the
  // element at the point that was clicked.
  async function tick(row: Element): Promise<{ moved: number; underPointer: boolean }> {
    const before = await exec<{ top: number; x: number; y: number }>(
      `const b = arguments[0].querySelector("input").getBoundingClientRect();
       return { top: arguments[0].getBoundingClientRect().top, x: b.left + b.width / 2, y: b.top + b.height / 2 };`,
      row.ref,
    );
    await (await row.find("input[type='checkbox']")).click();
    await app.settle();
    return exec(
      `const box = arguments[0].querySelector("input");
       return { moved: arguments[0].getBoundingClientRect().top - arguments[1].top,
                underPointer: document.elementFromPoint(arguments[1].x, arguments[1].y) === box };`,
      row.ref,
      before,
    );
  }

  // Every path line in view: its text, whether it is cut, where its folders and file name stand,
  // and what a selection of the line (and of name and line) copies.
  const pathLines = () =>
    exec<PathLine[]>(`
      const sel = getSelection();
      const inView = (e) => { const r = e.getBoundingClientRect(); return r.top >= 0 && r.bottom <= window.innerHeight; };
      return [...document.querySelectorAll(".table > .track")].filter((row) => inView(row.querySelector(".track-path"))).map((row) => {
        const outer = row.querySelector(".track-path");
        // The window gives no true boxes for what a cut line hides behind its ellipsis: the
        // boxes are read with the cut drawn without one (the same layout otherwise).
        outer.style.textOverflow = "clip";
        const starts = outer.querySelectorAll(":scope > .bidi-start");
        const ends = outer.querySelectorAll(":scope > .bidi-end");
        const parts = [...starts].map((start, k) => {
          const range = document.createRange();
          range.setStartAfter(start);
          range.setEndBefore(ends[k]);
          const boxes = [...range.getClientRects()].filter((b) => b.width > 0);
          return {
            left: Math.min(...boxes.map((b) => b.left)),
            right: Math.max(...boxes.map((b) => b.right)),
          };
        });
        outer.style.textOverflow = "";
        const r = outer.getBoundingClientRect();
        sel.selectAllChildren(outer);
        const copied = sel.toString();
        sel.selectAllChildren(row.querySelector(".trackname"));
        const copiedWithName = sel.toString();
        sel.removeAllRanges();
        return { path: outer.textContent, cut: outer.scrollWidth > outer.clientWidth,
                 line: { left: r.left, right: r.right }, parts, copied, copiedWithName };
      });`);

  const bar = () => exec<boolean>("return !!document.querySelector('.selection-info');");

  // Ticks and unticks the box of the row nearest `y`; returns the row.
  async function expectTickStays(where: string, y: number): Promise<Element> {
    expect(await bar(), where).toBe(false);
    const row = await rowNear(y);
    const ticked = await tick(row);
    expect(await bar(), where).toBe(true);
    expect(Math.abs(ticked.moved), `${where}: ticked`).toBeLessThanOrEqual(2);
    expect(ticked.underPointer, `${where}: ticked`).toBe(true);
    const unticked = await tick(row);
    expect(await bar(), where).toBe(false);
    expect(Math.abs(unticked.moved), `${where}: unticked`).toBeLessThanOrEqual(2);
    expect(unticked.underPointer, `${where}: unticked`).toBe(true);
    return row;
  }

  beforeAll(async () => {
    app = await startApp({ width: 1280, height: 820 });
    // Short beats in a handful of folders (every 60th long enough to analyse); names sort in the
    // order they are written.
    for (let i = 0; i < PLAIN; i += 1) {
      const folder = join(app.music, `Crate ${String(i % 7)}`, "Promos");
      mkdirSync(folder, { recursive: true });
      writeBeatWav(
        join(folder, `${String(i).padStart(3, "0")} Artist - Title Number ${i}.wav`),
        i % 60 === 0 ? 3 : 0.5,
        120 + (i % 10),
        i % 60 === 0 ? 22050 : 8000,
      );
    }
    // In a deep folder, so that their lines are cut at every size.
    const deep = join(app.music, "Incoming Promos", "Archive 2019-2024");
    for (const parts of RTL_FILES) {
      mkdirSync(join(deep, ...parts.slice(0, -1)), { recursive: true });
      writeBeatWav(join(deep, ...parts), 0.5, 124, 8000);
    }
    app.answers({ "plugin:dialog|message": null });
    expect((await app.invoke("import_music_folder", { path: app.music })).err).toBeUndefined();
    stored = (await app.invoke("load_library")).ok as typeof stored;
    expect(stored).toHaveLength(PLAIN + RTL_FILES.length);
    // A few analysed rows, so that set phases and ANALYZED ✓ buttons are among the rows.
    await app.analyseAndSort(
      stored
        .filter((t) => /^\d{3} /.test(t.name) && Number(t.name.slice(0, 3)) % 60 === 0)
        .map((t) => t.id),
    );
    await (await app.findByText("aside nav button", "Library")).click();
    await app.findByText("main p.sub", `${stored.length} local tracks detected.`);
  }, 300_000);

  afterAll(() => app?.close());

  for (const { width, height } of SIZES) {
    const at = `${width}x${height}`;

    describe(`at ${width} × ${height}`, () => {
      beforeAll(async () => {
        await app.resize(width, height);
        await app.search("");
        await exec("window.scrollTo(0, 0);");
        await app.settle();
      });

      it("a ticked or unticked box stays under the pointer: top, middle, end, one-row search", async () => {
        const [, h] = await app.innerSize();
        // The first rows of the list, the page at its top (or as near as shows them).
        await exec("window.scrollTo(0, 0);");
        await app.settle();
        const firstTop = await exec<number>(
          "return document.querySelector('.table > .track').getBoundingClientRect().top;",
        );
        if (firstTop > h - 200) await exec(`window.scrollTo(0, ${firstTop - h + 250});`);
        await app.settle();
        const first = await expectTickStays(`top ${at}`, 0);
        // Ticked there, the page scrolled back up by more than it can scroll once the bar has
        // gone (as near its top as keeps the box in view), then unticked: the bar's room stays.
        expect(Math.abs((await tick(first)).moved)).toBeLessThanOrEqual(2);
        const { rowTop, barSpan } = await exec<{ rowTop: number; barSpan: number }>(
          `const bar = document.querySelector(".selection-info");
           return { rowTop: arguments[0].getBoundingClientRect().top + window.scrollY,
                    barSpan: bar.offsetHeight + parseFloat(getComputedStyle(bar).marginBottom) };`,
          first.ref,
        );
        const nearTop = Math.max(0, Math.ceil(rowTop - (h - 100)));
        // In the smaller window the first row stands too low for this.
        if (width >= 1280) expect(nearTop).toBeLessThan(barSpan);
        if (nearTop < barSpan) {
          await exec(`window.scrollTo(0, ${nearTop});`);
          await app.settle();
          const back = await tick(first);
          expect(await bar()).toBe(false);
          expect(Math.abs(back.moved), `unticked near the top ${at}`).toBeLessThanOrEqual(2);
          expect(back.underPointer).toBe(true);
          // Ticked again there: the bar takes its room.
          const again = await tick(first);
          expect(Math.abs(again.moved), `ticked again near the top ${at}`).toBeLessThanOrEqual(2);
        }
        await tick(first);
        expect(await bar()).toBe(false);
        // The middle of the list, at the window's top, middle and bottom.
        for (const y of [140, h / 2, h - 140]) {
          await exec("window.scrollTo(0, document.scrollingElement.scrollHeight / 2);");
          await app.settle();
          await expectTickStays(`middle, row at ${y} ${at}`, y);
        }
        // The end of the list.
        await toEnd();
        await expectTickStays(`end ${at}`, h - 150);
        await app.screenshot(`long-list-end-${at}`);
        // A search that leaves one row: the page is too short to scroll.
        await exec("window.scrollTo(0, 0);");
        await app.search("Title Number 150");
        await app.waitFor(async () => (await app.matchingTracks()) === "1 MATCHING TRACKS");
        await app.settle();
        const only = await expectTickStays(`one-row search ${at}`, 0);
        await tick(only);
        await app.screenshot(`long-list-one-row-ticked-${at}`);
        await tick(only);
        await app.search("");
      });

      it("path lines: the copied text is the stored path, and every line shows its file name", async () => {
        await app.search("");
        await toEnd();
        await app.screenshot(`long-list-paths-${at}`);
        const lines = await pathLines();
        // The one whose name starts with digits is listed among the others.
        await app.search("[Remix]");
        await app.waitFor(async () => (await app.matchingTracks()) === "1 MATCHING TRACKS");
        await app.settle();
        await app.screenshot(`long-list-path-remix-${at}`);
        lines.push(...(await pathLines()));
        await app.search("");
        const byPath = new Map(stored.map((t) => [t.path, t.name]));
        const rtl = lines.filter((l) => /[\u0590-\u06ff]|Closing/.test(l.path));
        expect(rtl).toHaveLength(RTL_FILES.length);
        for (const line of lines) {
          expect(byPath.has(line.path), line.path).toBe(true);
          expect(line.copied).toBe(line.path);
          expect(line.copiedWithName.split("\n")).toContain(line.path);
          expect(line.parts).toHaveLength(line.path.split("/").filter((p) => p !== "").length);
          // The path's end in view at the line's right, the cut (if any) at its start...
          const file = line.parts[line.parts.length - 1];
          expect(file.right, line.path).toBeLessThanOrEqual(line.line.right + 0.5);
          if (line.cut) expect(line.parts[0].left, line.path).toBeLessThan(line.line.left);
          // ...and the folders and the file name left to right in the path's order.
          line.parts.forEach((part, k) => {
            expect(part.left, `${line.path}: ${k}`).toBeLessThanOrEqual(part.right);
            if (k > 0)
              expect(part.left, `${line.path}: ${k}`).toBeGreaterThanOrEqual(
                line.parts[k - 1].right - 0.5,
              );
          });
        }
        // The right-to-left file names (short enough to fit) whole in view, right of the
        // ellipsis.
        for (const line of rtl) {
          const file = line.parts[line.parts.length - 1];
          expect(file.left, line.path).toBeGreaterThanOrEqual(line.line.left + 12);
        }
        for (const line of rtl) expect(line.cut, line.path).toBe(true);
        await app.screenshot(`long-list-paths-${at}`);
        // Pasted into the search, a copied right-to-left path finds its track.
        const hebrew = rtl[0];
        await app.search(hebrew.copied);
        await app.waitFor(async () => (await app.matchingTracks()) === "1 MATCHING TRACKS");
        await app.search("");
      });

      it("the filter rows and the selection bar keep each control beside its own; choice boxes in the sheet's colours", async () => {
        await app.search("");
        await exec(
          "document.querySelector('.table > .track').scrollIntoView({ block: 'center' });",
        );
        await app.settle();
        const row = await rowNear(0);
        await tick(row);
        const layout = await exec<{
          labels: { top: number; bottom: number; right: number }[];
          controls: { left: number; top: number; bottom: number }[][];
          genre: { top: number; bottom: number };
          subgenre: { top: number; bottom: number };
          apply: { top: number; bottom: number };
          boxes: { appearance: string; color: string; background: string; border: string }[];
        }>(`
          const box = (e) => { const r = e.getBoundingClientRect(); return { left: r.left, right: r.right, top: r.top, bottom: r.bottom }; };
          const rows = [...document.querySelectorAll("main select.genre-filter-select")].map((s) => s.parentElement.parentElement);
          const bar = document.querySelector(".selection-info");
          const find = (text) => [...bar.querySelectorAll("button")].find((b) => b.textContent === text);
          return {
            labels: rows.map((r) => box(r.firstElementChild)),
            controls: rows.map((r) => [...r.querySelectorAll("select, input, button")].map(box)),
            genre: box(bar.querySelector("select[aria-label='Genre']")),
            subgenre: box(bar.querySelector("select[aria-label='Subgenre']")),
            apply: box(find("APPLY GENRE")),
            boxes: [...bar.querySelectorAll("select")].map((s) => {
              const c = getComputedStyle(s);
              return { appearance: c.appearance || c.webkitAppearance, color: c.color, background: c.backgroundColor, border: c.borderTopColor };
            }),
          };`);
        expect(layout.labels).toHaveLength(2);
        // Every control of a filter row right of its label and above the next row's label.
        layout.controls.forEach((controls, k) => {
          for (const control of controls) {
            expect(control.left, `filter row ${k + 1} ${at}`).toBeGreaterThan(
              layout.labels[k].right,
            );
            if (k === 0)
              expect(control.bottom, `filter row 1 ${at}`).toBeLessThanOrEqual(
                layout.labels[1].top,
              );
          }
        });
        // The genre boxes and their button on one line.
        for (const other of [layout.subgenre, layout.apply]) {
          expect(other.top, at).toBeLessThan(layout.genre.bottom);
          expect(other.bottom, at).toBeGreaterThan(layout.genre.top);
        }
        for (const box of layout.boxes)
          expect(box).toEqual({
            appearance: "none",
            color: "rgb(244, 241, 248)",
            background: "rgb(21, 18, 29)",
            border: "rgb(93, 42, 120)",
          });
        await app.screenshot(`long-list-selection-bar-${at}`);
        await tick(row);
        expect(await bar()).toBe(false);
      });

      it("every row's cells, set phase and action button inside the table, no sideways scrolling", async () => {
        await app.search("");
        for (const place of ["0", "document.scrollingElement.scrollHeight / 2"]) {
          await exec(`window.scrollTo(0, ${place});`);
          await app.settle();
          const report = await exec<{
            page: number;
            window: number;
            table: { left: number; right: number; client: number; scroll: number };
            rows: { name: string; cells: { left: number; right: number }[] }[];
          }>(`
            const table = document.querySelector("main .table");
            const t = table.getBoundingClientRect();
            const left = t.left + table.clientLeft;
            return {
              page: document.scrollingElement.scrollWidth,
              window: window.innerWidth,
              table: { left, right: left + table.clientWidth, client: table.clientWidth, scroll: table.scrollWidth },
              rows: [...table.querySelectorAll(":scope > .track")].map((row) => ({
                name: row.querySelector(".trackname b").textContent,
                cells: [...row.children, row.querySelector(".sort-meta"), row.querySelector("button.dots")]
                  .map((c) => { const r = c.getBoundingClientRect(); return { left: r.left, right: r.right }; }),
              })),
            };`);
          expect(report.page, `page width ${at}`).toBeLessThanOrEqual(report.window);
          expect(report.table.scroll, `table width ${at}`).toBeLessThanOrEqual(report.table.client);
          expect(report.rows.length).toBeGreaterThan(3);
          for (const row of report.rows) {
            for (const cell of row.cells) {
              expect(cell.left, `${row.name} ${at}`).toBeGreaterThanOrEqual(
                report.table.left - 0.5,
              );
              expect(cell.right, `${row.name} ${at}`).toBeLessThanOrEqual(report.table.right + 0.5);
            }
          }
        }
        await exec("window.scrollTo(0, 0);");
        await app.settle();
        await app.screenshot(`long-list-library-${at}`);
      });
    });
  }
});
