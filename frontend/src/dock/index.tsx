import '../styles/fonts';
import '../styles/base.css';
import '../styles/dock.css';
import { render } from 'preact';
import { getState, listen } from '../bridge';
import { dockEvent, dockFromSnapshot, initialDock, type DockState } from '../logic/dock';
import { Store } from '../logic/mainState';
import { applyTheme } from '../ui/theme';
import { Dock, dropTarget } from './Dock';

export const dockStore = new Store<DockState>(initialDock());

listen({
  on(event, data) {
    dockStore.update((s) => dockEvent(s, event, data));
    if (event === 'theme' && typeof data === 'string') applyTheme(data);
  },
  dropTarget,
});

// The first call: the backend enrols the page for pushes when it answers this.
const state = getState();

render(<Dock store={dockStore} />, document.getElementById('root')!);

void state.then(
  (snap) => {
    dockStore.update((s) => dockFromSnapshot(s, snap));
    applyTheme(snap.theme);
  },
  (e: unknown) => console.error('[dock] get_state failed:', e),
);
