import { describe, expect, it } from "vitest";
import {
  LibraryViewCache,
  searchPieces,
  type Filters,
  type SortDirection,
  type SortKey,
} from "./libraryView";
import { analysedTrack } from "../test/tracks";
import type { TrackRecord } from "../types";

// What the page must show, made the plain way from the one list alone.
const collator = new Intl.Collator();
function plainSort(tracks: TrackRecord[], key: SortKey, direction: SortDirection): number[] {
  const field = {
    NAME: "name",
    SOUND_DNA: "name",
    KEY: "track_key",
    SET_PHASE: "sort_category",
    BPM: "bpm",
    ENERGY: "energy",
    DRIVE: "drive",
    BRIGHTNESS: "brightness",
    BASS: "bass",
  } as const;
  const f = field[key];
  const compare = (a: TrackRecord, b: TrackRecord) =>
    f === "name" || f === "track_key" || f === "sort_category"
      ? collator.compare(a[f] ?? "", b[f] ?? "")
      : (a[f] ?? 0) - (b[f] ?? 0);
  const sorted =
    direction === "ASC"
      ? tracks.slice().sort(compare)
      : tracks.slice().sort((a, b) => compare(b, a));
  return sorted.map((t) => t.id);
}

function plainSearch(tracks: TrackRecord[], search: string): number[] {
  const pieces = searchPieces(search);
  return tracks
    .filter((t) =>
      pieces.every((p) => t.name.toLowerCase().includes(p) || t.path.toLowerCase().includes(p)),
    )
    .map((t) => t.id);
}

const NO_FILTER: Filters = {
  pieces: [],
  phase: "ALL",
  status: "ALL",
  first: "ALL",
  firstMinimum: 70,
  second: "ALL",
  secondMinimum: 50,
};

const ids = (tracks: TrackRecord[]) => tracks.map((t) => t.id);

const named = (names: string[], fields: (i: number) => Partial<TrackRecord> = () => ({})) =>
  names.map((name, i) => analysedTrack(i + 1, { name, path: `/m/${name}.wav`, ...fields(i) }));

// Each reload is a new list of new records, as the bridge's parse gives them.
const reloaded = (
  tracks: TrackRecord[],
  change: (t: TrackRecord, i: number) => Partial<TrackRecord>,
) => tracks.map((t, i) => ({ ...t, ...change(t, i) }));

describe("sorting a reloaded list gives the order a fresh sort gives", () => {
  // Names the locale orders otherwise than their bytes, with equal names and case pairs.
  const NAMES = ["b", "A", "á", "a", "Zed", "zed", "ä", "B", "a", "éclair", "Eclair", "10", "9"];
  const base = () =>
    named(NAMES, (i) => ({
      bpm: [120, null, 128, 120, 0][i % 5],
      track_key: i % 3 ? `${i % 4}A` : null,
    }));

  it.each<[string, SortKey, SortDirection, (t: TrackRecord, i: number) => Partial<TrackRecord>]>([
    ["nothing changed", "NAME", "ASC", () => ({})],
    ["nothing changed, falling", "NAME", "DESC", () => ({})],
    ["only other fields changed", "NAME", "ASC", (t, i) => (i === 2 ? { energy: 1, bpm: 99 } : {})],
    ["one name moves to the front", "NAME", "ASC", (t, i) => (i === 4 ? { name: "0 first" } : {})],
    [
      "one name becomes equal to an earlier one",
      "NAME",
      "ASC",
      (t, i) => (i === 12 ? { name: "b" } : {}),
    ],
    [
      "one name becomes equal to a later one",
      "NAME",
      "DESC",
      (t, i) => (i === 0 ? { name: "a" } : {}),
    ],
    ["one tempo rises past the others", "BPM", "ASC", (t, i) => (i === 1 ? { bpm: 200 } : {})],
    ["one tempo falls to none (as 0)", "BPM", "DESC", (t, i) => (i === 2 ? { bpm: null } : {})],
    ["one tempo becomes equal to others", "BPM", "DESC", (t, i) => (i === 6 ? { bpm: 120 } : {})],
    [
      "one key set, one cleared",
      "KEY",
      "ASC",
      (t, i) => (i === 0 ? { track_key: "1A" } : i === 5 ? { track_key: null } : {}),
    ],
    [
      "many names change",
      "NAME",
      "ASC",
      (t) => ({ name: t.name.split("").reverse().join("") + "x" }),
    ],
    [
      "the sound DNA chip (name order)",
      "SOUND_DNA",
      "DESC",
      (t, i) => (i === 3 ? { name: "zz" } : {}),
    ],
  ])("%s (%s %s)", (_, key, direction, change) => {
    const cache = new LibraryViewCache();
    const first = base();
    expect(ids(cache.sortTracks(first, key, direction).rows)).toEqual(
      plainSort(first, key, direction),
    );
    const second = reloaded(first, change);
    expect(ids(cache.sortTracks(second, key, direction).rows)).toEqual(
      plainSort(second, key, direction),
    );
    const third = reloaded(second, () => ({}));
    expect(ids(cache.sortTracks(third, key, direction).rows)).toEqual(
      plainSort(third, key, direction),
    );
  });

  it.each<[string, (tracks: TrackRecord[]) => TrackRecord[]]>([
    ["a track added", (t) => [...t, analysedTrack(99, { name: "a" })]],
    ["a track removed", (t) => t.slice(1)],
    ["two tracks trade places", (t) => [t[1], t[0], ...t.slice(2)]],
  ])("%s", (_, change) => {
    const cache = new LibraryViewCache();
    const first = base();
    cache.sortTracks(first, "NAME", "ASC");
    const second = change(reloaded(first, () => ({})));
    expect(ids(cache.sortTracks(second, "NAME", "ASC").rows)).toEqual(
      plainSort(second, "NAME", "ASC"),
    );
  });

  it("holds over many reloads with a few random changes each (fixed seed)", () => {
    const cache = new LibraryViewCache();
    let seed = 7;
    const random = (n: number) => {
      seed = (seed * 1103515245 + 12345) % 2147483648;
      return seed % n;
    };
    const words = ["deep", "Deep", "dub", "Ärger", "acid", "Acid", "zone", "éte", "ete", ""];
    let list = Array.from({ length: 300 }, (_, i) =>
      analysedTrack(i + 1, {
        name: `${words[random(10)]} ${random(5)}`,
        bpm: random(4) ? 120 + random(8) : null,
      }),
    );
    for (let round = 0; round < 40; round += 1) {
      list = reloaded(list, () =>
        random(60) === 0
          ? { name: `${words[random(10)]} ${random(5)}`, bpm: random(3) ? 120 + random(8) : null }
          : {},
      );
      for (const [key, direction] of [
        ["NAME", "ASC"],
        ["NAME", "DESC"],
        ["BPM", "ASC"],
      ] as const) {
        expect(ids(cache.sortTracks(list, key, direction).rows)).toEqual(
          plainSort(list, key, direction),
        );
      }
    }
  });
});

describe("searching gives what a plain pass over the list gives", () => {
  it.each([
    // Typing a query, then taking it back letter by letter: results are narrowed and found again.
    [
      [
        "t",
        "tr",
        "track",
        "track ",
        "track 1",
        "track 12",
        "track 1",
        "track",
        "",
        "1 track",
        "12",
      ],
    ],
    [["deep", "deep-house", "house deep", "deep", "dee", "deep", "deep house x"]],
    [["ΑΣ", "ας", "ασ", "i̇", "İ", "ç", "Ç", "—", "straße", "STRASSE"]],
  ])("%j", (queries) => {
    const cache = new LibraryViewCache();
    const list = named(
      [
        "Track 12 deep",
        "track 1",
        "House deep Track",
        "ΑΣ",
        "İstanbul",
        "Çay",
        "Straße",
        "x — y",
        "Deep-House",
      ],
      () => ({}),
    ).map((t, i) => (i === 3 ? { ...t, path: "Bx.wav" } : t));
    const view = cache.sortTracks(list, "NAME", "ASC");
    for (const q of queries) {
      const shown = ids(cache.filterTracks(view, { ...NO_FILTER, pieces: searchPieces(q) }));
      expect([q, shown]).toEqual([q, plainSearch(view.rows, q)]);
    }
  });

  it("a reloaded list is searched by its own names and paths", () => {
    const cache = new LibraryViewCache();
    const first = named(["Alpha", "Bravo", "Charlie"]);
    const view = cache.sortTracks(first, "NAME", "ASC");
    expect(ids(cache.filterTracks(view, { ...NO_FILTER, pieces: ["alpha"] }))).toEqual([1]);
    const second = reloaded(first, (t, i) =>
      i === 0 ? { name: "Zulu" } : i === 1 ? { path: "/m/alpha remix.wav" } : {},
    );
    const next = cache.sortTracks(second, "NAME", "ASC");
    for (const q of ["alpha", "zulu", "bravo", "charlie"]) {
      expect(ids(cache.filterTracks(next, { ...NO_FILTER, pieces: [q] }))).toEqual(
        plainSearch(next.rows, q),
      );
    }
  });

  it("other filters are kept apart from the search's recent results", () => {
    const cache = new LibraryViewCache();
    const list = named(["deep a", "deep b", "deep c"], (i) => ({
      sort_category: ["BUILD", "CLOSER", "BUILD"][i],
      energy: [80, 90, 10][i],
    }));
    const view = cache.sortTracks(list, "NAME", "ASC");
    const search = (pieces: string[], more: Partial<Filters> = {}) =>
      ids(cache.filterTracks(view, { ...NO_FILTER, pieces, ...more }));
    expect(search(["deep"], { phase: "BUILD" })).toEqual([1, 3]);
    expect(search(["deep", "b"])).toEqual([2]);
    expect(search(["deep"], { phase: "BUILD", first: "ENERGY" })).toEqual([1]);
    expect(search(["deep", "c"], { phase: "BUILD" })).toEqual([3]);
    expect(search(["deep"])).toEqual([1, 2, 3]);
    expect(search([], { first: "ENERGY", firstMinimum: 85 })).toEqual([2]);
    expect(search(["deep"], { first: "ENERGY", firstMinimum: 70 })).toEqual([1, 2]);
  });
});
