import { PageTitle } from "../components/PageTitle";
import type { SetLocalTracks, TrackRecord } from "../types";

export interface ExportPageProps {
  localTracks: TrackRecord[];
  setLocalTracks: SetLocalTracks;
}

export function ExportPage(_props: ExportPageProps) {
  return (
    <PageTitle
      title="CLASSIC EXPORT"
      sub="GENRE → SONIC CHARACTER → SET PHASE | Original files stay protected."
    />
  );
}
