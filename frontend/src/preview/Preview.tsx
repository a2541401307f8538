import { useLayoutEffect, useRef } from 'preact/hooks';
import { previewApi } from '../bridge';
import type { Store } from '../logic/mainState';
import { boxesOf, CARD_H, CARD_W, GAP, PAD, type PreviewState } from '../logic/preview';
import { useStore } from '../ui/hooks';
import { IconClose } from '../ui/icons';
import { AppIcon } from '../main/AppIcon';

const ignore = () => undefined;

// The box's place in the page without any transform: the cards slide in, but the live
// thumbnails are placed where the cards come to rest.
function restingBox(el: HTMLElement): { x: number; y: number; w: number; h: number } {
  let x = 0;
  let y = 0;
  let n: HTMLElement | null = el;
  while (n) {
    x += n.offsetLeft;
    y += n.offsetTop;
    n = n.offsetParent as HTMLElement | null;
  }
  return { x, y, w: el.offsetWidth, h: el.offsetHeight };
}

export function Preview({ store }: { store: Store<PreviewState> }) {
  const r = useStore(store, (s) => s.render);
  const root = useRef<HTMLDivElement>(null);

  // Every render is answered with its token, also one without windows, so the backend never
  // waits on a popup that will not come.
  useLayoutEffect(() => {
    if (!r) return;
    const el = root.current!;
    const boxes = [...el.querySelectorAll<HTMLElement>('[data-hwnd]')].map((b) => ({ hwnd: Number(b.dataset.hwnd), ...restingBox(b) }));
    void previewApi.layout(r.token, boxesOf(boxes)).catch(ignore);
  }, [r?.token]);

  return (
    <div
      class="preview"
      ref={root}
      onMouseEnter={() => void previewApi.enter().catch(ignore)}
      onMouseLeave={() => void previewApi.leave().catch(ignore)}
      style={{ '--card-w': `${CARD_W}px`, '--card-h': `${CARD_H}px`, '--gap': `${GAP}px`, '--pad': `${PAD}px` }}
    >
      {r && (
        <div class={`preview-row from-${r.placement}`} key={r.token} role="list" aria-label={`Windows of ${r.app}`}>
          {r.windows.map((w) => (
            <div class="pcard" role="listitem" key={w.hwnd}>
              <button
                type="button"
                class="pcard-main"
                onClick={() => void previewApi.activate(w.hwnd).catch(ignore)}
                aria-label={`Show ${w.title || r.app}`}
                title={w.title}
              >
                <span class="pcard-head">
                  <AppIcon name={r.app} icon={r.icon} size={16} />
                  <span class="pcard-title">{w.title || r.app}</span>
                </span>
                <span class="pcard-thumb" data-hwnd={String(w.hwnd)}>
                  <AppIcon name={r.app} icon={r.icon} size={40} />
                </span>
              </button>
              <button
                type="button"
                class="pcard-close"
                aria-label={`Close ${w.title || r.app}`}
                title="Close window"
                onClick={(e) => {
                  e.stopPropagation();
                  void previewApi.closeWindow(w.hwnd).catch(ignore);
                }}
              >
                <IconClose size={14} />
              </button>
            </div>
          ))}
        </div>
      )}
    </div>
  );
}
