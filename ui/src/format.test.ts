import { describe, expect, it } from "vitest";
import { barPercent, measureText, percentOneDecimal, roundHalfUp, wholePercent } from "./format";

describe("number rules: every tie goes up", () => {
  it.each([
    // part, whole, per cent: the first two were 14 and 28 from 14.499999999999998 and 28.499999999999996
    [29, 200, 15],
    [57, 200, 29],
    [1, 8, 13],
    [1, 3, 33],
    [2, 3, 67],
    [0, 5, 0],
    [5, 5, 100],
    [0, 0, 0],
    [1, 200_000, 0],
    [1, 199_999, 0],
    [9_999_995, 10_000_000, 100],
    [9_999_994, 10_000_000, 100],
    [4_999_999, 10_000_000, 50],
  ])("%d of %d is %d %%", (part, whole, expected) => {
    expect(wholePercent(part, whole)).toBe(expected);
  });

  it.each([
    // value, shown: ties of the written decimal form that floating point puts just below
    [0.2845, "28.5"],
    [0.0055, "0.6"],
    [0.9995, "100.0"],
    [0.915, "91.5"],
    [0.8125, "81.3"],
    [0.5, "50.0"],
    [0.28449999999999998, "28.5"], // the same number as 0.2845
    [0.2844999999, "28.4"],
    [0.00049, "0.0"],
    [0.0005, "0.1"],
    [1, "100.0"],
    [0, "0.0"],
    [12.3456, "1234.6"],
    [1e-7, "0.0"],
    [5e-4, "0.1"],
    [1.5e21, "150000000000000000000000.0"],
    [-0.2845, "-28.4"],
    [-0.0004, "0.0"],
    [-0.0006, "-0.1"],
  ])("%s as a one-decimal per cent is %s", (value, expected) => {
    expect(percentOneDecimal(value)).toBe(expected);
  });

  it.each([
    [71.5, 72],
    [0.49999999999999994, 0], // floor(x + 0.5) made this 1
    [104.6, 105],
    [-0.5, 0],
    [-1.5, -1],
    [4503599627370497, 4503599627370497],
  ])("%s rounds to %s", (value, expected) => {
    expect(roundHalfUp(value)).toBe(expected);
  });

  it("measures: a row's whole number, a bar held to 0..100", () => {
    expect([measureText(99.5), measureText(null), measureText(Number.NaN)]).toEqual([
      "100",
      "-",
      "-",
    ]);
    expect([barPercent(104.6), barPercent(-3), barPercent(Infinity), barPercent(null)]).toEqual([
      100,
      0,
      null,
      null,
    ]);
  });
});
