import '../styles/fonts';
import '../styles/base.css';
import '../styles/preview.css';
import { render } from 'preact';
import { getState, listen } from '../bridge';
import { Store } from '../logic/mainState';
import { previewEvent, type PreviewState } from '../logic/preview';
import { guardWindow } from '../ui/guard';
import { applyTheme } from '../ui/theme';
import { Preview } from './Preview';

const store = new Store<PreviewState>({ theme: 'nord', render: null });

guardWindow();

listen({
  on(event, data) {
    store.update((s) => previewEvent(s, event, data));
    if (event === 'theme' && typeof data === 'string') applyTheme(data);
  },
});

// The first call: the backend enrols the page for pushes when it answers this.
const state = getState();

render(<Preview store={store} />, document.getElementById('root')!);

void state.then(
  (snap) => {
    store.update((s) => ({ ...s, theme: snap.theme }));
    applyTheme(snap.theme);
  },
  (e: unknown) => console.error('[preview] get_state failed:', e),
);
