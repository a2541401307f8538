import { memo } from 'preact/compat';
import { ACTION_LABELS, cardState, primaryAction, stateLabel } from '../logic/cards';
import type { Pending } from '../logic/mainState';
import type { AppCard, Busy } from '../types';
import { IconStar } from '../ui/icons';
import { runAction, toggleFavorite } from './actions';
import { AppIcon } from './AppIcon';

interface Props {
  card: AppCard;
  busy: Busy | undefined;
  pending: Pending | undefined;
  windows: number | undefined;
  onOpen: (name: string) => void;
}

export const Card = memo(function Card({ card, busy, pending, windows, onOpen }: Props) {
  const running = windows !== undefined;
  const state = cardState(card, running);
  const action = primaryAction(state, card);
  const working = !!busy || !!pending;
  const version = card.version ? `v${card.version}` : '';

  return (
    <article
      class={`card state-${state}${working ? ' working' : ''}`}
      onClick={(e) => {
        if (!(e.target as HTMLElement).closest('button')) onOpen(card.name);
      }}
    >
      <div class="card-top">
        <AppIcon name={card.name} icon={card.icon} size={44} />
        <div class="card-heading">
          <h3 class="card-name">
            <button type="button" class="linklike" onClick={() => onOpen(card.name)} aria-label={`${card.name}, ${stateLabel(state, card)}. Open details`}>
              {card.name}
            </button>
          </h3>
          <div class="card-meta">
            {version && <span>{version}</span>}
            {version && <span aria-hidden="true">·</span>}
            <span>{card.category}</span>
          </div>
        </div>
        <button
          type="button"
          class={`star${card.favorite ? ' on' : ''}`}
          aria-pressed={card.favorite}
          aria-label={card.favorite ? `Remove ${card.name} from favourites` : `Add ${card.name} to favourites`}
          title={card.favorite ? 'Favourite' : 'Add to favourites'}
          onClick={() => void toggleFavorite(card.name)}
        >
          <IconStar size={16} filled={card.favorite} />
        </button>
      </div>
      <p class="card-desc">{card.description || '\u00a0'}</p>
      <div class="card-foot">
        {working ? (
          <div class="progress-block" role="progressbar" aria-label={`${card.name}: ${busy ? busy.stage : pending!.label}`} aria-valuemin={0} aria-valuemax={100} aria-valuenow={busy ? busy.percent : undefined}>
            <div class="progress-text">
              <span class="stage">{busy ? busy.stage : pending!.label}</span>
              <span class="pct">{busy ? `${busy.percent}%` : ''}</span>
            </div>
            <div class={`progress${busy ? '' : ' indeterminate'}`}>
              <div class="progress-fill" style={{ transform: `scaleX(${busy ? busy.percent / 100 : 0.3})` }} />
            </div>
          </div>
        ) : (
          <>
            <span class={`chip chip-${state}`}>
              {state === 'running' && <span class="dot" aria-hidden="true" />}
              {stateLabel(state, card)}
              {state === 'running' && windows && windows > 1 ? ` · ${windows} windows` : ''}
            </span>
            {running && card.update && state === 'running' && <span class="chip chip-update subtle">Update ready</span>}
            {action && (
              <button
                type="button"
                class={`btn small ${action === 'stop' ? 'secondary' : action === 'launch' ? 'secondary' : 'primary'}`}
                onClick={() => void runAction(card.name, action)}
                aria-label={`${ACTION_LABELS[action]} ${card.name}`}
              >
                {ACTION_LABELS[action]}
              </button>
            )}
          </>
        )}
      </div>
    </article>
  );
});
