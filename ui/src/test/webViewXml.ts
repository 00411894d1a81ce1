import { vi } from "vitest";

// jsdom's XML parser skips a leading byte-order mark by itself; the web view's parser takes it
// for content before the root and finds no element. Tests of the key import parse as the web view
// does: a text that starts with the mark gives an error document.
export function parseXmlLikeTheWebView(): void {
  const parse = DOMParser.prototype.parseFromString;
  vi.spyOn(DOMParser.prototype, "parseFromString").mockImplementation(function (
    this: DOMParser,
    text: string,
    type: DOMParserSupportedType,
  ) {
    return parse.call(this, text.startsWith("\uFEFF") ? "<parsererror/>" : text, type);
  });
}
