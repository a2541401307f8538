// What a card shows and which cards the library lists, derived from the backend's app cards.
import type { AppCard, Busy, RunningMap } from '../types';

export type CardState = 'available' | 'installed' | 'update' | 'running' | 'external' | 'missing';

/// The one state a card shows. A program that cannot be found outranks running and update, since
/// nothing else about the tool works until that is resolved; running outranks update, since the
/// update cannot start while the tool runs.
export function cardState(card: AppCard, running: boolean = card.running): CardState {
  if (!card.installed) return card.external ? 'external' : 'available';
  if (card.warning) return 'missing';
  if (running) return 'running';
  if (card.update) return 'update';
  return 'installed';
}

export function stateLabel(state: CardState, card: AppCard): string {
  switch (state) {
    case 'available':
      return 'Available';
    case 'installed':
      return 'Installed';
    case 'update':
      return card.latest ? `Update to v${card.latest}` : 'Update available';
    case 'running':
      return 'Running';
    case 'external':
      return 'Installed outside the launcher';
    case 'missing':
      return 'Program missing';
  }
}

export type Action = 'install' | 'update' | 'launch' | 'stop' | 'adopt' | 'uninstall' | 'forget';

/// The card's main button. Null when the tool offers nothing to do from the card (a tool that only
/// the local index knows and that is not installed cannot exist, so this is rare).
export function primaryAction(state: CardState, card: AppCard): Action | null {
  switch (state) {
    case 'available':
      return card.available ? 'install' : null;
    case 'external':
      return 'adopt';
    case 'update':
      return 'update';
    case 'running':
      return 'stop';
    case 'missing':
      // A portable tool's lost program comes back with a fresh install, which keeps the user's files.
      return !card.installer && card.available ? 'install' : 'launch';
    case 'installed':
      return 'launch';
  }
}

/// Every action the details view offers for the tool, in the order of its buttons.
export function detailActions(state: CardState, card: AppCard): Action[] {
  const out: Action[] = [];
  if (card.installed) {
    // The update leads when it is the thing to do; a running tool must be stopped first.
    const canUpdate = card.update && card.available;
    if (state === 'missing' && !card.installer && card.available) out.push('install');
    if (canUpdate && state === 'update') out.push('update');
    out.push('launch');
    if (state === 'running') out.push('stop');
    if (canUpdate && state !== 'update') out.push('update');
    out.push('uninstall');
    if (card.installer) out.push('forget');
  } else {
    if (card.external) out.push('adopt');
    if (card.available) out.push('install');
  }
  return out;
}

export const ACTION_LABELS: Record<Action, string> = {
  install: 'Install',
  update: 'Update',
  launch: 'Launch',
  stop: 'Stop',
  adopt: 'Adopt',
  uninstall: 'Uninstall',
  forget: 'Forget',
};

export type SortKey = 'name' | 'updated' | 'installed' | 'category';
export const SORTS: { key: SortKey; label: string }[] = [
  { key: 'name', label: 'Name' },
  { key: 'updated', label: 'Recently published' },
  { key: 'installed', label: 'Installed first' },
  { key: 'category', label: 'Category' },
];

export type Scope = 'all' | 'installed' | 'updates' | 'running';

export interface LibraryQuery {
  search: string;
  category: string; // '' for every category
  scope: Scope;
  sort: SortKey;
  favoritesFirst: boolean;
}

// One collator for every comparison: localeCompare with options builds one per call, which a sort
// of a thousand names calls some ten thousand times.
const collator = new Intl.Collator(undefined, { sensitivity: 'base', numeric: true });
const byName = (a: AppCard, b: AppCard) => collator.compare(a.name, b.name);

function matches(card: AppCard, words: string[]): boolean {
  if (words.length === 0) return true;
  const hay = `${card.name}\n${card.description}\n${card.category}\n${card.author}`.toLowerCase();
  return words.every((w) => hay.includes(w));
}

export function visibleCards(apps: AppCard[], q: LibraryQuery, running: RunningMap): AppCard[] {
  const words = q.search.trim().toLowerCase().split(/\s+/).filter(Boolean);
  const out = apps.filter((c) => {
    if (q.category && c.category !== q.category) return false;
    if (q.scope === 'installed' && !c.installed) return false;
    if (q.scope === 'updates' && !(c.installed && c.update)) return false;
    if (q.scope === 'running' && !(c.name in running)) return false;
    return matches(c, words);
  });
  const cmp = (a: AppCard, b: AppCard): number => {
    if (q.favoritesFirst && a.favorite !== b.favorite) return a.favorite ? -1 : 1;
    switch (q.sort) {
      case 'updated':
        if (a.updated !== b.updated) return a.updated < b.updated ? 1 : -1;
        break;
      case 'installed':
        if (a.installed !== b.installed) return a.installed ? -1 : 1;
        break;
      case 'category': {
        const c = collator.compare(a.category, b.category);
        if (c !== 0) return c;
        break;
      }
      case 'name':
        break;
    }
    return byName(a, b);
  };
  return out.sort(cmp);
}

export function categories(apps: AppCard[]): string[] {
  const set = new Set<string>();
  for (const c of apps) set.add(c.category || 'Other');
  return [...set].sort(collator.compare);
}

export function progressMap(apps: AppCard[]): Record<string, Busy> {
  const out: Record<string, Busy> = {};
  for (const c of apps) if (c.busy) out[c.name] = c.busy;
  return out;
}

/// Letters for a tool without an icon: the first letters of its first two words.
export function initials(name: string): string {
  const words = name.replace(/[_\-.]+/g, ' ').trim().split(/\s+|(?=[A-Z][a-z])/).filter(Boolean);
  const letters = words.slice(0, 2).map((w) => [...w][0] ?? '');
  return (letters.join('') || '?').toUpperCase();
}
