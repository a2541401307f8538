import { THEMES } from '../types';

/// Applies a theme to the document. A name the pages do not know is shown as the first theme,
/// as the launcher itself reads it back at the next start.
export function applyTheme(name: string): void {
  const known = (THEMES as readonly string[]).includes(name) ? name : THEMES[0];
  document.documentElement.dataset.theme = known;
  document.documentElement.style.colorScheme = known === 'ocean' ? 'light' : 'dark';
}
