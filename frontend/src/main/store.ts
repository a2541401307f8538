// The main page's single store and the helpers its views use to call the backend.
import { errorText } from '../logic/args';
import { initialState, Store, withToast, type MainState } from '../logic/mainState';

export const store = new Store<MainState>(initialState());

export function toast(text: string, ok = true): void {
  store.update((s) => withToast(s, text, ok));
}

/// Runs a backend call and turns a rejected promise into an error toast, so that no failure of
/// the bridge passes unseen; gives undefined in that case.
export async function attempt<T>(what: string, fn: () => Promise<T>): Promise<T | undefined> {
  try {
    return await fn();
  } catch (e) {
    toast(`${what}: ${errorText(e)}`, false);
    return undefined;
  }
}
