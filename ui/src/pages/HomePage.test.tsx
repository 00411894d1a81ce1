import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { HomePage } from "./HomePage";
import { installFakeBridge } from "../test/fakeBridge";
import { analysedTrack, makeTrack } from "../test/tracks";
import type { TrackRecord } from "../types";

function renderHome(tracks: TrackRecord[], extra: Partial<Parameters<typeof HomePage>[0]> = {}) {
  return render(
    <HomePage
      go={() => {}}
      localTracks={tracks}
      analyseNewTracks={() => {}}
      setReviewOnly={() => {}}
      togglePreview={() => {}}
      playingTrackId={null}
      {...extra}
    />,
  );
}

const sorted = (id: number) => analysedTrack(id, { sort_category: "BUILD", sort_status: "AUTO" });

describe("HomePage", () => {
  it.each([
    ["an empty library", [], "0%", "0 tracks  | 0 new  | 0 need review", ["0", "0", "4"]],
    [
      "one of eight analysed and sorted (12.5 rounds up)",
      [sorted(1), ...Array.from({ length: 7 }, (_, i) => makeTrack(i + 2))],
      "13%",
      "8 tracks  | 7 new  | 0 need review",
      ["7", "0", "4"],
    ],
    [
      "29 of 200 analysed and sorted (14.5 rounds up, exactly)",
      [
        ...Array.from({ length: 29 }, (_, i) => sorted(i + 1)),
        ...Array.from({ length: 171 }, (_, i) => makeTrack(i + 30)),
      ],
      "15%",
      "200 tracks  | 171 new  | 0 need review",
      ["171", "0", "4"],
    ],
    [
      "analysed but unsorted tracks, and reviews",
      [
        analysedTrack(1),
        analysedTrack(2, { sort_category: "CLOSER", sort_status: "REVIEW" }),
        makeTrack(3, { sort_category: "BUILD", sort_status: "REVIEW" }),
      ],
      "33%",
      "3 tracks  | 1 new  | 2 need review",
      ["1", "2", "4"],
    ],
  ])("%s", (_, tracks, health, line, cards) => {
    installFakeBridge();
    renderHome(tracks as TrackRecord[]);
    expect(screen.getByRole("heading", { level: 1 })).toHaveTextContent("HOME");
    expect(screen.getByText("Your library at a glance.")).toHaveClass("sub");
    const hero = document.querySelector(".hero")!;
    expect(hero).toHaveTextContent("LIBRARY HEALTH");
    expect(hero.querySelector("strong")).toHaveTextContent(health);
    expect(hero.querySelector("p")!.textContent).toBe(line);
    expect(
      [...document.querySelectorAll(".grid .card")].map((c) =>
        [...c.children].map((e) => e.textContent),
      ),
    ).toEqual([
      ["NEW TRACKS", cards[0], "Ready for analysis"],
      ["QUICK REVIEW", cards[1], "Need your decision"],
      ["SMART CRATES", cards[2], "Automatically updated"],
    ]);
  });

  it("lists the four newest tracks, newest first, equal times in list order", () => {
    installFakeBridge();
    renderHome([
      makeTrack(1, { name: "old", imported_at: "2024-01-01T00:00:00+00:00" }),
      makeTrack(2, { name: "tie a", imported_at: "2024-03-01T00:00:00+00:00" }),
      makeTrack(3, { name: "newest", imported_at: "2024-05-01T12:00:00+02:00" }),
      makeTrack(4, { name: "tie b", imported_at: "2024-03-01T00:00:00+00:00" }),
      makeTrack(5, { name: "tie c", imported_at: "2024-03-01T01:00:00+01:00" }),
      makeTrack(6, { name: "older", imported_at: "2023-01-01T00:00:00+00:00" }),
    ]);
    expect(screen.getByRole("heading", { level: 2, name: "RECENT TRACKS" })).toBeInTheDocument();
    expect([...document.querySelectorAll(".table .track b")].map((b) => b.textContent)).toEqual([
      "newest",
      "tie a",
      "tie b",
      "tie c",
    ]);
  });

  it("orders the recent tracks by the full import time, every fraction digit counted", () => {
    installFakeBridge();
    renderHome([
      // Within one millisecond, and just before the next second: a millisecond clock would
      // order these by chance and read the last as 00:00:01.
      makeTrack(1, { name: "a", imported_at: "2024-06-01T00:00:00.000000100+00:00" }),
      makeTrack(2, { name: "b", imported_at: "2024-06-01T00:00:00.000000900+00:00" }),
      makeTrack(3, { name: "c", imported_at: "2024-06-01T00:00:00.999999999+00:00" }),
      makeTrack(4, { name: "d", imported_at: "2024-06-01T00:00:01+00:00" }),
      makeTrack(5, { name: "e", imported_at: "2024-06-01T00:00:00.0000005+00:00" }),
      makeTrack(6, { name: "f", imported_at: "2024-06-01T00:00:00.9999999990+00:00" }),
      makeTrack(7, { name: "g", imported_at: "2024-06-01T00:59:59.5+01:00" }),
      makeTrack(8, { name: "h", imported_at: "not a time" }),
    ]);
    // f equals c (a trailing zero), so it keeps its place after c.
    expect([...document.querySelectorAll(".table .track b")].map((b) => b.textContent)).toEqual([
      "d",
      "c",
      "f",
      "b",
    ]);
  });

  it("SMART SORT goes to the sort page, QUICK REVIEW sets the flag and opens the library, NEW TRACKS analyses", async () => {
    installFakeBridge();
    const go = vi.fn();
    const setReviewOnly = vi.fn();
    const analyseNewTracks = vi.fn();
    const user = userEvent.setup();
    renderHome([], { go, setReviewOnly, analyseNewTracks });
    await user.click(screen.getByRole("button", { name: "SMART SORT" }));
    expect(go).toHaveBeenLastCalledWith("sort");
    await user.click(screen.getByText("QUICK REVIEW"));
    expect(setReviewOnly).toHaveBeenCalledWith(true);
    expect(go).toHaveBeenLastCalledWith("library");
    await user.click(screen.getByText("NEW TRACKS"));
    expect(analyseNewTracks).toHaveBeenCalledTimes(1);
    await user.click(screen.getByText("SMART CRATES"));
    expect(go).toHaveBeenCalledTimes(2);
  });
});
