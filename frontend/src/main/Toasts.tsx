import { useEffect } from 'preact/hooks';
import { dropToast, type Toast } from '../logic/mainState';
import { useStore } from '../ui/hooks';
import { IconAlert, IconCheck, IconClose } from '../ui/icons';
import { store } from './store';

function ToastItem({ t }: { t: Toast }) {
  useEffect(() => {
    // Errors stay longer: they often hold a sentence the user must read to act on.
    const id = setTimeout(() => store.update((s) => dropToast(s, t.id)), t.ok ? 5000 : 10000);
    return () => clearTimeout(id);
  }, [t.id]);
  return (
    <div class={`toast ${t.ok ? 'ok' : 'error'}`} role={t.ok ? 'status' : 'alert'}>
      {t.ok ? <IconCheck size={16} /> : <IconAlert size={16} />}
      <span class="toast-text">{t.text}</span>
      <button type="button" class="icon-btn" aria-label="Dismiss" onClick={() => store.update((s) => dropToast(s, t.id))}>
        <IconClose size={14} />
      </button>
    </div>
  );
}

export function Toasts() {
  const toasts = useStore(store, (s) => s.toasts);
  return (
    <div class="toasts" aria-live="polite">
      {toasts.map((t) => (
        <ToastItem key={t.id} t={t} />
      ))}
    </div>
  );
}
