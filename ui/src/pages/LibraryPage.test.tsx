import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { describe, expect, it, vi } from "vitest";
import { LibraryPage } from "./LibraryPage";
import { useLibraryViewCache } from "./libraryView";
import { fail, installFakeBridge } from "../test/fakeBridge";
import { analysedTrack, makeTrack } from "../test/tracks";
import type { TrackRecord } from "../types";

const names = () =>
  [...document.querySelectorAll(".table > .track .trackname b")].map((b) => b.textContent);
const matching = () => screen.getByText(/ MATCHING TRACKS$/).textContent;

// The page as App holds it: search text, track list and view cache live outside the page.
function Harness(props: {
  tracks: TrackRecord[];
  reviewOnly?: boolean;
  onSet?: (t: TrackRecord[]) => void;
}) {
  const [tracks, setTracks] = useState(props.tracks);
  const [search, setSearch] = useState("");
  const [reviewOnly, setReviewOnly] = useState(props.reviewOnly ?? false);
  const viewCache = useLibraryViewCache();
  return (
    <LibraryPage
      localTracks={tracks}
      search={search}
      setSearch={setSearch}
      setLocalTracks={(t) => {
        props.onSet?.(t);
        setTracks(t);
      }}
      reviewOnly={reviewOnly}
      setReviewOnly={setReviewOnly}
      togglePreview={() => {}}
      playingTrackId={null}
      viewCache={viewCache}
    />
  );
}

const library = () => [
  analysedTrack(1, {
    name: "Alpha",
    path: "/sets/deep/Alpha house.wav",
    energy: 80,
    drive: 40,
    bpm: 126,
    track_key: "8A",
    sort_category: "BUILD",
    sort_status: "AUTO",
  }),
  analysedTrack(2, {
    name: "Bravo deep-house",
    path: "/sets/Bravo.wav",
    energy: 69.9,
    drive: 60,
    bpm: null,
    track_key: "2B",
    sort_category: "PEAK TIME",
    sort_status: "REVIEW",
  }),
  makeTrack(3, { name: "Charlie", path: "/in/Charlie.wav", bpm: 130, track_key: null }),
  analysedTrack(4, {
    name: "Delta",
    path: "/house/Delta.mp3",
    extension: "mp3",
    energy: 95,
    drive: 55,
    bpm: 122,
    track_key: "1A",
    sort_category: "BUILD",
    sort_status: "REVIEW",
  }),
  analysedTrack(5, {
    name: "Echo — deep",
    path: "/x/Echo.wav",
    energy: 70,
    drive: 45,
    bpm: 126,
    track_key: "8A",
    sort_category: "CLOSER",
    sort_status: "AUTO",
  }),
];

describe("LibraryPage", () => {
  it("an empty library: demo subtitle, ALL 0, 0 matching tracks and the empty text", () => {
    installFakeBridge();
    render(<Harness tracks={[]} />);
    expect(screen.getByText("Demo library – import a folder to add real tracks.")).toHaveClass(
      "sub",
    );
    expect([...document.querySelectorAll(".phase-filter")].map((b) => b.textContent)).toEqual([
      "ALL 0",
      "WARM-UP 0",
      "BUILD 0",
      "PEAK TIME 0",
      "CLOSER 0",
    ]);
    expect(matching()).toBe("0 MATCHING TRACKS");
    expect(document.querySelector(".empty")).toHaveTextContent("No tracks imported yet.");
    expect(document.querySelector(".table")).toBeNull();
  });

  it.each([
    ["", ["Alpha", "Bravo deep-house", "Charlie", "Delta", "Echo — deep"]],
    ["deep-house", ["Alpha", "Bravo deep-house"]],
    ["  HOUSE   Deep ", ["Alpha", "Bravo deep-house"]],
    ["-–— - ", ["Alpha", "Bravo deep-house", "Charlie", "Delta", "Echo — deep"]],
    ["— deep", ["Alpha", "Bravo deep-house", "Echo — deep"]],
    ["mp3", ["Delta"]],
    ["zulu", []],
  ])("search %j shows %j", async (text, expected) => {
    installFakeBridge();
    render(<Harness tracks={library()} />);
    fireEvent.change(screen.getByPlaceholderText("Tracks, artists, tags or sound"), {
      target: { value: text },
    });
    expect(names()).toEqual(expected);
    expect(matching()).toBe(`${expected.length} MATCHING TRACKS`);
    expect(screen.getByText("5 local tracks detected.")).toBeInTheDocument();
  });

  it("phase chips count the whole library and filter; the review flag narrows to REVIEW until a chip is chosen", async () => {
    installFakeBridge();
    const user = userEvent.setup();
    render(<Harness tracks={library()} reviewOnly />);
    expect([...document.querySelectorAll(".phase-filter")].map((b) => b.textContent)).toEqual([
      "ALL 5",
      "WARM-UP 0",
      "BUILD 2",
      "PEAK TIME 1",
      "CLOSER 1",
    ]);
    expect(screen.getByRole("button", { name: "ALL 5" })).toHaveClass(
      "phase-filter",
      "selected-crate",
    );
    expect(names()).toEqual(["Bravo deep-house", "Delta"]);
    // The chosen chip ends the review view, so it shows every track of its phase.
    await user.click(screen.getByRole("button", { name: "BUILD 2" }));
    expect(screen.getByRole("button", { name: "BUILD 2" })).toHaveClass("selected-crate");
    expect(screen.getByRole("button", { name: "ALL 5" })).not.toHaveClass("selected-crate");
    expect(names()).toEqual(["Alpha", "Delta"]);
  });

  it("choosing the chip that is already chosen ends the review view too", async () => {
    installFakeBridge();
    const user = userEvent.setup();
    render(<Harness tracks={library()} reviewOnly />);
    expect(matching()).toBe("2 MATCHING TRACKS");
    await user.click(screen.getByRole("button", { name: "ALL 5" }));
    expect(matching()).toBe("5 MATCHING TRACKS");
    expect(names()).toEqual(["Alpha", "Bravo deep-house", "Charlie", "Delta", "Echo — deep"]);
  });

  it("measure filters: ENERGY 70 hides null and lower values, RESET restores, DRIVE 50 as second filter", async () => {
    installFakeBridge();
    const user = userEvent.setup();
    render(<Harness tracks={library()} />);
    const first = screen.getByLabelText("First sonic DNA filter");
    const firstSlider = screen.getByLabelText("First minimum");
    const secondSlider = screen.getByLabelText("Second minimum");
    expect(firstSlider).toBeDisabled();
    expect(secondSlider).toBeDisabled();
    expect([...first.querySelectorAll("option")].map((o) => o.textContent)).toEqual([
      "ALL SOUND PROFILES",
      "ENERGY",
      "DRIVE",
      "BRIGHTNESS",
      "BASS",
      "DARKNESS",
      "PUNCH",
      "GROOVE",
      "ATMOSPHERE",
    ]);
    expect(
      screen.getByLabelText("Second sonic DNA filter").querySelector("option"),
    ).toHaveTextContent("DISABLED");

    await user.selectOptions(first, "ENERGY");
    expect(firstSlider).toBeEnabled();
    expect(screen.getByText("MINIMUM: 70")).toBeInTheDocument();
    expect(names()).toEqual(["Alpha", "Delta", "Echo — deep"]);
    fireEvent.change(firstSlider, { target: { value: "85" } });
    expect(screen.getByText("MINIMUM: 85")).toBeInTheDocument();
    expect(names()).toEqual(["Delta"]);

    await user.click(screen.getByRole("button", { name: "RESET" }));
    expect((first as HTMLSelectElement).value).toBe("ALL");
    expect(screen.getByText("MINIMUM: 70")).toBeInTheDocument();
    expect(names()).toHaveLength(5);

    await user.selectOptions(screen.getByLabelText("Second sonic DNA filter"), "DRIVE");
    expect(screen.getByText("MINIMUM: 50")).toBeInTheDocument();
    expect(names()).toEqual(["Bravo deep-house", "Delta"]);
    expect(matching()).toBe("2 MATCHING TRACKS");
  });

  it("sort chips: BPM twice sorts by tempo falling (none as 0), then KEY by key rising", async () => {
    installFakeBridge();
    const user = userEvent.setup();
    render(<Harness tracks={library()} />);
    const chip = (label: string) =>
      [...document.querySelectorAll(".chips span")].find((s) => s.textContent === label)!;
    expect([...document.querySelectorAll(".chips span")].map((s) => s.textContent)).toEqual([
      "BPM",
      "KEY",
      "ENERGY",
      "DRIVE",
      "BRIGHTNESS",
      "BASS",
      "SOUND DNA",
      "SET PHASE",
    ]);
    await user.click(chip("BPM"));
    expect(names()).toEqual(["Bravo deep-house", "Delta", "Alpha", "Echo — deep", "Charlie"]);
    await user.click(chip("BPM"));
    // Falling, and equal tempos keep the list's order.
    expect(names()).toEqual(["Charlie", "Alpha", "Echo — deep", "Delta", "Bravo deep-house"]);
    await user.click(chip("KEY"));
    expect(names()).toEqual(["Charlie", "Delta", "Bravo deep-house", "Alpha", "Echo — deep"]);
    await user.click(chip("SET PHASE"));
    expect(names()).toEqual(["Charlie", "Alpha", "Delta", "Echo — deep", "Bravo deep-house"]);
    await user.click(chip("SOUND DNA"));
    await user.click(chip("SOUND DNA"));
    expect(names()).toEqual(["Echo — deep", "Delta", "Charlie", "Bravo deep-house", "Alpha"]);
  });

  it("keeps a selection across filters; export sees only listed tracks, removal all of them", async () => {
    const bridge = installFakeBridge({
      "plugin:dialog|confirm": true,
      remove_tracks_from_library: null,
      load_library: [],
    });
    const user = userEvent.setup();
    render(<Harness tracks={library()} />);
    const tick = (name: string) =>
      user.click(
        [...document.querySelectorAll(".table > .track")]
          .find((r) => r.querySelector("b")!.textContent === name)!
          .querySelector("input")!,
      );
    await tick("Charlie");
    await tick("Alpha");
    fireEvent.change(screen.getByPlaceholderText("Tracks, artists, tags or sound"), {
      target: { value: "delta" },
    });
    expect(names()).toEqual(["Delta"]);
    expect(screen.getByText("2 TRACKS SELECTED")).toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: "SMART SONIC EXPORT" }));
    expect(await screen.findByText("No visible tracks selected.")).toBeInTheDocument();
    expect(bridge.commands()).toEqual([]);
    await user.click(screen.getAllByRole("button", { name: "REMOVE FROM ZELVØ" })[1]);
    await waitFor(() =>
      expect(bridge.commands()).toEqual([
        "plugin:dialog|confirm",
        "remove_tracks_from_library",
        "load_library",
      ]),
    );
    expect(bridge.callsOf("remove_tracks_from_library")[0].args).toEqual({ trackIds: [3, 1] });
    await waitFor(() =>
      expect(document.querySelector(".empty")).toHaveTextContent("No tracks imported yet."),
    );
  });

  it("the search texts are made in steps once the list is drawn; the steps end with the cache's owner", async () => {
    vi.useFakeTimers();
    installFakeBridge();
    const tracks = Array.from({ length: 5000 }, (_, i) => makeTrack(i + 1));
    const view = render(<Harness tracks={tracks} />);
    expect(vi.getTimerCount()).toBe(1);
    await act(async () => vi.advanceTimersToNextTimer());
    expect(vi.getTimerCount()).toBe(1);
    view.unmount();
    expect(vi.getTimerCount()).toBe(0);
  });

  it("ANALYZE ALL TRACKS: unanalysed audio tracks in order, a reload after each, 500 ms pauses, failures go on", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: false });
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const tracks = [
      makeTrack(1, { name: "A" }),
      analysedTrack(2, { name: "B" }),
      makeTrack(3, { name: "C" }),
      makeTrack(4, { name: "D", extension: "TXT" }),
      makeTrack(5, { name: "E", extension: "FLAC", energy: 10 }),
    ];
    const bridge = installFakeBridge({
      analyse_track: (args) => {
        if (args.trackId === 3) throw "no genre";
        return {};
      },
      load_library: tracks,
    });
    render(<Harness tracks={tracks} />);
    fireEvent.click(screen.getByRole("button", { name: "ANALYZE ALL TRACKS" }));
    await act(async () => {});
    expect(document.querySelector(".analyze-all-info")).toHaveTextContent(
      "ØAnalysis in progress...",
    );
    expect(document.querySelector(".analyze-info-icon")).toHaveTextContent("Ø");
    const seen = () =>
      bridge.calls.map((c) => (c.cmd === "analyse_track" ? `analyse ${c.args.trackId}` : "load"));
    expect(seen()).toEqual(["analyse 1", "load"]);
    await act(async () => vi.advanceTimersByTime(499));
    expect(seen()).toEqual(["analyse 1", "load"]);
    await act(async () => vi.advanceTimersByTime(1));
    expect(seen()).toEqual(["analyse 1", "load", "analyse 3"]);
    expect(error).toHaveBeenCalledWith("no genre");
    await act(async () => vi.advanceTimersByTime(500));
    expect(seen()).toEqual(["analyse 1", "load", "analyse 3", "analyse 5", "load"]);
    await act(async () => vi.advanceTimersByTime(499));
    expect(seen()).toHaveLength(5);
    expect(document.querySelector(".analyze-all-info")).toHaveTextContent(
      "Analysis in progress...",
    );
    await act(async () => vi.advanceTimersByTime(1));
    expect(seen()).toEqual(["analyse 1", "load", "analyse 3", "analyse 5", "load", "load"]);
    expect(document.querySelector(".analyze-all-info")).toHaveTextContent(
      /^Analyzes unprocessed tracks only\. Already analyzed tracks are skipped\.$/,
    );
  });

  it("a failing final reload of the batch leaves it marked as running", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    installFakeBridge({ load_library: fail("database is locked") });
    render(<Harness tracks={[analysedTrack(1)]} />);
    fireEvent.click(screen.getByRole("button", { name: "ANALYZE ALL TRACKS" }));
    await waitFor(() => expect(console.error).toHaveBeenCalledWith("database is locked"));
    expect(document.querySelector(".analyze-all-info")).toHaveTextContent(
      "Analysis in progress...",
    );
  });
});
