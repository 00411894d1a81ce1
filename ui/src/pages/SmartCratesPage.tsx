import { PageTitle } from "../components/PageTitle";
import type { TogglePreview, TrackId, TrackRecord } from "../types";

export interface SmartCratesPageProps {
  localTracks: TrackRecord[];
  togglePreview: TogglePreview;
  playingTrackId: TrackId | null;
}

export function SmartCratesPage(_props: SmartCratesPageProps) {
  return <PageTitle title="SMART CRATES" sub="GENRE → Ø SONIC CHARACTER → SET PHASE" />;
}
