import { useCallback, useEffect, useState } from 'preact/hooks';
import { useStore } from '../ui/hooks';
import { IconBug, IconGrid, IconLogs, IconPulse, IconSettings } from '../ui/icons';
import { Banners } from './Banners';
import { Details } from './Details';
import { Diagnostics } from './Diagnostics';
import { Library } from './Library';
import { Logs } from './Logs';
import { Report } from './Report';
import { Settings } from './Settings';
import { store } from './store';
import { TitleBar } from './TitleBar';
import { Toasts } from './Toasts';

export type View =
  | { kind: 'library' }
  | { kind: 'details'; name: string }
  | { kind: 'settings' }
  | { kind: 'logs' }
  | { kind: 'report'; tool: string | null }
  | { kind: 'diag' };

export function App() {
  const connected = useStore(store, (s) => s.connected);
  const bootError = useStore(store, (s) => s.bootError);
  const debug = useStore(store, (s) => s.debug);
  const updates = useStore(store, (s) => s.apps.filter((a) => a.installed && a.update).length);
  const [view, setView] = useState<View>({ kind: 'library' });
  const go = useCallback((v: View) => setView(v), []);

  // Ctrl+F and "/" find; Escape leaves a sub-view for the library.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const t = e.target as HTMLElement | null;
      const typing = !!t && (t.tagName === 'INPUT' || t.tagName === 'TEXTAREA' || t.tagName === 'SELECT');
      if ((e.key === 'f' && (e.ctrlKey || e.metaKey)) || (e.key === '/' && !typing)) {
        e.preventDefault();
        setView((v) => (v.kind === 'library' ? v : { kind: 'library' }));
        requestAnimationFrame(() => document.getElementById('library-search')?.focus());
      } else if (e.key === 'Escape' && !e.defaultPrevented && !document.querySelector('.dialog-backdrop')) {
        if (view.kind === 'details') setView({ kind: 'library' });
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [view.kind]);

  const nav: { kind: View['kind']; label: string; icon: preact.JSX.Element; badge?: number }[] = [
    { kind: 'library', label: 'Library', icon: <IconGrid size={18} />, badge: updates || undefined },
    { kind: 'settings', label: 'Settings', icon: <IconSettings size={18} /> },
    { kind: 'logs', label: 'Logs', icon: <IconLogs size={18} /> },
    { kind: 'report', label: 'Report an issue', icon: <IconBug size={18} /> },
  ];
  if (debug) nav.push({ kind: 'diag', label: 'Diagnostics', icon: <IconPulse size={18} /> });
  const current = view.kind === 'details' ? 'library' : view.kind;

  return (
    <div class="shell">
      <TitleBar />
      <div class="body">
        <nav class="sidebar" aria-label="Sections">
          {nav.map((n) => (
            <button
              type="button"
              class={`nav-item${current === n.kind ? ' active' : ''}`}
              aria-current={current === n.kind ? 'page' : undefined}
              onClick={() => go(n.kind === 'report' ? { kind: 'report', tool: null } : ({ kind: n.kind } as View))}
            >
              {n.icon}
              <span class="nav-label">{n.label}</span>
              {n.badge ? (
                <span class="nav-badge" aria-label={`${n.badge} updates`}>
                  {n.badge}
                </span>
              ) : null}
            </button>
          ))}
        </nav>
        <main class="content" id="content">
          <Banners />
          {!connected ? (
            <div class="empty-state" role="status">
              {bootError ? (
                <>
                  <h2>The launcher did not answer</h2>
                  <p class="muted">{bootError}</p>
                </>
              ) : (
                <p class="muted">Loading your library…</p>
              )}
            </div>
          ) : view.kind === 'library' ? (
            <Library onOpen={(name) => go({ kind: 'details', name })} />
          ) : view.kind === 'details' ? (
            <Details name={view.name} onBack={() => go({ kind: 'library' })} onReport={(tool) => go({ kind: 'report', tool })} />
          ) : view.kind === 'settings' ? (
            <Settings />
          ) : view.kind === 'logs' ? (
            <Logs />
          ) : view.kind === 'report' ? (
            <Report tool={view.tool} />
          ) : (
            <Diagnostics />
          )}
        </main>
      </div>
      <Toasts />
    </div>
  );
}
