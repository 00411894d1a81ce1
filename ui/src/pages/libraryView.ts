// The library page's sorted and filtered view of App's list. The whole library is loaded again
// after every change, usually with the same tracks in the same order and a few values changed,
// so the costly parts (the locale sort, the lower-cased search texts) are carried over from the
// previous list for every track that kept its place and its texts, and the results of recent
// searches are kept for the list on show.
//
// The functions here are pure; what is carried over lives in a LibraryViewCache. App owns it
// (useLibraryViewCache) because the page is made afresh at every visit: a second visit of the
// same list, or the first visit after a reload made on another page, then neither sorts nor
// lower-cases the library again.
import { useEffect, useState } from "react";
import { SET_PHASES } from "../constants";
import type { TrackRecord } from "../types";

export const MEASURES = [
  { name: "ENERGY", field: "energy" },
  { name: "DRIVE", field: "drive" },
  { name: "BRIGHTNESS", field: "brightness" },
  { name: "BASS", field: "bass" },
  { name: "DARKNESS", field: "dna_darkness" },
  { name: "PUNCH", field: "dna_punch" },
  { name: "GROOVE", field: "dna_groove" },
  { name: "ATMOSPHERE", field: "dna_atmosphere" },
] as const satisfies readonly { name: string; field: keyof TrackRecord }[];

export type MeasureName = (typeof MEASURES)[number]["name"];
export type MeasureFilter = "ALL" | MeasureName;
export type SortKey =
  "NAME" | "BPM" | "KEY" | "ENERGY" | "DRIVE" | "BRIGHTNESS" | "BASS" | "SOUND_DNA" | "SET_PHASE";
export type SortDirection = "ASC" | "DESC";

type MeasureField = (typeof MEASURES)[number]["field"];
const measureField = (name: MeasureFilter): MeasureField | null =>
  MEASURES.find((m) => m.name === name)?.field ?? null;

// Texts are compared in the interface's locale; one collator serves every comparison.
const collator = new Intl.Collator();

type SortField =
  "bpm" | "energy" | "drive" | "brightness" | "bass" | "track_key" | "sort_category" | "name";

function sortField(key: SortKey): SortField {
  switch (key) {
    case "BPM":
      return "bpm";
    case "ENERGY":
      return "energy";
    case "DRIVE":
      return "drive";
    case "BRIGHTNESS":
      return "brightness";
    case "BASS":
      return "bass";
    case "KEY":
      return "track_key";
    case "SET_PHASE":
      return "sort_category";
    case "NAME":
    case "SOUND_DNA": // no ordering of its own: the name order
      return "name";
  }
}

function comparator(field: SortField): (a: TrackRecord, b: TrackRecord) => number {
  if (field === "track_key" || field === "sort_category" || field === "name") {
    return (a, b) => collator.compare(a[field] ?? "", b[field] ?? "");
  }
  return (a, b) => (a[field] ?? 0) - (b[field] ?? 0);
}

/** A list in a sort order: `rows[k]` is `list[order[k]]`. */
export interface SortedView {
  list: TrackRecord[];
  order: number[];
  rows: TrackRecord[];
}

// What the next list's order is carried over from: per sort, the last list's ids and sort values
// and its order. Only these are kept, not the list itself.
interface SortedBefore {
  ids: number[];
  values: unknown[];
  order: number[];
}

/** The list sorted (stable: equal tracks keep the list's order); DESC reverses the comparison.
 * The order of `previous`, an earlier list in the same sort, is carried over where it can be. */
function sortedList(
  tracks: TrackRecord[],
  key: SortKey,
  direction: SortDirection,
  previous: SortedBefore | undefined,
): { view: SortedView; next: SortedBefore } {
  const field = sortField(key);
  const compare = comparator(field);
  // A strict order on list positions: by the comparison, equal tracks by position (a stable sort).
  const before =
    direction === "ASC"
      ? (i: number, j: number) => {
          const c = compare(tracks[i], tracks[j]);
          return c < 0 || (c === 0 && i < j);
        }
      : (i: number, j: number) => {
          const c = compare(tracks[j], tracks[i]);
          return c < 0 || (c === 0 && i < j);
        };
  const values = tracks.map((t) => t[field]);
  const order =
    (previous && carriedOrder(previous, tracks, values, before)) ??
    tracks.map((_, i) => i).sort((i, j) => (i === j ? 0 : before(i, j) ? -1 : 1));
  return {
    view: { list: tracks, order, rows: order.map((i) => tracks[i]) },
    next: { ids: tracks.map((t) => t.id), values, order },
  };
}

// Above this share of changed values a fresh sort is cheaper than placing them one by one.
const MOST_CHANGED = 1 / 8;

/** The previous list's order for a new list that holds the same tracks at the same places, with
 * the tracks whose sort value changed taken out and put back where they now belong; null when
 * the lists differ in their tracks or too many values changed. Tracks whose values did not change
 * keep their order relative to each other, so only the changed ones need comparing. */
function carriedOrder(
  previous: SortedBefore,
  tracks: TrackRecord[],
  values: unknown[],
  before: (i: number, j: number) => boolean,
): number[] | null {
  if (previous.ids.length !== tracks.length) return null;
  const changed: number[] = [];
  for (let i = 0; i < tracks.length; i += 1) {
    if (previous.ids[i] !== tracks[i].id) return null;
    if (previous.values[i] !== values[i]) changed.push(i);
  }
  if (changed.length === 0) return previous.order;
  if (changed.length > tracks.length * MOST_CHANGED) return null;
  const moved = new Set(changed);
  const kept = previous.order.filter((i) => !moved.has(i));
  changed.sort((i, j) => (before(i, j) ? -1 : 1));
  // Where each changed track goes among the kept ones: before the first kept track it precedes.
  const at = changed.map((c) => {
    let low = 0;
    let high = kept.length;
    while (low < high) {
      const mid = (low + high) >>> 1;
      if (before(kept[mid], c)) low = mid + 1;
      else high = mid;
    }
    return low;
  });
  const order = new Array<number>(tracks.length);
  let out = 0;
  let next = 0;
  for (let k = 0; k <= kept.length; k += 1) {
    while (next < changed.length && at[next] === k) order[out++] = changed[next++];
    if (k < kept.length) order[out++] = kept[k];
  }
  return order;
}

/** The search pieces: trimmed, lower-cased, dashes as spaces, split at white space. */
export function searchPieces(search: string): string[] {
  return search
    .trim()
    .toLowerCase()
    .replace(/[-–—]/g, " ")
    .split(/\s+/)
    .filter((p) => p !== "");
}

export interface Filters {
  pieces: string[];
  phase: string;
  status: string;
  first: MeasureFilter;
  firstMinimum: number;
  second: MeasureFilter;
  secondMinimum: number;
}

// The lower-cased name and path of each track of a list, joined by a line break: a search piece
// holds no white space, so it is found in the joined text exactly when it is found in the name or
// in the path. Lower-casing the joined text gives the two lower-cased texts joined, since no
// letter's lower case depends on a neighbour across a line break. Made once per list, carried over
// from the previous list for every track with the same name and path at the same place, and made
// ahead of the first keystroke in small steps while the page is idle.
interface SearchTexts {
  list: TrackRecord[];
  texts: string[];
  done: number; // texts[0..done) are made
}

// The last list whose texts were all made, as far as the next list needs it.
interface TextsBefore {
  names: string[];
  paths: string[];
  texts: string[];
}

/** Makes the search texts up to `end` (exclusive), taking over those of `from` that still hold.
 * Gives what the next list takes over once the texts are all made, else null. */
function makeTexts(entry: SearchTexts, end: number, from: TextsBefore | null): TextsBefore | null {
  const { list, texts } = entry;
  const carried = from ? Math.min(from.texts.length, end) : 0;
  for (let i = entry.done; i < end; i += 1) {
    const t = list[i];
    texts[i] =
      i < carried && from!.names[i] === t.name && from!.paths[i] === t.path
        ? from!.texts[i]
        : `${String(t.name)}\n${String(t.path)}`.toLowerCase();
  }
  entry.done = Math.max(entry.done, end);
  if (entry.done < list.length) return null;
  return { names: list.map((t) => t.name), paths: list.map((t) => t.path), texts };
}

const STEP_TRACKS = 4096;
const FIRST_STEP_DELAY_MS = 50;

// A search's result as positions in the sorted view, with the rows they hold.
interface Found {
  pieces: string[];
  positions: number[];
  rows: TrackRecord[];
}

// Recent results per view and filter set. Typing narrows from the last result whose pieces
// the new ones all contain; deleting finds the earlier results again.
const RECENT_RESULTS = 16;

function otherFilters(f: Filters): string {
  return [f.phase, f.status, f.first, f.firstMinimum, f.second, f.secondMinimum].join("\n");
}

/** Each piece of `wider` lies within some piece of `narrower`: whatever `narrower` finds,
 * `wider` finds too. */
function narrows(narrower: string[], wider: string[]): boolean {
  return wider.every((w) => narrower.some((n) => n.includes(w)));
}

/** Positions of the view's rows that pass all filters, from `from` (ascending) or all rows;
 * `texts` are the search texts of the view's list, needed when there are pieces to find. One
 * plain loop: it runs over the whole library at a keystroke. */
function matching(
  view: SortedView,
  f: Filters,
  from: number[] | null,
  texts: string[] | null,
): number[] {
  const { rows, order } = view;
  const pieces = f.pieces;
  const phase = f.phase === "ALL" ? null : f.phase;
  const status = f.status === "ALL" ? null : f.status;
  const first = measureField(f.first);
  const second = measureField(f.second);
  const positions: number[] = [];
  const count = from ? from.length : rows.length;
  for (let n = 0; n < count; n += 1) {
    const k = from ? from[n] : n;
    if (texts) {
      const text = texts[order[k]];
      let all = true;
      for (let p = 0; p < pieces.length && all; p += 1) all = text.includes(pieces[p]);
      if (!all) continue;
    }
    const t = rows[k];
    if (phase !== null && t.sort_category !== phase) continue;
    if (status !== null && t.sort_status !== status) continue;
    if (first !== null && !atLeast(t[first], f.firstMinimum)) continue;
    if (second !== null && !atLeast(t[second], f.secondMinimum)) continue;
    positions.push(k);
  }
  return positions;
}

function atLeast(value: unknown, minimum: number): boolean {
  return typeof value === "number" && Number.isFinite(value) && value >= minimum;
}

/** The number of tracks in each set phase. */
function countPhases(tracks: TrackRecord[]): Map<string, number> {
  const counts = new Map<string, number>(SET_PHASES.map((p) => [p, 0]));
  for (const t of tracks) {
    const c = t.sort_category;
    if (c != null && counts.has(c)) counts.set(c, counts.get(c)! + 1);
  }
  return counts;
}

/** What the library page carries over from list to list and from visit to visit. Everything
 * made for a list is held only while that list is held elsewhere (weakly keyed), apart from what
 * the next list takes over. */
export class LibraryViewCache {
  // The view per list and sort, and per sort what the next list's order is carried over from.
  private views = new WeakMap<TrackRecord[], Map<string, SortedView>>();
  private lastSorted = new Map<string, SortedBefore>();
  private texts = new WeakMap<TrackRecord[], SearchTexts>();
  private lastTexts: TextsBefore | null = null;
  private found = new WeakMap<SortedView, Map<string, Found>>();
  private counts = new WeakMap<TrackRecord[], Map<string, number>>();
  private pending: ReturnType<typeof setTimeout> | null = null;

  /** The list sorted (stable: equal tracks keep the list's order); DESC reverses the comparison. */
  sortTracks(tracks: TrackRecord[], key: SortKey, direction: SortDirection): SortedView {
    let byList = this.views.get(tracks);
    if (!byList) {
      byList = new Map();
      this.views.set(tracks, byList);
    }
    const slot = `${key} ${direction}`;
    const cached = byList.get(slot);
    if (cached) return cached;
    const { view, next } = sortedList(tracks, key, direction, this.lastSorted.get(slot));
    byList.set(slot, view);
    this.lastSorted.set(slot, next);
    return view;
  }

  /** The view's rows that pass the filters; with no search and no filter, the rows themselves. */
  filterTracks(view: SortedView, f: Filters): TrackRecord[] {
    const { rows } = view;
    const filtersNothing =
      f.phase === "ALL" && f.status === "ALL" && f.first === "ALL" && f.second === "ALL";
    if (f.pieces.length === 0 && filtersNothing) return rows;
    let recent = this.found.get(view);
    if (!recent) {
      recent = new Map();
      this.found.set(view, recent);
    }
    const others = otherFilters(f);
    const slot = `${others}\n\n${f.pieces.join("\n")}`;
    const hit = recent.get(slot);
    if (hit) {
      recent.delete(slot);
      recent.set(slot, hit);
      return hit.rows;
    }
    let from: number[] | null = null;
    for (const [key, found] of recent) {
      if (!key.startsWith(`${others}\n\n`) || !narrows(f.pieces, found.pieces)) continue;
      if (from === null || found.positions.length < from.length) from = found.positions;
    }
    const texts = f.pieces.length > 0 ? this.completeTexts(view.list) : null;
    const positions = matching(view, f, from, texts);
    const found = { pieces: f.pieces, positions, rows: positions.map((k) => rows[k]) };
    recent.set(slot, found);
    if (recent.size > RECENT_RESULTS) recent.delete(recent.keys().next().value!);
    return found.rows;
  }

  /** The phase chips' counts over the whole list. */
  phaseCounts(tracks: TrackRecord[]): Map<string, number> {
    let counts = this.counts.get(tracks);
    if (!counts) {
      counts = countPhases(tracks);
      this.counts.set(tracks, counts);
    }
    return counts;
  }

  /** Makes the list's search texts in steps between other work, starting after the list is drawn.
   * A later call for another list takes over. The steps go on when the page is left, so that a
   * quick return finds them made; stopPreparing ends them. */
  prepareSearch(tracks: TrackRecord[]) {
    this.stopPreparing();
    const entry = this.searchTexts(tracks);
    const step = () => {
      this.pending = null;
      if (entry.done >= tracks.length) return;
      this.makeTexts(entry, Math.min(tracks.length, entry.done + STEP_TRACKS));
      if (entry.done < tracks.length) this.pending = setTimeout(step, 0);
    };
    if (entry.done < tracks.length) this.pending = setTimeout(step, FIRST_STEP_DELAY_MS);
  }

  stopPreparing() {
    if (this.pending !== null) clearTimeout(this.pending);
    this.pending = null;
  }

  private searchTexts(tracks: TrackRecord[]): SearchTexts {
    let entry = this.texts.get(tracks);
    if (!entry) {
      entry = { list: tracks, texts: new Array<string>(tracks.length), done: 0 };
      this.texts.set(tracks, entry);
    }
    return entry;
  }

  private makeTexts(entry: SearchTexts, end: number) {
    this.lastTexts = makeTexts(entry, end, this.lastTexts) ?? this.lastTexts;
  }

  private completeTexts(tracks: TrackRecord[]): string[] {
    const entry = this.searchTexts(tracks);
    if (entry.done < tracks.length) this.makeTexts(entry, tracks.length);
    return entry.texts;
  }
}

/** The cache for as long as the calling component lives; its preparation steps end with it. */
export function useLibraryViewCache(): LibraryViewCache {
  const [cache] = useState(() => new LibraryViewCache());
  useEffect(() => () => cache.stopPreparing(), [cache]);
  return cache;
}
