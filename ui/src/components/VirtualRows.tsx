// The table of a track list: a block holding only the rows in view (the page scrolls with the
// document), so a library of tens of thousands stays quick.
import { useCallback, useLayoutEffect, useRef, useState } from "react";
import { useWindowVirtualizer } from "@tanstack/react-virtual";
import { TrackRow } from "./TrackRow";
import type { TrackId, TrackRecord } from "../types";

// About the height of a drawn row at the usual window width: rows measured at their estimate
// do not make the virtualizer lay out the list again.
const ESTIMATED_ROW_HEIGHT = 85;
const OVERSCAN_ROWS = 8;

function actionLabel(track: TrackRecord, missing: TrackId | null, analysing: TrackId | null) {
  if (missing === track.id) return "FILE MISSING";
  if (analysing === track.id) return "ANALYZING...";
  if (track.analysis_version == null) return "ANALYZE";
  return "ANALYZED ✓";
}

export interface VirtualRowsProps {
  rows: TrackRecord[];
  selected: Set<TrackId>;
  playingTrackId: TrackId | null;
  missing: TrackId | null;
  analysing: TrackId | null;
  onSelect: (id: TrackId, box?: Element) => void;
  onOpen: (track: TrackRecord, row?: Element) => void;
  onPlay: (track: TrackRecord) => void;
  onAnalyze: (track: TrackRecord) => void;
}

// The table block holds a spacer for the rows above the view, the drawn rows in normal flow (so
// the style sheet lays them out as usual), and a spacer for the rows below.
export function VirtualRows(props: VirtualRowsProps) {
  const { rows, selected, playingTrackId, missing, analysing } = props;
  const table = useRef<HTMLDivElement>(null);
  const [offset, setOffset] = useState(0);

  // The table's distance from the top of the document moves whenever the blocks above it change,
  // and when the list gives back room kept above it, which it does with a scroll.
  useLayoutEffect(() => {
    const measure = () => {
      const el = table.current;
      if (!el) return;
      const top = el.getBoundingClientRect().top + window.scrollY;
      setOffset((old) => (Math.abs(old - top) < 0.5 ? old : top));
    };
    measure();
    window.addEventListener("resize", measure);
    window.addEventListener("scroll", measure, { passive: true });
    return () => {
      window.removeEventListener("resize", measure);
      window.removeEventListener("scroll", measure);
    };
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
