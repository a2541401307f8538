import type { ComponentChildren } from 'preact';
import { useLayoutEffect, useRef, useState } from 'preact/hooks';

interface Props<T> {
  items: T[];
  rowHeight: number;
  minColumnWidth: number;
  gap: number;
  keyOf: (item: T) => string;
  render: (item: T, index: number) => ComponentChildren;
  label: string;
}

/// A grid that draws only the rows in view (and a few beyond), so that a library of thousands of
/// tools costs no more to show or update than one screenful.
export function VirtualGrid<T>({ items, rowHeight, minColumnWidth, gap, keyOf, render, label }: Props<T>) {
  const ref = useRef<HTMLDivElement>(null);
  // Until the first measure, the window's size less the sidebar and margins is the best guess: a
  // first pass laid out for one column would be laid out a second time before the first paint.
  const [box, setBox] = useState(() => ({ width: Math.max(0, window.innerWidth - 254), height: window.innerHeight, top: 0 }));

  useLayoutEffect(() => {
    const el = ref.current!;
    const measure = () =>
      setBox((b) =>
        b.width === el.clientWidth && b.height === el.clientHeight && b.top === el.scrollTop
          ? b
          : { width: el.clientWidth, height: el.clientHeight, top: el.scrollTop },
      );
    measure();
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    let frame = 0;
    const onScroll = () => {
      if (frame) return;
      frame = requestAnimationFrame(() => {
        frame = 0;
        setBox((b) => (b.top === el.scrollTop ? b : { ...b, top: el.scrollTop }));
      });
    };
    el.addEventListener('scroll', onScroll, { passive: true });
    return () => {
      ro.disconnect();
      el.removeEventListener('scroll', onScroll);
      if (frame) cancelAnimationFrame(frame);
    };
  }, []);

  const width = Math.max(0, box.width);
  const cols = Math.max(1, Math.floor((width + gap) / (minColumnWidth + gap)));
  const rows = Math.ceil(items.length / cols);
  const stride = rowHeight + gap;
  const overscan = 2;
  // Before the first measure, assume a window's height so that the first paint is not empty.
  const height = box.height || 800;
  const first = Math.max(0, Math.floor(box.top / stride) - overscan);
  const last = Math.min(rows - 1, Math.ceil((box.top + height) / stride) + overscan);

  const out: ComponentChildren[] = [];
  for (let r = first; r <= last; r++) {
    const cells: ComponentChildren[] = [];
    for (let c = 0; c < cols; c++) {
      const i = r * cols + c;
      if (i >= items.length) break;
      cells.push(
        <div class="vgrid-cell" role="listitem" aria-setsize={items.length} aria-posinset={i + 1} key={keyOf(items[i])}>
          {render(items[i], i)}
        </div>,
      );
    }
    out.push(
      <div
        class="vgrid-row"
        role="presentation"
        key={r}
        style={{ transform: `translateY(${r * stride}px)`, height: `${rowHeight}px`, gridTemplateColumns: `repeat(${cols}, minmax(0, 1fr))`, columnGap: `${gap}px` }}
      >
        {cells}
      </div>,
    );
  }

  return (
    <div class="vgrid" ref={ref} role="list" aria-label={label}>
      <div class="vgrid-inner" role="presentation" style={{ height: `${Math.max(0, rows * stride - gap)}px` }}>
        {out}
      </div>
    </div>
  );
}
