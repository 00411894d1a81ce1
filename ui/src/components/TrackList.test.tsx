import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { useState } from "react";
import { describe, expect, it, vi } from "vitest";
import { TrackList, patchedRows, removalQuestion } from "./TrackList";
import { deferred, fail, installFakeBridge } from "../test/fakeBridge";
import { analysedTrack, makeTrack } from "../test/tracks";
import type { TrackRecord } from "../types";

const rows = () => [...document.querySelectorAll<HTMLElement>(".table > .track")];
const rowOf = (name: string) =>
  rows().find((r) => r.querySelector(".trackname b")?.textContent === name)!;
const actionButton = (name: string) => rowOf(name).querySelector<HTMLButtonElement>("button.dots")!;

function renderList(tracks: TrackRecord[], extra: Partial<Parameters<typeof TrackList>[0]> = {}) {
  return render(<TrackList tracks={tracks} playingTrackId={null} {...extra} />);
}

describe("TrackList rows", () => {
  it("draws the nine cells in order with the number rules", () => {
    installFakeBridge();
    renderList([
      analysedTrack(1, {
        name: "Acid Line",
        path: "/music/Acid Line.flac",
        extension: "flac",
        bpm: 127.5,
        track_key: "8A",
        energy: 104.6,
        drive: 71.5,
        brightness: null,
        bass: 40,
        dna_darkness: 0.49,
        dna_punch: 12,
        dna_groove: 99.5,
        dna_atmosphere: null,
        sort_category: "PEAK TIME",
        sort_status: "AUTO",
        sort_confidence: 0.8125,
        exported_at: "2024-02-02T10:00:00+00:00",
      }),
    ]);
    const row = rowOf("Acid Line");
    expect(row.children).toHaveLength(9);
    const [check, play, name, bpm, key, ext, measures, meta, status] = [
      ...row.children,
    ] as HTMLElement[];
    expect(check).toHaveAttribute("type", "checkbox");
    expect(play).toHaveClass("play");
    expect(name).toHaveClass("trackname");
    expect(name.querySelector("b")).toHaveTextContent("Acid Line");
    expect(name.querySelector("span")).toHaveTextContent("/music/Acid Line.flac");
    expect(bpm).toHaveTextContent(/^128 BPM$/);
    expect(key).toHaveTextContent(/^8A$/);
    expect(ext).toHaveTextContent(/^FLAC$/);
    expect(measures.firstChild?.textContent).toBe("Energy 105 | Drive 72 | Brightness - | Bass 40");
    expect(measures.querySelector("span")).toHaveTextContent(
      /^Darkness 0 \| Punch 12 \| Groove 100 \| Atmosphere -$/,
    );
    expect(meta).toHaveClass("sort-meta");
    expect(meta.querySelector("b")).toHaveTextContent("PEAK TIME");
    expect(meta).toHaveTextContent(/^PEAK TIMEAUTO81\.3%$/);
    expect(status).toHaveClass("track-status");
    expect(status.querySelector(".exported-status")).toHaveTextContent("EXPORTED ✓");
    expect(status.querySelector("button.dots")).toHaveTextContent("ANALYZED ✓");
  });

  it.each([
    ["no tempo", { bpm: null }, 3, "— BPM"],
    ["no key", { track_key: null }, 4, "- KEY"],
    [
      "status without confidence",
      { sort_category: "BUILD", sort_status: "REVIEW", sort_confidence: null },
      7,
      "—",
    ],
    ["empty category", { sort_category: "", sort_status: "AUTO", sort_confidence: 0.9 }, 7, "—"],
    [
      "confidence tie goes up",
      { sort_category: "BUILD", sort_status: "AUTO", sort_confidence: 0.5 },
      7,
      "BUILDAUTO50.0%",
    ],
    [
      "a written tie below it in binary goes up",
      { sort_category: "BUILD", sort_status: "AUTO", sort_confidence: 0.2845 },
      7,
      "BUILDAUTO28.5%",
    ],
    ["not analysed", { analysis_version: null }, 8, "ANALYZE"],
    ["not an audio file", { extension: "txt" }, 8, "•••"],
  ] as const)("%s", (_, fields, cell, text) => {
    installFakeBridge();
    renderList([
      makeTrack(1, { name: "One", bpm: 120, track_key: "1A", analysis_version: "V3", ...fields }),
    ]);
    expect(rowOf("One").children[cell]).toHaveTextContent(
      new RegExp(`^${text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}$`),
    );
  });

  it("draws only the rows in view of a large list", () => {
    installFakeBridge();
    const tracks = Array.from({ length: 20000 }, (_, i) => makeTrack(i + 1));
    renderList(tracks);
    const drawn = rows().length;
    expect(drawn).toBeGreaterThan(5);
    expect(drawn).toBeLessThan(100);
    expect(rows()[0].querySelector(".trackname b")).toHaveTextContent("Track 1");
  });
});

describe("TrackList layout", () => {
  // jsdom lays nothing out: these check that the style sheet's rules reach what the list draws.
  // The real window shows the result (ui/e2e/layout.e2e.ts).
  function withStyleSheet() {
    const style = document.createElement("style");
    // The test runner hands CSS modules over empty, so the sheet is read as a file.
    style.textContent = readFileSync(
      join(dirname(fileURLToPath(import.meta.url)), "../index.css"),
      "utf8",
    );
    document.head.append(style);
    return () => style.remove();
  }

  it("a long path is cut at its start; its text is the path alone, each folder a box of its own", () => {
    installFakeBridge();
    const removeStyle = withStyleSheet();
    const hebrew = "/home/dj/מוזיקה/12 שירים (2023)/שיר ארוך.wav";
    try {
      renderList([
        makeTrack(1, { name: "Harbour Lights", path: "/home/dj/Music/House/Harbour Lights.mp3" }),
        makeTrack(2, { name: "שיר ארוך", path: hebrew }),
        makeTrack(3, { name: "Mix", path: "C:\\Music\\Sets \u2069\u202e\\Mix.wav" }),
      ]);
      const lines = [...document.querySelectorAll<HTMLElement>(".table > .track .track-path")];
      // Nothing but the stored path in the text, so a selection copies exactly that...
      expect(lines.map((l) => l.textContent)).toEqual([
        "/home/dj/Music/House/Harbour Lights.mp3",
        hebrew,
        "C:\\Music\\Sets \u2069\u202e\\Mix.wav",
      ]);
      // ...with every folder and the file name between marks of its own, in the path's order,
      // and the path's own controls each in a box of its own.
      const isolated = (line: HTMLElement) =>
        [...line.querySelectorAll(".bidi-start")].map((start) => {
          let text = "";
          for (let n = start.nextSibling; n && !(n as Element).matches?.(".bidi-end");) {
            text += n.textContent;
            n = n.nextSibling;
          }
          return text;
        });
      expect(isolated(lines[1])).toEqual([
        "home",
        "dj",
        "מוזיקה",
        "12 שירים (2023)",
        "שיר ארוך.wav",
      ]);
      expect(isolated(lines[2])).toEqual(["C:", "Music", "Sets \u2069\u202e", "Mix.wav"]);
      expect([...lines[2].querySelectorAll(".bidi-control")].map((c) => c.textContent)).toEqual([
        "\u2069",
        "\u202e",
      ]);
      for (const line of lines) {
        // The line overflows towards its start (right to left), the cut marked there.
        const box = getComputedStyle(line);
        expect([
          box.direction,
          box.textAlign,
          box.overflow,
          box.textOverflow,
          box.whiteSpace,
        ]).toEqual(["rtl", "left", "hidden", "ellipsis", "nowrap"]);
      }
    } finally {
      removeStyle();
    }
  });

  it("ticking the first box and unticking the last keep the boxes where they are on screen", async () => {
    installFakeBridge();
    const user = userEvent.setup();
    // A page of 1000 pixels in a window of 768, scrolled to `scrollY`: the boxes stand 300 pixels
    // down the page, below the selection bar (123 pixels) and whatever room the list keeps.
    let scrollY = 0;
    const { container } = renderList([
      makeTrack(1, { name: "One" }),
      makeTrack(2, { name: "Two" }),
    ]);
    const room = () =>
      [...container.querySelectorAll<HTMLElement>("div[aria-hidden]")].reduce(
        (sum, el) => sum + (parseFloat(el.style.height) || 0),
        0,
      );
    const barHeight = () => (document.querySelector(".selection-info") ? 123 : 0);
    vi.spyOn(window, "scrollY", "get").mockImplementation(() => scrollY);
    vi.spyOn(document.documentElement, "scrollHeight", "get").mockImplementation(
      () => 1000 + barHeight() + room(),
    );
    vi.spyOn(Element.prototype, "getBoundingClientRect").mockImplementation(function (
      this: Element,
    ) {
      const above = container.firstElementChild as HTMLElement;
      const top = this.matches("input")
        ? 300 + barHeight() + (parseFloat(above.style.height) || 0) - scrollY
        : 0;
      return new DOMRect(0, top, 10, 10);
    });
    const scrollBy = vi.spyOn(window, "scrollBy").mockImplementation((_, y) => {
      scrollY += y as number;
    });
    const box = (name: string) =>
      rowOf(name).querySelector<HTMLInputElement>("input[type='checkbox']")!;
    const top = (name: string) => box(name).getBoundingClientRect().top;

    await user.click(box("One"));
    expect(top("One")).toBe(300);
    expect(scrollBy.mock.calls).toEqual([[0, 123]]);
    // The bar is there already: nothing moves.
    await user.click(box("Two"));
    await user.click(box("One"));
    expect(scrollBy.mock.calls).toEqual([[0, 123]]);
    await user.click(box("Two"));
    expect(document.querySelector(".selection-info")).toBeNull();
    expect(scrollBy.mock.calls).toEqual([
      [0, 123],
      [0, -123],
    ]);
    expect(top("Two")).toBe(300);

    // With the page at its top, the bar's going leaves its room in place instead...
    await user.click(box("One"));
    scrollY = 0;
    await user.click(box("One"));
    expect(document.querySelector(".selection-info")).toBeNull();
    expect(top("One")).toBe(423);
    // ...which the bar takes again when it comes back.
    await user.click(box("Two"));
    expect(top("Two")).toBe(423);
    expect(scrollBy).toHaveBeenCalledTimes(3);
  });
});

describe("TrackList room kept above the table", () => {
  it("goes when the page hands in other rows (a search, a filter, a sort), stays for the same rows", () => {
    installFakeBridge();
    const tracks = [makeTrack(1, { name: "One" }), makeTrack(2, { name: "Two" })];
    const { container, rerender } = renderList(tracks);
    const above = container.firstElementChild as HTMLElement;
    above.style.height = "80px";
    // The home page draws a fresh list of the same tracks at every redraw.
    rerender(<TrackList tracks={tracks.slice()} playingTrackId={null} />);
    expect(above.style.height).toBe("80px");
    rerender(<TrackList tracks={[tracks[1], tracks[0]]} playingTrackId={null} />);
    expect(above.style.height).toBe("");
    above.style.height = "80px";
    rerender(<TrackList tracks={[tracks[1]]} playingTrackId={null} />);
    expect(above.style.height).toBe("");
  });
});

describe("TrackList details panel", () => {
  it("opens on a row click with the bars and fields, and closes on a second click", async () => {
    installFakeBridge();
    const user = userEvent.setup();
    renderList([
      analysedTrack(1, {
        name: "Deep",
        energy: 104.6,
        drive: null,
        brightness: -3,
        bass: 71.5,
        track_key: null,
        sonic_character: null,
        sort_category: null,
        sort_status: null,
        sort_confidence: null,
      }),
      analysedTrack(2, {
        name: "Sorted",
        sort_category: "CLOSER",
        sort_status: "SUGGESTED",
        sort_confidence: 0.666,
      }),
    ]);
    await user.click(rowOf("Deep").children[2]);
    const panel = document.querySelector<HTMLElement>(".track-details")!;
    expect(within(panel).getByRole("heading", { level: 3 })).toHaveTextContent("Deep");
    expect(within(panel).getByRole("heading", { level: 4 })).toHaveTextContent("Ø SONIC DNA");
    const bar = (label: string) => panel.querySelector<HTMLElement>(`[data-label="${label}"]`)!;
    expect(bar("ENERGY")).toHaveTextContent("ENERGY100%");
    expect(bar("ENERGY").querySelector<HTMLElement>(".dna-bar-fill")!.style.width).toBe("100%");
    expect(bar("DRIVE")).toHaveTextContent("DRIVE?");
    expect(bar("DRIVE").querySelector<HTMLElement>(".dna-bar-fill")!.style.width).toBe("0%");
    expect(bar("BRIGHTNESS")).toHaveTextContent("BRIGHTNESS0%");
    expect(bar("BASS")).toHaveTextContent("BASS72%");
    expect(panel.querySelectorAll(".dna-bar")).toHaveLength(8);
    expect(panel.querySelector(".track-details-grid")).toHaveTextContent("KEY-");
    expect(panel.querySelector(".classification-field")).toHaveTextContent(
      "Ø SONIC CHARACTERREVIEW",
    );
    expect(panel.querySelector(".track-details-sort")).toHaveTextContent(
      "SET PHASE-STATUS-CONFIDENCE-",
    );

    await user.click(rowOf("Sorted").children[3]);
    expect(document.querySelector(".track-details-sort")).toHaveTextContent(
      "SET PHASECLOSERSTATUSSUGGESTEDCONFIDENCE66.6%",
    );
    await user.click(rowOf("Sorted").children[3]);
    expect(document.querySelector(".track-details")).toBeNull();
  });

  it("a row's click keeps the row where it was and places the panel beside it, never over it", async () => {
    installFakeBridge();
    const user = userEvent.setup();
    // Rows 80 pixels high from `first` down the window; the panel, 400 pixels high with its
    // margins making 440, pushes them down while open.
    let scrollY = 5000;
    let first = 5600;
    vi.spyOn(window, "scrollY", "get").mockImplementation(() => scrollY);
    vi.spyOn(document.documentElement, "scrollHeight", "get").mockImplementation(() => 100_000);
    vi.spyOn(HTMLElement.prototype, "offsetHeight", "get").mockImplementation(function (
      this: HTMLElement,
    ) {
      return this.matches(".track-details") ? 400 : 0;
    });
    vi.spyOn(Element.prototype, "getBoundingClientRect").mockImplementation(function (
      this: Element,
    ) {
      const row = this.closest(".track");
      if (!row) return new DOMRect(0, 0, 0, 0);
      const shift = document.querySelector(".track-details") ? 440 : 0;
      return new DOMRect(
        0,
        first + shift + 80 * rows().indexOf(row as HTMLElement) - scrollY,
        10,
        80,
      );
    });
    const scrollBy = vi.spyOn(window, "scrollBy").mockImplementation((_, y) => {
      scrollY += y as number;
    });
    renderList([makeTrack(1, { name: "One" }), makeTrack(2, { name: "Two" })]);
    const top = (name: string) => rowOf(name).getBoundingClientRect().top;
    const panel = () => document.querySelector<HTMLElement>(".track-details");

    // Low in the window: the panel at the window's top.
    await user.click(rowOf("Two").querySelector("b")!);
    expect(top("Two")).toBe(680);
    expect(scrollBy.mock.calls).toEqual([[0, 440]]);
    expect(panel()!.style.top).toBe("8px");
    expect(panel()!.style.maxHeight).toBe("");
    await user.click(rowOf("Two").querySelector("b")!);
    expect(panel()).toBeNull();
    expect(top("Two")).toBe(680);

    // High in the window: below the row.
    first = scrollY + 20;
    await user.click(rowOf("One").querySelector("b")!);
    expect(top("One")).toBe(20);
    expect(panel()!.style.top).toBe("108px");
    // Another row's click shows its track in the same panel: nothing moves.
    await user.click(rowOf("Two").querySelector("b")!);
    expect(top("Two")).toBe(100);
    expect(panel()).toHaveTextContent("Two");
    expect(panel()!.style.top).toBe("188px");
  });

  it("the checkbox, play and action buttons do not open the panel; the ••• button does", async () => {
    const bridge = installFakeBridge({ file_exists: false });
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const togglePreview = vi.fn();
    const user = userEvent.setup();
    renderList(
      [makeTrack(1, { name: "Audio" }), makeTrack(2, { name: "Notes", extension: "txt" })],
      {
        togglePreview,
      },
    );
    await user.click(rowOf("Audio").querySelector("input")!);
    await user.click(rowOf("Audio").querySelector("button.play")!);
    await user.click(actionButton("Audio"));
    expect(togglePreview).toHaveBeenCalledWith(expect.objectContaining({ id: 1 }));
    expect(bridge.commands()).toEqual(["file_exists"]);
    expect(document.querySelector(".track-details")).toBeNull();
    await user.click(actionButton("Notes"));
    expect(document.querySelector(".track-details h3")).toHaveTextContent("Notes");
    expect(bridge.commands()).toEqual(["file_exists"]);
  });
});

describe("TrackList analyzeRow", () => {
  it("a missing file marks the row and warns, without analysing", async () => {
    const bridge = installFakeBridge({ file_exists: false });
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const user = userEvent.setup();
    renderList([makeTrack(1, { name: "Gone", path: "/music/gone.wav" })]);
    await user.click(actionButton("Gone"));
    await waitFor(() => expect(actionButton("Gone")).toHaveTextContent("FILE MISSING"));
    expect(warn).toHaveBeenCalledWith("FILE MISSING:", "/music/gone.wav");
    expect(bridge.calls).toEqual([{ cmd: "file_exists", args: { path: "/music/gone.wav" } }]);
  });

  it("a failing analysis shows its text in a message box and keeps the earlier values", async () => {
    const text = "ZELVO TAVK V3: Genre muss manuell zugeordnet werden.";
    const bridge = installFakeBridge({
      file_exists: true,
      analyse_track: fail(text),
      load_library: [],
    });
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const user = userEvent.setup();
    renderList([makeTrack(1, { name: "Odd", energy: null })]);
    await user.click(actionButton("Odd"));
    await waitFor(() => expect(bridge.messages()).toEqual([text]));
    expect(error).toHaveBeenCalledWith(text);
    expect(bridge.commands()).toEqual(["file_exists", "analyse_track", "plugin:dialog|message"]);
    expect(actionButton("Odd")).toHaveTextContent("ANALYZE");
  });

  it("analyses, reloads, patches the rows and the open panel, and hands the list on when given", async () => {
    const before = [makeTrack(1, { name: "A" }), makeTrack(2, { name: "B" })];
    const after = [
      analysedTrack(2, { name: "B", energy: 88, bpm: 124 }),
      makeTrack(1, { name: "A" }),
      makeTrack(3),
    ];
    const analysis = deferred();
    const bridge = installFakeBridge({
      file_exists: true,
      analyse_track: () => analysis.promise,
      load_library: after,
    });
    const setLocalTracks = vi.fn();
    const user = userEvent.setup();
    renderList(before, { setLocalTracks });
    await user.click(rowOf("B").children[2]);
    await user.click(actionButton("B"));
    await waitFor(() => expect(actionButton("B")).toHaveTextContent("ANALYZING..."));
    await act(async () => analysis.resolve({}));
    await waitFor(() => expect(actionButton("B")).toHaveTextContent("ANALYZED ✓"));
    expect(bridge.calls.map((c) => [c.cmd, c.args])).toEqual([
      ["file_exists", { path: "/music/B.wav" }],
      ["analyse_track", { trackId: 2 }],
      ["load_library", {}],
    ]);
    expect(setLocalTracks).toHaveBeenCalledWith(after);
    // Same tracks, same order: the answer's extra track is not added.
    expect(rows().map((r) => r.querySelector("b")!.textContent)).toEqual(["A", "B"]);
    expect(rowOf("B").children[3]).toHaveTextContent("124 BPM");
    expect(document.querySelector('.track-details [data-label="ENERGY"]')).toHaveTextContent("88%");
  });
});

describe("patchedRows", () => {
  const rec = (id: number, name: string) => makeTrack(id, { name });
  it.each<[string, TrackRecord[], TrackRecord[], string[]]>([
    [
      "fewer rows than the answer",
      [rec(2, "b"), rec(1, "a")],
      [rec(1, "A"), rec(3, "C"), rec(2, "B")],
      ["B", "A"],
    ],
    [
      "a row the answer lacks stays",
      [rec(1, "a"), rec(4, "d")],
      [rec(1, "A"), rec(3, "C")],
      ["A", "d"],
    ],
    [
      "more rows than the answer",
      [rec(1, "a"), rec(2, "b"), rec(3, "c")],
      [rec(3, "C")],
      ["a", "b", "C"],
    ],
    ["an id twice in the answer: the last one", [rec(1, "a")], [rec(1, "X"), rec(1, "Y")], ["Y"]],
    [
      "an id twice in the rows: both",
      [rec(1, "a"), rec(1, "a")],
      [rec(1, "A"), rec(2, "B"), rec(3, "C")],
      ["A", "A"],
    ],
    ["an empty answer", [rec(1, "a")], [], ["a"]],
  ])("%s", (_, shown, fresh, names) => {
    expect(patchedRows(shown, fresh).map((t) => t.name)).toEqual(names);
  });

  it("two row analyses on a list that is not handed on patch the rows in turn", async () => {
    const first = [analysedTrack(1, { name: "A", bpm: 101 }), makeTrack(2, { name: "B" })];
    const second = [makeTrack(2, { name: "B", bpm: 102 })];
    let answer = first;
    installFakeBridge({ file_exists: true, analyse_track: {}, load_library: () => answer });
    const user = userEvent.setup();
    renderList([makeTrack(1, { name: "A" }), makeTrack(2, { name: "B" })]);
    await user.click(actionButton("A"));
    await waitFor(() => expect(rowOf("A").children[3]).toHaveTextContent("101 BPM"));
    answer = second;
    await user.click(actionButton("B"));
    await waitFor(() => expect(rowOf("B").children[3]).toHaveTextContent("102 BPM"));
    // The second answer lacks A: its row keeps what the first answer gave it.
    expect(rowOf("A").children[3]).toHaveTextContent("101 BPM");
  });
});

describe("TrackList with a page that hands the reloaded list on", () => {
  it("draws the page's new lists without ever patching a list they replace", async () => {
    // Once a list's successor has arrived, nothing may walk it again: a patch of it would cost a
    // pass over a library of any size, and be thrown away. The second analysis finds the patch
    // made on the first list still held.
    const replaced = new Set<TrackRecord[]>();
    let walked = 0;
    const watched = (tracks: TrackRecord[]) =>
      new Proxy(tracks, {
        get(target, key, receiver) {
          if (replaced.has(target)) walked += 1;
          return Reflect.get(target, key, receiver);
        },
      });
    const lists = [
      [makeTrack(1, { name: "A" }), makeTrack(2, { name: "B" })],
      [makeTrack(1, { name: "A" }), analysedTrack(2, { name: "B", bpm: 124 })],
      [analysedTrack(1, { name: "A", bpm: 101 }), analysedTrack(2, { name: "B", bpm: 124 })],
    ];
    const reloads = [deferred<TrackRecord[]>(), deferred<TrackRecord[]>()];
    let reload = 0;
    installFakeBridge({
      file_exists: true,
      analyse_track: {},
      load_library: () => reloads[reload++].promise,
    });
    function Page() {
      const [tracks, setTracks] = useState<TrackRecord[]>(() => watched(lists[0]));
      return <TrackList tracks={tracks} setLocalTracks={setTracks} playingTrackId={null} />;
    }
    const user = userEvent.setup();
    render(<Page />);
    for (const [k, name] of [
      [0, "B"],
      [1, "A"],
    ] as const) {
      await user.click(actionButton(name));
      await waitFor(() => expect(actionButton(name)).toHaveTextContent("ANALYZING..."));
      // The page's new list and the list's own patch reach one render, as in the window.
      replaced.add(lists[k]);
      await act(async () => reloads[k].resolve(watched(lists[k + 1])));
      expect(actionButton(name)).toHaveTextContent("ANALYZED ✓");
    }
    expect(rowOf("A").children[3]).toHaveTextContent("101 BPM");
    expect(rowOf("B").children[3]).toHaveTextContent("124 BPM");
    expect(walked).toBe(0);
  });
});

describe("TrackList selection bar", () => {
  const three = () => [
    makeTrack(1, { name: "A" }),
    makeTrack(2, { name: "B" }),
    makeTrack(3, { name: "C" }),
  ];

  it("ticks, selects all, clears, and applies a genre without a subgenre", async () => {
    const bridge = installFakeBridge({ update_track_genre: null, load_library: [] });
    const user = userEvent.setup();
    renderList(three());
    expect(document.querySelector(".selection-info")).toBeNull();
    await user.click(rowOf("C").querySelector("input")!);
    await user.click(rowOf("A").querySelector("input")!);
    const bar = document.querySelector<HTMLElement>(".selection-info")!;
    expect(bar).toHaveTextContent("2 TRACKS SELECTED");
    const apply = within(bar).getByRole("button", { name: "APPLY GENRE" });
    const sub = within(bar).getByLabelText("Subgenre");
    expect(apply).toBeDisabled();
    expect(sub).toBeDisabled();
    await user.selectOptions(within(bar).getByLabelText("Genre"), "TECHNO");
    expect([...sub.querySelectorAll("option")].map((o) => o.textContent)).toEqual([
      "SUBGENRE",
      "HYPNOTIC TECHNO",
      "ACID TECHNO",
      "DEEP TECHNO",
      "MINIMAL DEEP TECH",
      "PEAK TIME / DRIVING TECHNO",
      "RAW TECHNO",
      "MELODIC TECHNO",
      "HARD TECHNO",
    ]);
    await user.click(apply);
    await waitFor(() => expect(document.querySelector(".selection-info")).toBeNull());
    expect(bridge.calls.map((c) => [c.cmd, c.args])).toEqual([
      ["update_track_genre", { trackId: 3, genre: "TECHNO", subgenre: "" }],
      ["update_track_genre", { trackId: 1, genre: "TECHNO", subgenre: "" }],
      ["load_library", {}],
    ]);

    await user.click(rowOf("B").querySelector("input")!);
    await user.click(screen.getByRole("button", { name: "SELECT ALL" }));
    expect(screen.getByText("3 TRACKS SELECTED")).toBeInTheDocument();
    expect((screen.getByLabelText("Genre") as HTMLSelectElement).value).toBe("");
    await user.click(screen.getByRole("button", { name: "CLEAR SELECTION" }));
    expect(document.querySelector(".selection-info")).toBeNull();
  });

  it("a failing genre update keeps the selection and the choices", async () => {
    const bridge = installFakeBridge({ update_track_genre: fail("database is locked") });
    const user = userEvent.setup();
    renderList(three());
    await user.click(rowOf("A").querySelector("input")!);
    await user.selectOptions(screen.getByLabelText("Genre"), "HOUSE");
    await user.selectOptions(screen.getByLabelText("Subgenre"), "DEEP HOUSE");
    await user.click(screen.getByRole("button", { name: "APPLY GENRE" }));
    await waitFor(() => expect(bridge.commands()).toEqual(["update_track_genre"]));
    expect(screen.getByText("1 TRACKS SELECTED")).toBeInTheDocument();
    expect((screen.getByLabelText("Subgenre") as HTMLSelectElement).value).toBe("DEEP HOUSE");
  });

  it("smart sonic export: counts message, then the message box's removal asks for 0 tracks", async () => {
    const bridge = installFakeBridge({
      "plugin:dialog|open": "/exports",
      export_smart_sonic_tracks: [2, 1],
      load_library: [],
      "plugin:dialog|confirm": true,
      remove_tracks_from_library: null,
    });
    const setLocalTracks = vi.fn();
    const user = userEvent.setup();
    renderList(three(), { setLocalTracks });
    for (const name of ["B", "A", "C"]) await user.click(rowOf(name).querySelector("input")!);
    await user.click(rowOf("A").children[2]);
    await user.click(screen.getByRole("button", { name: "SMART SONIC EXPORT" }));
    const box = await screen.findByText("SMART SONIC EXPORT: 2 copied, 1 skipped.");
    expect(box.closest(".export-message")).not.toBeNull();
    expect(bridge.calls.map((c) => [c.cmd, c.args])).toEqual([
      ["plugin:dialog|open", { options: { directory: true, multiple: false } }],
      ["export_smart_sonic_tracks", { trackIds: [2, 1, 3], destination: "/exports" }],
      ["load_library", {}],
    ]);
    expect(setLocalTracks).toHaveBeenCalledWith([]);
    expect(document.querySelector(".selection-info")).toBeNull();
    expect(document.querySelector(".track-details")).toBeNull();

    await user.click(screen.getByRole("button", { name: "REMOVE FROM ZELVØ" }));
    await waitFor(() => expect(bridge.callsOf("remove_tracks_from_library")).toHaveLength(1));
    expect(bridge.questions()).toEqual([removalQuestion(0)]);
    expect(bridge.callsOf("remove_tracks_from_library")[0].args).toEqual({ trackIds: [] });
    expect(screen.getByText("SMART SONIC EXPORT: 2 copied, 1 skipped.")).toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: "KEEP" }));
    expect(document.querySelector(".export-message")).toBeNull();
  });

  it.each([
    [
      "a cancelled picker ends silently",
      { "plugin:dialog|open": null },
      null,
      ["plugin:dialog|open"],
    ],
    ["an empty path ends silently", { "plugin:dialog|open": "" }, null, ["plugin:dialog|open"]],
    [
      "a failing export shows its text",
      {
        "plugin:dialog|open": "/x",
        export_smart_sonic_tracks: fail("Fehler beim Kopieren von a: b"),
      },
      "SMART SONIC EXPORT failed: Fehler beim Kopieren von a: b",
      ["plugin:dialog|open", "export_smart_sonic_tracks"],
    ],
    [
      "a failing reload shows its text",
      {
        "plugin:dialog|open": "/x",
        export_smart_sonic_tracks: [1, 0],
        load_library: fail("database is locked"),
      },
      "SMART SONIC EXPORT failed: database is locked",
      ["plugin:dialog|open", "export_smart_sonic_tracks", "load_library"],
    ],
  ] as const)(
    "smart sonic export: %s and keeps the selection",
    async (_, answers, text, commands) => {
      const bridge = installFakeBridge(answers);
      const user = userEvent.setup();
      renderList(three());
      await user.click(rowOf("A").querySelector("input")!);
      await user.click(screen.getByRole("button", { name: "SMART SONIC EXPORT" }));
      await waitFor(() => expect(bridge.commands()).toEqual(commands));
      if (text) expect(await screen.findByText(text)).toBeInTheDocument();
      else expect(document.querySelector(".export-message")).toBeNull();
      expect(screen.getByText("1 TRACKS SELECTED")).toBeInTheDocument();
    },
  );

  it("removal asks first; declining removes nothing, accepting removes every selected id", async () => {
    const bridge = installFakeBridge({
      "plugin:dialog|confirm": false,
      remove_tracks_from_library: null,
      load_library: [],
    });
    const user = userEvent.setup();
    const view = renderList(three());
    await user.click(rowOf("C").querySelector("input")!);
    await user.click(rowOf("A").querySelector("input")!);
    await user.click(screen.getByRole("button", { name: "REMOVE FROM ZELVØ" }));
    await waitFor(() => expect(bridge.questions()).toHaveLength(1));
    expect(bridge.questions()[0]).toBe(
      "2 Track(s) from ZELVØ?\n\nThe original music files will NOT be deleted.",
    );
    expect(bridge.commands()).toEqual(["plugin:dialog|confirm"]);
    expect(screen.getByText("2 TRACKS SELECTED")).toBeInTheDocument();

    // The page narrows its list; the selection and its removal still cover both tracks.
    view.rerender(<TrackList tracks={[makeTrack(2, { name: "B" })]} playingTrackId={null} />);
    expect(screen.getByText("2 TRACKS SELECTED")).toBeInTheDocument();
    bridge.on("plugin:dialog|confirm", true);
    await user.click(screen.getByRole("button", { name: "REMOVE FROM ZELVØ" }));
    await waitFor(() => expect(document.querySelector(".selection-info")).toBeNull());
    expect(bridge.calls.slice(1).map((c) => [c.cmd, c.args])).toEqual([
      ["plugin:dialog|confirm", { message: removalQuestion(2) }],
      ["remove_tracks_from_library", { trackIds: [3, 1] }],
      ["load_library", {}],
    ]);
  });

  it("smart sonic export answers 'No visible tracks selected.' when no selected track is listed", async () => {
    const bridge = installFakeBridge();
    const user = userEvent.setup();
    const view = renderList(three());
    await user.click(rowOf("A").querySelector("input")!);
    view.rerender(<TrackList tracks={[makeTrack(2, { name: "B" })]} playingTrackId={null} />);
    fireEvent.click(screen.getByRole("button", { name: "SMART SONIC EXPORT" }));
    expect(await screen.findByText("No visible tracks selected.")).toBeInTheDocument();
    expect(bridge.commands()).toEqual([]);
    expect(screen.getByText("1 TRACKS SELECTED")).toBeInTheDocument();
  });
});
