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

interface Span {
  cols: number;
  first: number;
  last: number;
}

const OVERSCAN = 2;

export function spanFor(width: number, height: number, top: number, rowHeight: number, minColumnWidth: number, gap: number): Span {
  const cols = Math.max(1, Math.floor((Math.max(0, width) + gap) / (minColumnWidth + gap)));
  const stride = rowHeight + gap;
  return {
    cols,
    first: Math.max(0, Math.floor(top / stride) - OVERSCAN),
    last: Math.ceil((top + height) / stride) + OVERSCAN,
  };
}

/// Whether the rows drawn must change: another column count, rows in view that are not drawn, or
/// many more drawn than needed. A drawn range that merely covers the view is kept, so the first
/// measure after the first pass does not lay the page out a second time.
export function needsRedraw(drawn: Span, needed: Span): boolean {
  if (drawn.cols !== needed.cols) return true;
  if (needed.first < drawn.first || needed.last > drawn.last) return true;
  return drawn.first < needed.first - 2 * OVERSCAN || drawn.last > needed.last + 2 * OVERSCAN;
}

/// A grid that draws only the rows in view (and a few beyond), so that a library of thousands of
/// tools costs no more to show or update than one screenful.
export function VirtualGrid<T>({ items, rowHeight, minColumnWidth, gap, keyOf, render, label }: Props<T>) {
  const ref = useRef<HTMLDivElement>(null);
  // Until the first measure, the window's size less the sidebar and margins is the best guess.
  const [span, setSpan] = useState<Span>(() =>
    spanFor(window.innerWidth - 254, window.innerHeight, 0, rowHeight, minColumnWidth, gap),
  );

  useLayoutEffect(() => {
    const el = ref.current!;
    const measure = () => {
      const needed = spanFor(el.clientWidth, el.clientHeight, el.scrollTop, rowHeight, minColumnWidth, gap);
      setSpan((drawn) => (needsRedraw(drawn, needed) ? needed : drawn));
    };
    measure();
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    let frame = 0;
    const onScroll = () => {
      if (frame) return;
      frame = requestAnimationFrame(() => {
        frame = 0;
        measure();
      });
    };
    el.addEventListener('scroll', onScroll, { passive: true });
    return () => {
      ro.disconnect();
      el.removeEventListener('scroll', onScroll);
      if (frame) cancelAnimationFrame(frame);
    };
  }, [rowHeight, minColumnWidth, gap]);

  const { cols } = span;
  const rows = Math.ceil(items.length / cols);
  const stride = rowHeight + gap;
  const last = Math.min(rows - 1, span.last);

  const out: ComponentChildren[] = [];
  for (let r = span.first; r <= last; r++) {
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
