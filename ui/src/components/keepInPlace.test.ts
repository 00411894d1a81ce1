import { afterEach, describe, expect, it, vi } from "vitest";
import { DETAILS_EDGE, detailsPlace, giveBackAbove, keepInPlace } from "./keepInPlace";

const px = (el: HTMLElement) => parseFloat(el.style.height) || 0;

// A page as the window lays it out: `head` pixels of title and filters, the room kept above, the
// selection bar, a list of `list` pixels with the held row `at` pixels down it, the room kept
// below, and 48 pixels of spacing; never shorter than the window, which scrolls it.
class FakePage {
  readonly above = document.createElement("div");
  readonly below = document.createElement("div");
  readonly row = document.createElement("div");
  scrollY = 0;
  bar = 0;

  constructor(
    readonly windowHeight: number,
    readonly list: number,
    readonly at: number,
    readonly head = 600,
  ) {
    vi.spyOn(window, "innerHeight", "get").mockImplementation(() => this.windowHeight);
    vi.spyOn(window, "scrollY", "get").mockImplementation(() => this.scrollY);
    vi.spyOn(document.documentElement, "scrollHeight", "get").mockImplementation(() =>
      this.height(),
    );
    vi.spyOn(window, "scrollBy").mockImplementation((_, y) => this.scrollTo(this.scrollY + y!));
    const box = (top: number, height: number) => new DOMRect(0, top - this.scrollY, 10, height);
    vi.spyOn(this.above, "getBoundingClientRect").mockImplementation(() =>
      box(this.head, px(this.above)),
    );
    vi.spyOn(this.row, "getBoundingClientRect").mockImplementation(() => box(this.rowTop(), 72));
    vi.spyOn(this.below, "getBoundingClientRect").mockImplementation(() =>
      box(this.listTop() + this.list, px(this.below)),
    );
  }

  listTop() {
    return this.head + px(this.above) + this.bar;
  }

  rowTop() {
    return this.listTop() + this.at;
  }

  height() {
    return Math.max(this.windowHeight, this.listTop() + this.list + px(this.below) + 48);
  }

  scrollTo(y: number) {
    this.scrollY = Math.max(0, Math.min(y, this.height() - this.windowHeight));
  }

  /** The row's place on screen. */
  onScreen() {
    return this.rowTop() - this.scrollY;
  }

  /** The bar comes (or goes) and the list keeps the row in place. */
  setBar(height: number) {
    const before = this.onScreen();
    this.bar = height;
    // The window keeps the page inside its length.
    this.scrollTo(this.scrollY);
    keepInPlace(this.row, before, this.above, this.below);
    return before;
  }
}

afterEach(() => vi.restoreAllMocks());

describe("keepInPlace", () => {
  // Windows from the least size to the largest, pages from one row to far longer than the
  // window, the row at the list's start and end, the page at its top, middle and end.
  const cases = [680, 1080, 1440, 2160].flatMap((windowHeight) =>
    [72, 216, 400, 1200, 6000].flatMap((list) =>
      [0, list - 72].flatMap((at) =>
        [0, 0.5, 1].map((where) => ({ windowHeight, list, at, where })),
      ),
    ),
  );

  it.each(cases)(
    "a bar of 70 pixels coming and going leaves the row where it was: window $windowHeight, list $list, row at $at, scrolled $where",
    ({ windowHeight, list, at, where }) => {
      const page = new FakePage(windowHeight, list, at);
      page.scrollTo(where * (page.height() - windowHeight));
      // The row in view, as a clicked row is.
      if (page.onScreen() > windowHeight - 72) page.scrollTo(page.rowTop() - windowHeight + 100);
      const before = page.setBar(70);
      expect(Math.abs(page.onScreen() - before)).toBeLessThan(0.5);
      page.setBar(0);
      expect(Math.abs(page.onScreen() - before)).toBeLessThan(0.5);
      // What is kept below only lets the page stay where it is: a page scrolled back to its top
      // keeps none.
      page.scrollTo(0);
      page.setBar(70);
      page.setBar(0);
      expect(px(page.below)).toBe(0);
      expect(page.height()).toBe(Math.max(windowHeight, page.head + list + 48 + px(page.above)));
    },
  );

  it("near the page's top the bar's going leaves its room above, which the bar takes back", () => {
    const page = new FakePage(1080, 6000, 0);
    page.setBar(70);
    page.scrollTo(30);
    const before = page.setBar(0);
    expect(page.scrollY).toBe(0);
    expect(px(page.above)).toBe(40);
    expect(page.onScreen()).toBe(before);
    page.setBar(70);
    expect(px(page.above)).toBe(0);
    expect(page.onScreen()).toBe(before);
  });
});

describe("giveBackAbove", () => {
  it("gives back what the window's top has passed, scrolling up by as much: nothing in view moves", () => {
    const page = new FakePage(820, 6000, 0);
    page.above.style.height = "100px";
    for (const [scrolled, given, left] of [
      [0, 0, 100], // the band in view: kept
      [600, 0, 100], // its top at the window's top
      [650, 50, 50], // half of it passed
      [2000, 100, 0], // long passed
    ]) {
      page.above.style.height = "100px";
      page.scrollY = scrolled;
      const listOnScreen = page.listTop() - page.scrollY;
      expect(giveBackAbove(page.above)).toBe(given);
      expect(px(page.above)).toBe(left);
      expect(page.scrollY).toBe(scrolled - given);
      expect(page.listTop() - page.scrollY).toBe(listOnScreen);
    }
  });
});

describe("detailsPlace", () => {
  const edge = DETAILS_EDGE;
  it.each([
    // A row low in the window: the panel at the window's top.
    { rowTop: 600, rowBottom: 680, panel: 420, window: 820, top: edge, maxHeight: null },
    // A row high in the window: below it.
    { rowTop: 100, rowBottom: 180, panel: 420, window: 820, top: 188, maxHeight: null },
    // Neither side holds it whole: the side with more room, held to it.
    { rowTop: 300, rowBottom: 400, panel: 450, window: 680, top: edge, maxHeight: 284 },
    { rowTop: 120, rowBottom: 220, panel: 450, window: 680, top: 228, maxHeight: 444 },
    // A row partly above the window's top.
    { rowTop: -30, rowBottom: 50, panel: 420, window: 820, top: 58, maxHeight: null },
  ])(
    "row $rowTop–$rowBottom, panel $panel, window $window: at $top, held to $maxHeight",
    ({ rowTop, rowBottom, panel, window, top, maxHeight }) => {
      const place = detailsPlace(rowTop, rowBottom, panel, window);
      expect(place).toEqual({ top, maxHeight });
      // Never over the row.
      const bottom = place.top + (place.maxHeight ?? panel);
      expect(bottom <= rowTop || place.top >= rowBottom).toBe(true);
    },
  );
});
