import { useEffect, useMemo, useState } from "react";
import { Search } from "lucide-react";
import { invoke } from "../bridge";
import { PageTitle } from "../components/PageTitle";
import { MeasureFilterRow } from "./MeasureFilterRow";
import { TrackList } from "../components/TrackList";
import { SET_PHASES, isAudioTrack } from "../constants";
import type { SetLocalTracks, TogglePreview, TrackId, TrackRecord } from "../types";
import {
  searchPieces,
  type LibraryViewCache,
  type MeasureFilter,
  type SortDirection,
  type SortKey,
} from "./libraryView";

export interface LibraryPageProps {
  localTracks: TrackRecord[];
  search: string;
  setSearch: (text: string) => void;
  setLocalTracks: SetLocalTracks;
  reviewOnly: boolean;
  setReviewOnly: (value: boolean) => void;
  togglePreview: TogglePreview;
  playingTrackId: TrackId | null;
  /** Sorts, search texts and counts carried over between lists and visits (App's). */
  viewCache: LibraryViewCache;
}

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

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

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
  viewCache,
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

  const counts = viewCache.phaseCounts(localTracks);

  // Sorting the whole list first and filtering after gives the same rows as a stable sort of the
  // filtered rows, and a keystroke then costs one filter pass.
  const sorted = useMemo(
    () => viewCache.sortTracks(localTracks, sortKey, direction),
    [viewCache, localTracks, sortKey, direction],
  );
  const pieces = useMemo(() => searchPieces(search), [search]);
  const shown = useMemo(
    () =>
      viewCache.filterTracks(sorted, {
        pieces,
        phase,
        status,
        first,
        firstMinimum,
        second,
        secondMinimum,
      }),
    [viewCache, sorted, pieces, phase, status, first, firstMinimum, second, secondMinimum],
  );
  // The first keystroke then finds the search texts made. The steps belong to the cache's owner,
  // which outlives the page: a quick return to the page finds them made too.
  useEffect(() => viewCache.prepareSearch(localTracks), [viewCache, localTracks]);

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
            {value === "ALL" ? `ALL ${size}` : `${value} ${counts.get(value)}`}
          </button>
        ))}
      </div>
      <MeasureFilterRow
        title="Ø SONIC DNA FILTERS"
        label="First sonic DNA filter"
        minimumLabel="First minimum"
        allText="ALL SOUND PROFILES"
        value={first}
        onChange={setFirst}
        minimum={firstMinimum}
        onMinimum={setFirstMinimum}
      >
        <button
          style={RESET}
          onClick={() => {
            setFirst("ALL");
            setFirstMinimum(FIRST_MINIMUM);
          }}
        >
          RESET
        </button>
      </MeasureFilterRow>
      <MeasureFilterRow
        title="+ SECOND FILTER"
        titleColor="#c4a1ff"
        label="Second sonic DNA filter"
        minimumLabel="Second minimum"
        allText="DISABLED"
        value={second}
        onChange={setSecond}
        minimum={secondMinimum}
        onMinimum={setSecondMinimum}
      />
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
