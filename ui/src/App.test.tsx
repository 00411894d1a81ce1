import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { App } from "./App";
import { MEDIA_BASE, deferred, fail, installFakeBridge } from "./test/fakeBridge";
import { analysedTrack, makeTrack } from "./test/tracks";

const rowOf = (name: string) =>
  [...document.querySelectorAll<HTMLElement>(".table > .track")].find(
    (r) => r.querySelector("b")?.textContent === name,
  )!;
const newCard = () =>
  [...document.querySelectorAll(".card")].find((c) => c.firstChild?.textContent === "NEW TRACKS")!;

// jsdom has no media playback: the page's audio elements are recorded and driven by hand. Each
// keeps what was done to it: "play", "pause", and "load" with the source it had at the time.
function fakeAudio(playResult: (src: string) => Promise<void> = () => Promise.resolve()) {
  const made: { el: HTMLMediaElement; paused: boolean; done: string[] }[] = [];
  const entry = (el: HTMLMediaElement) => made.find((m) => m.el === el);
  vi.spyOn(HTMLMediaElement.prototype, "play").mockImplementation(function (
    this: HTMLMediaElement,
  ) {
    made.push({ el: this, paused: false, done: ["play"] });
    return playResult(this.src);
  });
  vi.spyOn(HTMLMediaElement.prototype, "pause").mockImplementation(function (
    this: HTMLMediaElement,
  ) {
    const e = entry(this);
    if (e) {
      e.paused = true;
      e.done.push("pause");
    }
  });
  vi.spyOn(HTMLMediaElement.prototype, "load").mockImplementation(function (
    this: HTMLMediaElement,
  ) {
    entry(this)?.done.push(`load ${this.getAttribute("src") ?? "without a source"}`);
  });
  return made;
}

// What a preview that was let go has had done to it: paused, then loaded without a source, which
// ends its download.
const LET_GO = ["play", "pause", "load without a source"];

describe("App", () => {
  it("loads the library once at start and switches pages from the sidebar", async () => {
    const bridge = installFakeBridge({ load_library: [] });
    const user = userEvent.setup();
    render(<App />);
    expect(screen.getByRole("heading", { level: 1, name: "HOME" })).toBeInTheDocument();
    await waitFor(() => expect(bridge.commands()).toEqual(["load_library"]));
    const logo = screen.getByAltText("ZELVØ");
    expect(logo.closest(".logo")).not.toBeNull();
    expect(document.querySelector(".tag")).toHaveTextContent("YOUR MUSIC. SORTED. YOUR WAY.");
    const nav = screen.getByRole("navigation");
    expect([...nav.querySelectorAll("button")].map((b) => b.textContent)).toEqual([
      "Home",
      "Library",
      "Import",
      "Smart Crates",
      "Export",
      "Settings",
    ]);
    expect(nav.querySelectorAll("button svg")).toHaveLength(6);
    expect(document.querySelector(".safe")!.textContent).toBe(" Original files protected");
    expect(document.querySelector(".sortNav")!.textContent).toBe(" SMART SORT");
    expect(screen.getByRole("button", { name: "Home" })).toHaveClass("active");
    const main = document.querySelector("main.page-content")!;
    await user.click(screen.getByRole("button", { name: "Home" }));
    expect(document.querySelector("main.page-content")).toBe(main);
    await user.click(screen.getByRole("button", { name: "Settings" }));
    expect(screen.getByRole("heading", { level: 1, name: "SETTINGS" })).toBeInTheDocument();
    expect(document.querySelector("main.page-content")).not.toBe(main);
    await user.click(document.querySelector<HTMLElement>(".sortNav")!);
    expect(screen.getByRole("heading", { level: 1, name: "SMART SORT" })).toBeInTheDocument();
    expect(nav.querySelector(".active")).toBeNull();
  });

  it("a failing start-up load is written to the console and leaves the library empty", async () => {
    installFakeBridge({ load_library: fail("database is locked") });
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    render(<App />);
    await waitFor(() => expect(error).toHaveBeenCalledWith("database is locked"));
    expect(document.querySelector(".hero p")!.textContent).toBe(
      "0 tracks  | 0 new  | 0 need review",
    );
  });

  it("keeps the search text across page switches; filters and sort start afresh", async () => {
    installFakeBridge({
      load_library: [makeTrack(1, { name: "Bass line" }), makeTrack(2, { name: "Acid" })],
    });
    const user = userEvent.setup();
    render(<App />);
    await user.click(screen.getByRole("button", { name: "Library" }));
    await screen.findByText("2 local tracks detected.");
    await user.type(screen.getByPlaceholderText("Tracks, artists, tags or sound"), "bass");
    await user.selectOptions(screen.getByLabelText("First sonic DNA filter"), "ENERGY");
    expect(screen.getByText("0 MATCHING TRACKS")).toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: "Home" }));
    await user.click(screen.getByRole("button", { name: "Library" }));
    expect(screen.getByPlaceholderText("Tracks, artists, tags or sound")).toHaveValue("bass");
    expect(screen.getByLabelText("First sonic DNA filter")).toHaveValue("ALL");
    expect(screen.getByText("1 MATCHING TRACKS")).toBeInTheDocument();
  });

  it("a second visit of the same list neither sorts it nor lower-cases its names again", async () => {
    vi.useFakeTimers();
    // Names out of order, so the first visit's sort compares them.
    const tracks = Array.from({ length: 300 }, (_, i) =>
      makeTrack(i + 1, { name: `Track ${(i * 7) % 300}` }),
    );
    installFakeBridge({ load_library: tracks });
    render(<App />);
    await act(async () => {});
    const compare = vi.spyOn(Intl.Collator.prototype, "compare", "get");
    fireEvent.click(screen.getByRole("button", { name: "Library" }));
    expect(compare).toHaveBeenCalled();
    // Left at once: the search texts are made while another page shows.
    fireEvent.click(screen.getByRole("button", { name: "Home" }));
    await act(async () => vi.runAllTimers());

    compare.mockClear();
    // A track's search text is its name and path joined by a line break.
    const lowerCase = vi.spyOn(String.prototype, "toLowerCase");
    const searchTextsMade = () =>
      lowerCase.mock.contexts.filter((text) => String(text).includes("\n/music/")).length;
    fireEvent.click(screen.getByRole("button", { name: "Library" }));
    fireEvent.change(screen.getByPlaceholderText("Tracks, artists, tags or sound"), {
      target: { value: "track 29" },
    });
    // Track 29, 129, 229 and 290 to 299.
    expect(screen.getByText("13 MATCHING TRACKS")).toBeInTheDocument();
    expect(compare).not.toHaveBeenCalled();
    expect(searchTextsMade()).toBe(0);
  });

  it("NEW TRACKS analyses the new audio tracks in order without pauses, then reloads once", async () => {
    const tracks = [
      makeTrack(1, { name: "a" }),
      analysedTrack(2, { name: "b" }),
      makeTrack(3, { name: "c", extension: "pdf" }),
      makeTrack(4, { name: "d", extension: "Ogg" }),
    ];
    const bridge = installFakeBridge({ load_library: tracks, analyse_track: {} });
    const user = userEvent.setup();
    render(<App />);
    await waitFor(() => expect(newCard()).toHaveTextContent("NEW TRACKS3"));
    bridge.on(
      "load_library",
      tracks.map((t) => analysedTrack(t.id, { name: t.name })),
    );
    await user.click(newCard());
    await waitFor(() => expect(newCard()).toHaveTextContent("NEW TRACKS0"));
    expect(bridge.calls.map((c) => `${c.cmd} ${JSON.stringify(c.args)}`)).toEqual([
      "load_library {}",
      'analyse_track {"trackId":1}',
      'analyse_track {"trackId":4}',
      "load_library {}",
    ]);
  });

  it("NEW TRACKS stops at the first failure, silently and without a reload", async () => {
    const bridge = installFakeBridge({
      load_library: [makeTrack(1), makeTrack(2), makeTrack(3)],
      analyse_track: (args) => {
        if (args.trackId === 2) throw "ZELVO TAVK V3: Genre muss manuell zugeordnet werden.";
        return {};
      },
    });
    const user = userEvent.setup();
    render(<App />);
    await waitFor(() => expect(newCard()).toHaveTextContent("NEW TRACKS3"));
    await user.click(newCard());
    await waitFor(() => expect(bridge.calls).toHaveLength(3));
    await act(async () => {});
    expect(bridge.commands()).toEqual(["load_library", "analyse_track", "analyse_track"]);
    expect(bridge.messages()).toEqual([]);
  });

  it("QUICK REVIEW opens the library with only the tracks that need review", async () => {
    installFakeBridge({
      load_library: [
        analysedTrack(1, { name: "keep", sort_category: "BUILD", sort_status: "REVIEW" }),
        analysedTrack(2, { name: "done", sort_category: "BUILD", sort_status: "AUTO" }),
      ],
    });
    const user = userEvent.setup();
    render(<App />);
    await waitFor(() => expect(document.querySelectorAll(".table .track")).toHaveLength(2));
    await user.click(screen.getByText("QUICK REVIEW"));
    expect(screen.getByRole("heading", { level: 1, name: "LIBRARY" })).toBeInTheDocument();
    expect([...document.querySelectorAll(".table .track b")].map((b) => b.textContent)).toEqual([
      "keep",
    ]);
    expect(screen.getByRole("button", { name: "BUILD 2" })).toBeInTheDocument();
  });

  it("the sidebar's Library ends the review view, also while the library shows; QUICK REVIEW opens it again", async () => {
    installFakeBridge({
      load_library: [
        analysedTrack(1, { name: "done", sort_category: "BUILD", sort_status: "AUTO" }),
        analysedTrack(2, { name: "other", sort_category: "CLOSER", sort_status: "SUGGESTED" }),
      ],
    });
    const names = () => [...document.querySelectorAll(".table .track b")].map((b) => b.textContent);
    const user = userEvent.setup();
    render(<App />);
    await waitFor(() => expect(names()).toHaveLength(2));
    // No track needs review: the review view is empty, and used to stay so until a restart.
    await user.click(screen.getByText("QUICK REVIEW"));
    expect(screen.getByText("0 MATCHING TRACKS")).toBeInTheDocument();
    const main = document.querySelector("main.page-content");
    await user.click(screen.getByRole("button", { name: "Library" }));
    expect(document.querySelector("main.page-content")).toBe(main);
    expect(names()).toEqual(["done", "other"]);

    await user.click(screen.getByRole("button", { name: "Home" }));
    await user.click(screen.getByText("QUICK REVIEW"));
    expect(screen.getByText("0 MATCHING TRACKS")).toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: "Home" }));
    await user.click(screen.getByRole("button", { name: "Library" }));
    expect(names()).toEqual(["done", "other"]);
  });

  it("on the home page a row analysis updates the row but not App's list, until the page redraws", async () => {
    const before = [makeTrack(1, { name: "fresh" })];
    const bridge = installFakeBridge({
      load_library: before,
      file_exists: true,
      analyse_track: {},
    });
    fakeAudio();
    const user = userEvent.setup();
    render(<App />);
    await waitFor(() => expect(rowOf("fresh")).toBeDefined());
    bridge.on("load_library", [analysedTrack(1, { name: "fresh", energy: 77 })]);
    await user.click(rowOf("fresh").querySelector("button.dots")!);
    await waitFor(() =>
      expect(rowOf("fresh").querySelector("button.dots")).toHaveTextContent("ANALYZED ✓"),
    );
    expect(rowOf("fresh").children[6]).toHaveTextContent("Energy 77");
    expect(newCard()).toHaveTextContent("NEW TRACKS1");
    // Starting a preview redraws the page: the row shows App's list again.
    await user.click(rowOf("fresh").querySelector("button.play")!);
    expect(rowOf("fresh").querySelector("button.dots")).toHaveTextContent("ANALYZE");
    expect(rowOf("fresh").children[6]).toHaveTextContent("Energy -");
  });

  it("plays one preview at a time from the local-file URL, toggles it off, and clears it at its end; each one let go drops its source", async () => {
    installFakeBridge({
      load_library: [
        makeTrack(1, { name: "one", path: "/music/a b#1.wav" }),
        makeTrack(2, { name: "two" }),
      ],
    });
    const made = fakeAudio();
    const user = userEvent.setup();
    render(<App />);
    await waitFor(() => expect(rowOf("two")).toBeDefined());
    const playButton = (name: string) => rowOf(name).querySelector("button.play")!;
    await user.click(playButton("one"));
    expect(made[0].el.src).toBe(MEDIA_BASE + encodeURIComponent("/music/a b#1.wav"));
    expect(playButton("one")).toHaveAccessibleName("Pause");
    await user.click(playButton("two"));
    expect(made[0].done).toEqual(LET_GO);
    expect(made[0].el).not.toHaveAttribute("src");
    expect(made[1].done).toEqual(["play"]);
    expect(made[1].el.src).toBe(MEDIA_BASE + encodeURIComponent("/music/two.wav"));
    expect(playButton("one")).toHaveAccessibleName("Play");
    expect(playButton("two")).toHaveAccessibleName("Pause");
    // The marker follows the preview to another page that lists the track.
    await user.click(screen.getByRole("button", { name: "Library" }));
    expect(playButton("two")).toHaveAccessibleName("Pause");
    await user.click(playButton("two"));
    expect(made[1].done).toEqual(LET_GO);
    expect(made[1].el).not.toHaveAttribute("src");
    expect(playButton("two")).toHaveAccessibleName("Play");
    expect(made).toHaveLength(2);

    await user.click(playButton("one"));
    expect(playButton("one")).toHaveAccessibleName("Pause");
    act(() => {
      made[2].el.dispatchEvent(new Event("ended"));
    });
    expect(playButton("one")).toHaveAccessibleName("Play");
    expect(made[2].done).toEqual(LET_GO);
    await user.click(playButton("one"));
    expect(made).toHaveLength(4);
    expect(made[3].el).not.toBe(made[2].el);
    expect(playButton("one")).toHaveAccessibleName("Pause");
  });

  it("what a preview that was let go still sends (its aborted start, its events) changes nothing", async () => {
    installFakeBridge({
      load_library: [makeTrack(1, { name: "one" }), makeTrack(2, { name: "two" })],
    });
    // Each start is held open, as for a large file still loading.
    const starts: ReturnType<typeof deferred<void>>[] = [];
    const made = fakeAudio(() => {
      const start = deferred<void>();
      starts.push(start);
      return start.promise;
    });
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    render(<App />);
    await waitFor(() => expect(rowOf("two")).toBeDefined());
    const playButton = (name: string) => rowOf(name).querySelector("button.play")!;
    const aborted = () => new DOMException("The operation was aborted.", "AbortError");
    // What the web view sends to an element whose source went away (and to one that failed or
    // ended late), in the order it may come.
    const lateEvents = (el: HTMLMediaElement) =>
      act(() => {
        for (const type of ["abort", "emptied", "error", "ended"])
          el.dispatchEvent(new Event(type));
      });

    fireEvent.click(playButton("one"));
    fireEvent.click(playButton("two"));
    expect(made[0].done).toEqual(LET_GO);
    // Letting the first go rejects its start, as the web view does; its events come after.
    await act(async () => starts[0].reject(aborted()));
    await lateEvents(made[0].el);
    expect(playButton("two")).toHaveAccessibleName("Pause");
    expect(playButton("one")).toHaveAccessibleName("Play");
    expect(made[1].done).toEqual(["play"]);
    expect(made[1].el.src).toBe(MEDIA_BASE + encodeURIComponent("/music/two.wav"));
    await act(async () => starts[1].resolve());

    // Stopped while it loads: its aborted start and its events neither show an error nor start
    // or clear anything.
    fireEvent.click(playButton("two"));
    expect(made[1].done).toEqual(LET_GO);
    fireEvent.click(playButton("one"));
    expect(playButton("one")).toHaveAccessibleName("Pause");
    fireEvent.click(playButton("one"));
    expect(playButton("one")).toHaveAccessibleName("Play");
    await act(async () => starts[2].reject(aborted()));
    await lateEvents(made[2].el);
    await lateEvents(made[1].el);
    expect(playButton("one")).toHaveAccessibleName("Play");
    expect(playButton("two")).toHaveAccessibleName("Play");
    expect(made).toHaveLength(3);
    expect(error).not.toHaveBeenCalled();

    // So the next press on a row starts it afresh, and the press after stops it.
    fireEvent.click(playButton("two"));
    expect(made).toHaveLength(4);
    expect(playButton("two")).toHaveAccessibleName("Pause");
    await lateEvents(made[1].el);
    expect(playButton("two")).toHaveAccessibleName("Pause");
    fireEvent.click(playButton("two"));
    expect(made[3].done).toEqual(LET_GO);
    expect(playButton("two")).toHaveAccessibleName("Play");
  });

  it("a preview that cannot start logs its error and clears the marker", async () => {
    installFakeBridge({ load_library: [makeTrack(1, { name: "broken" })] });
    const refused = deferred<void>();
    const made = fakeAudio(() => refused.promise);
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    render(<App />);
    await waitFor(() => expect(rowOf("broken")).toBeDefined());
    fireEvent.click(rowOf("broken").querySelector("button.play")!);
    expect(rowOf("broken").querySelector("button.play")).toHaveAccessibleName("Pause");
    const failure = new Error("NotSupportedError");
    await act(async () => refused.reject(failure));
    expect(error).toHaveBeenCalledWith("ZELVO PREVIEW ERROR:", failure);
    expect(rowOf("broken").querySelector("button.play")).toHaveAccessibleName("Play");
    expect(made[0].done).toEqual(LET_GO);
  });
});
