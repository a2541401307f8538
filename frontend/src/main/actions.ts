import { mainApi } from '../bridge';
import type { Action } from '../logic/cards';
import { patchCard, settlePending, startPending } from '../logic/mainState';
import { attempt, store } from './store';

const PENDING_LABEL: Partial<Record<Action, string>> = {
  install: 'Starting the install…',
  update: 'Starting the update…',
  uninstall: 'Uninstalling…',
  adopt: 'Adopting…',
  forget: 'Forgetting…',
};

/// Starts an action on a tool. Refusals need no message here: the backend reports their reason as
/// a toast of its own.
export async function runAction(name: string, action: Action): Promise<void> {
  const label = PENDING_LABEL[action];
  if (label) store.update((s) => startPending(s, name, label));
  let accepted: boolean | undefined;
  switch (action) {
    case 'install':
    case 'update':
      accepted = await attempt(`${name}`, () => mainApi.install(name));
      break;
    case 'uninstall':
      accepted = await attempt(`${name}`, () => mainApi.uninstall(name));
      break;
    case 'adopt':
      accepted = await attempt(`${name}`, () => mainApi.adopt(name));
      break;
    case 'forget':
      accepted = await attempt(`${name}`, () => mainApi.forget(name));
      break;
    case 'launch':
      await attempt(`${name}`, () => mainApi.launch(name));
      return;
    case 'stop':
      await attempt(`${name}`, () => mainApi.stop(name));
      return;
  }
  store.update((s) => settlePending(s, name, accepted === true));
}

export async function toggleFavorite(name: string): Promise<void> {
  const now = await attempt('Favourite', () => mainApi.toggleFavorite(name));
  if (typeof now === 'boolean') {
    store.update((s) => patchCard(s, name, { favorite: now }));
  }
}
