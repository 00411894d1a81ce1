import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge } from "../test/fakeBridge";
import type { TrackRecord } from "../types";
import { SmartCratesPage, isClassified } from "./SmartCratesPage";

function track(
  id: number,
  genre: string | null,
  sonic_character: string | null,
  sort_category: string | null,
): TrackRecord {
  return {
    id,
    name: `Track ${id}`,
    path: `/m/${id}.wav`,
    extension: "wav",
    genre,
    sonic_character,
    sort_category,
  } as TrackRecord;
}

const tracks = [
  track(1, "TECHNO", "DARK & HYPNOTIC", "WARM-UP"),
  track(2, "techno", "DARK & HYPNOTIC", "PEAK TIME"),
  track(3, "house", "DEEP & GROOVY", "BUILD"),
  track(4, "HOUSE", "dark & hypnotic", "CLOSER"),
  track(5, null, null, null),
  track(6, "TECHNO", "ATMOSPHERIC", "NO SET PHASE"),
  track(7, "TECHNO", "DARK & HYPNOTIC", "WARM-UP"),
  track(8, "HOUSE", "DEEP & GROOVY", "BUILD"),
  track(9, "MINIMAL", "DEEP & GROOVY", "BUILD"),
];

const gridValues = () =>
  [...document.querySelectorAll(".grid")].map((grid) =>
    [...grid.querySelectorAll(".card")].map(
      (c) => `${c.children[0].textContent}=${c.children[1].textContent}`,
    ),
  );
const card = (title: string) =>
  screen.getByText(title, { selector: ".card small" }).closest(".card") as HTMLElement;
const marked = () =>
  [...document.querySelectorAll(".card.selected-crate small")].map((s) => s.textContent);
const rowNames = () =>
  [...document.querySelectorAll(".table .track .trackname b")].map((b) => b.textContent);
const crateHeading = () => screen.getAllByRole("heading", { level: 2 }).at(-1)!.textContent;

describe("SmartCratesPage", () => {
  // The list's virtual rows follow the window's scrolling, which jsdom does not do.
  beforeEach(() => {
    vi.spyOn(window, "scrollTo").mockImplementation(() => {});
  });

  it.each([
    ["techno", "DEEP & GROOVY", "BUILD", true],
    ["TECHNO", "dark & hypnotic", "BUILD", false],
    ["TECHNO", "DEEP & GROOVY", "build", false],
    ["TECHNO", "DEEP & GROOVY", "NO SET PHASE", false],
    ["MINIMAL", "DEEP & GROOVY", "BUILD", false],
    [null, null, null, false],
  ])("%s / %s / %s classified: %s", (genre, character, phase, expected) => {
    expect(isClassified(track(1, genre, character, phase))).toBe(expected);
  });

  it("counts the crates, lists the chosen one and marks the current choices", () => {
    installFakeBridge({});
    render(<SmartCratesPage localTracks={tracks} togglePreview={() => {}} playingTrackId={null} />);
    expect(screen.getByRole("heading", { level: 1 })).toHaveTextContent("SMART CRATES");
    expect(document.querySelector(".sub")).toHaveTextContent(
      "GENRE → Ø SONIC CHARACTER → SET PHASE",
    );
    expect(screen.getAllByRole("heading", { level: 2 }).map((h) => h.textContent)).toEqual([
      "GENRE",
      "Ø SONIC CHARACTER",
      "SET PHASE",
      "REVIEW",
      "TECHNO / DARK & HYPNOTIC / WARM-UP",
    ]);
    expect(gridValues()).toEqual([
      ["TECHNO=4", "HOUSE=3"],
      ["DARK & HYPNOTIC=3", "DEEP & GROOVY=0", "DRIVING & POWERFUL=0", "ATMOSPHERIC=1"],
      ["WARM-UP=2", "BUILD=0", "PEAK TIME=1", "CLOSER=0"],
      ["NEEDS REVIEW=4"],
    ]);
    expect(
      [...document.querySelectorAll(".card span")].slice(0, 11).map((s) => s.textContent),
    ).toEqual([
      ...Array(2).fill("Genre"),
      ...Array(4).fill("Sonic Character"),
      ...Array(4).fill("SmartSort Set-Phase"),
      "Incomplete classification",
    ]);
    expect(marked()).toEqual(["TECHNO", "DARK & HYPNOTIC", "WARM-UP"]);
    expect(rowNames()).toEqual(["Track 1", "Track 7"]);
  });

  it("a choice keeps the other two; NEEDS REVIEW lists the unclassified tracks in App's order", async () => {
    installFakeBridge({});
    const user = userEvent.setup();
    render(<SmartCratesPage localTracks={tracks} togglePreview={() => {}} playingTrackId={null} />);
    await user.click(card("HOUSE"));
    await user.click(card("DEEP & GROOVY"));
    await user.click(card("BUILD"));
    expect(gridValues()[1]).toEqual([
      "DARK & HYPNOTIC=0",
      "DEEP & GROOVY=2",
      "DRIVING & POWERFUL=0",
      "ATMOSPHERIC=0",
    ]);
    expect(crateHeading()).toBe("HOUSE / DEEP & GROOVY / BUILD");
    // Lower-case "house" counts in HOUSE.
    expect(rowNames()).toEqual(["Track 3", "Track 8"]);

    await user.click(card("NEEDS REVIEW"));
    expect(crateHeading()).toBe("REVIEW");
    expect(marked()).toEqual(["NEEDS REVIEW"]);
    // Lower-case "dark & hypnotic", nothing at all, NO SET PHASE and an unknown genre.
    expect(rowNames()).toEqual(["Track 4", "Track 5", "Track 6", "Track 9"]);

    await user.click(card("TECHNO"));
    expect(crateHeading()).toBe("TECHNO / DEEP & GROOVY / BUILD");
    expect(marked()).toEqual(["TECHNO", "DEEP & GROOVY", "BUILD"]);
    expect(rowNames()).toEqual([]);
  });

  it("hands the preview to the list and no setLocalTracks: a row analysis does not refresh App", async () => {
    const toggle = vi.fn();
    const bridge = installFakeBridge({ file_exists: true, analyse_track: {}, load_library: [] });
    const user = userEvent.setup();
    render(<SmartCratesPage localTracks={tracks} togglePreview={toggle} playingTrackId={7} />);
    const rows = document.querySelectorAll(".table .track");
    expect(rows[1].querySelector(".play")).toHaveAccessibleName("Pause");
    await user.click(rows[0].querySelector(".play")!);
    expect(toggle).toHaveBeenCalledWith(tracks[0]);
    await user.click(rows[0].querySelector(".dots")!);
    await vi.waitFor(() =>
      expect(bridge.commands()).toEqual(["file_exists", "analyse_track", "load_library"]),
    );
    // The reloaded (empty) list does not replace the crate's rows.
    expect(rowNames()).toEqual(["Track 1", "Track 7"]);
  });
});
