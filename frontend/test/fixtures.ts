import type { AppCard } from '../src/types';
import blankCard from './card.json';

// Every field of a card with a plain value; the browser tests build their cards on the same record.
const blank: Omit<AppCard, 'name'> = blankCard;

export function card(name: string, p: Partial<AppCard> = {}): AppCard {
  return { name, ...blank, ...p };
}
