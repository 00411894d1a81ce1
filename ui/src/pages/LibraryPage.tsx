import { useMemo, useState } from "react";
import { Search } from "lucide-react";
import { invoke } from "../bridge";
import { PageTitle } from "../components/PageTitle";
import { TrackList } from "../components/TrackList";
import { SET_PHASES, isAudioTrack } from "../constants";
import type { SetLocalTracks, TogglePreview, TrackId, TrackRecord } from "../types";

export interface LibraryPageProps {
  localTracks: TrackRecord[];
  search: string;
  setSearch: (text: string) => void;
  setLocalTracks: SetLocalTracks;
  reviewOnly: boolean;
  setReviewOnly: (value: boolean) => void;
  togglePreview: TogglePreview;
  playingTrackId: TrackId | null;
}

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

type MeasureName = (typeof MEASURES)[number]["name"];
type MeasureFilter = "ALL" | MeasureName;
type SortKey =
  "NAME" | "BPM" | "KEY" | "ENERGY" | "DRIVE" | "BRIGHTNESS" | "BASS" | "SOUND_DNA" | "SET_PHASE";
type SortDirection = "ASC" | "DESC";

const SORT_CHIPS: { label: string; key: SortKey }[] = [
  { label: "BPM", key: "BPM" },
  { label: "KEY", key: "KEY" },
  { label: "ENERGY", key: "ENERGY" },
  { label: "DRIVE", key: "DRIVE" },
  { label: "BRIGHTNESS", key: "BRIGHTNESS" },
  { label: "BASS", key: "BASS" },
  { label: "SOUND DNA", key: "SOUND_DNA" },
  { label: "SET PHASE", key: "SET_PHASE" },
];

const FIRST_MINIMUM = 70;
const SECOND_MINIMUM = 50;
export const BATCH_PAUSE_MS = 500;

const measureField = (name: MeasureName) => MEASURES.find((m) => m.name === name)!.field;

// Texts are compared in the interface's locale; one collator serves every comparison.
const collator = new Intl.Collator();

function comparator(key: SortKey): (a: TrackRecord, b: TrackRecord) => number {
  const numeric =
    (field: "bpm" | "energy" | "drive" | "brightness" | "bass") =>
    (a: TrackRecord, b: TrackRecord) =>
      (a[field] ?? 0) - (b[field] ?? 0);
  const text =
    (field: "track_key" | "sort_category" | "name") => (a: TrackRecord, b: TrackRecord) =>
      collator.compare(a[field] ?? "", b[field] ?? "");
  switch (key) {
    case "BPM":
      return numeric("bpm");
    case "ENERGY":
      return numeric("energy");
    case "DRIVE":
      return numeric("drive");
    case "BRIGHTNESS":
      return numeric("brightness");
    case "BASS":
      return numeric("bass");
    case "KEY":
      return text("track_key");
    case "SET_PHASE":
      return text("sort_category");
    case "NAME":
    case "SOUND_DNA": // no ordering of its own: the name order
      return text("name");
  }
}

// Sorting a whole library by name in the locale is the costliest step of the page; the result
// depends only on the list and the sort, so it is kept per list while that list is App's.
const sortCache = new WeakMap<TrackRecord[], Map<string, TrackRecord[]>>();

/** The list sorted (stable: equal tracks keep the list's order); DESC reverses the comparison. */
export function sortTracks(
  tracks: TrackRecord[],
  key: SortKey,
  direction: SortDirection,
): TrackRecord[] {
  let byList = sortCache.get(tracks);
  if (!byList) {
    byList = new Map();
    sortCache.set(tracks, byList);
  }
  const slot = `${key} ${direction}`;
  const cached = byList.get(slot);
  if (cached) return cached;
  const compare = comparator(key);
  const sorted =
    direction === "ASC"
      ? tracks.slice().sort(compare)
      : tracks.slice().sort((a, b) => compare(b, a));
  byList.set(slot, sorted);
  return sorted;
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

interface Filters {
  pieces: string[];
  phase: string;
  status: string;
  first: MeasureFilter;
  firstMinimum: number;
  second: MeasureFilter;
  secondMinimum: number;
}

// Lower-cased name and path of each track of a list, made once per list (not per keystroke),
// joined by a line break: a search piece holds no white space, so it is found in the joined text
// exactly when it is found in the name or in the path.
const haystackCache = new WeakMap<TrackRecord[], string[]>();
function haystacks(tracks: TrackRecord[]): string[] {
  let texts = haystackCache.get(tracks);
  if (!texts) {
    texts = tracks.map((t) => `${String(t.name).toLowerCase()}\n${String(t.path).toLowerCase()}`);
    haystackCache.set(tracks, texts);
  }
  return texts;
}

function passesMeasure(track: TrackRecord, filter: MeasureFilter, minimum: number): boolean {
  if (filter === "ALL") return true;
  const value = track[measureField(filter)];
  return typeof value === "number" && Number.isFinite(value) && value >= minimum;
}

export function filterTracks(tracks: TrackRecord[], f: Filters): TrackRecord[] {
  const texts = f.pieces.length > 0 ? haystacks(tracks) : null;
  return tracks.filter((t, i) => {
    if (texts && !f.pieces.every((p) => texts[i].includes(p))) return false;
    if (f.phase !== "ALL" && t.sort_category !== f.phase) return false;
    if (f.status !== "ALL" && t.sort_status !== f.status) return false;
    return passesMeasure(t, f.first, f.firstMinimum) && passesMeasure(t, f.second, f.secondMinimum);
  });
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

const FILTER_ROW = { display: "flex", flexWrap: "wrap", gap: 12, alignItems: "center" } as const;
const SLIDER = { accentColor: "#8b5cf6" } as const;
const RESET = {
  color: "#c4a1ff",
  background: "#241532",
  border: "1px solid #65418b",
  borderRadius: 8,
  padding: "8px 14px",
} as const;

export function LibraryPage({
  localTracks,
  search,
  setSearch,
  setLocalTracks,
  reviewOnly,
  setReviewOnly,
  togglePreview,
  playingTrackId,
}: LibraryPageProps) {
  const [phase, setPhase] = useState("ALL");
  const [first, setFirst] = useState<MeasureFilter>("ALL");
  const [firstMinimum, setFirstMinimum] = useState(FIRST_MINIMUM);
  const [second, setSecond] = useState<MeasureFilter>("ALL");
  const [secondMinimum, setSecondMinimum] = useState(SECOND_MINIMUM);
  const [sortKey, setSortKey] = useState<SortKey>("NAME");
  const [direction, setDirection] = useState<SortDirection>("ASC");
  const [batchRunning, setBatchRunning] = useState(false);
  const status = reviewOnly ? "REVIEW" : "ALL";

  const phaseCounts = useMemo(() => {
    const counts = new Map<string, number>(SET_PHASES.map((p) => [p, 0]));
    for (const t of localTracks) {
      const c = t.sort_category;
      if (c != null && counts.has(c)) counts.set(c, counts.get(c)! + 1);
    }
    return counts;
  }, [localTracks]);

  // Sorting the whole list first and filtering after gives the same rows as a stable sort of the
  // filtered rows, and a keystroke then costs one filter pass.
  const sorted = useMemo(
    () => sortTracks(localTracks, sortKey, direction),
    [localTracks, sortKey, direction],
  );
  const pieces = useMemo(() => searchPieces(search), [search]);
  const shown = useMemo(
    () =>
      filterTracks(sorted, { pieces, phase, status, first, firstMinimum, second, secondMinimum }),
    [sorted, pieces, phase, status, first, firstMinimum, second, secondMinimum],
  );

  const chooseSort = (key: SortKey) => {
    if (key === sortKey) {
      setDirection((d) => (d === "ASC" ? "DESC" : "ASC"));
    } else {
      setSortKey(key);
      setDirection("ASC");
    }
  };

  const analyzeAllTracks = async () => {
    const pending = localTracks.filter((t) => t.analysis_version == null && isAudioTrack(t));
    setBatchRunning(true);
    for (const track of pending) {
      try {
        await invoke("analyse_track", { trackId: track.id });
        setLocalTracks(await invoke<TrackRecord[]>("load_library"));
      } catch (error) {
        console.error(error);
      }
      await sleep(BATCH_PAUSE_MS);
    }
    try {
      setLocalTracks(await invoke<TrackRecord[]>("load_library"));
      setBatchRunning(false);
    } catch (error) {
      // The flag stays set until the page is left.
      console.error(error);
    }
  };

  const size = localTracks.length;
  return (
    <>
      <PageTitle
        title="LIBRARY"
        sub={
          size > 0
            ? `${size} local tracks detected.`
            : "Demo library – import a folder to add real tracks."
        }
      />
      <div className="search">
        <Search size={18} />
        <input
          placeholder="Tracks, artists, tags or sound"
          value={search}
          onChange={(e) => setSearch(e.target.value)}
        />
      </div>
      <div className="chips">
        {["ALL", ...SET_PHASES].map((value) => (
          <button
            key={value}
            className={phase === value ? "phase-filter selected-crate" : "phase-filter"}
            onClick={() => {
              // A phase chosen by hand ends the review view: the chip then shows what it says.
              setReviewOnly(false);
              setPhase(value);
            }}
          >
            {value === "ALL" ? `ALL ${size}` : `${value} ${phaseCounts.get(value)}`}
          </button>
        ))}
      </div>
      <div style={FILTER_ROW}>
        <span style={{ minWidth: 175 }}>Ø SONIC DNA FILTERS</span>
        <MeasureSelect
          label="First sonic DNA filter"
          value={first}
          allText="ALL SOUND PROFILES"
          onChange={setFirst}
        />
        <span>MINIMUM: {firstMinimum}</span>
        <input
          type="range"
          aria-label="First minimum"
          min={0}
          max={100}
          step={5}
          value={firstMinimum}
          disabled={first === "ALL"}
          style={SLIDER}
          onChange={(e) => setFirstMinimum(Number(e.target.value))}
        />
        <button
          style={RESET}
          onClick={() => {
            setFirst("ALL");
            setFirstMinimum(FIRST_MINIMUM);
          }}
        >
          RESET
        </button>
      </div>
      <div style={FILTER_ROW}>
        <span style={{ minWidth: 175, color: "#c4a1ff" }}>+ SECOND FILTER</span>
        <MeasureSelect
          label="Second sonic DNA filter"
          value={second}
          allText="DISABLED"
          onChange={setSecond}
        />
        <span>MINIMUM: {secondMinimum}</span>
        <input
          type="range"
          aria-label="Second minimum"
          min={0}
          max={100}
          step={5}
          value={secondMinimum}
          disabled={second === "ALL"}
          style={SLIDER}
          onChange={(e) => setSecondMinimum(Number(e.target.value))}
        />
      </div>
      <div style={{ fontSize: 12, color: "#bfa4ef", fontWeight: 600 }}>
        {shown.length} MATCHING TRACKS
      </div>
      <div className="analyze-all-panel">
        <button className="analyze-all-btn" onClick={analyzeAllTracks}>
          ANALYZE ALL TRACKS
        </button>
        <div className="analyze-all-info">
          <span className="analyze-info-icon">{batchRunning ? "Ø" : ""}</span>
          {batchRunning
            ? "Analysis in progress..."
            : "Analyzes unprocessed tracks only. Already analyzed tracks are skipped."}
        </div>
      </div>
      <div className="chips">
        {SORT_CHIPS.map(({ label, key }) => (
          <span key={key} onClick={() => chooseSort(key)}>
            {label}
          </span>
        ))}
      </div>
      {size > 0 ? (
        <TrackList
          tracks={shown}
          setLocalTracks={setLocalTracks}
          togglePreview={togglePreview}
          playingTrackId={playingTrackId}
        />
      ) : (
        <div className="empty">No tracks imported yet.</div>
      )}
    </>
  );
}

function MeasureSelect(props: {
  label: string;
  value: MeasureFilter;
  allText: string;
  onChange: (value: MeasureFilter) => void;
}) {
  return (
    <select
      className="genre-filter-select"
      aria-label={props.label}
      value={props.value}
      onChange={(e) => props.onChange(e.target.value as MeasureFilter)}
    >
      <option value="ALL">{props.allText}</option>
      {MEASURES.map((m) => (
        <option key={m.name} value={m.name}>
          {m.name}
        </option>
      ))}
    </select>
  );
}
