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

async function start(): Promise<void> {
  try {
    const snap = await getState();
    performance.mark('plivek-state');
    store.update((s) => fromSnapshot(s, snap));
    applyTheme(snap.theme);
    if (snap.version) document.title = `Plivek Launcher v${snap.version}`;
    // The frame that follows the commit paints it; a message posted from its animation callback
    // runs once that frame is painted.
    requestAnimationFrame(() => {
      const ch = new MessageChannel();
      ch.port1.onmessage = () => performance.mark('plivek-painted');
      ch.port2.postMessage(null);
    });
  } catch (e) {
    store.update((s) => ({ ...s, connected: false, bootError: String(e instanceof Error ? e.message : e) }));
  }
}
void start();
