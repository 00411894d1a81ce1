// Number rules of the track rows, details and pages. Every tie goes up, so none of these may
// round a product computed in floating point: 29 / 200 * 100 is 14.499999999999998, and 0.2845
// is stored a little below 0.2845.

/** Whole number, halves up (71.5 gives 72). Math.round is exact, unlike floor(value + 0.5). */
export function roundHalfUp(value: number): number {
  const r = Math.round(value);
  return Object.is(r, -0) ? 0 : r;
}

/** `part` of `whole` in per cent, nearest whole number, halves up, in whole-number arithmetic
 * (29 of 200 gives 15). 0 when `whole` is 0. Both are counts. */
export function wholePercent(part: number, whole: number): number {
  if (whole === 0) return 0;
  // Twice the per cent plus one, halved with the remainder dropped: floor((200·part + whole) /
  // (2·whole)). Each step is exact for counts far beyond any library.
  const numerator = 200 * part + whole;
  const denominator = 2 * whole;
  return (numerator - (numerator % denominator)) / denominator;
}

const DECIMAL_FORM = /^(-?)(\d+)(?:\.(\d+))?(?:e([+-]\d+))?$/;

/** The value times 100 with exactly one decimal, an exact tie going up (0.8125 gives "81.3",
 * 0.2845 gives "28.5"). The tie is judged on the value's written decimal form, as the native
 * side's answer writes it, not on the nearest binary number. */
export function percentOneDecimal(value: number): string {
  const form = Number.isFinite(value) ? DECIMAL_FORM.exec(String(value)) : null;
  if (!form) return (value * 100).toFixed(1);
  const [, sign, whole, fraction = "", exponent = "0"] = form;
  const digits = BigInt(whole + fraction);
  // value = ±digits · 10^scale; the answer is value · 1000 rounded, in tenths of a per cent.
  const scale = Number(exponent) - fraction.length + 3;
  let tenths: bigint;
  if (scale >= 0) {
    tenths = digits * 10n ** BigInt(scale);
  } else {
    const unit = 10n ** BigInt(-scale);
    const rest = digits % unit;
    tenths = digits / unit;
    // Halves up: a positive tie rounds away from zero, a negative one towards it.
    if (sign === "" ? 2n * rest >= unit : 2n * rest > unit) tenths += 1n;
  }
  const text = tenths.toString().padStart(2, "0");
  const negative = sign !== "" && tenths !== 0n;
  return `${negative ? "-" : ""}${text.slice(0, -1)}.${text.slice(-1)}`;
}

/** A measure in a row: its whole number when finite, else "-". */
export function measureText(value: number | null | undefined): string {
  return typeof value === "number" && Number.isFinite(value) ? String(roundHalfUp(value)) : "-";
}

/** A measure in the details: held to 0..100 and rounded, or null when it has no finite value. */
export function barPercent(value: number | null | undefined): number | null {
  if (typeof value !== "number" || !Number.isFinite(value)) return null;
  return roundHalfUp(Math.min(Math.max(value, 0), 100));
}
