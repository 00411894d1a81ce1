import { PageTitle } from "../components/PageTitle";
import type { PageKey, TogglePreview, TrackId, TrackRecord } from "../types";

export interface HomePageProps {
  go: (page: PageKey) => void;
  localTracks: TrackRecord[];
  analyseNewTracks: () => void;
  setReviewOnly: (value: boolean) => void;
  togglePreview: TogglePreview;
  playingTrackId: TrackId | null;
}

export function HomePage(_props: HomePageProps) {
  return <PageTitle title="HOME" sub="Your library at a glance." />;
}
