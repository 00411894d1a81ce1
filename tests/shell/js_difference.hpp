// A script for the bridge tests' engines: difference(a, b, at) is null when `a` and `b` are equal
// values of the same make (key order, numbers by Object.is, so -0 is not 0), else the first
// place where they differ.
#pragma once

#include <string_view>

namespace zelvo::testing {

inline constexpr std::string_view kJsDifference = R"JS(
const difference = (a, b, at) => {
  if (a === null || b === null || typeof a !== "object" || typeof b !== "object") {
    return Object.is(a, b) ? null : at + ": " + JSON.stringify(a) + " / " + JSON.stringify(b);
  }
  if (Array.isArray(a) !== Array.isArray(b) ||
      Object.getPrototypeOf(a) !== Object.getPrototypeOf(b)) {
    return at + ": of another make";
  }
  const ka = Object.keys(a), kb = Object.keys(b);
  if (ka.join() !== kb.join()) return at + ": keys " + ka.join() + " / " + kb.join();
  for (const k of ka) {
    const d = difference(a[k], b[k], at + "." + k);
    if (d !== null) return d;
  }
  return null;
};
)JS";

}  // namespace zelvo::testing
