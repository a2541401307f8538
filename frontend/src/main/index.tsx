import '../styles/fonts';
import '../styles/base.css';
import '../styles/main.css';
import { render } from 'preact';
import { getState, listen } from '../bridge';
import { applyEvent, fromSnapshot } from '../logic/mainState';
import { guardWindow } from '../ui/guard';
import { applyTheme } from '../ui/theme';
import { App } from './App';
import { store } from './store';

guardWindow();

listen({
  on(event, data) {
    store.update((s) => applyEvent(s, event, data));
    if (event === 'theme' && typeof data === 'string') applyTheme(data);
  },
});

render(<App />, document.getElementById('root')!);

// Marks the first painted frame that shows the library: checked in each animation frame until the
// cards are in the document, then a message posted from that frame runs once it has been painted.
function markFirstPaint(expectCards: boolean): void {
  requestAnimationFrame(() => {
    const cards = document.querySelectorAll('.card').length;
    if (expectCards && cards === 0) return markFirstPaint(expectCards);
    const ch = new MessageChannel();
    ch.port1.onmessage = () => performance.mark('plivek-painted', { detail: cards });
    ch.port2.postMessage(null);
  });
}

async function start(): Promise<void> {
  try {
    const snap = await getState();
    performance.mark('plivek-state');
    store.update((s) => fromSnapshot(s, snap));
    applyTheme(snap.theme);
    if (snap.version) document.title = `Plivek Launcher v${snap.version}`;
    markFirstPaint(snap.apps.length > 0);
  } catch (e) {
    store.update((s) => ({ ...s, connected: false, bootError: String(e instanceof Error ? e.message : e) }));
  }
}
void start();
