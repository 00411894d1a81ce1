// A track's path line, cut at its start when it does not fit (see index.css). The folders and the
// file name stand left to right in the path's order, each isolated and set in the direction of its
// own letters; the isolating marks are drawn by the style sheet, so the line's text is the stored
// path and nothing else, and a selection of it copies exactly that path.
import { Fragment } from "react";

// Bidirectional controls of the path's own: each is drawn in a box of its own, where it cannot
// reorder or end anything around it.
const CONTROL = /([\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069])/;

function isolated(part: string, key: number) {
  return (
    <Fragment key={key}>
      <span className="bidi-start" />
      {part.split(CONTROL).map((piece, k) =>
        k % 2 === 1 ? (
          <span key={k} className="bidi-control">
            {piece}
          </span>
        ) : (
          piece
        ),
      )}
      <span className="bidi-end" />
    </Fragment>
  );
}

export function TrackPath({ path }: { path: string }) {
  // Separators land at the odd places.
  const parts = path.split(/([/\\])/);
  return (
    <span className="track-path">
      {parts.map((part, k) => (k % 2 === 1 || part === "" ? part : isolated(part, k)))}
    </span>
  );
}
