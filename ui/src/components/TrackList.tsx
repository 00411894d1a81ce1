// The one list of tracks: rows with preview and analysis buttons, a details panel with the sonic
// DNA bars, and a selection bar that edits genres, exports and removes. Only the rows in view are
// drawn (the page scrolls with the document), so a library of tens of thousands stays quick.
import { memo, useCallback, useLayoutEffect, useMemo, useRef, useState } from "react";
import type { MouseEvent } from "react";
import { useWindowVirtualizer } from "@tanstack/react-virtual";
import { Pause, Play } from "lucide-react";
import { ask, errorText, invoke, message, openDialog } from "../bridge";
import { isAudioTrack } from "../constants";
import { barPercent, measureText, percentOneDecimal, roundHalfUp } from "../format";
import { keepInPlace } from "./keepInPlace";
import { SelectionBar } from "./SelectionBar";
import { TrackPath } from "./TrackPath";
import type { ExportCounts, SetLocalTracks, TogglePreview, TrackId, TrackRecord } from "../types";

export interface TrackListProps {
  tracks: TrackRecord[];
  setLocalTracks?: SetLocalTracks;
  togglePreview?: TogglePreview;
  playingTrackId: TrackId | null;
}

const REMOVE_LABEL = "REMOVE FROM ZELVØ";
const NO_VISIBLE_SELECTION = "No visible tracks selected.";
// About the height of a drawn row at the usual window width: rows measured at their estimate
// do not make the virtualizer lay out the list again.
const ESTIMATED_ROW_HEIGHT = 85;
const OVERSCAN_ROWS = 8;

export function removalQuestion(count: number): string {
  return `${count} Track(s) from ZELVØ?\n\nThe original music files will NOT be deleted.`;
}

interface RowPatch {
  rows: TrackRecord[];
  fresh: TrackRecord[];
}

/** Each row replaced by the record with its id in `fresh` (the last one, should there be two),
 * or kept where `fresh` has none: the same tracks in the same order. */
export function patchedRows(rows: TrackRecord[], fresh: TrackRecord[]): TrackRecord[] {
  if (rows.length <= fresh.length) {
    // Fewer rows than the library (a page's newest tracks, one crate): index the rows.
    const at = new Map<TrackId, number>();
    rows.forEach((t, k) => at.set(t.id, k));
    if (at.size === rows.length) {
      const out = rows.slice();
      for (const t of fresh) {
        const k = at.get(t.id);
        if (k !== undefined) out[k] = t;
      }
      return out;
    }
  }
  const byId = new Map(fresh.map((t) => [t.id, t]));
  return rows.map((t) => byId.get(t.id) ?? t);
}

function lastWithId(tracks: TrackRecord[], id: TrackId): TrackRecord | undefined {
  for (let k = tracks.length - 1; k >= 0; k -= 1) if (tracks[k].id === id) return tracks[k];
  return undefined;
}

function actionLabel(track: TrackRecord, missing: TrackId | null, analysing: TrackId | null) {
  if (missing === track.id) return "FILE MISSING";
  if (analysing === track.id) return "ANALYZING...";
  if (track.analysis_version == null) return "ANALYZE";
  return "ANALYZED ✓";
}

function hasText(value: string | null): value is string {
  return typeof value === "string" && value !== "";
}

export function TrackList({
  tracks,
  setLocalTracks,
  togglePreview,
  playingTrackId,
}: TrackListProps) {
  // The rows follow the page's list whenever it hands in a new one; a row analysis may patch
  // them in between (pages without setLocalTracks see their own list again at the next redraw).
  // A patch is held as the rows and the reloaded list and made only when drawn: a page that hands
  // in the reloaded list at once draws that instead, and a library of any size costs nothing.
  const [patch, setPatch] = useState<RowPatch | null>(null);
  const [given, setGiven] = useState(tracks);
  if (given !== tracks) {
    setGiven(tracks);
    setPatch(null);
  }
  // A new list from the page drops the patch (above) before it is ever made.
  const current = given === tracks ? patch : null;
  const shown = useMemo(
    () => (current === null ? tracks : patchedRows(current.rows, current.fresh)),
    [current, tracks],
  );
  const [open, setOpen] = useState<TrackRecord | null>(null);
  const [selection, setSelection] = useState<TrackId[]>([]);
  const [genre, setGenre] = useState("");
  const [subgenre, setSubgenre] = useState("");
  const [analysing, setAnalysing] = useState<TrackId | null>(null);
  const [missing, setMissing] = useState<TrackId | null>(null);
  const [notice, setNotice] = useState<string | null>(null);

  const selected = useMemo(() => new Set(selection), [selection]);

  // Actions read the latest inputs and state through this, so the row callbacks stay stable and
  // the memoised rows are not drawn again on every change of the list component.
  // It is brought up to date after each commit, before any event can reach the list.
  const latest = useRef({ tracks, setLocalTracks, togglePreview, selection, genre, subgenre });
  useLayoutEffect(() => {
    latest.current = { tracks, setLocalTracks, togglePreview, selection, genre, subgenre };
  });

  const reload = useCallback(async () => {
    const fresh = await invoke<TrackRecord[]>("load_library");
    latest.current.setLocalTracks?.(fresh);
    return fresh;
  }, []);

  const analyzeRow = useCallback(
    async (track: TrackRecord) => {
      let exists: unknown;
      try {
        exists = await invoke("file_exists", { path: track.path });
      } catch (error) {
        console.error(error);
        return;
      }
      if (exists === false) {
        setMissing(track.id);
        console.warn("FILE MISSING:", track.path);
        return;
      }
      setMissing(null);
      setAnalysing(track.id);
      try {
        await invoke("analyse_track", { trackId: track.id });
        const fresh = await reload();
        setPatch((held) => ({
          rows: held === null ? latest.current.tracks : patchedRows(held.rows, held.fresh),
          fresh,
        }));
        setOpen((current) =>
          current && current.id === track.id ? (lastWithId(fresh, current.id) ?? current) : current,
        );
      } catch (error) {
        message(errorText(error));
        console.error(error);
      } finally {
        setAnalysing(null);
      }
    },
    [reload],
  );

  // Ticking the first box brings up the selection bar above the table, unticking the last takes
  // it away; either would move the rows under the pointer by the bar's height. The ticked box is
  // held here and kept where it was on screen before the change is painted (keepInPlace), with
  // room above and below the table for what the page cannot scroll.
  const tickedBox = useRef<{ box: Element; top: number } | null>(null);
  const roomAbove = useRef<HTMLDivElement>(null);
  const roomBelow = useRef<HTMLDivElement>(null);
  const toggleSelected = useCallback((id: TrackId, box?: Element) => {
    if (box) tickedBox.current = { box, top: box.getBoundingClientRect().top };
    setSelection((ids) => (ids.includes(id) ? ids.filter((x) => x !== id) : [...ids, id]));
  }, []);
  useLayoutEffect(() => {
    const ticked = tickedBox.current;
    tickedBox.current = null;
    if (!ticked || !ticked.box.isConnected || !roomAbove.current || !roomBelow.current) return;
    keepInPlace(ticked.box, ticked.top, roomAbove.current, roomBelow.current);
  }, [selection]);

  const toggleOpen = useCallback((track: TrackRecord) => {
    setOpen((current) => (current && current.id === track.id ? null : track));
  }, []);

  const play = useCallback((track: TrackRecord) => latest.current.togglePreview?.(track), []);

  const applyGenre = async () => {
    const { selection: ids, genre: g, subgenre: sub } = latest.current;
    if (ids.length === 0 || !g) return;
    try {
      for (const id of ids) {
        await invoke("update_track_genre", { trackId: id, genre: g, subgenre: sub });
      }
      await reload();
      setSelection([]);
      setGenre("");
      setSubgenre("");
    } catch {
      // Updates already stored stay; the selection and choices are kept for another try.
    }
  };

  const smartSonicExport = async () => {
    const { selection: ids, tracks: listed } = latest.current;
    const inList = new Set(listed.map((t) => t.id));
    const visible = ids.filter((id) => inList.has(id));
    if (visible.length === 0) {
      setNotice(NO_VISIBLE_SELECTION);
      return;
    }
    let destination: unknown;
    try {
      destination = await openDialog({ directory: true, multiple: false });
    } catch {
      return;
    }
    if (typeof destination !== "string" || destination === "") return;
    try {
      const [copied, skipped] = await invoke<ExportCounts>("export_smart_sonic_tracks", {
        trackIds: visible,
        destination,
      });
      setNotice(`SMART SONIC EXPORT: ${copied} copied, ${skipped} skipped.`);
      await reload();
      setSelection([]);
      setOpen(null);
    } catch (error) {
      setNotice(`SMART SONIC EXPORT failed: ${errorText(error)}`);
    }
  };

  const removeSelected = async () => {
    const ids = latest.current.selection;
    try {
      if (!(await ask(removalQuestion(ids.length)))) return;
      await invoke("remove_tracks_from_library", { trackIds: ids });
      await reload();
      setSelection([]);
      setOpen(null);
    } catch {
      // Nothing is shown; the selection stays.
    }
  };

  return (
    <>
      {notice !== null && (
        <div className="export-message">
          <span>{notice}</span>
          <button className="export-remove-btn" onClick={removeSelected}>
            {REMOVE_LABEL}
          </button>
          <button className="export-keep-btn" onClick={() => setNotice(null)}>
            KEEP
          </button>
        </div>
      )}
      <div ref={roomAbove} aria-hidden />
      {selection.length > 0 && (
        <SelectionBar
          count={selection.length}
          genre={genre}
          subgenre={subgenre}
          removeLabel={REMOVE_LABEL}
          onSelectAll={() => setSelection(latest.current.tracks.map((t) => t.id))}
          onGenre={(g) => {
            setGenre(g);
            setSubgenre("");
          }}
          onSubgenre={setSubgenre}
          onApplyGenre={applyGenre}
          onExport={smartSonicExport}
          onRemove={removeSelected}
          onClear={() => setSelection([])}
        />
      )}
      {open && <TrackDetails track={open} />}
      <VirtualRows
        rows={shown}
        selected={selected}
        playingTrackId={playingTrackId}
        missing={missing}
        analysing={analysing}
        onSelect={toggleSelected}
        onOpen={toggleOpen}
        onPlay={play}
        onAnalyze={analyzeRow}
      />
      <div ref={roomBelow} aria-hidden />
    </>
  );
}

interface VirtualRowsProps {
  rows: TrackRecord[];
  selected: Set<TrackId>;
  playingTrackId: TrackId | null;
  missing: TrackId | null;
  analysing: TrackId | null;
  onSelect: (id: TrackId, box?: Element) => void;
  onOpen: (track: TrackRecord) => void;
  onPlay: (track: TrackRecord) => void;
  onAnalyze: (track: TrackRecord) => void;
}

// The table block holds a spacer for the rows above the view, the drawn rows in normal flow (so
// the style sheet lays them out as usual), and a spacer for the rows below.
function VirtualRows(props: VirtualRowsProps) {
  const { rows, selected, playingTrackId, missing, analysing } = props;
  const table = useRef<HTMLDivElement>(null);
  const [offset, setOffset] = useState(0);

  // The table's distance from the top of the document moves whenever the blocks above it change.
  useLayoutEffect(() => {
    const measure = () => {
      const el = table.current;
      if (!el) return;
      const top = el.getBoundingClientRect().top + window.scrollY;
      setOffset((old) => (Math.abs(old - top) < 0.5 ? old : top));
    };
    measure();
    window.addEventListener("resize", measure);
    return () => window.removeEventListener("resize", measure);
  });

  // A new key function would make the virtualizer lay out every row of the list again.
  const getItemKey = useCallback((index: number) => rows[index].id, [rows]);
  const virtualizer = useWindowVirtualizer({
    count: rows.length,
    estimateSize: () => ESTIMATED_ROW_HEIGHT,
    overscan: OVERSCAN_ROWS,
    scrollMargin: offset,
    getItemKey,
    // A row that is not laid out (a hidden window) measures 0; keep the estimate for it rather
    // than letting every row of the list into the view.
    measureElement: (el) => el.getBoundingClientRect().height || ESTIMATED_ROW_HEIGHT,
  });
  const items = virtualizer.getVirtualItems();
  const total = virtualizer.getTotalSize();
  const before = items.length > 0 ? items[0].start - offset : 0;
  const after = items.length > 0 ? total - (items[items.length - 1].end - offset) : 0;

  return (
    <div className="table" ref={table}>
      {before > 0 && <div aria-hidden style={{ height: before }} />}
      {items.map((item) => {
        const track = rows[item.index];
        return (
          <TrackRow
            key={track.id}
            index={item.index}
            measure={virtualizer.measureElement}
            track={track}
            checked={selected.has(track.id)}
            playing={playingTrackId === track.id}
            label={actionLabel(track, missing, analysing)}
            onSelect={props.onSelect}
            onOpen={props.onOpen}
            onPlay={props.onPlay}
            onAnalyze={props.onAnalyze}
          />
        );
      })}
      {after > 0 && <div aria-hidden style={{ height: after }} />}
    </div>
  );
}

interface TrackRowProps {
  index: number;
  measure: (el: Element | null) => void;
  track: TrackRecord;
  checked: boolean;
  playing: boolean;
  label: string;
  onSelect: (id: TrackId, box?: Element) => void;
  onOpen: (track: TrackRecord) => void;
  onPlay: (track: TrackRecord) => void;
  onAnalyze: (track: TrackRecord) => void;
}

const stop = (e: MouseEvent) => e.stopPropagation();
const SMALL_LINES = { fontSize: 11 } as const;

const TrackRow = memo(function TrackRow(props: TrackRowProps) {
  const { index, measure, track, checked, playing, label } = props;
  const first = [
    `Energy ${measureText(track.energy)}`,
    `Drive ${measureText(track.drive)}`,
    `Brightness ${measureText(track.brightness)}`,
    `Bass ${measureText(track.bass)}`,
  ].join(" | ");
  const second = [
    `Darkness ${measureText(track.dna_darkness)}`,
    `Punch ${measureText(track.dna_punch)}`,
    `Groove ${measureText(track.dna_groove)}`,
    `Atmosphere ${measureText(track.dna_atmosphere)}`,
  ].join(" | ");
  const sorted =
    hasText(track.sort_category) && hasText(track.sort_status) && track.sort_confidence != null;
  return (
    <div className="track" data-index={index} ref={measure} onClick={() => props.onOpen(track)}>
      <input
        type="checkbox"
        aria-label={`Select ${track.name}`}
        checked={checked}
        onClick={stop}
        onChange={(e) => props.onSelect(track.id, e.currentTarget)}
      />
      <button
        className="play"
        aria-label={playing ? "Pause" : "Play"}
        onClick={(e) => {
          e.stopPropagation();
          props.onPlay(track);
        }}
      >
        {playing ? <Pause size={14} /> : <Play size={14} />}
      </button>
      <div className="trackname">
        <b>{track.name}</b>
        <TrackPath path={track.path} />
      </div>
      <div>{track.bpm == null ? "— BPM" : `${roundHalfUp(track.bpm)} BPM`}</div>
      <div>{track.track_key ?? "- KEY"}</div>
      <div>{String(track.extension).toUpperCase()}</div>
      <div style={SMALL_LINES}>
        {first}
        <br />
        <span style={SMALL_LINES}>{second}</span>
      </div>
      <span className="sort-meta">
        {sorted ? (
          <>
            <b>{track.sort_category}</b>
            <br />
            {track.sort_status}
            <br />
            {percentOneDecimal(track.sort_confidence as number)}%
          </>
        ) : (
          "—"
        )}
      </span>
      <div className="track-status">
        {hasText(track.exported_at) && <span className="exported-status">EXPORTED ✓</span>}
        {isAudioTrack(track) ? (
          <button
            className="dots"
            onClick={(e) => {
              e.stopPropagation();
              props.onAnalyze(track);
            }}
          >
            {label}
          </button>
        ) : (
          <button className="dots">•••</button>
        )}
      </div>
    </div>
  );
});

const BARS: { label: string; field: keyof TrackRecord }[] = [
  { label: "ENERGY", field: "energy" },
  { label: "DRIVE", field: "drive" },
  { label: "BRIGHTNESS", field: "brightness" },
  { label: "BASS", field: "bass" },
  { label: "DARKNESS", field: "dna_darkness" },
  { label: "PUNCH", field: "dna_punch" },
  { label: "GROOVE", field: "dna_groove" },
  { label: "ATMOSPHERE", field: "dna_atmosphere" },
];

const LABEL_ABOVE = { display: "block" } as const;

function TrackDetails({ track }: { track: TrackRecord }) {
  return (
    <div className="track-details">
      <h3>{track.name}</h3>
      <section>
        <h4>Ø SONIC DNA</h4>
        <p>Measured audio characteristics</p>
        <div style={{ display: "grid", gridTemplateColumns: "1fr 1fr", gap: 14 }}>
          {BARS.map(({ label, field }) => (
            <DnaBar key={label} label={label} value={track[field] as number | null} />
          ))}
        </div>
      </section>
      <div className="track-details-grid">
        <div>
          <small style={LABEL_ABOVE}>KEY</small>
          <strong>{track.track_key ?? "-"}</strong>
        </div>
      </div>
      <div className="classification-field">
        <small>Ø SONIC CHARACTER</small>
        <strong>{track.sonic_character ?? "REVIEW"}</strong>
      </div>
      <div className="track-details-sort">
        <div>
          <small style={LABEL_ABOVE}>SET PHASE</small>
          <strong>{track.sort_category ?? "-"}</strong>
        </div>
        <div>
          <small style={LABEL_ABOVE}>STATUS</small>
          <strong>{track.sort_status ?? "-"}</strong>
        </div>
        <div>
          <small style={LABEL_ABOVE}>CONFIDENCE</small>
          <strong>
            {track.sort_confidence == null ? "-" : `${percentOneDecimal(track.sort_confidence)}%`}
          </strong>
        </div>
      </div>
    </div>
  );
}

function DnaBar({ label, value }: { label: string; value: number | null }) {
  const percent = barPercent(value);
  return (
    <div className="dna-bar" data-label={label}>
      <div style={{ display: "flex", justifyContent: "space-between", fontSize: 11 }}>
        <span>{label}</span>
        <span>{percent === null ? "?" : `${percent}%`}</span>
      </div>
      <div
        style={{
          height: 6,
          borderRadius: 4,
          background: "rgba(255,255,255,0.1)",
          overflow: "hidden",
        }}
      >
        <div
          className="dna-bar-fill"
          style={{ height: "100%", width: `${percent ?? 0}%`, background: "#8b5cf6" }}
        />
      </div>
    </div>
  );
}
