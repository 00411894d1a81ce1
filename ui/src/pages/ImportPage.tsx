import type { SetLocalTracks, TrackRecord } from "../types";

export interface ImportPageProps {
  localTracks: TrackRecord[];
  setLocalTracks: SetLocalTracks;
}

export function ImportPage(_props: ImportPageProps) {
  return (
    <div className="page">
      <h1>IMPORT</h1>
    </div>
  );
}
