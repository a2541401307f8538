// Line icons drawn for these pages (24-unit grid, stroke in the current colour).
import type { JSX } from 'preact';

type P = { size?: number; class?: string };

function svg(paths: JSX.Element, { size = 16, class: cls }: P) {
  return (
    <svg
      class={cls ? `icon ${cls}` : 'icon'}
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      stroke-width="1.8"
      stroke-linecap="round"
      stroke-linejoin="round"
      aria-hidden="true"
      focusable="false"
    >
      {paths}
    </svg>
  );
}

export const IconSearch = (p: P) => svg(<><circle cx="11" cy="11" r="6.5" /><path d="m20 20-4.2-4.2" /></>, p);
export const IconStar = (p: P & { filled?: boolean }) =>
  svg(<path d="m12 3.5 2.6 5.3 5.8.8-4.2 4.1 1 5.8L12 16.8l-5.2 2.7 1-5.8-4.2-4.1 5.8-.8z" fill={p.filled ? 'currentColor' : 'none'} />, p);
export const IconGrid = (p: P) => svg(<><rect x="4" y="4" width="6.5" height="6.5" rx="1.5" /><rect x="13.5" y="4" width="6.5" height="6.5" rx="1.5" /><rect x="4" y="13.5" width="6.5" height="6.5" rx="1.5" /><rect x="13.5" y="13.5" width="6.5" height="6.5" rx="1.5" /></>, p);
export const IconSettings = (p: P) => svg(<><circle cx="12" cy="12" r="3" /><path d="M19.4 15a1.7 1.7 0 0 0 .3 1.8l.1.1a2 2 0 1 1-2.8 2.8l-.1-.1a1.7 1.7 0 0 0-1.8-.3 1.7 1.7 0 0 0-1 1.5V21a2 2 0 1 1-4 0v-.1a1.7 1.7 0 0 0-1.1-1.5 1.7 1.7 0 0 0-1.8.3l-.1.1a2 2 0 1 1-2.8-2.8l.1-.1a1.7 1.7 0 0 0 .3-1.8 1.7 1.7 0 0 0-1.5-1H3a2 2 0 1 1 0-4h.1a1.7 1.7 0 0 0 1.5-1.1 1.7 1.7 0 0 0-.3-1.8l-.1-.1a2 2 0 1 1 2.8-2.8l.1.1a1.7 1.7 0 0 0 1.8.3H9a1.7 1.7 0 0 0 1-1.5V3a2 2 0 1 1 4 0v.1a1.7 1.7 0 0 0 1 1.5 1.7 1.7 0 0 0 1.8-.3l.1-.1a2 2 0 1 1 2.8 2.8l-.1.1a1.7 1.7 0 0 0-.3 1.8V9a1.7 1.7 0 0 0 1.5 1H21a2 2 0 1 1 0 4h-.1a1.7 1.7 0 0 0-1.5 1z" /></>, p);
export const IconLogs = (p: P) => svg(<><path d="M5 4h10l4 4v12H5z" /><path d="M9 12h6M9 16h6M9 8h3" /></>, p);
export const IconBug = (p: P) => svg(<><rect x="7" y="7" width="10" height="13" rx="5" /><path d="M12 7V4M9 4.5 10 7M15 4.5 14 7M3.5 12H7M17 12h3.5M4.5 18 7 16.5M19.5 18 17 16.5M4.5 7 7 8.5M19.5 7 17 8.5" /></>, p);
export const IconPulse = (p: P) => svg(<path d="M3 12h4l2.5-6 5 12 2.5-6h4" />, p);
export const IconMin = (p: P) => svg(<path d="M6 12h12" />, p);
export const IconMax = (p: P) => svg(<rect x="6" y="6" width="12" height="12" rx="1.5" />, p);
export const IconRestore = (p: P) => svg(<><rect x="5" y="8.5" width="10.5" height="10.5" rx="1.5" /><path d="M8.5 5.5h8.5a1.5 1.5 0 0 1 1.5 1.5v8.5" /></>, p);
export const IconClose = (p: P) => svg(<path d="m6.5 6.5 11 11m0-11-11 11" />, p);
export const IconDock = (p: P) => svg(<><rect x="3.5" y="15" width="17" height="5" rx="2" /><path d="M7 17.5h.01M12 17.5h.01M17 17.5h.01M12 4v7m-3-3 3 3 3-3" /></>, p);
export const IconRefresh = (p: P) => svg(<><path d="M20 11a8 8 0 0 0-14.3-4.9L4 8" /><path d="M4 4v4h4M4 13a8 8 0 0 0 14.3 4.9L20 16" /><path d="M20 20v-4h-4" /></>, p);
export const IconBack = (p: P) => svg(<path d="M15 5.5 8.5 12l6.5 6.5" />, p);
export const IconPlay = (p: P) => svg(<path d="M8 5.5v13l10.5-6.5z" />, p);
export const IconStop = (p: P) => svg(<rect x="7" y="7" width="10" height="10" rx="1.5" />, p);
export const IconDownload = (p: P) => svg(<path d="M12 4v11m-4.5-4.5L12 15l4.5-4.5M5 19.5h14" />, p);
export const IconUpload = (p: P) => svg(<path d="M12 15.5v-11M7.5 9 12 4.5 16.5 9M5 19.5h14" />, p);
export const IconTrash = (p: P) => svg(<path d="M4.5 7h15M9.5 7V4.5h5V7M6.5 7l1 12.5h9L17.5 7M10 11v5M14 11v5" />, p);
export const IconFolder = (p: P) => svg(<path d="M3.5 6.5a1.5 1.5 0 0 1 1.5-1.5h4.5l2 2.5h7.5a1.5 1.5 0 0 1 1.5 1.5v8.5a1.5 1.5 0 0 1-1.5 1.5H5a1.5 1.5 0 0 1-1.5-1.5z" />, p);
export const IconCheck = (p: P) => svg(<path d="m5 12.5 4.5 4.5L19 7.5" />, p);
export const IconAlert = (p: P) => svg(<><path d="M12 4 2.8 19.5h18.4z" /><path d="M12 10v4.5M12 17.2h.01" /></>, p);
export const IconInfo = (p: P) => svg(<><circle cx="12" cy="12" r="8.5" /><path d="M12 11v5.5M12 7.8h.01" /></>, p);
export const IconLink = (p: P) => svg(<path d="M10 14a4 4 0 0 0 5.7 0l3-3a4 4 0 0 0-5.7-5.7l-1 1M14 10a4 4 0 0 0-5.7 0l-3 3a4 4 0 0 0 5.7 5.7l1-1" />, p);
export const IconCloudOff = (p: P) => svg(<><path d="M7 18.5h10a4 4 0 0 0 1.3-7.8A6 6 0 0 0 7.6 8.1 4.5 4.5 0 0 0 7 18.5z" /><path d="m4 4 16 16" /></>, p);
export const IconCloud = (p: P) => svg(<path d="M7 18.5h10a4 4 0 0 0 1.3-7.8A6 6 0 0 0 7.6 8.1 4.5 4.5 0 0 0 7 18.5z" />, p);
export const IconHome = (p: P) => svg(<><path d="M4 11 12 4.5l8 6.5" /><path d="M6.5 9.5v9.5h11V9.5" /></>, p);
export const IconTerminal = (p: P) => svg(<><rect x="3.5" y="5" width="17" height="14" rx="2" /><path d="m7.5 10 3 2.5-3 2.5M12.5 15.5h4" /></>, p);
export const IconAppMark = (p: P) =>
  svg(<><rect x="3.5" y="3.5" width="17" height="17" rx="5" /><path d="M9.5 16.5v-9h3.3a2.7 2.7 0 0 1 0 5.4H9.5" /></>, p);
