import { describe, expect, it } from "vitest";
import { normalizeTrackName } from "./normalizeTrackName";

describe("normalizeTrackName", () => {
  it.each([
    ["01. Artist - Title (2).mp3", "title"],
    ["Title", "title"],
    ["A - B - C", "b - c"],
    ["Artist - Deep Night.mp3", "deep night"],
    ["Song.MP3", "song"],
    ["Song.Aif", "song"],
    ["Song.opus", "song.opus"],
    // Each pattern runs once: only the last extension, number and copy number go.
    ["Title.mp3.wav", "title.mp3"],
    ["01. 02. Title", "02. title"],
    ["Title (2) (3)", "title (2)"],
    // The extension goes before the copy number is looked for at the end.
    ["Title.mp3 (2)", "title.mp3"],
    ["Title (2).wav", "title"],
    ["7.Title", "title"],
    ["7 Title", "7 title"],
    // \d is an ASCII digit only.
    ["٠١. Title", "٠١. title"],
    // White space includes line breaks and no-break spaces.
    ["Deep\nNight", "deep night"],
    ["Artist\u00a0-\u00a0Title", "title"],
    ["Artist\n-\tTitle", "title"],
    ["  Deep \u00a0 Night  ", "deep night"],
    // The artist prefix ends at the first " - "; a hyphen without spaces is no separator.
    ["Deep-House Cut", "deep-house cut"],
    ["Artist - Deep-House - Cut", "deep-house - cut"],
    // A dot stops at a line break, so the prefix cannot reach over one.
    ["Intro\nArtist - Title", "intro artist - title"],
    // Names that end up empty.
    ["Artist - (1).mp3", ""],
    ["(1)", ""],
    ["", ""],
  ])("%j gives %j", (name, expected) => {
    expect(normalizeTrackName(name)).toBe(expected);
  });
});
