// One row of a track list: its nine cells, with the box, the preview button and the action button.
import { memo } from "react";
import type { MouseEvent } from "react";
import { Pause, Play } from "lucide-react";
import { isAudioTrack } from "../constants";
import { measureText, percentOneDecimal, roundHalfUp } from "../format";
import { TrackPath } from "./TrackPath";
import type { TrackId, TrackRecord } from "../types";

function hasText(value: string | null): value is string {
  return typeof value === "string" && value !== "";
}

export interface TrackRowProps {
  index: number;
  measure: (el: Element | null) => void;
  track: TrackRecord;
  checked: boolean;
  playing: boolean;
  label: string;
  onSelect: (id: TrackId, box?: Element) => void;
  onOpen: (track: TrackRecord, row?: Element) => void;
  onPlay: (track: TrackRecord) => void;
  onAnalyze: (track: TrackRecord) => void;
}

const stop = (e: MouseEvent) => e.stopPropagation();
const SMALL_LINES = { fontSize: 11 } as const;

export const TrackRow = memo(function TrackRow(props: TrackRowProps) {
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
    <div
      className="track"
      data-index={index}
      ref={measure}
      onClick={(e) => props.onOpen(track, e.currentTarget)}
    >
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
