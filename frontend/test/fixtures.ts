import type { AppCard } from '../src/types';

export function card(name: string, p: Partial<AppCard> = {}): AppCard {
  return {
    name,
    installed: false,
    version: '1.0',
    latest: '1.0',
    update: false,
    available: true,
    category: 'Other',
    description: '',
    author: '',
    updated: '',
    changelog: '',
    admin: false,
    favorite: false,
    running: false,
    windows: 0,
    busy: null,
    icon: null,
    can_upload_icon: false,
    payload: 'zip',
    installer: false,
    silent: true,
    install_hint: null,
    exe_path: null,
    adopted: false,
    external: null,
    warning: null,
    ...p,
  };
}
