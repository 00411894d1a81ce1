// Keeps an element where it was on screen after the blocks above it grew or shrank (the selection
// bar coming or going): the page scrolls by the difference. What the page cannot scroll is made
// up with room: below the list when the page is too short to scroll down that far, above it when
// the page is too near its top to scroll up, and room kept above is given back first when the
// blocks above grow again.

const heightOf = (room: HTMLElement) => parseFloat(room.style.height) || 0;
const setHeight = (room: HTMLElement, px: number) => {
  room.style.height = px > 0 ? `${px}px` : "";
};

export function keepInPlace(el: Element, top: number, above: HTMLElement, below: HTMLElement) {
  let moved = el.getBoundingClientRect().top - top;
  if (Math.abs(moved) < 0.5) return;
  if (moved < 0) {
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
      const page = document.scrollingElement ?? document.documentElement;
      for (let tries = 0; tries < 3; tries += 1) {
        const short = window.scrollY + moved - (page.scrollHeight - window.innerHeight);
        if (short <= 0) break;
        setHeight(below, heightOf(below) + short);
      }
      window.scrollBy(0, moved);
    }
  }
  // The window's virtual list learns the scroll position from scroll events, which come later:
  // it is told at once, or the rows it lays out next would scroll the page back.
  window.dispatchEvent(new Event("scroll"));
}
