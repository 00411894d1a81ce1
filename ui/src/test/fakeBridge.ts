// Component tests' stand-in for what the shell installs before the page runs: the bridge object
// `window.__ZELVO__` and the alert/confirm routings to the dialog commands. The page's own code,
// bridge.ts included, runs unchanged on top of it.
//
//   const bridge = installFakeBridge({ load_library: [track], analyse_track: fail("No genre") });
//   installFakeBridge({ load_library: trackTable([track]) });   // as the shell sends it
//   bridge.on("plugin:dialog|confirm", true);
//   expect(bridge.commands()).toEqual(["load_library", ...]);

import type { ZelvoBridge } from "../bridge";
import type { TrackTableAnswer } from "../trackTable";
import { TRACK_KEYS, type TrackRecord } from "../types";

/** A command's answer: a value, or a function of the arguments (may throw, may return a promise). */
export type AnswerFn = (args: Record<string, unknown>) => unknown;
export type Answer = AnswerFn | null | boolean | number | string | object;

export interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

export const MEDIA_BASE = "http://127.0.0.1:4711/0123456789abcdef0123456789abcdef/";

/** An answer that fails with the given error text, as a command error arrives. */
export function fail(text: string): (args: Record<string, unknown>) => never {
  return () => {
    throw text;
  };
}

/**
 * A track list as the shell answers "load_library": in the table form (the key list, then each
 * record's values), which the page's bridge module decodes. `keys` gives another key list.
 */
export function trackTable(
  tracks: readonly TrackRecord[],
  keys: readonly string[] = TRACK_KEYS,
): TrackTableAnswer {
  const row = (track: TrackRecord) =>
    keys.map((k) => (track as unknown as Record<string, unknown>)[k]);
  return { trackTable: [[...keys], ...tracks.map(row)] };
}

/** A promise with its resolve/reject exposed, to hold a command open. */
export function deferred<T = unknown>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

export class FakeBridge {
  readonly calls: Call[] = [];
  private answers = new Map<string, Answer>();

  constructor(answers: Record<string, Answer>) {
    this.answers.set("plugin:dialog|message", null);
    for (const [cmd, answer] of Object.entries(answers)) this.answers.set(cmd, answer);
  }

  /** Sets (or replaces) the answer of one command. */
  on(cmd: string, answer: Answer): this {
    this.answers.set(cmd, answer);
    return this;
  }

  /** Names of the commands called so far, in order. */
  commands(): string[] {
    return this.calls.map((c) => c.cmd);
  }

  /** The calls of one command. */
  callsOf(cmd: string): Call[] {
    return this.calls.filter((c) => c.cmd === cmd);
  }

  /** Texts shown in message boxes (alert). */
  messages(): string[] {
    return this.callsOf("plugin:dialog|message").map((c) => String(c.args.message));
  }

  /** Texts asked as questions (confirm). */
  questions(): string[] {
    return this.callsOf("plugin:dialog|confirm").map((c) => String(c.args.message));
  }

  invoke = (cmd: string, args: Record<string, unknown> = {}): Promise<unknown> => {
    this.calls.push({ cmd, args });
    if (!this.answers.has(cmd)) return Promise.reject(`Command ${cmd} not found`);
    const answer = this.answers.get(cmd);
    try {
      const value =
        typeof answer === "function" ? (answer as AnswerFn)(args) : structuredCloneIfPlain(answer);
      return Promise.resolve(value);
    } catch (error) {
      return Promise.reject(error);
    }
  };

  convertFileSrc = (path: string): string => MEDIA_BASE + encodeURIComponent(path);
}

// Each answer is a fresh copy, as JSON.parse gives the page a new list on every load.
function structuredCloneIfPlain(value: unknown): unknown {
  return value === undefined ? undefined : JSON.parse(JSON.stringify(value));
}

export function installFakeBridge(answers: Record<string, Answer> = {}): FakeBridge {
  const fake = new FakeBridge(answers);
  const bridge: ZelvoBridge = { invoke: fake.invoke, convertFileSrc: fake.convertFileSrc };
  Object.defineProperty(window, "__ZELVO__", { value: bridge, configurable: true, writable: true });
  const text = (message: unknown) => (message === undefined ? "" : String(message));
  window.alert = (message?: unknown) => {
    fake.invoke("plugin:dialog|message", { message: text(message) }).catch(() => {});
  };
  (window as unknown as { confirm: (m?: unknown) => Promise<unknown> }).confirm = (message) =>
    fake.invoke("plugin:dialog|confirm", { message: text(message) });
  return fake;
}

export function removeFakeBridge(): void {
  delete (window as { __ZELVO__?: ZelvoBridge }).__ZELVO__;
}
