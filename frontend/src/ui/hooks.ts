import { useEffect, useLayoutEffect, useState } from 'preact/hooks';
import type { Store } from '../logic/mainState';

/// Re-renders the caller when the selected part of the store changes. It subscribes as soon as the
/// component is in the document: a plain effect would subscribe only after the next frame, and a
/// change in between (the state snapshot's answer) would wait for that frame to be drawn.
export function useStore<S, T>(store: Store<S>, select: (s: S) => T): T {
  const [value, setValue] = useState(() => select(store.get()));
  useLayoutEffect(() => {
    const check = () => setValue(() => select(store.get()));
    check();
    return store.subscribe(check);
    // The selector is expected to be stable in meaning for the life of the component.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [store]);
  return value;
}

/// A clock that ticks every `ms`, for texts such as "checked 3 min ago".
export function useTick(ms: number): number {
  const [t, setT] = useState(() => Date.now());
  useEffect(() => {
    const id = setInterval(() => setT(Date.now()), ms);
    return () => clearInterval(id);
  }, [ms]);
  return t;
}
