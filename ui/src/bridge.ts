// The page's one way to the native side: the bridge object the shell installs before the page's
// script runs (commands, local-file URL) and the alert/confirm routings to the dialog service.
// Tests replace that object, never this module.
import { decodeTrackTable, isTrackTableAnswer } from "./trackTable";

export interface ZelvoBridge {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  convertFileSrc(path: string): string;
}

declare global {
  interface Window {
    __ZELVO__?: ZelvoBridge;
  }
}

function bridge(): ZelvoBridge {
  const b = window.__ZELVO__;
  if (!b) throw new Error("ZELVØ bridge not available");
  return b;
}

/** Calls one command; resolves with its answer or rejects with its error text. */
export function invoke<T = unknown>(
  command: string,
  args: Record<string, unknown> = {},
): Promise<T> {
  try {
    return bridge().invoke(command, args).then(answerOf) as Promise<T>;
  } catch (error) {
    return Promise.reject(error);
  }
}

// A track list comes from the shell as a table (see trackTable.ts); every other answer as it is.
function answerOf(value: unknown): unknown {
  return isTrackTableAnswer(value) ? decodeTrackTable(value.trackTable) : value;
}

/** The shell's local-file URL of a path (previews only). */
export function convertFileSrc(path: string): string {
  return bridge().convertFileSrc(path);
}

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  directory?: boolean;
  multiple?: boolean;
  filters?: DialogFilter[];
}

/** The picker: null when cancelled, one path, or a list of paths when `multiple` is set. */
export function openDialog(options: OpenDialogOptions): Promise<string | string[] | null> {
  return invoke<string | string[] | null>("plugin:dialog|open", { options });
}

/** A native message box; returns at once, nothing waits for the box to close. */
export function message(text: string): void {
  window.alert(text);
}

/** A native question; resolves true when the user accepts. The shell's confirm answers a promise. */
export async function ask(text: string): Promise<boolean> {
  const answer: unknown = await (window.confirm(text) as unknown);
  return answer === true;
}

/** Text form of a failure value, as the pages show it. */
export function errorText(error: unknown): string {
  return String(error);
}
