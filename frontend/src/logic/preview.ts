// The preview popup's cards: one per window of the hovered tool, from the latest "render".
import type { RenderData, ThumbBox } from '../types';

export const CARD_W = 232;
export const CARD_H = 164;
export const GAP = 8;
export const PAD = 8;

export interface PreviewState {
  theme: string;
  render: RenderData | null;
}

export function previewEvent(state: PreviewState, event: string, data: unknown): PreviewState {
  switch (event) {
    case 'render': {
      const d = data as RenderData | null;
      if (!d || typeof d.token !== 'number' || !Array.isArray(d.windows)) return state;
      return { ...state, render: d };
    }
    case 'clear':
      return { ...state, render: null };
    case 'theme':
      return typeof data === 'string' ? { ...state, theme: data } : state;
    default:
      return state;
  }
}

/// The thumbnail boxes as the backend wants them: each window's placeholder in CSS pixels of the
/// page, whole pixels, in window order.
export function boxesOf(items: { hwnd: number; x: number; y: number; w: number; h: number }[]): ThumbBox[] {
  return items
    .filter((b) => b.w > 0 && b.h > 0)
    .map((b) => ({ hwnd: b.hwnd, x: Math.round(b.x), y: Math.round(b.y), w: Math.round(b.w), h: Math.round(b.h) }));
}
