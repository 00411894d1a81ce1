import { PageTitle } from "../components/PageTitle";
import type { SetLocalTracks, TogglePreview, TrackId, TrackRecord } from "../types";

export interface LibraryPageProps {
  localTracks: TrackRecord[];
  search: string;
  setSearch: (text: string) => void;
  setLocalTracks: SetLocalTracks;
  reviewOnly: boolean;
  togglePreview: TogglePreview;
  playingTrackId: TrackId | null;
}

export function LibraryPage(_props: LibraryPageProps) {
  return <PageTitle title="LIBRARY" sub="" />;
}
