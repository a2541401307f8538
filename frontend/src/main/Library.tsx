import { useMemo, useState } from 'preact/hooks';
import { categories, SORTS, visibleCards, type LibraryQuery, type Scope, type SortKey } from '../logic/cards';
import { useStore } from '../ui/hooks';
import { IconSearch, IconStar } from '../ui/icons';
import { Card } from './Card';
import { store } from './store';
import { VirtualGrid } from './VirtualGrid';

const SCOPES: { key: Scope; label: string }[] = [
  { key: 'all', label: 'All' },
  { key: 'installed', label: 'Installed' },
  { key: 'updates', label: 'Updates' },
  { key: 'running', label: 'Running' },
];

const QUERY_KEY = 'plivek.library';

function loadQuery(): LibraryQuery {
  const base: LibraryQuery = { search: '', category: '', scope: 'all', sort: 'name', favoritesFirst: true };
  try {
    const saved = JSON.parse(sessionStorage.getItem(QUERY_KEY) ?? '{}') as Partial<LibraryQuery>;
    return { ...base, ...saved, search: '' };
  } catch {
    return base;
  }
}

export function Library({ onOpen }: { onOpen: (name: string) => void }) {
  const apps = useStore(store, (s) => s.apps);
  const running = useStore(store, (s) => s.running);
  const progress = useStore(store, (s) => s.progress);
  const pending = useStore(store, (s) => s.pending);
  const [q, setQ] = useState<LibraryQuery>(loadQuery);
  const set = (p: Partial<LibraryQuery>) =>
    setQ((old) => {
      const next = { ...old, ...p };
      try {
        sessionStorage.setItem(QUERY_KEY, JSON.stringify(next));
      } catch {
        /* storage may be off; the query then lasts as long as the view */
      }
      return next;
    });

  const cats = useMemo(() => categories(apps), [apps]);
  // The scope "running" reads the running map; the other filters do not, so a change of running
  // tools does not re-sort the list under the user's pointer.
  const runningKey = q.scope === 'running' ? running : null;
  const list = useMemo(() => visibleCards(apps, q, running), [apps, q, runningKey]);
  const counts = useMemo(
    () => ({
      all: apps.length,
      installed: apps.filter((a) => a.installed).length,
      updates: apps.filter((a) => a.installed && a.update).length,
      running: Object.keys(running).filter((n) => apps.some((a) => a.name === n)).length,
    }),
    [apps, running],
  );

  return (
    <section class="library" aria-labelledby="library-title">
      <div class="toolbar">
        <h1 id="library-title" class="view-title">Library</h1>
        <div class="search">
          <IconSearch size={16} />
          <input
            id="library-search"
            type="search"
            placeholder="Search tools"
            aria-label="Search tools"
            value={q.search}
            onInput={(e) => set({ search: (e.target as HTMLInputElement).value })}
            onKeyDown={(e) => {
              if (e.key === 'Escape' && q.search) {
                e.preventDefault();
                set({ search: '' });
              }
            }}
          />
        </div>
        <label class="select">
          <span class="sr-only">Category</span>
          <select aria-label="Category" value={q.category} onChange={(e) => set({ category: (e.target as HTMLSelectElement).value })}>
            <option value="">All categories</option>
            {cats.map((c) => (
              <option value={c}>{c}</option>
            ))}
          </select>
        </label>
        <label class="select">
          <span class="sr-only">Sort by</span>
          <select aria-label="Sort by" value={q.sort} onChange={(e) => set({ sort: (e.target as HTMLSelectElement).value as SortKey })}>
            {SORTS.map((s) => (
              <option value={s.key}>{s.label}</option>
            ))}
          </select>
        </label>
        <button
          type="button"
          class={`toggle${q.favoritesFirst ? ' on' : ''}`}
          aria-pressed={q.favoritesFirst}
          onClick={() => set({ favoritesFirst: !q.favoritesFirst })}
          title="Favourites first"
        >
          <IconStar size={15} filled={q.favoritesFirst} />
          <span>Favourites first</span>
        </button>
      </div>
      <div class="scopes" role="tablist" aria-label="Show">
        {SCOPES.map((s) => (
          <button
            type="button"
            role="tab"
            aria-selected={q.scope === s.key}
            class={`scope${q.scope === s.key ? ' active' : ''}`}
            onClick={() => set({ scope: s.key })}
          >
            {s.label}
            <span class="count">{counts[s.key]}</span>
          </button>
        ))}
        <span class="result-count" role="status" aria-live="polite">
          {list.length === apps.length ? `${apps.length} tools` : `${list.length} of ${apps.length} tools`}
        </span>
      </div>
      {list.length === 0 ? (
        <div class="empty-state">
          {apps.length === 0 ? (
            <>
              <h2>No tools yet</h2>
              <p class="muted">The server has not published any tools, or the launcher has not reached it yet. Check the server address in Settings.</p>
            </>
          ) : (
            <>
              <h2>Nothing matches</h2>
              <p class="muted">Try another search or category.</p>
            </>
          )}
        </div>
      ) : (
        <VirtualGrid
          items={list}
          rowHeight={156}
          minColumnWidth={272}
          gap={14}
          label="Tools"
          keyOf={(c) => c.name}
          render={(c) => (
            <Card card={c} busy={progress[c.name]} pending={pending[c.name]} windows={running[c.name]} onOpen={onOpen} />
          )}
        />
      )}
    </section>
  );
}
