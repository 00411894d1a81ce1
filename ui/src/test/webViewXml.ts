import { vi } from "vitest";

// jsdom's XML parser skips a leading byte-order mark by itself; the web view's parser takes a mark
// in front of the XML declaration for content before it and finds no element. Tests of the key
// import parse as the web view does: such a text gives an error document.
export function parseXmlLikeTheWebView(): void {
  const parse = DOMParser.prototype.parseFromString;
  vi.spyOn(DOMParser.prototype, "parseFromString").mockImplementation(function (
    this: DOMParser,
    text: string,
    type: DOMParserSupportedType,
  ) {
    return parse.call(this, text.startsWith("\uFEFF<?xml") ? "<parsererror/>" : text, type);
  });
}
