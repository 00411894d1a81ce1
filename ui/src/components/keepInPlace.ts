// Keeps an element where it was on screen after the blocks above it grew or shrank (the selection
// bar or the details panel coming or going): the page scrolls by the difference. What the page
// cannot scroll is made up with room: below the list when the page is too short to scroll down
// that far, above it when the page is too near its top to scroll up, and room kept above is given
// back first when the blocks above grow again; room below goes again once the page no longer
// needs it. Also where the open details panel stands beside the row that opened it.

const heightOf = (room: HTMLElement) => parseFloat(room.style.height) || 0;
const setHeight = (room: HTMLElement, px: number) => {
  room.style.height = px > 0 ? `${px}px` : "";
};

// The room below the list that lets the page scroll to `scrollTop`: the page must be as long as
// the window plus that scroll. The room is the page's last block but for its bottom spacing, so
// it is made to end at the window's bottom there, measured from where the page's content ends
// without it: a page shorter than the window (which it fills) grows only once its content passes
// the window's height, however short it was. The spacing after it is given back afterwards.
function roomBelowFor(below: HTMLElement, scrollTop: number): number {
  if (scrollTop <= 0) return 0;
  const contentEnd = below.getBoundingClientRect().bottom + window.scrollY - heightOf(below);
  return Math.max(0, scrollTop + window.innerHeight - contentEnd);
}

/** The room a room block holds, in pixels. */
export const roomHeight = heightOf;

export function keepInPlace(el: Element, top: number, above: HTMLElement, below: HTMLElement) {
  let moved = el.getBoundingClientRect().top - top;
  const page = document.scrollingElement ?? document.documentElement;
  if (Math.abs(moved) < 0.5) {
    // Nothing to make up.
  } else if (moved < 0) {
    const up = Math.min(-moved, window.scrollY);
    setHeight(above, heightOf(above) - moved - up);
    if (up > 0) window.scrollBy(0, -up);
  } else {
    const given = Math.min(moved, heightOf(above));
    setHeight(above, heightOf(above) - given);
    moved -= given;
    if (moved > 0) {
      setHeight(below, Math.max(heightOf(below), roomBelowFor(below, window.scrollY + moved)));
      window.scrollBy(0, moved);
    }
  }
  // Room below that the page no longer needs goes, as far as the page stays scrolled where it is:
  // first down to where it ends at the window's bottom, then the page's spacing after it.
  const needed = roomBelowFor(below, window.scrollY);
  if (heightOf(below) > needed) setHeight(below, needed);
  const spare = page.scrollHeight - window.innerHeight - window.scrollY;
  if (spare > 0 && heightOf(below) > 0) setHeight(below, Math.max(0, heightOf(below) - spare));
  // The window's virtual list learns the scroll position from scroll events, which come later:
  // it is told at once, or the rows it lays out next would scroll the page back.
  window.dispatchEvent(new Event("scroll"));
}

/**
 * Gives back the part of the room above that has been scrolled out of the window's top, and
 * scrolls up by as much: what is in view stays exactly where it is, and the blank band is gone
 * when the DJ comes back up. Returns the pixels given back.
 */
export function giveBackAbove(above: HTMLElement): number {
  const held = heightOf(above);
  if (held <= 0) return 0;
  const hidden = Math.min(held, -above.getBoundingClientRect().top, window.scrollY);
  if (!(hidden >= 0.5)) return 0;
  setHeight(above, held - hidden);
  window.scrollBy(0, -hidden);
  window.dispatchEvent(new Event("scroll"));
  return hidden;
}

/** Gives back all the room above at once (the list itself changed, so nothing is held). */
export function dropAbove(above: HTMLElement) {
  setHeight(above, 0);
}

/** Where the details panel stands in the window while open, beside the row that opened it. */
export interface DetailsPlace {
  /** Its distance from the window's top while it stays in view (its sticky offset). */
  top: number;
  /** A height it is held to, scrolling inside, when the window has less room; null if none. */
  maxHeight: number | null;
}

// Between the panel and the window's edge or the row.
export const DETAILS_EDGE = 8;

/**
 * The panel's place for a row standing from `rowTop` to `rowBottom` in a window `windowHeight`
 * high: at the window's top when it fits above the row, else below the row when it fits there,
 * else on the side with more room, held to that room (a window of the least size leaves well over
 * the heading and the first bars on either side of any row). It never covers the row, so a second
 * or third click lands on the same row.
 */
export function detailsPlace(
  rowTop: number,
  rowBottom: number,
  panelHeight: number,
  windowHeight: number,
): DetailsPlace {
  const aboveRoom = rowTop - 2 * DETAILS_EDGE;
  const belowTop = Math.max(DETAILS_EDGE, rowBottom + DETAILS_EDGE);
  const belowRoom = windowHeight - belowTop - DETAILS_EDGE;
  if (panelHeight <= aboveRoom) return { top: DETAILS_EDGE, maxHeight: null };
  if (panelHeight <= belowRoom) return { top: belowTop, maxHeight: null };
  if (aboveRoom >= belowRoom) return { top: DETAILS_EDGE, maxHeight: Math.max(0, aboveRoom) };
  return { top: belowTop, maxHeight: Math.max(0, belowRoom) };
}
