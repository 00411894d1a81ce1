import { useState } from "react";
import { errorText, invoke, openDialog } from "../bridge";
import { PageTitle } from "../components/PageTitle";
import { StatCard } from "../components/StatCard";
import { SET_PHASES } from "../constants";
import type { ExportCounts, SetLocalTracks, TrackRecord } from "../types";

export interface ExportPageProps {
  localTracks: TrackRecord[];
  setLocalTracks: SetLocalTracks;
}

type DestinationKind = "folder" | "usb";

// The value the NO SET PHASE card stands for, and the stored phases it also takes in.
const OTHER = "OTHER";
const WITHOUT_PHASE: readonly string[] = ["", "NO SET PHASE", OTHER];

const hasNoPhase = (track: TrackRecord) =>
  track.sort_category === null || WITHOUT_PHASE.includes(track.sort_category);

/** Ids of the tracks to export for the chosen phases, in App's order. */
export function exportSetIds(tracks: readonly TrackRecord[], chosen: readonly string[]): number[] {
  const withOther = chosen.includes(OTHER);
  return tracks
    .filter(
      (track) => chosen.includes(track.sort_category ?? OTHER) || (withOther && hasNoPhase(track)),
    )
    .map((track) => track.id);
}

export function exportStatus([copied, skipped]: ExportCounts): string {
  if (copied === 0 && skipped === 0) return "No tracks exported.";
  return "Export successful: " + copied + " copied, " + skipped + " skipped.";
}

export function ExportPage({ localTracks, setLocalTracks }: ExportPageProps) {
  const [chosen, setChosen] = useState<string[]>([]);
  const [kind, setKind] = useState<DestinationKind | null>(null);
  const [path, setPath] = useState<string | null>(null);
  const [status, setStatus] = useState<string | null>(null);
  const [running, setRunning] = useState(false);

  const ids = exportSetIds(localTracks, chosen);

  const toggle = (phase: string) => () =>
    setChosen((now) => (now.includes(phase) ? now.filter((p) => p !== phase) : [...now, phase]));

  async function chooseDestination(card: DestinationKind) {
    if (kind === card) {
      setKind(null);
      setPath(null);
      return;
    }
    const folder = await openDialog({ directory: true, multiple: false });
    if (typeof folder !== "string" || folder === "") return;
    setKind(card);
    setPath(folder);
  }

  async function startExport() {
    setRunning(true);
    try {
      const counts = await invoke<ExportCounts>("export_selected_tracks", {
        trackIds: ids,
        destination: path,
      });
      setStatus(exportStatus(counts));
      setLocalTracks(await invoke<TrackRecord[]>("load_library"));
    } catch (error) {
      setStatus("Export failed: " + errorText(error));
    } finally {
      setRunning(false);
    }
  }

  const phaseCount = (phase: string) => localTracks.filter((t) => t.sort_category === phase).length;
  const marked = (on: boolean) => (on ? "selected-crate" : undefined);

  return (
    <>
      <PageTitle
        title="CLASSIC EXPORT"
        sub="GENRE → SONIC CHARACTER → SET PHASE | Original files stay protected."
      />
      <h2>SELECT SET PHASES</h2>
      <div className="grid">
        {SET_PHASES.map((phase) => (
          <StatCard
            key={phase}
            t={phase}
            v={String(phaseCount(phase))}
            d="Tracks to export"
            onClick={toggle(phase)}
            className={marked(chosen.includes(phase))}
          />
        ))}
        <StatCard
          t="NO SET PHASE"
          v={String(localTracks.filter(hasNoPhase).length)}
          d="Tracks to export"
          onClick={toggle(OTHER)}
          className={marked(chosen.includes(OTHER))}
        />
      </div>
      <h2>EXPORT DESTINATION</h2>
      <div className="grid">
        <StatCard
          t="FOLDER"
          v="PC"
          d="Select local destination folder"
          onClick={() => chooseDestination("folder")}
          className={marked(kind === "folder")}
        />
        <StatCard
          t="USB"
          v="USB"
          d="Export to USB drive"
          onClick={() => chooseDestination("usb")}
          className={marked(kind === "usb")}
        />
      </div>
      {path !== null && <p className="sub">Destination: {path}</p>}
      <button
        className="primary"
        disabled={chosen.length === 0 || ids.length === 0 || path === null || running}
        onClick={startExport}
      >
        {running ? (
          <>
            <span className="export-spinner">◌</span> EXPORTING...
          </>
        ) : (
          "START EXPORT"
        )}
      </button>
      {status !== null && (
        <div className="card" style={{ marginTop: 16 }}>
          <small>EXPORT STATUS</small>
          <b>{status}</b>
        </div>
      )}
    </>
  );
}
