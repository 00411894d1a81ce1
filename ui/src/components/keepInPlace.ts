// Keeps an element where it was on screen after the blocks above it grew or shrank (the selection
// bar coming or going): the page scrolls by the difference. What the page cannot scroll is made
// up with room: below the list when the page is too short to scroll down that far, above it when
// the page is too near its top to scroll up, and room kept above is given back first when the
// blocks above grow again; room below goes again once the page no longer needs it.

const heightOf = (room: HTMLElement) => parseFloat(room.style.height) || 0;
const setHeight = (room: HTMLElement, px: number) => {
  room.style.height = px > 0 ? `${px}px` : "";
};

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
      // The page may be shorter than the window, and then room adds to its height only beyond
      // that: measured again until the page is long enough.
      for (let tries = 0; tries < 3; tries += 1) {
        const short = window.scrollY + moved - (page.scrollHeight - window.innerHeight);
        if (short <= 0) break;
        setHeight(below, heightOf(below) + short);
      }
      window.scrollBy(0, moved);
    }
  }
  // Room below that the page no longer needs goes, as far as the page stays scrolled where it is.
  const spare = page.scrollHeight - window.innerHeight - window.scrollY;
  if (spare > 0 && heightOf(below) > 0) setHeight(below, Math.max(0, heightOf(below) - spare));
  // The window's virtual list learns the scroll position from scroll events, which come later:
  // it is told at once, or the rows it lays out next would scroll the page back.
  window.dispatchEvent(new Event("scroll"));
}
