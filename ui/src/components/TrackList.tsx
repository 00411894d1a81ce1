// The one list of tracks: rows with preview and analysis buttons, a details panel with the sonic
// DNA bars, and a selection bar that edits genres, exports and removes. Only the rows in view are
// drawn (the page scrolls with the document), so a library of tens of thousands stays quick.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { ask, errorText, invoke, message, openDialog } from "../bridge";
import {
  type DetailsPlace,
  detailsPlace,
  dropAbove,
  giveBackAbove,
  keepInPlace,
  roomHeight,
} from "./keepInPlace";
import { SelectionBar } from "./SelectionBar";
import { TrackDetails } from "./TrackDetails";
import { VirtualRows } from "./VirtualRows";
import type { ExportCounts, SetLocalTracks, TogglePreview, TrackId, TrackRecord } from "../types";

export interface TrackListProps {
  tracks: TrackRecord[];
  setLocalTracks?: SetLocalTracks;
  togglePreview?: TogglePreview;
  playingTrackId: TrackId | null;
}

const REMOVE_LABEL = "REMOVE FROM ZELVØ";
const NO_VISIBLE_SELECTION = "No visible tracks selected.";

export function removalQuestion(count: number): string {
  return `${count} Track(s) from ZELVØ?\n\nThe original music files will NOT be deleted.`;
}

// The rows after a row analysis: `rows` with each record replaced by its reloaded one from
// `fresh`, for as long as the page's list is still `list`.
interface RowPatch {
  list: TrackRecord[];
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

// A panel held to a height scrolls inside; otherwise it is drawn whole, as ever.
function placeDetails(panel: HTMLElement, place: DetailsPlace) {
  panel.style.top = `${place.top}px`;
  panel.style.maxHeight = place.maxHeight === null ? "" : `${place.maxHeight}px`;
  panel.style.overflowY = place.maxHeight === null ? "" : "auto";
}

/** Whether two lists hold the same tracks in the same order. */
function sameRows(a: TrackRecord[], b: TrackRecord[]): boolean {
  if (a === b) return true;
  if (a.length !== b.length) return false;
  for (let k = 0; k < a.length; k += 1) if (a[k].id !== b[k].id) return false;
  return true;
}

function lastWithId(tracks: TrackRecord[], id: TrackId): TrackRecord | undefined {
  for (let k = tracks.length - 1; k >= 0; k -= 1) if (tracks[k].id === id) return tracks[k];
  return undefined;
}

export function TrackList({
  tracks,
  setLocalTracks,
  togglePreview,
  playingTrackId,
}: TrackListProps) {
  // The rows follow the page's list whenever it hands in a new one; a row analysis may patch
  // them in between (pages without setLocalTracks see their own list again at the next redraw).
  // A patch is held with the page's list it applies to and made only when drawn: a page that
  // hands in the reloaded list at once draws that instead, and a library of any size costs nothing.
  const [patch, setPatch] = useState<RowPatch | null>(null);
  const live = patch !== null && patch.list === tracks ? patch : null;
  const shown = useMemo(
    () => (live === null ? tracks : patchedRows(live.rows, live.fresh)),
    [live, tracks],
  );
  // A patch that a new list left behind is let go after the commit: it would otherwise hold the
  // replaced list's records until the next row analysis. Nothing drawn changes, so the extra
  // render costs the list nothing.
  useEffect(() => {
    // eslint-disable-next-line react-hooks/set-state-in-effect -- frees memory, draws nothing new
    if (patch !== null && live === null) setPatch(null);
  }, [patch, live]);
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
        setPatch((held) => {
          // The page's list as last drawn; a patch made on an earlier one is left behind.
          const list = latest.current.tracks;
          const rows =
            held !== null && held.list === list ? patchedRows(held.rows, held.fresh) : list;
          return { list, rows, fresh };
        });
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
  // it away, and a row's click opens or closes the details panel above the table; either would
  // move the rows under the pointer. The ticked box or clicked row is held here and kept where it
  // was on screen before the change is painted (keepInPlace), with room above and below the table
  // for what the page cannot scroll.
  const tickedBox = useRef<{ box: Element; top: number } | null>(null);
  const details = useRef<HTMLDivElement>(null);
  const roomAbove = useRef<HTMLDivElement>(null);
  const roomBelow = useRef<HTMLDivElement>(null);
  // A sticking block stays inside its parent, the page area, which ends with the room below: the
  // room reaches past the open panel's place, or the page's end would push the panel onto the
  // rows it was placed beside. (keepInPlace keeps only the room the scroll needs.)
  const holdDetails = useCallback(() => {
    const panel = details.current;
    const below = roomBelow.current;
    if (!panel || !below) return;
    const end =
      (parseFloat(panel.style.top) || 0) +
      panel.offsetHeight +
      (parseFloat(getComputedStyle(panel).marginBottom) || 0);
    const short = end - below.getBoundingClientRect().bottom;
    if (short > 0.5) below.style.height = `${roomHeight(below) + short}px`;
  }, []);
  const toggleSelected = useCallback((id: TrackId, box?: Element) => {
    if (box) tickedBox.current = { box, top: box.getBoundingClientRect().top };
    setSelection((ids) => (ids.includes(id) ? ids.filter((x) => x !== id) : [...ids, id]));
  }, []);
  useLayoutEffect(() => {
    const ticked = tickedBox.current;
    tickedBox.current = null;
    if (!ticked || !ticked.box.isConnected || !roomAbove.current || !roomBelow.current) return;
    keepInPlace(ticked.box, ticked.top, roomAbove.current, roomBelow.current);
    holdDetails();
  }, [selection, holdDetails]);

  // Room kept above is a blank band between the filters and the table. The part of it that the
  // DJ scrolls out of the window goes once the scrolling has stopped (a scroll of the page's own
  // while the window still moves it would fight it), with the page scrolled up by as much, so
  // nothing in view moves; when the list itself changes (search, filters, sort) it all goes.
  useEffect(() => {
    let timer = 0;
    const settle = () => {
      timer = 0;
      if (roomAbove.current) giveBackAbove(roomAbove.current);
    };
    const scrolled = () => {
      if (!roomAbove.current || roomHeight(roomAbove.current) === 0) return;
      window.clearTimeout(timer);
      timer = window.setTimeout(settle, 150);
    };
    window.addEventListener("scroll", scrolled, { passive: true });
    return () => {
      window.removeEventListener("scroll", scrolled);
      window.clearTimeout(timer);
    };
  }, []);
  const listedRows = useRef(tracks);
  useLayoutEffect(() => {
    const before = listedRows.current;
    listedRows.current = tracks;
    // Only a list with room kept above is compared: a replaced list is otherwise never walked.
    const above = roomAbove.current;
    if (above && roomHeight(above) > 0 && !sameRows(before, tracks)) dropAbove(above);
  }, [tracks]);

  // The details panel stays in view while open (it sticks to the window, see index.css), placed
  // beside the clicked row so that it never covers it: a second or third click of a double or
  // triple click lands on the same row.
  const clickedRow = useRef<{ row: Element; top: number; bottom: number } | null>(null);
  const toggleOpen = useCallback((track: TrackRecord, row?: Element) => {
    if (row) {
      const { top, bottom } = row.getBoundingClientRect();
      clickedRow.current = { row, top, bottom };
    }
    setOpen((current) => (current && current.id === track.id ? null : track));
  }, []);
  useLayoutEffect(() => {
    const clicked = clickedRow.current;
    clickedRow.current = null;
    const above = roomAbove.current;
    const below = roomBelow.current;
    if (!clicked || !clicked.row.isConnected || !above || !below) return;
    const panel = details.current;
    if (panel) {
      panel.style.maxHeight = "";
      const place = detailsPlace(clicked.top, clicked.bottom, panel.offsetHeight, innerHeight);
      placeDetails(panel, place);
    }
    keepInPlace(clicked.row, clicked.top, above, below);
    holdDetails();
  }, [open, holdDetails]);
  // A window made smaller may no longer hold the panel where it was: it goes back to the top,
  // held to the window's height.
  const isOpen = open !== null;
  useEffect(() => {
    if (!isOpen) return;
    const fit = () => {
      const panel = details.current;
      if (!panel) return;
      panel.style.maxHeight = "";
      const place = detailsPlace(innerHeight, innerHeight, panel.offsetHeight, innerHeight);
      placeDetails(panel, place);
      holdDetails();
    };
    window.addEventListener("resize", fit);
    return () => window.removeEventListener("resize", fit);
  }, [isOpen, holdDetails]);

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
      {open && <TrackDetails panelRef={details} track={open} />}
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
