// The two heavy parts of a meeting's page, the notes editor and the rendered minutes, load on
// their own: the main window paints its list without them, and they are fetched once the list
// is up so that opening a meeting finds them ready.
import { type ComponentType, lazy } from 'react';

/** A component loaded on first use. Once its code is here, it renders at once rather than
 * showing its fallback for a turn. Code that fails to load leaves its place empty: the rest of
 * the window (a running recording's controls included) stays. */
export function loadedOnDemand<P extends object>(load: () => Promise<ComponentType<P>>) {
  let loaded: ComponentType<P> | undefined;
  let loading: Promise<ComponentType<P>> | undefined;
  const fetch = () => (loading ??= load().then((component) => (loaded = component)));
  const Component = lazy(() => {
    const ready = loaded;
    if (!ready)
      return fetch().then(
        (component) => ({ default: component }),
        (error: unknown) => {
          console.error('[main] part of the meeting page failed to load:', error);
          return { default: (() => null) as ComponentType<P> };
        },
      );
    // A thenable that answers at once: the component renders in the same pass.
    const now = {
      then: (ok: (m: { default: ComponentType<P> }) => void) => ok({ default: ready }),
    };
    return now as unknown as Promise<{ default: ComponentType<P> }>;
  });
  return { Component, fetch };
}

const notes = loadedOnDemand(() => import('./NotesEditor').then((m) => m.NotesEditor));
const summary = loadedOnDemand(() => import('./done/SummaryPanel').then((m) => m.SummaryPanel));

export const NotesEditor = notes.Component;
export const SummaryPanel = summary.Component;

/** Starts fetching both parts; safe to call more than once. Settles once both are here. */
export function preloadDetailParts(): Promise<unknown> {
  return Promise.all([notes.fetch(), summary.fetch()]);
}
