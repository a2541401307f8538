import { memo } from 'preact/compat';
import { initials } from '../logic/cards';

/// A tool's icon, or its initials on a tinted tile when it has none. The icon is a data URL from
/// the backend; anything else is not shown.
export const AppIcon = memo(function AppIcon({ name, icon, size }: { name: string; icon: string | null; size: number }) {
  const style = { width: `${size}px`, height: `${size}px` };
  if (icon && icon.startsWith('data:image/')) {
    return <img class="app-icon" src={icon} alt="" style={style} draggable={false} decoding="async" />;
  }
  return (
    <span class="app-icon app-icon-letters" style={{ ...style, fontSize: `${Math.round(size * 0.38)}px`, '--hue': hue(name) }} aria-hidden="true">
      {initials(name)}
    </span>
  );
});

function hue(name: string): string {
  let h = 0;
  for (const ch of name) h = (h * 31 + ch.charCodeAt(0)) % 360;
  return String(h);
}
