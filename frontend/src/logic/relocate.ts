// The install folder dialog: what the plan allows and how it reads to the user.
import type { RelocationPlan } from '../types';
import { formatBytes } from './format';

export interface RelocationView {
  blocked: boolean;
  canMove: boolean;
  canSwitch: boolean;
  /// One sentence per choice that is open, describing what it will do.
  moveText: string | null;
  switchText: string;
  problems: string[];
  warnings: string[];
  conflicts: string[];
  staying: string | null;
}

function plural(n: number, one: string, many = one + 's'): string {
  return `${n} ${n === 1 ? one : many}`;
}

export function relocationView(plan: RelocationPlan): RelocationView {
  const blocked = plan.blockers.length > 0;
  const tools = plan.apps.length;
  const moveText = plan.can_move
    ? plan.items.length === 0
      ? `Nothing to move yet; the launcher will use ${plan.new} from now on.`
      : `Move ${plural(tools, 'tool')}, the library and the cache (${formatBytes(plan.bytes)}) to ${plan.new}` +
        (plan.same_volume ? '. This is quick: the folders are renamed.' : '. They are copied first, then removed here.')
    : null;
  const switchText = plan.library_exists
    ? `Use the library already in ${plan.new}; the tools here stay where they are.`
    : `Start an empty library in ${plan.new}; the tools here stay where they are.`;
  const external = plan.external_apps ?? [];
  return {
    blocked,
    canMove: plan.can_move,
    canSwitch: plan.can_switch,
    moveText,
    switchText,
    problems: plan.blockers,
    warnings: plan.warnings,
    conflicts: blocked ? [] : plan.conflicts,
    staying:
      external.length > 0
        ? `Installer tools stay where their installers put them: ${external.join(', ')}.`
        : null,
  };
}
