/// Keeps the window an application: a file dropped on it would otherwise replace the page with
/// that file, and the engine's own context menu (reload, inspect) has no place outside text fields.
export function guardWindow(): void {
  window.addEventListener('dragover', (e) => e.preventDefault());
  window.addEventListener('drop', (e) => e.preventDefault());
  window.addEventListener('contextmenu', (e) => {
    const t = e.target as HTMLElement | null;
    const editable = !!t?.closest?.('input, textarea, [contenteditable="true"]');
    const selected = !!window.getSelection()?.toString();
    if (!editable && !selected) e.preventDefault();
  });
}
