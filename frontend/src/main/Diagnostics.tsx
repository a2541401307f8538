import { useStore } from '../ui/hooks';
import { store } from './store';

/// What the launcher found out about its windows, for whoever debugs it (shown with --debug).
export function Diagnostics() {
  const diag = useStore(store, (s) => s.diag);
  const running = useStore(store, (s) => s.running);
  const dock = useStore(store, (s) => s.dock);
  const version = useStore(store, (s) => s.version);
  return (
    <section class="diagnostics" aria-labelledby="diag-title">
      <h1 class="view-title" id="diag-title">
        Diagnostics
      </h1>
      <div class="diag-grid">
        {Object.entries(diag).map(([k, v]) => (
          <div class="panel">
            <h2 class="section-title">{k}</h2>
            <pre class="mono diag-json">{JSON.stringify(v, null, 2)}</pre>
          </div>
        ))}
        <div class="panel">
          <h2 class="section-title">page</h2>
          <pre class="mono diag-json">{JSON.stringify({ version, dock, running, userAgent: navigator.userAgent }, null, 2)}</pre>
        </div>
      </div>
    </section>
  );
}
