// The details panel of the open track: the sonic DNA bars, the key, the sonic character and the
// set phase.
import type { Ref } from "react";
import { percentOneDecimal } from "../format";
import { DnaBar } from "./DnaBar";
import type { TrackRecord } from "../types";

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

// `panelRef` lets the list place the panel beside the row that opened it.
export function TrackDetails({
  track,
  panelRef,
}: {
  track: TrackRecord;
  panelRef?: Ref<HTMLDivElement>;
}) {
  return (
    <div className="track-details" ref={panelRef}>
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
